// The zone-file reader, the TZ rule reader and the date built-ins on
// arbitrary bytes: none may crash, and an accepted input date must read back
// from the text that ADDDATE writes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorlent/builtins.hpp"
#include "vorlent/dates.hpp"
#include "vorlent/error.hpp"
#include "vorlent/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto zone = vorlent::parse_time_zone_data(bytes)) {
    for (std::int64_t t : {-4000000000LL, 0LL, 1700000000LL, 4000000000LL}) (void)vorlent::utc_offset_at(*zone, t);
  }
  if (auto rule = vorlent::parse_time_zone_rule(bytes)) {
    vorlent::TimeZone zone;
    zone.rule = *rule;
    for (std::int64_t t : {-4000000000LL, 0LL, 1700000000LL, 4000000000LL}) (void)vorlent::utc_offset_at(zone, t);
  }
  if (!vorlent::is_valid_utf8(bytes)) return 0;
  vorlent::Value text(bytes);
  vorlent::Value add_args[2] = {text, vorlent::Value(0)};
  vorlent::Value added = vorlent::add_date_value(add_args);
  if (added.is_text()) {
    auto again = vorlent::read_input_date(added.as_text());
    if (!again || vorlent::format_date(*again) != added.as_text()) std::abort();
  }
  (void)vorlent::get_date_value(std::span<const vorlent::Value>(&text, 1));
  vorlent::Value picked = vorlent::aggregate_date(std::span<const vorlent::Value>(&text, 1), vorlent::DatePick::Latest);
  if (!picked.is_null() && !(picked == text)) std::abort();
  return 0;
}
