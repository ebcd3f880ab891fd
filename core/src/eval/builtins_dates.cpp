// TODAY, ADDDATE, GETDATE, MINDATE and MAXDATE. A date is a text; TODAY and
// ADDDATE use the date facility, the others cut and read texts themselves.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "base/white_space.hpp"
#include "eval/arguments.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/dates.hpp"

namespace vorlent {

namespace {

// The part before the first "T" (upper case only), trimmed.
std::string_view date_part(std::string_view text) noexcept {
  return trim_white_space(text.substr(0, text.find('T')));
}

// An optional "+" (or "-" for a signed type), then digits and nothing else,
// within the range of the type. Leading zeros are fine.
template <class Int>
std::optional<Int> read_plain_number(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<Int> && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;  // beyond every 32-bit magnitude
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = std::min(kCap, magnitude * 10 + static_cast<std::uint64_t>(c - '0'));
  }
  std::uint64_t limit = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(std::numeric_limits<Int>::min())
                                 : static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<Int>(-static_cast<std::int64_t>(magnitude)) : static_cast<Int>(magnitude);
}

// A date in one of the layouts MINDATE and MAXDATE accept, as a key that
// orders dates by time (year * 10000 + month * 100 + day).
std::optional<std::int64_t> aggregate_date_key(std::string_view text) noexcept {
  std::string_view part = date_part(text);
  if (part.empty()) return std::nullopt;
  char separator;
  if (part.find('.') != std::string_view::npos)
    separator = '.';
  else if (part.find('-') != std::string_view::npos)
    separator = '-';
  else
    return std::nullopt;
  std::size_t first = part.find(separator);
  std::size_t second = part.find(separator, first + 1);
  if (second == std::string_view::npos || part.find(separator, second + 1) != std::string_view::npos)
    return std::nullopt;
  std::string_view pieces[3] = {part.substr(0, first), part.substr(first + 1, second - first - 1),
                                part.substr(second + 1)};
  bool year_first = separator == '-' && pieces[0].size() == 4;
  std::optional<std::uint32_t> day = read_plain_number<std::uint32_t>(pieces[year_first ? 2 : 0]);
  std::optional<std::uint32_t> month = read_plain_number<std::uint32_t>(pieces[1]);
  std::optional<std::int32_t> year = read_plain_number<std::int32_t>(pieces[year_first ? 0 : 2]);
  if (!day || !month || !year) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return std::int64_t{*year} * 10000 + *month * 100 + *day;
}

struct CachedZone {
  bool loaded = false;
  bool tz_set = false;
  std::string tz;
  TimeZone zone;
};

// Each thread keeps the zone it last loaded, so TODAY on every row neither
// rereads the zone file nor shares anything between threads. A changed TZ
// is noticed on the next call.
const TimeZone& current_local_zone() {
  thread_local CachedZone cache;
  const char* tz = std::getenv("TZ");
  if (!cache.loaded || cache.tz_set != (tz != nullptr) || (tz != nullptr && cache.tz != tz)) {
    cache.zone = local_time_zone(tz);
    cache.tz_set = tz != nullptr;
    cache.tz = tz != nullptr ? tz : "";
    cache.loaded = true;
  }
  return cache.zone;
}

}  // namespace

CivilDate today_local_date() {
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  std::int64_t local = static_cast<std::int64_t>(now.tv_sec) + utc_offset_at(current_local_zone(), now.tv_sec);
  std::int64_t days = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  return civil_from_days(days);
}

Value today_value(std::span<const Value>) { return Value(format_date(today_local_date())); }

Value add_date_value(std::span<const Value> args) {
  const Value* text = argument(args, 0);
  if (text == nullptr || !text->is_text()) return {};
  std::optional<CivilDate> date = read_input_date(text->as_text());
  std::optional<std::int64_t> count = integer_argument(argument(args, 1));
  if (!date || !count || *count > kMaxDayCount || *count < -kMaxDayCount) return {};
  std::int64_t days = days_from_civil(*date) + *count;
  if (days < days_from_civil(kFirstSupportedDate) || days > days_from_civil(kLastSupportedDate)) return {};
  return Value(format_date(civil_from_days(days)));
}

Value get_date_value(std::span<const Value> args) {
  const Value* text = argument(args, 0);
  if (text == nullptr || !text->is_text()) return {};
  std::string_view part = date_part(text->as_text());
  if (part.empty()) return {};
  return Value(part);
}

Value aggregate_date(std::span<const Value> args, DatePick pick) {
  const Value* winner = nullptr;
  std::int64_t winner_key = 0;
  for_each_flattened(args, [&](const Value& v) {
    if (!v.is_text()) return;
    std::optional<std::int64_t> key = aggregate_date_key(v.as_text());
    if (!key) return;
    // Ties keep the earlier value.
    bool wins = winner == nullptr || (pick == DatePick::Earliest ? *key < winner_key : *key > winner_key);
    if (wins) {
      winner = &v;
      winner_key = *key;
    }
  });
  return winner != nullptr ? *winner : Value();
}

}  // namespace vorlent
