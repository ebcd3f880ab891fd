// The JSON reader on arbitrary bytes: it must answer with a value or an error,
// and whatever it reads must write back to text that reads back equal, in
// exactly the bytes of the plainest writer. The
// same bytes as a JSON source file: field sampling, which scans the text for
// keys without parsing it, must find the keys of every object in a document
// that reads; exactly those in the written form, which repeats no key (a
// repeated key keeps only its last value, so the text may hold keys that the
// value lost). The reading in chunks on several threads must answer exactly
// as the reading of the whole text does, also from a mapped file whose pages
// are given back after every element.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "json/json_file.hpp"
#include "json/json_reader.hpp"
#include "json_reference_writer.hpp"
#include "vorlent/json.hpp"
#include "vorlent/sampling.hpp"

namespace {

using namespace vorlent;

void collect_keys(const Value& value, std::set<std::string>& keys) {
  if (value.is_array()) {
    for (const Value& item : value.as_array()) collect_keys(item, keys);
  } else if (value.is_object()) {
    for (const auto& member : value.as_object()) {
      keys.emplace(member.key.view());
      collect_keys(member.value, keys);
    }
  }
}

// An in-memory file holding the text, opened by path like any other.
int file_of(std::string_view text) {
  int fd = ::memfd_create("json-fuzz", 0);
  if (fd < 0 || (!text.empty() && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())))
    std::abort();
  return fd;
}

std::string path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The sampled names of the text as a file, without extension, so read as JSON.
std::set<std::string> sampled_keys(std::string_view text) {
  int fd = file_of(text);
  auto sampled = fields_from_source_sample(path_of(fd), 0);
  ::close(fd);
  if (!sampled) std::abort();
  for (std::size_t i = 1; i < sampled->size(); ++i)
    if (!((*sampled)[i - 1] < (*sampled)[i])) std::abort();
  return {sampled->begin(), sampled->end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  auto chunked = json::parse_json(text, 1 + size % 13);
  if (value.has_value() != chunked.has_value()) std::abort();
  if (!value && chunked.error().message() != value.error().message()) std::abort();
  int fd = file_of(text);
  json::FileReadSizes sizes;
  sizes.min_chunk = 1 + size % 7;
  sizes.give_back_step = 1;
  auto loaded = json::load_json_file(path_of(fd), sizes);
  ::close(fd);
  if (value.has_value() != loaded.has_value()) std::abort();
  if (!value && loaded.error().chain() != std::vector<std::string>{"Parsing JSON source", value.error().message()})
    std::abort();
  if (value && to_json(*loaded) != to_json(*value)) std::abort();
  std::set<std::string> sampled = sampled_keys(text);
  if (!value) return 0;
  std::string written = to_json(*value);
  // The writer's bytes are those of the plainest writer, also for a value
  // written a second time (its shapes' names then come from what it learnt).
  if (written != vorlent::testing::reference_json(*value) || to_json(*value) != written) std::abort();
  if (to_json(*chunked) != written) std::abort();
  // Both texts fit in one sample (64 KiB at the least).
  if (written.size() <= 65536 && size <= 65536) {
    std::set<std::string> keys;
    collect_keys(*value, keys);
    if (!std::includes(sampled.begin(), sampled.end(), keys.begin(), keys.end()) || sampled_keys(written) != keys)
      std::abort();
  }
  auto again = parse_json(written);
  if (!again || !(*again == *value) || to_json(*again) != written) std::abort();
  return 0;
}
