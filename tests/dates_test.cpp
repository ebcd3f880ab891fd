/*
 * Checks calendar conversion, the date functions, the time-zone reader and TODAY against answers
 * reached by other means. Conversions are compared with a day-by-day walk and fixed day numbers,
 * and the date functions run through tables of JSON arguments with their expected JSON results.
 * Zone offsets and the current date are compared with the C library, which takes its zone from the
 * TZ variable. ScopedTz switches that variable and puts it back when it leaves scope. TZ belongs
 * to the whole process, so no other thread may use the environment at either moment.
 */
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "expression_builders.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/dates.hpp"

namespace vorlent {
namespace {

using namespace vorlent::testing;

// ---- calendar ----

// Walks day by day with a successor rule of its own and checks both
// directions of the conversion against the running day number.
TEST(Calendar, DayNumbersMatchADayByDayWalk) {
  // The remainder tests also hold for negative years, because C++ gives 0 for a multiple of either
  // sign: -4 % 4 is 0, so year -4 is a leap year.
  auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  auto month_length = [&](std::int64_t y, unsigned m) -> unsigned {
    if (m == 2) return leap(y) ? 29 : 28;
    return (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
  };
  // The walk covers 366 * 1700 = 622200 days, about 1703 years, from -801 into the tenth century.
  // It therefore crosses year 0 and the leap centuries -800, -400, 400 and 800 as well as ordinary
  // centuries such as -100.
  CivilDate date{-801, 1, 1};
  // The running number is seeded by the function under test, so the walk proves that days are
  // consecutive but not where day 0 lies. The three fixed values after the loop settle that.
  std::int64_t days = days_from_civil(date);
  for (int step = 0; step < 366 * 1700; ++step) {
    ASSERT_EQ(days_from_civil(date), days) << format_date(date);
    ASSERT_EQ(civil_from_days(days), date) << days;
    // Month and year still name the month being left, so its own length decides whether the day
    // rolls over.
    if (++date.day > month_length(date.year, date.month)) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
    ++days;
  }
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  // From 1970 to 2000 there are 30 * 365 + 7 leap days = 10957 days; January and a leap February
  // add 60, which gives 11017.
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  EXPECT_EQ(days_from_civil({0, 3, 1}), -719468);
}

// Both ends are included in the range: years -262143 to 262142 are 524286 years, so the day count
// is the difference of the end numbers plus one.
TEST(Calendar, RoundTripsAcrossTheSupportedRange) {
  std::int64_t first = days_from_civil(kFirstSupportedDate);
  std::int64_t last = days_from_civil(kLastSupportedDate);
  // 524286 years of 365.2425 days.
  EXPECT_EQ(last - first + 1, 191491529);
  EXPECT_EQ(civil_from_days(first), kFirstSupportedDate);
  EXPECT_EQ(civil_from_days(last), kLastSupportedDate);
  // Walking all 191 million days would be slow, so the stride of 99991 days takes 1916 samples
  // spread over the range.
  for (std::int64_t d = first; d <= last; d += 99991) ASSERT_EQ(days_from_civil(civil_from_days(d)), d);
}

TEST(Calendar, DateText) {
  struct Case {
    CivilDate date;
    const char* text;
  };
  // Years 0 to 9999 are padded to four digits without a sign. Later years carry a plus sign and
  // negative ones a minus sign, again with at least four digits, so -44 becomes "-0044".
  const Case cases[] = {
      {{2024, 3, 5}, "2024-03-05"},   {{44, 1, 1}, "0044-01-01"},         {{0, 1, 1}, "0000-01-01"},
      {{9999, 12, 31}, "9999-12-31"}, {{10000, 1, 1}, "+10000-01-01"},    {{-1, 12, 31}, "-0001-12-31"},
      {{-44, 3, 15}, "-0044-03-15"},  {{-262143, 1, 1}, "-262143-01-01"}, {{262142, 12, 31}, "+262142-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date(c.date), c.text);
}

// ---- ADDDATE, GETDATE, MINDATE, MAXDATE ----

TEST(AddDate, CalendarArithmetic) {
  // The cases step over month and year ends, the leap-day exception of 1900 and its return in
  // 2000, and the passage from year -1 to year 0. A short year is taken literally: "24-01-05" is
  // in year 24, not 2024. Output is normalised, so "+0002024-01-05" plus one day is "2024-01-06".
  const CallCase cases[] = {
      {"ADDDATE", R"(["2024-02-28", 1])", R"("2024-02-29")"},
      {"ADDDATE", R"(["2023-02-28", 1])", R"("2023-03-01")"},
      {"ADDDATE", R"(["2024-03-01", -1])", R"("2024-02-29")"},
      {"ADDDATE", R"(["2024-01-31", 0])", R"("2024-01-31")"},
      {"ADDDATE", R"(["2024-12-31", 1])", R"("2025-01-01")"},
      {"ADDDATE", R"(["1900-02-28", 1])", R"("1900-03-01")"},
      {"ADDDATE", R"(["2000-02-28", 1])", R"("2000-02-29")"},
      {"ADDDATE", R"(["2024-01-01", 366])", R"("2025-01-01")"},
      {"ADDDATE", R"(["2024-01-01", -738885])", R"("0001-01-01")"},
      {"ADDDATE", R"(["+12345-01-01", 1])", R"("+12345-01-02")"},
      {"ADDDATE", R"(["9999-12-31", 1])", R"("+10000-01-01")"},
      {"ADDDATE", R"(["0000-01-01", -1])", R"("-0001-12-31")"},
      {"ADDDATE", R"(["-0001-12-31", 1])", R"("0000-01-01")"},
      {"ADDDATE", R"(["-4-02-28", 1])", R"("-0004-02-29")"},
      {"ADDDATE", R"(["+0002024-01-05", 1])", R"("2024-01-06")"},
      {"ADDDATE", R"(["24-01-05", 1])", R"("0024-01-06")"},
  };
  expect_calls(cases);
}

TEST(AddDate, InputDateForms) {
  // White space, Unicode spaces included, is skipped before the year, month or day, but not before
  // a hyphen or after the day. A year of more than four digits needs a sign: "20240-01-05" gives
  // null although "+12345-01-01" is accepted in the table above. Month and day take at most two
  // digits, so "001" is refused even though its value is valid.
  const CallCase cases[] = {
      {"ADDDATE", R"(["2024-1-5", 1])", R"("2024-01-06")"},
      {"ADDDATE", R"([" 2024-01-05", 1])", R"("2024-01-06")"},
      {"ADDDATE", R"(["2024- 01-05", 1])", R"("2024-01-06")"},
      {"ADDDATE", R"(["2024-01- 5", 1])", R"("2024-01-06")"},
      {"ADDDATE", R"(["\t\u00a0\u30002024-01-05", 1])", R"("2024-01-06")"},
      {"ADDDATE", R"(["2024-01-05 ", 1])", "null"},
      {"ADDDATE", R"(["2024-01-05T10:00", 1])", "null"},
      {"ADDDATE", R"(["20240-01-05", 1])", "null"},
      {"ADDDATE", R"(["2024/01/05", 1])", "null"},
      {"ADDDATE", R"(["2023-02-29", 1])", "null"},
      {"ADDDATE", R"(["2024-13-01", 1])", "null"},
      {"ADDDATE", R"(["2024-00-10", 1])", "null"},
      {"ADDDATE", R"(["2024-04-31", 1])", "null"},
      {"ADDDATE", R"(["2024-01-00", 1])", "null"},
      {"ADDDATE", R"(["2024-001-05", 1])", "null"},
      {"ADDDATE", R"(["2024-01-005", 1])", "null"},
      {"ADDDATE", R"(["2024 -01-05", 1])", "null"},
      {"ADDDATE", R"(["-2024", 1])", "null"},
      {"ADDDATE", R"(["+-2024-01-05", 1])", "null"},
      {"ADDDATE", R"(["+-01-05", 1])", "null"},
      {"ADDDATE", R"(["+99999999999999999999-01-05", 1])", "null"},
      {"ADDDATE", R"(["", 1])", "null"},
      {"ADDDATE", "[20240105, 1]", "null"},
  };
  expect_calls(cases);
}

TEST(AddDate, DayCountMustBeAnIntegerWithinBounds) {
  // A count must be a JSON integer, so 1.0 and "1" give null. The huge counts guard against
  // wrapping: 18446744073709551615 squeezed into a signed 64-bit integer would become -1 and yield
  // "2024-01-04", and adding 9223372036854775807 to a positive day number would overflow.
  const CallCase cases[] = {
      {"ADDDATE", R"(["2024-01-05", 1.0])", "null"},
      {"ADDDATE", R"(["2024-01-05", "1"])", "null"},
      {"ADDDATE", R"(["2024-01-05"])", "null"},
      {"ADDDATE", "[]", "null"},
      {"ADDDATE", R"(["2024-01-05", null])", "null"},
      {"ADDDATE", R"(["2024-01-05", 200000000000])", "null"},
      {"ADDDATE", R"(["2024-01-05", 106751991168])", "null"},
      {"ADDDATE", R"(["2024-01-05", -106751991168])", "null"},
      {"ADDDATE", R"(["2024-01-05", 9223372036854775807])", "null"},
      {"ADDDATE", R"(["2024-01-05", 18446744073709551615])", "null"},
      {"ADDDATE", R"(["2024-01-05", -9223372036854775808])", "null"},
  };
  expect_calls(cases);
}

TEST(AddDate, BothEndsOfTheSupportedRange) {
  // The ends lie 191491528 days apart, one less than the number of days in the range, so that
  // count goes from one end to the other and one more gives null. The input date must lie in the
  // range too: "-262144-12-31" plus 1 is null although the sum would be the first supported date.
  const CallCase cases[] = {
      {"ADDDATE", R"(["-262143-01-01", 0])", R"("-262143-01-01")"},
      {"ADDDATE", R"(["-262143-01-02", -1])", R"("-262143-01-01")"},
      {"ADDDATE", R"(["-262143-01-01", -1])", "null"},
      {"ADDDATE", R"(["+262142-12-31", 0])", R"("+262142-12-31")"},
      {"ADDDATE", R"(["+262142-12-30", 1])", R"("+262142-12-31")"},
      {"ADDDATE", R"(["+262142-12-31", 1])", "null"},
      {"ADDDATE", R"(["-262143-01-01", 191491528])", R"("+262142-12-31")"},
      {"ADDDATE", R"(["+262142-12-31", -191491528])", R"("-262143-01-01")"},
      {"ADDDATE", R"(["-262143-01-01", 191491529])", "null"},
      {"ADDDATE", R"(["+262142-12-31", -191491529])", "null"},
      {"ADDDATE", R"(["-262144-12-31", 1])", "null"},
      {"ADDDATE", R"(["+262143-01-01", -1])", "null"},
      {"ADDDATE", R"(["2024-01-05", 106751991167])", "null"},
      {"ADDDATE", R"(["2024-01-05", -106751991167])", "null"},
  };
  expect_calls(cases);
}

TEST(GetDate, CutsAtTheFirstUpperCaseT) {
  // The text before the T is trimmed and returned without being checked as a date, which is why
  // "today" and "5.1.2024" come back. When nothing is left, as with "Tuesday", the result is null.
  const CallCase cases[] = {
      {"GETDATE", R"(["2024-01-05T10:00:00Z"])", R"("2024-01-05")"},
      {"GETDATE", R"([" 5.1.2024 "])", R"("5.1.2024")"},
      {"GETDATE", R"(["today"])", R"("today")"},
      {"GETDATE", R"(["Tuesday"])", "null"},
      {"GETDATE", R"(["  T10:00"])", "null"},
      {"GETDATE", R"([""])", "null"},
      {"GETDATE", R"(["\u2003\n"])", "null"},
      {"GETDATE", R"(["\u00a0x y\u3000T"])", R"("x y")"},
      {"GETDATE", R"(["añbT"])", R"("añb")"},
      {"GETDATE", "[20240105]", "null"},
      {"GETDATE", "[]", "null"},
      {"GETDATE", R"([["2024-01-05"]])", "null"},
  };
  expect_calls(cases);
}

TEST(MinMaxDate, LayoutsAndOrdering) {
  // The winner is returned exactly as given, with its spaces and time part. Unusable arguments are
  // passed over, and null results when none is left. The time plays no part in the comparison, and
  // on equal days the first argument stays, for MINDATE and MAXDATE alike. Lists are opened one
  // level deep. Years reach the limits of a signed 32-bit integer, far beyond the range of
  // ADDDATE. The day 4294967301 is 2^32 + 5 and must give null instead of wrapping to 5.
  const CallCase cases[] = {
      {"MINDATE", R"(["05.01.2024", "2024-01-04", "x", 17, null])", R"("2024-01-04")"},
      {"MAXDATE", R"(["05.01.2024", "2024-01-04", "x", 17, null])", R"("05.01.2024")"},
      {"MINDATE", R"(["2024-01-05T23:00", "05-01-2024"])", R"("2024-01-05T23:00")"},
      {"MAXDATE", R"(["05-01-2024", "2024-01-05T23:00"])", R"("05-01-2024")"},
      {"MINDATE", R"([["31.12.2023", "1.1.2024"]])", R"("31.12.2023")"},
      {"MAXDATE", R"([["31.12.2023", "1.1.2024"], "  2023-06-01 "])", R"("1.1.2024")"},
      {"MINDATE", R"(["2024.01.05"])", "null"},
      {"MAXDATE", R"(["29.02.2023"])", "null"},
      {"MAXDATE", R"(["29.02.2024"])", R"("29.02.2024")"},
      {"MAXDATE", R"(["29.02.1900"])", "null"},
      {"MAXDATE", R"(["29.02.-4"])", R"("29.02.-4")"},
      {"MAXDATE", R"(["29.02.-100"])", "null"},
      {"MAXDATE", R"(["29.02.-400"])", R"("29.02.-400")"},
      {"MINDATE", R"(["1.1.-44", "1.1.44"])", R"("1.1.-44")"},
      {"MINDATE", R"(["31.12.-45", "1.1.-44"])", R"("31.12.-45")"},
      {"MINDATE", R"(["  2024-01-05  "])", R"("  2024-01-05  ")"},
      // "." wins over "-"; a four-byte first piece matters only with "-".
      {"MINDATE", R"(["1.2.-2024"])", R"("1.2.-2024")"},
      {"MINDATE", R"(["2024.1.5"])", "null"},
      {"MINDATE", R"(["05-01-2024"])", R"("05-01-2024")"},
      {"MINDATE", R"(["2024-13-01"])", "null"},
      // Not four bytes, so day-month-year: the 24th of January in year 5.
      {"MINDATE", R"(["024-01-05", "1.1.6"])", R"("024-01-05")"},
      // "+024" is four bytes, so year-month-day: year 24.
      {"MINDATE", R"(["+024-01-05", "1.1.6"])", R"("1.1.6")"},
      {"MAXDATE", R"(["+024-01-05", "1.1.6"])", R"("+024-01-05")"},
      {"MINDATE", R"(["+5.+1.+2024"])", R"("+5.+1.+2024")"},
      {"MINDATE", R"(["-5.1.2024"])", "null"},
      {"MINDATE", R"(["5.-1.2024"])", "null"},
      {"MINDATE", R"(["5.1.--2024"])", "null"},
      {"MINDATE", R"(["5.1.+-2024"])", "null"},
      {"MINDATE", R"(["5.1.2147483647", "5.1.2147483648"])", R"("5.1.2147483647")"},
      {"MINDATE", R"(["1.1.-2147483648"])", R"("1.1.-2147483648")"},
      {"MINDATE", R"(["1.1.-2147483649"])", "null"},
      {"MINDATE", R"(["0000000005.0001.2024"])", R"("0000000005.0001.2024")"},
      {"MINDATE", R"(["4294967301.1.2024"])", "null"},
      {"MINDATE", R"(["5..1.2024", "5.1", "5.1.2024.", ".5.1"])", "null"},
      {"MINDATE", R"(["5 .1.2024", "5.1.2024x", "2024-01-05 10:00"])", "null"},
      {"MINDATE", R"(["20240105", ""])", "null"},
      {"MINDATE", "[]", "null"},
      {"MAXDATE", R"(["Tuesday", "2024-01-05"])", R"("2024-01-05")"},
      {"MAXDATE", R"([{"d": "2024-01-05"}, [["2024-01-05"]]])", "null"},
      {"MAXDATE", R"(["2024-01-05", "05.01.2024", "5-1-2024"])", R"("2024-01-05")"},
  };
  expect_calls(cases);
}

// ---- time zones ----

// Sets TZ for one test and puts the previous value back.
class ScopedTz {
 public:
  // The old value is copied before TZ changes, because the pointer from getenv may no longer be
  // valid after setenv. A null value removes the variable for the lifetime of the object.
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    set(value);
  }
  // A variable that was unset is removed again and not left as an empty string, which is a
  // different setting.
  ~ScopedTz() { set(saved_ ? saved_->c_str() : nullptr); }
  static void set(const char* value) {
    if (value != nullptr)
      setenv("TZ", value, 1);
    else
      unsetenv("TZ");
    // localtime_r need not look at TZ again by itself, so tzset makes the C library take up the
    // change at once.
    tzset();
  }

 private:
  // Empty when TZ was not set at construction; an empty string inside means that it was set to
  // nothing.
  std::optional<std::string> saved_;
};

// glibc's own reading of the zone: an independent oracle.
std::vector<std::int64_t> glibc_offsets(const char* tz, const std::vector<std::int64_t>& instants) {
  // The zone stays in force for the whole loop and is put back on return, so the caller carries on
  // under its own TZ.
  ScopedTz scoped(tz);
  std::vector<std::int64_t> offsets;
  for (std::int64_t t : instants) {
    std::time_t time = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&time, &local);
    // tm_gmtoff counts seconds east of UTC, the same sign that utc_offset_at uses: New York in
    // winter is -18000.
    offsets.push_back(local.tm_gmtoff);
  }
  return offsets;
}

// The trailing slash is part of the value, since zone names are appended directly. Tests that use
// it need the zone files installed there.
const std::string kZoneDir = "/usr/share/zoneinfo/";

TEST(TimeZone, OffsetsAgreeWithTheCLibrary) {
  // The list mixes zone file names with bare rules. In a rule the offset counts westward, so
  // "XXX-10YYY" lies ten hours east of UTC. Other entries bring offsets with minutes or seconds,
  // changes at negative hours, and southern summers that run over the new year.
  const char* zones[] = {
      "UTC",           "Europe/Berlin",       "America/New_York", "Australia/Sydney",  "Pacific/Kiritimati",
      "Asia/Kolkata",  "America/St_Johns",    "Australia/Lord_Howe", "Pacific/Chatham", "Europe/Dublin",
      "America/Sao_Paulo", "Antarctica/Troll", "Africa/Casablanca", "Pacific/Apia",      "America/Santiago",
      "EST5EDT,M3.2.0,M11.1.0", "<+0330>-3:30", "AAA3BBB,J60/2,J300/2", "XXX-10YYY,M10.1.0,M4.1.0/3",
      "CET-1CEST,M3.5.0,M10.5.0/3", "UTC0", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
      "NZST-12NZDT,M9.5.0,M4.1.0/3", "ABC+5:30:15",
  };
  // The stride of 786433 seconds is 9 days and 8833 seconds, so the samples drift through the
  // hours of the day instead of meeting the same one each time.
  std::vector<std::int64_t> instants;
  // 1901 to 2100 in steps of about 9.1 days, then a second either side of
  // the 2024 and 2090 changes for the common rule sets.
  for (std::int64_t t = -2177452800; t < 4102444800; t += 786433) instants.push_back(t);
  for (std::int64_t base : {1711846800LL, 1729990800LL, 1710054000LL, 1730613600LL, 1712415600LL, 1727971200LL,
                            3794781600LL, 3813530400LL}) {
    // These steps land on -3601, -2401, -1201, -1, 1199, 2399 and 3599, so the base instant is not
    // among them and is added separately below.
    for (std::int64_t d = -3601; d <= 3601; d += 1200) instants.push_back(base + d);
    instants.push_back(base - 1);
    instants.push_back(base);
  }
  for (const char* tz : zones) {
    SCOPED_TRACE(tz);
    std::optional<TimeZone> zone = time_zone_from_tz(tz);
    ASSERT_TRUE(zone.has_value());
    // The expected offsets are gathered in one pass under the zone's TZ. By the time utc_offset_at
    // runs, TZ is restored, so the parsed zone must carry its rules itself.
    std::vector<std::int64_t> expected_offsets = glibc_offsets(tz, instants);
    int mismatches = 0;
    for (std::size_t i = 0; i < instants.size(); ++i) {
      std::int64_t t = instants[i];
      // The C library applies a bare rule only from 1970 on.
      if (zone->transition_times.empty() && t < 0) continue;
      std::int64_t expected = expected_offsets[i];
      std::int64_t actual = utc_offset_at(*zone, t);
      // Any mismatch fails the test, but the message is limited to the first three per zone, since
      // one wrong rule could disagree at thousands of instants.
      if (actual != expected && ++mismatches <= 3) ADD_FAILURE() << "at " << t << ": " << actual << " vs " << expected;
    }
  }
}

// The customary spelling of daylight-saving time all year. (The C library
// takes the rule's year from the UTC date and so leaves a few hours of
// standard time around each new year.)
TEST(TimeZone, RuleCoveringTheWholeYear) {
  // Daylight time starts on 1 January at 00:00 standard time and ends on 31 December at 25:00
  // daylight time, which is 00:00 standard time on the next 1 January. One period ends just as the
  // next begins, so no standard time is left between them.
  std::optional<TimeZone> zone = time_zone_from_tz("EST5EDT,0/0,J365/25");
  ASSERT_TRUE(zone.has_value());
  // 315532800 is 1980-01-01T00:00:00Z, and 315550800 comes five hours later, at midnight in
  // standard time. The pair around it checks the seam between two years.
  for (std::int64_t t : {315532800LL, 315550799LL, 315550800LL, 1704067200LL, 1719792000LL, 1735689599LL})
    EXPECT_EQ(utc_offset_at(*zone, t), -4 * 3600) << t;
}

TEST(TimeZone, WhichTzValuesAreUsable) {
  struct Case {
    std::string tz;
    bool usable;
  };
  // A leading colon allows a zone file only, so ":<+14>-14" fails where "<+14>-14" works. Rules
  // need a name of at least three letters, an offset, and both changes when one is given; J days
  // count from 1. "/dev/zero" never reaches an end of file, so a reader that waited for one would
  // hang here.
  const Case cases[] = {
      {"UTC", true},
      {":UTC", true},
      {"Europe/Berlin", true},
      {kZoneDir + "Europe/Berlin", true},
      {":" + kZoneDir + "Pacific/Kiritimati", true},
      {"<+14>-14", true},
      {"EST5", true},
      {"JST-9", true},
      {"", false},
      {":", false},
      {"Nowhere/Zone", false},
      {":Nowhere", false},
      {":<+14>-14", false},
      {"Europe", false},
      {"/dev/zero", false},
      {"/etc/passwd", false},
      {"../../../../etc/passwd", false},
      {"XY5", false},
      {"EST", true},  // a zone file of that name exists
      {"ABC", false},
      {"ABC5DEF,M3.2.0", false},
      {"ABC5DEF,M13.2.0,M11.1.0", false},
      {"ABC5DEF,M3.6.0,M11.1.0", false},
      {"ABC5DEF,J0,J100", false},
      {"ABC25", false},
      {"ABC5 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    EXPECT_EQ(time_zone_from_tz(c.tz).has_value(), c.usable);
  }
}

TEST(TimeZone, UnusableTzFallsBackToTheSystemZoneThenUtc) {
  // Fourteen hours cannot be confused with the final fallback, UTC, or with Kolkata's 19800
  // seconds, so the offset shows which source was used. A null, empty or unusable first argument
  // leads to the file in the second, and if that fails too the offset is 0.
  const std::string kiritimati = kZoneDir + "Pacific/Kiritimati";
  const std::int64_t t = 1704067200;  // 2024-01-01T00:00:00Z
  EXPECT_EQ(utc_offset_at(local_time_zone("Nowhere/Zone", kiritimati), t), 14 * 3600);
  EXPECT_EQ(utc_offset_at(local_time_zone("", kiritimati), t), 14 * 3600);
  EXPECT_EQ(utc_offset_at(local_time_zone(nullptr, kiritimati), t), 14 * 3600);
  EXPECT_EQ(utc_offset_at(local_time_zone("Asia/Kolkata", kiritimati), t), 5 * 3600 + 1800);
  EXPECT_EQ(utc_offset_at(local_time_zone("Nowhere/Zone", "/nonexistent/localtime"), t), 0);
  EXPECT_EQ(utc_offset_at(local_time_zone("Nowhere/Zone", "/etc/passwd"), t), 0);
}

// Damaged zone files are refused, never read past their end.
TEST(TimeZone, TruncatedOrCorruptZoneFilesAreRefused) {
  std::ifstream in(kZoneDir + "Europe/Berlin", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened gives an empty string, with which the prefix loop would check
  // nothing and the fixed byte positions below would not exist.
  ASSERT_GT(bytes.size(), 100u);
  auto read_variant = [](const std::string& content) { return parse_time_zone_data(content); };
  EXPECT_TRUE(read_variant(bytes).has_value());
  // The longest prefix lacks just the last byte, so even a file missing only the end of its footer
  // must be refused.
  for (std::size_t length = 0; length < bytes.size(); ++length)
    ASSERT_FALSE(read_variant(bytes.substr(0, length)).has_value()) << "prefix of " << length << " bytes";
  // A huge transition count in the first header.
  std::string corrupt = bytes;
  // Bytes 32 to 35 hold the transition count, highest byte first, so 0x7f here claims more than
  // two billion entries. The size must be checked against the data before it is used.
  corrupt[32] = '\x7f';
  EXPECT_FALSE(read_variant(corrupt).has_value());
  // A type index beyond the type count, in the 64-bit block that is used.
  auto count = [&](std::size_t at) {
    // Numbers in the file are big-endian. Going through unsigned char first keeps a byte of 0x80
    // or more from being sign-extended into a huge value.
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  // Size of the first data block, from the six counts in its header. With 32-bit times a
  // transition takes 5 bytes, 4 for the time and 1 for its type index; a type takes 6 and a leap
  // second 8.
  std::size_t v1_block = count(20) + count(24) + count(28) * 8 + count(32) * 5 + count(36) * 6 + count(40);
  std::size_t v2_header = 44 + v1_block;
  // Finding the second magic here confirms the size arithmetic, so the damage below hits the
  // intended bytes.
  ASSERT_EQ(bytes.substr(v2_header, 4), "TZif");
  std::size_t v2_times = count(v2_header + 32);
  ASSERT_GT(v2_times, 0u);
  std::string bad_index = bytes;
  // In the second block the times take 8 bytes each and the type indexes follow directly, so this
  // is the first index, now 255.
  bad_index[v2_header + 44 + v2_times * 8] = '\xff';
  EXPECT_FALSE(read_variant(bad_index).has_value());
  // Transition times out of order.
  std::string unordered = bytes;
  // Swaps the first two 64-bit times, at bytes 44 to 51 and 52 to 59 from the second header.
  std::swap_ranges(unordered.begin() + static_cast<std::ptrdiff_t>(v2_header + 44),
                   unordered.begin() + static_cast<std::ptrdiff_t>(v2_header + 52),
                   unordered.begin() + static_cast<std::ptrdiff_t>(v2_header + 60));
  EXPECT_FALSE(read_variant(unordered).has_value());
  // A footer rule that does not parse.
  std::string bad_footer = bytes;
  // The last occurrence is the one in the footer. The replacement is also five bytes long, so only
  // the rule's text changes and not the layout.
  bad_footer.replace(bad_footer.rfind("CET-1"), 5, "C?T-1");
  EXPECT_FALSE(read_variant(bad_footer).has_value());
}

// ---- TODAY ----

std::string utc_date_shifted(std::int64_t seconds) {
  // Shifting the clock and then reading it as UTC gives the local date of a fixed-offset zone
  // without touching TZ. At 11:00 UTC a shift of 14 hours reads 01:00 on the next day.
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

std::string glibc_local_date(const char* tz) {
  // A null zone unsets TZ, so the C library then answers for the system's own zone.
  ScopedTz scoped(tz);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

// The oracle runs before and after, so a test that straddles midnight
// still has the right answer among the two.
void expect_today(const char* tz, const std::function<std::string()>& oracle) {
  // A null pointer must not be streamed as text, so the unset case gets a label of its own.
  SCOPED_TRACE(tz == nullptr ? "TZ unset" : tz);
  std::string before = oracle();
  Value today;
  {
    // The inner block restores TZ before the second oracle call, since the shifted-UTC oracle
    // needs no zone and the other sets its own. TODAY is given two arguments to show that it
    // ignores them.
    ScopedTz scoped(tz);
    today = evaluate(call("TODAY", {literal(1), literal("ignored")}));
  }
  std::string after = oracle();
  // Stops here on a result that is not text, before as_text is used on it.
  ASSERT_TRUE(today.is_text());
  EXPECT_TRUE(today.as_text() == before || today.as_text() == after) << today.as_text() << " vs " << before;
}

TEST(Today, FollowsTheTzVariable) {
  // Zones at +14 and -12 hours are 26 hours apart, so their dates differ at every moment. A TODAY
  // that ignored TZ would fail at least one of these checks. The plus in "Etc/GMT+12" means west
  // of Greenwich.
  expect_today("UTC", [] { return utc_date_shifted(0); });
  expect_today("Pacific/Kiritimati", [] { return utc_date_shifted(14 * 3600); });
  expect_today("Pacific/Kiritimati", [] { return glibc_local_date("Pacific/Kiritimati"); });
  expect_today("Etc/GMT+12", [] { return utc_date_shifted(-12 * 3600); });
  expect_today("<-12>12", [] { return utc_date_shifted(-12 * 3600); });
  // An unusable TZ means the system's zone, as the C library sees it with TZ unset.
  expect_today("Nowhere/Zone", [] { return glibc_local_date(nullptr); });
  expect_today(nullptr, [] { return glibc_local_date(nullptr); });
}

TEST(Today, SameAnswerOnEveryThread) {
  // TZ is set before the threads start and restored after they have joined, because changing the
  // environment while others read it is a data race.
  ScopedTz scoped("Pacific/Kiritimati");
  std::string expected = std::string(evaluate(call("TODAY")).as_text());
  std::vector<std::string> seen(8);
  {
    std::vector<std::jthread> threads;
    // A thread writes only its own element and the vector is not resized, so no lock is needed.
    // The index is captured by value because the loop goes on changing it. The threads join at the
    // end of the enclosing block, before the results are read.
    for (std::size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&seen, i] {
        for (int round = 0; round < 200; ++round) seen[i] = std::string(evaluate(call("TODAY")).as_text());
      });
  }
  // The second date covers a run that passes midnight in the +14 zone after the expected value was
  // taken.
  for (const auto& s : seen) EXPECT_TRUE(s == expected || s == utc_date_shifted(14 * 3600)) << s;
}

}  // namespace
}  // namespace vorlent
