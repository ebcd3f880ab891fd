// Reading files through their descriptors, with the retries that signals and
// short reads call for. Each reader keeps its own policy on top: how much it
// wants, what a failure means to it, which context it adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "vorlent/error.hpp"

namespace vorlent {

// Owns a file descriptor and closes it once.
struct FileDescriptor {
  int fd = -1;

  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
};

// Opens the file for reading (closed on exec); a failure is the system's
// error, without context.
Result<FileDescriptor> open_read_only(const std::string& path);

// One read(2), repeated while a signal interrupts it.
ssize_t read_retrying(int fd, char* into, std::size_t size) noexcept;

struct ReadCount {
  std::size_t bytes = 0;
  int error = 0;  // the error number of a failed read, 0 when none failed
};

// Reads until `size` bytes are in, the file ends or a read fails. Topping up
// matters for pipes, whose reads answer with what they hold so far.
ReadCount read_up_to(int fd, char* into, std::size_t size) noexcept;

// Reads at `offset` until `size` bytes are in, the file ends or a read
// fails, leaving the file position alone: several threads may read one file
// at once, which the one position the readers above move cannot serve.
ReadCount read_at(int fd, char* into, std::size_t size, std::uint64_t offset) noexcept;

// What a read in stripes gave: the bytes of the stripes up to and with the
// first one that came short, the error of the first failed stripe before
// it, and whether a stripe came short (the file ended).
struct StripedRead {
  std::size_t bytes = 0;
  int error = 0;
  bool reached_end = false;
};

// Reads `size` bytes at `offset` into `into` as `stripes` stripes of equal
// size (the last one shorter), all at once on the threads, with read_at.
// Bytes that stripes after one that came short found count for nothing.
StripedRead read_at_in_stripes(int fd, char* into, std::size_t size, std::uint64_t offset, std::size_t stripes);

// Appends the rest of the file to `out`; 0, or the error number of a failed
// read (what was read before it stays in `out`).
int read_to_end(int fd, std::string& out);

}  // namespace vorlent
