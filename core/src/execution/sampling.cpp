#include "vorlent/sampling.hpp"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "base/file_reading.hpp"
#include "vorlent/csv.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/sources.hpp"
#include "vorlent/utf8.hpp"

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
  auto file = open_read_only(path);
  if (!file) return fail(std::move(file.error()).context("Opening JSON source " + path));
  std::string sample(sample_read_size(sample_size), '\0');
  // Topped up until full or at the end: a pipe whose writer pauses answers a
  // read with what it holds so far.
  ReadCount read = read_up_to(file->fd, sample.data(), sample.size());
  if (read.error != 0) return fail(os_error(read.error));
  sample.resize(read.bytes);
  return scan_json_keys(utf8_with_replacements(sample));
}

}  // namespace vorlent
