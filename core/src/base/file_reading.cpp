/*
 * Reads files through POSIX descriptors: whole texts, sequential fills of a buffer, and positioned
 * ranges split among parallel workers. The read loops retry after a signal interrupts them and
 * hand back errno as a plain number; opening and whole-text reading turn it into an Error.
 * Positioned reads leave the descriptor's own offset alone, so the workers can share one
 * descriptor.
 */
#include "base/file_reading.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vorlent/parallel.hpp"
#include "vorlent/text_file.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    // Ownership moves here; without the reset both destructors would close the same descriptor.
    other.fd = -1;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd >= 0) ::close(fd);
}

Result<FileDescriptor> open_read_only(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  return FileDescriptor(fd);
}

ssize_t read_retrying(int fd, char* into, std::size_t size) noexcept {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ReadCount read_up_to(int fd, char* into, std::size_t size) noexcept {
  ReadCount count;
  while (count.bytes < size) {
    ssize_t n = read_retrying(fd, into + count.bytes, size - count.bytes);
    if (n < 0) count.error = errno;
    // Zero means end of input. Bytes read before an end or an error stay counted.
    if (n <= 0) break;
    count.bytes += static_cast<std::size_t>(n);
  }
  return count;
}

ReadCount read_at(int fd, char* into, std::size_t size, std::uint64_t offset) noexcept {
  ReadCount count;
  while (count.bytes < size) {
    ssize_t n = ::pread(fd, into + count.bytes, size - count.bytes, static_cast<off_t>(offset + count.bytes));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) count.error = errno;
    if (n <= 0) break;
    count.bytes += static_cast<std::size_t>(n);
  }
  return count;
}

StripedRead read_at_in_stripes(int fd, char* into, std::size_t size, std::uint64_t offset, std::size_t stripes) {
  stripes = std::max<std::size_t>(stripes, 1);
  const std::size_t stripe = (size + stripes - 1) / stripes;
  // Rounding up can leave the last stripes short or empty: 5 bytes in 4 stripes give 2, 2, 1, 0.
  // The inner min keeps the unsigned subtraction from wrapping.
  auto share = [&](std::size_t i) { return std::min(stripe, size - std::min(stripe * i, size)); };
  std::vector<ReadCount> counts(stripes);
  run_indexed(stripes, stripes, [&](std::size_t i) {
    const std::size_t from = std::min(stripe * i, size);
    counts[i] = read_at(fd, into + from, share(i), offset + from);
  });
  StripedRead read;
  // Stripes are summed in file order up to the first failed or short one, so `bytes` counts only a
  // gapless prefix, even when later stripes got data.
  for (std::size_t i = 0; i < stripes; ++i) {
    if (counts[i].error != 0) {
      read.error = counts[i].error;
      return read;
    }
    read.bytes += counts[i].bytes;
    if (counts[i].bytes != share(i)) {
      read.reached_end = true;
      return read;
    }
  }
  return read;
}

int read_to_end(int fd, std::string& out) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read_retrying(fd, chunk, sizeof chunk);
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_text_file(const std::string& path) {
  auto file = open_read_only(path);
  if (!file) return forward_error(file);
  std::string text;
  struct stat st {};
  // The size is only a reservation hint; reading goes on until end of input.
  if (::fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size));
  if (int error = read_to_end(file->fd, text); error != 0) return fail(os_error(error));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace vorlent
