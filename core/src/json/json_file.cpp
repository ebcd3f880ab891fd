#include "json/json_file.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/file_reading.hpp"
#include "base/mapped_file.hpp"
#include "vorlent/json_source.hpp"
#include "vorlent/parallel.hpp"

namespace vorlent {
namespace json {
namespace {

Error too_large(std::uint64_t bound) {
  return Error("JSON source exceeds the limit of " + std::to_string(bound) + " bytes").context("Parsing JSON source");
}

// Fills `text` with the `size` bytes a regular file announced, in pieces on
// several threads. False when the file turned out shorter (it changed while
// being read), so that it is read again the plain way.
Result<bool> read_announced(int fd, std::size_t size, std::size_t read_piece, std::string& text) {
  std::size_t pieces = std::clamp<std::size_t>(size / std::max<std::size_t>(read_piece, 1), 1, available_cores());
  StripedRead read;
  text.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
    read = read_at_in_stripes(fd, buffer, size, 0, pieces);
    return size;
  });
  if (read.error != 0) return fail(os_error(read.error).context("Parsing JSON source"));
  return !read.reached_end;
}

// Reads from the file position to the end, appending to `text`: devices and
// pipes announce no size, and a regular file may have grown since. Reads go
// straight into the spare room of the buffer; without enough of it they go
// to a small chunk first, so that a full buffer is not regrown just to find
// its end. A bound, when given, is checked as the bytes come; that check and
// the reads into spare room are why read_to_end does not serve here.
Result<void> read_rest(int fd, std::optional<std::uint64_t> bound, std::string& text) {
  char chunk[1 << 16];
  const auto beyond = [&](std::size_t size) { return bound && size > *bound; };
  for (;;) {
    std::size_t had = text.size();
    std::size_t room = text.capacity() - had;
    // One byte beyond the bound is enough to know that the source exceeds it.
    if (bound) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *bound + 1 - had));
    ssize_t n;
    int error = 0;
    const auto read_into = [&](char* buffer, std::size_t size) {
      n = read_retrying(fd, buffer, size);
      if (n < 0) error = errno;
    };
    if (room < sizeof chunk) {
      read_into(chunk, sizeof chunk);
      if (n > 0 && beyond(had + static_cast<std::size_t>(n))) return fail(too_large(*bound));
      if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    } else {
      text.resize_and_overwrite(had + room, [&](char* buffer, std::size_t) {
        read_into(buffer + had, room);
        return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      });
    }
    if (n < 0) return fail(os_error(error).context("Parsing JSON source"));
    if (n == 0) return {};
    if (beyond(text.size())) return fail(too_large(*bound));
  }
}

// A regular file that announces its size is read whatever that size, for as
// long as memory lasts: it ends, so only memory bounds it. A source without
// a size (a pipe, a device, a file of a kernel table) may never end, and is
// read only up to the bound.
Result<std::string> read_source_text(int fd, const FileReadSizes& sizes) {
  std::string text;
  std::optional<std::uint64_t> bound = sizes.unannounced_bound;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bound.reset();
    auto size = static_cast<std::size_t>(st.st_size);
    auto complete = read_announced(fd, size, sizes.read_piece, text);
    if (!complete) return forward_error(complete);
    if (*complete && ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) *complete = false;
    if (!*complete) {
      text.clear();
      if (::lseek(fd, 0, SEEK_SET) < 0) return fail(os_error(errno).context("Parsing JSON source"));
    }
  }
  auto rest = read_rest(fd, bound, text);
  if (!rest) return forward_error(rest);
  return text;
}

// The whole pages of a stretch of a mapped file leave the process's memory;
// read again, they come back from the page cache.
void give_back_pages(const char* begin, const char* end) noexcept {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

Result<Value> parse_source(std::string_view text, const FileReadSizes& sizes, const PassedText* passed) {
  auto value = parse_json(text, sizes.min_chunk, passed);
  if (!value) return fail(std::move(value.error()).context("Parsing JSON source"));
  return std::move(*value);
}

}  // namespace

Result<Value> load_json_file(const std::string& path, const FileReadSizes& sizes) {
  auto opened = open_read_only(path);
  if (!opened) return fail(std::move(opened.error()).context("Opening JSON source " + path));
  const FileDescriptor file = std::move(*opened);
  struct stat st {};
  if (sizes.map_files && ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (auto mapped = MappedFile::map(file.fd, static_cast<std::size_t>(st.st_size))) {
      const PassedText passed{sizes.give_back_step, give_back_pages};
      return parse_source(mapped->text(), sizes, &passed);
    }
  }
  auto text = read_source_text(file.fd, sizes);
  if (!text) return forward_error(text);
  return parse_source(*text, sizes, nullptr);
}

std::optional<Array> read_array_file_kept(const std::string& path, const ElementBlockSizes& sizes,
                                          const std::function<void(Array& items)>& keep) {
  auto opened = open_read_only(path);
  if (!opened) return std::nullopt;
  const FileDescriptor file = std::move(*opened);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  auto mapped = MappedFile::map(file.fd, static_cast<std::size_t>(st.st_size));
  if (!mapped) return std::nullopt;
  const PassedText passed{sizes.give_back_step, give_back_pages};
  return read_array_kept(mapped->text(), sizes.block_bytes, sizes.threads, &passed, keep);
}

}  // namespace json

Result<Value> load_json_source(const std::string& path) { return json::load_json_file(path, json::FileReadSizes{}); }

}  // namespace vorlent
