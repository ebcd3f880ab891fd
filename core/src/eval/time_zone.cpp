// Local time zones without the process-wide state of tzset(): a zone is read
// from a TZif file or a POSIX rule into plain data, so an unusable TZ can
// fall back to the system zone, and every thread can hold its own copy.
#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "base/file_reading.hpp"
#include "vorlent/dates.hpp"

namespace vorlent {

namespace {

// Real zone files are a few kilobytes; anything far larger is no zone file,
// and a device such as /dev/zero must not be read without end.
constexpr off_t kMaxZoneFileSize = 1 << 20;
// Leap seconds are not counted, as in Unix time.
constexpr std::int64_t kSecondsPerDay = 86400;

std::optional<std::string> read_small_regular_file(const std::string& path) {
  auto file = open_read_only(path);
  if (!file) return std::nullopt;
  struct stat info {};
  // The checks are made on the open descriptor, so they hold for the very file that is read. The
  // size must be bounded before it is used to allocate the buffer.
  if (::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxZoneFileSize) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  // A file that yields fewer bytes than its stated size is refused rather than parsed with a tail
  // of zeros.
  if (read_up_to(file->fd, bytes.data(), bytes.size()).bytes != bytes.size()) return std::nullopt;
  return bytes;
}

// ---- POSIX TZ rules ----

bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A cursor over the rule text. Apart from take, a method that fails may already have moved the
// cursor and written part of its result, so the caller must give up on the whole text after a
// false.
struct RuleReader {
  std::string_view text;
  std::size_t at = 0;

  bool done() const noexcept { return at == text.size(); }
  char peek() const noexcept { return done() ? '\0' : text[at]; }
  bool take(char c) noexcept {
    if (peek() != c) return false;
    ++at;
    return true;
  }

  // Reads at most four digits, which keeps the int far from overflow; a fifth digit stays in the
  // text and makes the next step fail.
  bool number(int min_value, int max_value, int& value) noexcept {
    std::size_t start = at;
    value = 0;
    while (!done() && text[at] >= '0' && text[at] <= '9' && at - start < 4) value = value * 10 + (text[at++] - '0');
    return at > start && value >= min_value && value <= max_value;
  }

  // "EST", or "<+0330>" for names that hold digits and signs.
  bool name() noexcept {
    std::size_t start = at;
    if (take('<')) {
      while (!done() && (is_letter(peek()) || (peek() >= '0' && peek() <= '9') || peek() == '+' || peek() == '-')) ++at;
      // The opening "<" is not part of the name, hence the - 1: at least three characters must
      // stand between the brackets.
      return at - start - 1 >= 3 && take('>');
    }
    while (!done() && is_letter(peek())) ++at;
    return at - start >= 3;
  }

  // [+-]hh[:mm[:ss]] in seconds. Zone files may use hours up to 167 in the
  // transition times of their rules.
  bool clock(int max_hours, std::int64_t& seconds) noexcept {
    bool negative = peek() == '-';
    if (peek() == '+' || peek() == '-') ++at;
    int hours = 0, minutes = 0, secs = 0;
    if (!number(0, max_hours, hours)) return false;
    if (take(':')) {
      if (!number(0, 59, minutes)) return false;
      if (take(':') && !number(0, 59, secs)) return false;
    }
    // For "-3:30" this is 3 * 3600 + 30 * 60 = 12600, then negated. Even 167 hours fit easily in
    // an int.
    seconds = hours * 3600 + minutes * 60 + secs;
    if (negative) seconds = -seconds;
    return true;
  }

  // The first character picks the form: "J60", "M3.2.0" or a bare "59". A bare number counts from
  // 0, so 365 is the last day of a leap year.
  bool day(TimeZoneRule::Day& day) noexcept {
    using Form = TimeZoneRule::Day::Form;
    if (take('J')) {
      day.form = Form::JulianNoLeap;
      return number(1, 365, day.day);
    }
    if (take('M')) {
      day.form = Form::MonthWeekDay;
      return number(1, 12, day.month) && take('.') && number(1, 5, day.week) && take('.') && number(0, 6, day.day);
    }
    day.form = Form::ZeroBased;
    return number(0, 365, day.day);
  }

