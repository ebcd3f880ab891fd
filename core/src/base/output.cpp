/*
 * Gathers bytes in a buffer and hands them to a writer function in larger pieces. Once the writer
 * fails, the error stays: drain() then discards what is buffered, no later bytes reach the writer,
 * and flush() returns the error.
 */
#include "vorlent/output.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace vorlent {

void OutputBuffer::drain() {
  if (used_ == 0 || error_) {
    used_ = 0;
    return;
  }
  auto written = writer_(std::string_view(buffer_.get(), used_));
  used_ = 0;
  if (!written) error_ = std::move(written.error());
}

void OutputBuffer::write_through(std::string_view bytes) {
  drain();
  if (error_) return;
  auto written = writer_(bytes);
  if (!written) error_ = std::move(written.error());
}

void OutputBuffer::write_slow(std::string_view bytes) {
  // A text of the buffer's size or more skips the buffer, after a drain that keeps the bytes in
  // order.
  if (bytes.size() >= capacity_) {
    write_through(bytes);
    return;
  }
  if (error_) return;
  drain();
  if (error_) return;
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

void OutputBuffer::write_chunked(std::string_view bytes) {
  while (!bytes.empty() && !error_) {
    // With capacity 8 and 6 bytes used, 13 bytes go in as 2, 8 and 3.
    std::size_t piece = std::min(capacity_ - used_, bytes.size());
    std::memcpy(buffer_.get() + used_, bytes.data(), piece);
    used_ += piece;
    bytes.remove_prefix(piece);
    if (used_ == capacity_) drain();
  }
}

Result<void> OutputBuffer::flush() {
  drain();
  if (error_) return fail(*error_);
  return {};
}

OutputBuffer::Writer fd_writer(int fd) {
  return [fd](std::string_view bytes) -> Result<void> {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
}

// The writer keeps a reference, so `target` must outlive it.
OutputBuffer::Writer string_writer(std::string& target) {
  return [&target](std::string_view bytes) -> Result<void> {
    target.append(bytes);
    return {};
  };
}

}  // namespace vorlent
