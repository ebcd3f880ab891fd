// The JSON reader on arbitrary bytes: it must answer with a value or an error,
// and whatever it reads must write back to text that reads back equal. The
// reading in chunks on several threads must answer exactly as the reading of
// the whole text does.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../../core/src/value/json_reader.hpp"
#include "vorlent/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vorlent::parse_json(text);
  auto chunked = vorlent::json::parse_json(text, 1 + size % 13);
  if (value.has_value() != chunked.has_value()) std::abort();
  if (!value) {
    if (chunked.error().message() != value.error().message()) std::abort();
    return 0;
  }
  std::string written = vorlent::to_json(*value);
  if (vorlent::to_json(*chunked) != written) std::abort();
  auto again = vorlent::parse_json(written);
  if (!again || !(*again == *value) || vorlent::to_json(*again) != written) std::abort();
  return 0;
}