  bool transition(TimeZoneRule::Day& when, std::int64_t& time) noexcept {
    if (!day(when)) return false;
    // Without a "/" the time keeps the value it already had, which is the default of a fresh
    // TimeZoneRule.
    if (take('/')) return clock(167, time);
    return true;
  }
};

// The local midnight that starts the rule's day in `year`, in days since the epoch.
std::int64_t rule_day(const TimeZoneRule::Day& day, std::int64_t year) noexcept {
  using Form = TimeZoneRule::Day::Form;
  // The other two forms count from this day; the month form starts from the first of its own
  // month.
  std::int64_t january_first = days_from_civil({year, 1, 1});
  switch (day.form) {
    case Form::JulianNoLeap:
      // February 29 is never counted: J60 is March 1 in every year.
      return january_first + day.day - 1 + (is_leap_year(year) && day.day >= 60 ? 1 : 0);
    case Form::ZeroBased: return january_first + day.day;
    case Form::MonthWeekDay: {
      auto month = static_cast<unsigned>(day.month);
      std::int64_t first = days_from_civil({year, month, 1});
      // 1970-01-01 was a Thursday (weekday 4).
      std::int64_t first_weekday = ((first + 4) % 7 + 7) % 7;
      // Takes the first wanted weekday of the month, then adds whole weeks. For M3.2.0 in 2024,
      // March 1 is a Friday (5), so the date is 1 + 2 + 7 = 10. Week 5 means the last one: M10.5.0
      // in 2024 gives 34, which the loop takes back to 27.
      std::int64_t date = 1 + (day.day - first_weekday + 7) % 7 + 7 * (day.week - 1);
      while (date > days_in_month(year, month)) date -= 7;
      return first + date - 1;
    }
  }
  return january_first;
}

// Works out both changes of the year that contains the instant and compares them in UTC.
std::int64_t rule_offset_at(const TimeZoneRule& rule, std::int64_t t) noexcept {
  if (!rule.has_dst) return rule.std_offset;
  // The comparison subtracts one day for a negative remainder, which makes the division round down
  // for instants before 1970. The year is taken in standard time.
  std::int64_t local_days = (t + rule.std_offset) / kSecondsPerDay - ((t + rule.std_offset) % kSecondsPerDay < 0);
  std::int64_t year = civil_from_days(local_days).year;
  // A start is given in standard time, an end in daylight-saving time.
  std::int64_t start = rule_day(rule.dst_start, year) * kSecondsPerDay + rule.dst_start_time - rule.std_offset;
  // Subtracting the offset turns local time into UTC: 02:00 at an offset of -4 hours is 06:00 UTC.
  std::int64_t end = rule_day(rule.dst_end, year) * kSecondsPerDay + rule.dst_end_time - rule.dst_offset;
  // Where summer spans the new year, the start falls after the end within one year.
  // Daylight-saving time then covers everything outside the stretch from end to start.
  bool in_dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
  return in_dst ? rule.dst_offset : rule.std_offset;
}

// ---- TZif files ----

struct ByteReader {
  // The read methods do no bounds check, so a caller must first ask has for all the bytes it is
  // about to take.
  std::string_view bytes;
  std::size_t at = 0;

