#include "base/file_reading.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorlent/text_file.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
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
  if (::fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size));
  if (int error = read_to_end(file->fd, text); error != 0) return fail(os_error(error));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace vorlent
