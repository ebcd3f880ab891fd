#include "csv/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "vorlent/csv.hpp"

namespace vorlent::csv {

namespace {

constexpr std::size_t kSampleSize = 8192;

Result<FileDescriptor> open_for_reading(const std::string& path) {
  return with_context(open_read_only(path), "Opening CSV source " + path);
}

}  // namespace

Result<CsvReader> csv_reader_from_path(const std::string& path, std::size_t first_read) {
  auto file = open_for_reading(path);
  if (!file) return forward_error(file);
  CsvReader reader;
  reader.path = path;
  reader.file = std::move(*file);
  struct stat st {};
  if (::fstat(reader.file.fd, &st) == 0 && S_ISREG(st.st_mode)) reader.file_size_hint = static_cast<std::uint64_t>(st.st_size);
  // The sample is the start of the very stream the rows come from: a pipe or
  // a terminal cannot be read a second time. A short read is topped up, so a
  // writer that pauses does not cut the sample short.
  if (auto read = refill(reader, std::max(first_read, kSampleSize)); !read) return forward_error(read);
  reader.delimiter = detect_delimiter(std::string_view(reader.data(), std::min(reader.end, kSampleSize)));
  reader.stop = make_stop_table(reader.delimiter);
  return reader;
}

namespace {

// Keeps the unread bytes at the front of a storage for `capacity` bytes.
void make_room(CsvReader& reader, std::size_t capacity) {
  std::size_t unread = reader.end - reader.begin;
  capacity = std::max(capacity, unread + 1);
  if (capacity != reader.capacity) {
    // Room after the data for the sentinel and the scanner's last load.
    auto grown = std::make_unique_for_overwrite<char[]>(capacity + kReadableAfterEnd);
    if (unread != 0) std::memcpy(grown.get(), reader.storage.get() + reader.begin, unread);
    reader.storage = std::move(grown);
    reader.capacity = capacity;
  } else if (reader.begin != 0 && unread != 0) {
    std::memmove(reader.storage.get(), reader.storage.get() + reader.begin, unread);
  }
  reader.storage_offset += reader.begin;
  reader.begin = 0;
  reader.end = unread;
}

}  // namespace

Result<void> refill(CsvReader& reader, std::size_t capacity) {
  make_room(reader, capacity);
  char* data = reader.storage.get();
  while (!reader.eof && reader.end < reader.capacity) {
    ssize_t n = read_retrying(reader.file.fd, data + reader.end, reader.capacity - reader.end);
    if (n < 0) {
      data[reader.end] = '\n';
      return fail(os_error(errno));
    }
    if (n == 0) reader.eof = true;
    reader.end += static_cast<std::size_t>(n);
  }
  data[reader.end] = '\n';
  return {};
}

Result<void> refill_in_parallel(CsvReader& reader, std::size_t capacity, std::size_t threads, std::size_t min_stripe) {
  make_room(reader, capacity);
  const std::size_t room = reader.capacity - reader.end;
  const std::size_t stripes = std::min(threads, room / std::max<std::size_t>(min_stripe, 1));
  // Only a regular file can be read at an offset, and from its first read
  // on its position is where the next read begins.
  if (reader.eof || reader.file_size_hint == 0 || stripes < 2) return refill(reader, reader.capacity);
  StripedRead read =
      read_at_in_stripes(reader.file.fd, reader.data() + reader.end, room, reader.file_offset(reader.end), stripes);
  if (read.error == 0) {
    reader.end += read.bytes;
    reader.eof = read.reached_end;
  }
  reader.data()[reader.end] = '\n';
  if (read.error != 0) return fail(os_error(read.error));
  if (::lseek(reader.file.fd, static_cast<off_t>(reader.file_offset(reader.end)), SEEK_SET) < 0)
    return fail(os_error(errno));
  return {};
}

void skip_byte_order_mark(CsvReader& reader) noexcept {
  if (!reader.at_file_start) return;
  reader.at_file_start = false;
  if (reader.end - reader.begin >= 3 && std::memcmp(reader.storage.get() + reader.begin, "\xEF\xBB\xBF", 3) == 0)
    reader.begin += 3;
}

std::uint64_t line_breaks_before(const CsvReader& reader, std::uint64_t offset) {
  char chunk[1 << 16];
  std::uint64_t count = 0;
  std::uint64_t position = 0;
  bool after_cr = false;
  while (position < offset) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, offset - position));
    ssize_t n;
    do {
      n = ::pread(reader.file.fd, chunk, want, static_cast<off_t>(position));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\r' || (chunk[i] == '\n' && !after_cr)) ++count;
      after_cr = chunk[i] == '\r';
    }
    position += static_cast<std::uint64_t>(n);
  }
  return count;
}

}  // namespace vorlent::csv
