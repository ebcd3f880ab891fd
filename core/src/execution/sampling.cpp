#include "vorlent/sampling.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vorlent/csv.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/sources.hpp"

namespace vorlent {

namespace {

constexpr std::size_t kSampleBytesPerRow = 4096;
constexpr std::size_t kMinSampleBytes = 64 * 1024;
constexpr std::size_t kMaxSampleBytes = 1024 * 1024;

std::size_t sample_read_size(std::size_t sample_size) {
  std::size_t rows = std::max<std::size_t>(sample_size, 1);
  // Past this many rows the product only grows beyond the cap.
  if (rows > kMaxSampleBytes / kSampleBytesPerRow) return kMaxSampleBytes;
  return std::clamp(rows * kSampleBytesPerRow, kMinSampleBytes, kMaxSampleBytes);
}

// Length of the well-formed UTF-8 sequence at p, or of the maximal invalid
// prefix (at least 1) negated, so that each maximal invalid subpart becomes
// one replacement character.
int utf8_step(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int taken = 1;
  for (int i = 0; i < need; ++i) {
    if (p + taken >= end) return -taken;
    unsigned char b = p[taken];
    if (b < lo || b > hi) return -taken;
    lo = 0x80;
    hi = 0xBF;
    ++taken;
  }
  return taken;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    int step = utf8_step(p, end);
    if (step > 0) {
      text.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(step));
      p += step;
    } else {
      text.append("\xEF\xBF\xBD");
      p += -step;
    }
  }
  return text;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every quoted text followed by ":" counts as a key; strings are skipped whole
// so quotes and colons inside values do not disturb the scan.
std::vector<std::string> scan_json_keys(std::string_view text) {
  std::vector<std::string> names;
  std::size_t i = 0;
  for (;;) {
    std::size_t open = text.find('"', i);
    if (open == std::string_view::npos || open + 1 >= text.size()) break;
    std::size_t j = open + 1;
    std::size_t close = std::string_view::npos;
    while (j < text.size()) {
      if (text[j] == '\\') {
        j += 2;
      } else if (text[j] == '"') {
        close = j;
        break;
      } else {
        ++j;
      }
    }
    if (close == std::string_view::npos) break;
    std::size_t k = close + 1;
    while (k < text.size() && is_json_space(text[k])) ++k;
    if (k < text.size() && text[k] == ':') {
      auto key = parse_json(text.substr(open, close - open + 1));
      if (key && key->is_text()) names.emplace_back(key->as_text());
    }
    i = close + 1;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::optional<std::string> source_path_for_query(const std::string& query_path, std::string_view query_text) {
  PartialQuery partial = parse_query_lenient(query_text);
  if (partial.sources.empty()) return std::nullopt;
  return resolve_source(query_path, partial.sources.front());
}

// An outermost entry point: a nested query file runs a whole pipeline here.
Result<std::vector<std::string>> fields_from_source_sample(const std::string& path, std::size_t sample_size) {
  return catch_out_of_memory([&]() -> Result<std::vector<std::string>> {
    std::string extension = source_extension(path);
    if (extension == "csv") return csv_fields_from_source(path);
    if (extension == "vl") return fields_from_vl_source(path);
    return json_fields_from_source_sample(path, sample_size);
  });
}

Result<std::vector<std::string>> json_fields_from_source_sample(const std::string& path, std::size_t sample_size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context("Opening JSON source " + path));
  std::string sample(sample_read_size(sample_size), '\0');
  // Topped up until full or at the end: a pipe whose writer pauses answers a
  // read with what it holds so far.
  std::size_t filled = 0;
  int read_errno = 0;
  while (filled < sample.size()) {
    ssize_t n = ::read(fd, sample.data() + filled, sample.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_errno = errno;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (read_errno != 0) return fail(os_error(read_errno));
  sample.resize(filled);
  return scan_json_keys(decode_utf8_lossy(sample));
}

}  // namespace vorlent