  // Compares with what remains instead of adding to the position, so a huge count cannot wrap
  // around. This relies on the position never passing the end.
  bool has(std::size_t n) const noexcept { return n <= bytes.size() - at; }
  std::uint32_t u32() noexcept {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at++]);
    return v;
  }
  std::int64_t i32() noexcept { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() noexcept {
    // Read in a statement of its own, because the high half comes first in the file and each read
    // moves the position.
    std::uint64_t high = u32();
    return static_cast<std::int64_t>(high << 32 | u32());
  }
};

// The counts are 32 bits wide in the file and are held in 64, so that the products in block_size
// cannot wrap.
struct TzifCounts {
  std::uint64_t isut, isstd, leap, time, type, chars;
  std::uint64_t block_size(std::uint64_t time_size) const noexcept {
    // A type takes six bytes: a four-byte offset and two single bytes. A leap second record is one
    // time plus four bytes.
    return time * time_size + time + type * 6 + chars + leap * (time_size + 4) + isstd + isut;
  }
};

std::optional<TzifCounts> read_tzif_header(ByteReader& in, char& version) {
  if (!in.has(44) || in.bytes.substr(in.at, 4) != "TZif") return std::nullopt;
  version = in.bytes[in.at + 4];
  // Skips the magic, the version byte and 15 reserved bytes; the six counts fill the rest of the
  // 44.
  in.at += 20;
  // Braces evaluate from left to right, so the order of the fields must stay that of the file.
  TzifCounts c{in.u32(), in.u32(), in.u32(), in.u32(), in.u32(), in.u32()};
  // At least one type is needed, since read_tzif_block takes the initial offset from type 0.
  if (c.type == 0) return std::nullopt;
  return c;
}

std::optional<TimeZone> read_tzif_block(ByteReader& in, const TzifCounts& c, std::size_t time_size) {
  // This one check covers every read below and also bounds the reservation, so a forged count
  // cannot ask for more than the input backs.
  if (!in.has(c.block_size(time_size))) return std::nullopt;
  TimeZone zone;
  zone.transition_times.reserve(c.time);
  for (std::uint64_t i = 0; i < c.time; ++i) zone.transition_times.push_back(time_size == 8 ? in.i64() : in.i32());
  // utc_offset_at searches these times by halving, which needs them in order.
  if (!std::is_sorted(zone.transition_times.begin(), zone.transition_times.end())) return std::nullopt;
  // The type indexes come before the types they refer to, so their place is remembered and they
  // are resolved once the offsets are known.
  std::size_t type_indexes = in.at;
  in.at += c.time;
  std::vector<std::int64_t> type_offsets;
  for (std::uint64_t i = 0; i < c.type; ++i) {
    type_offsets.push_back(in.i32());
    in.at += 2;
  }
  for (std::uint64_t i = 0; i < c.time; ++i) {
    auto type = static_cast<unsigned char>(in.bytes[type_indexes + i]);
    // An index comes straight from the file and must be checked before it selects an offset.
    if (type >= c.type) return std::nullopt;
    zone.transition_offsets.push_back(type_offsets[type]);
  }
  zone.initial_offset = type_offsets[0];
  // Steps over the parts that are not used, so that the position ends exactly behind the block,
  // where the caller looks for the next header or the footer.
  in.at += c.chars + c.leap * (time_size + 4) + c.isstd + c.isut;
  return zone;
}

std::string zone_directory() {
  const char* tzdir = std::getenv("TZDIR");
  // An empty TZDIR counts as unset.
  return tzdir != nullptr && *tzdir != '\0' ? tzdir : "/usr/share/zoneinfo";
}

}  // namespace

std::optional<TimeZone> parse_time_zone_data(std::string_view bytes) {
  ByteReader in{bytes};
  char version = '\0';
  std::optional<TzifCounts> counts = read_tzif_header(in, version);
  if (!counts) return std::nullopt;
  if (version == '\0') return read_tzif_block(in, *counts, 4);
  // Version 2 and later repeat the data with 64-bit times, then give the
  // rule for the instants after the last transition. Each count is below
  // 2^32, so no block size overflows.
  if (!in.has(counts->block_size(4))) return std::nullopt;
  // The 32-bit block is skipped unread; a second header with its own counts follows it.
  in.at += counts->block_size(4);
  counts = read_tzif_header(in, version);
  if (!counts) return std::nullopt;
  std::optional<TimeZone> zone = read_tzif_block(in, *counts, 8);
  if (!zone) return std::nullopt;
  // The footer is a rule between two newlines, and both must be there.
  if (in.at >= bytes.size() || bytes[in.at] != '\n') return std::nullopt;
  std::size_t footer_end = bytes.find('\n', in.at + 1);
  if (footer_end == std::string_view::npos) return std::nullopt;
  std::string_view footer = bytes.substr(in.at + 1, footer_end - in.at - 1);
  // An empty footer is valid and leaves the zone without a rule, so the last transition's offset
  // holds from then on.
  if (!footer.empty()) {
    zone->rule = parse_time_zone_rule(footer);
    if (!zone->rule) return std::nullopt;
  }
  return zone;
}

