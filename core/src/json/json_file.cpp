#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vorlent/json.hpp"
#include "vorlent/json_source.hpp"

namespace vorlent {
namespace {

Error too_large() {
  return Error("JSON source exceeds the limit of " + std::to_string(kMaxJsonSourceBytes) + " bytes")
      .context("Parsing JSON source");
}

}  // namespace

Result<Value> load_json_source(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context("Opening JSON source " + path));
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxJsonSourceBytes) {
      ::close(fd);
      return fail(too_large());
    }
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return fail(os_error(saved).context("Parsing JSON source"));
    }
    if (n == 0) break;
    // Devices and pipes announce no size; the bound is checked as they are read.
    if (text.size() + static_cast<std::size_t>(n) > kMaxJsonSourceBytes) {
      ::close(fd);
      return fail(too_large());
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto value = parse_json(text);
  if (!value) return fail(std::move(value.error()).context("Parsing JSON source"));
  return std::move(*value);
}

}  // namespace vorlent
