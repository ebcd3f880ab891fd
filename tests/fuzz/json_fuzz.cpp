// The JSON reader on arbitrary bytes: it must answer with a value or an error,
// and whatever it reads must write back to text that reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorlent/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vorlent::parse_json(text);
  if (!value) return 0;
  std::string written = vorlent::to_json(*value);
  auto again = vorlent::parse_json(written);
  if (!again || !(*again == *value) || vorlent::to_json(*again) != written) std::abort();
  return 0;
}
