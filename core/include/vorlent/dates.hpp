// The date facility behind TODAY and ADDDATE: proleptic Gregorian day
// arithmetic on 64-bit integers, the date texts, and the local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent {

// Astronomical year numbering: year 0 exists and year -1 precedes it.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The dates that TODAY and ADDDATE handle.
inline constexpr CivilDate kFirstSupportedDate{-262143, 1, 1};
inline constexpr CivilDate kLastSupportedDate{262142, 12, 31};
// ADDDATE refuses larger day counts before adding anything.
inline constexpr std::int64_t kMaxDayCount = 106751991167;

bool is_leap_year(std::int64_t year) noexcept;
unsigned days_in_month(std::int64_t year, unsigned month) noexcept;

// Days since 1970-01-01 and back; exact for any year within ±2^50.
std::int64_t days_from_civil(CivilDate date) noexcept;
CivilDate civil_from_days(std::int64_t days) noexcept;

// "%Y-%m-%d" as ADDDATE reads it: optional white space, then a signed year
// or one to four digits; "-", optional white space, a month of one or two
// digits; "-", optional white space, a day of one or two digits; nothing
// after. The date must exist and lie in the supported range.
std::optional<CivilDate> read_input_date(std::string_view text) noexcept;

// "2024-03-05"; years outside 0..9999 with a sign and at least four digits
// ("+10000-01-01", "-0001-12-31").
std::string format_date(CivilDate date);

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"): standard time and an
// optional daylight-saving period. Offsets are seconds east of UTC.
struct TimeZoneRule {
  struct Day {
    enum class Form : std::uint8_t { JulianNoLeap, ZeroBased, MonthWeekDay };
    Form form = Form::MonthWeekDay;
    int month = 0;  // MonthWeekDay: 1..12
    int week = 0;   // MonthWeekDay: 1..5, 5 being the last
    int day = 0;    // JulianNoLeap 1..365, ZeroBased 0..365, MonthWeekDay weekday 0 (Sunday)..6
  };
  std::int64_t std_offset = 0;
  bool has_dst = false;
  std::int64_t dst_offset = 0;
  Day dst_start, dst_end;
  std::int64_t dst_start_time = 7200;  // local seconds after midnight
  std::int64_t dst_end_time = 7200;
};

// A zone: its recorded transitions, then the rule for every later instant.
struct TimeZone {
  std::vector<std::int64_t> transition_times;     // Unix seconds, ascending
  std::vector<std::int64_t> transition_offsets;   // in effect from that transition on
  std::int64_t initial_offset = 0;                // before the first transition
  std::optional<TimeZoneRule> rule;
};

std::optional<TimeZoneRule> parse_time_zone_rule(std::string_view text);
// The contents of a TZif file (versions 1 to 4), and such a file.
std::optional<TimeZone> parse_time_zone_data(std::string_view tzif_bytes);
std::optional<TimeZone> read_time_zone_file(const std::string& path);
// A TZ value: ":name" or a name, as a zone file (absolute, or under TZDIR or
// /usr/share/zoneinfo), else a POSIX rule. nullopt when it names no usable zone.
std::optional<TimeZone> time_zone_from_tz(std::string_view tz);
// TZ when it names a usable zone, else the system zone file, else UTC.
TimeZone local_time_zone(const char* tz, const std::string& system_zone_file = "/etc/localtime");

std::int64_t utc_offset_at(const TimeZone& zone, std::int64_t unix_seconds) noexcept;

// Today's date in the local zone; safe from several threads.
CivilDate today_local_date();

}  // namespace vorlent