// "EST5EDT" gives a standard offset of -18000 and, as no second offset is written, a
// daylight-saving one of -14400. Text left over after the rule makes the whole of it invalid.
std::optional<TimeZoneRule> parse_time_zone_rule(std::string_view text) {
  RuleReader in{text};
  TimeZoneRule rule;
  std::int64_t std_west = 0;
  // POSIX offsets count hours west of Greenwich.
  if (!in.name() || !in.clock(24, std_west)) return std::nullopt;
  rule.std_offset = -std_west;
  if (in.done()) return rule;
  if (!in.name()) return std::nullopt;
  rule.has_dst = true;
  rule.dst_offset = rule.std_offset + 3600;
  // Anything but a comma after the second name must be an explicit offset, again counted westward.
  if (!in.done() && in.peek() != ',') {
    std::int64_t dst_west = 0;
    if (!in.clock(24, dst_west)) return std::nullopt;
    rule.dst_offset = -dst_west;
  }
  if (in.done()) {
    // No dates given: the customary United States rule.
    rule.dst_start = {TimeZoneRule::Day::Form::MonthWeekDay, 3, 2, 0};
    rule.dst_end = {TimeZoneRule::Day::Form::MonthWeekDay, 11, 1, 0};
    return rule;
  }
  if (!in.take(',') || !in.transition(rule.dst_start, rule.dst_start_time) || !in.take(',') ||
      !in.transition(rule.dst_end, rule.dst_end_time) || !in.done())
    return std::nullopt;
  return rule;
}

std::optional<TimeZone> read_time_zone_file(const std::string& path) {
  std::optional<std::string> bytes = read_small_regular_file(path);
  if (!bytes) return std::nullopt;
  return parse_time_zone_data(*bytes);
}

std::optional<TimeZone> time_zone_from_tz(std::string_view tz) {
  if (tz.empty()) return std::nullopt;
  // A leading colon allows only a file; without it the text is tried as a file first and then as a
  // rule.
  bool file_only = tz.front() == ':';
  if (file_only) tz.remove_prefix(1);
  if (tz.empty()) return std::nullopt;
  std::string path = tz.front() == '/' ? std::string(tz) : zone_directory() + "/" + std::string(tz);
  if (std::optional<TimeZone> zone = read_time_zone_file(path)) return zone;
  if (file_only) return std::nullopt;
  std::optional<TimeZoneRule> rule = parse_time_zone_rule(tz);
  if (!rule) return std::nullopt;
  TimeZone zone;
  // The zone has no transitions, so utc_offset_at goes straight to the rule.
  zone.initial_offset = rule->std_offset;
  zone.rule = *rule;
  return zone;
}

// Tries TZ, then the system zone file, then a default zone. It returns no error, so a mistyped TZ
// silently gives the system's zone.
TimeZone local_time_zone(const char* tz, const std::string& system_zone_file) {
  if (tz != nullptr)
    if (std::optional<TimeZone> zone = time_zone_from_tz(tz)) return std::move(*zone);
  if (std::optional<TimeZone> zone = read_time_zone_file(system_zone_file)) return std::move(*zone);
  return TimeZone{};
}

std::int64_t utc_offset_at(const TimeZone& zone, std::int64_t unix_seconds) noexcept {
  const auto& times = zone.transition_times;
  // From the last transition on, the rule takes precedence over that transition's own offset.
  if (times.empty() || unix_seconds >= times.back()) {
    if (zone.rule) return rule_offset_at(*zone.rule, unix_seconds);
    return times.empty() ? zone.initial_offset : zone.transition_offsets.back();
  }
  // Finds the first transition later than the instant, so the one before it is in force; an
  // instant equal to a transition already has the new offset.
  auto after = std::upper_bound(times.begin(), times.end(), unix_seconds);
  if (after == times.begin()) return zone.initial_offset;
  return zone.transition_offsets[static_cast<std::size_t>(after - times.begin() - 1)];
}

}  // namespace vorlent
