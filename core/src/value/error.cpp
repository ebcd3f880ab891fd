/*
 * Turns errno values into Error objects and reads whole files, which read_text_file hands to
 * is_valid_utf8 once all chunks are in, so that a sequence split between two reads is not taken
 * for a bad one.
 */
#include "vorlent/error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlent {

Error os_error(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, which need not be in `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return Error(std::string(message) + " (os error " + std::to_string(error_number) + ")");
}

Error out_of_memory() { return Error("memory allocation failed"); }

Result<std::string> read_text_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string text;
  struct stat st {};
  // The size is just a hint that saves reallocations; the loop below reads to the end of the file,
  // whatever fstat said.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so it is saved first.
      int saved = errno;
      ::close(fd);
      return fail(os_error(saved));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // ASCII bytes have a clear top bit. If any of the eight has it set, the sequence at p is
      // checked on its own instead.
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    std::size_t length = utf8_sequence_length(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace vorlent
