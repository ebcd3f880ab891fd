// A buffered byte sink. Bytes collect in a fixed buffer and are handed to the
// writer whenever the next piece does not fit; a piece at least as large as
// the buffer goes straight through. The first write failure sticks: later
// writes are dropped and flush() reports it.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorlent/error.hpp"

namespace vorlent {

class OutputBuffer {
 public:
  // Writes all of the bytes or fails.
  using Writer = std::function<Result<void>(std::string_view)>;

  explicit OutputBuffer(Writer writer, std::size_t capacity = 8192)
      : writer_(std::move(writer)), buffer_(new char[capacity]), capacity_(capacity) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void write(std::string_view bytes) {
    if (bytes.size() <= capacity_ - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      write_slow(bytes);
    }
  }
  void put(char c) {
    if (used_ < capacity_)
      buffer_[used_++] = c;
    else
      write_slow(std::string_view(&c, 1));
  }

  // Like write(), but bytes serialised elsewhere in large blocks are cut to
  // fill the buffer, so the writer still sees buffer-sized chunks.
  void write_chunked(std::string_view bytes);

  // Hands the buffered bytes and then `bytes` to the writer, without copying
  // them: for large pieces that are already in memory.
  void write_through(std::string_view bytes);

  // Hands the buffered bytes to the writer; the failure of any earlier write
  // is reported here too.
  Result<void> flush();
  bool failed() const noexcept { return error_.has_value(); }
  const std::optional<Error>& error() const noexcept { return error_; }

 private:
  void write_slow(std::string_view bytes);
  void drain();

  Writer writer_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::optional<Error> error_;
};

// A writer onto a file descriptor, retrying short writes and EINTR.
OutputBuffer::Writer fd_writer(int fd);
// A writer that appends to a string, for tests and in-memory use.
OutputBuffer::Writer string_writer(std::string& target);

}  // namespace vorlent
