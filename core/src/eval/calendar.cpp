/*
 * Converts between calendar dates and day numbers counted from 1970-01-01, and between dates and
 * their text form. Day arithmetic goes through days_from_civil and back through civil_from_days,
 * which are inverses built on the same March-based year and the same constant 719468, so the two
 * must change together. The reader takes a text apart from the left and lets only dates within the
 * supported range through, while the conversions and the formatter do no range check of their own.
 * Nothing here keeps state between calls.
 */
#include <charconv>
#include <limits>

#include "base/white_space.hpp"
#include "vorlent/dates.hpp"

namespace vorlent {

namespace {

// Floor division, as the calendar needs for negative years and days.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  // Division truncates toward zero, so an inexact quotient of operands with different signs is one
  // too high: -1 / 400 gives 0 and is corrected to -1.
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads between `min_digits` and `max_digits` digits; false on overflow.
bool read_digits(std::string_view& text, std::size_t min_digits, std::size_t max_digits, std::int64_t& value) noexcept {
  std::size_t count = 0;
  value = 0;
  while (count < text.size() && count < max_digits && is_digit(text[count])) {
    // Tested before the multiplication, so that value * 10 + 9 still fits. The text is shortened
    // only on success.
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return false;
    value = value * 10 + (text[count] - '0');
    ++count;
  }
  if (count < min_digits) return false;
  text.remove_prefix(count);
  return true;
}

bool consume(std::string_view& text, char c) noexcept {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// The month is checked before the day, whose upper bound depends on it.
bool is_supported(const CivilDate& date) noexcept {
  return date.year >= kFirstSupportedDate.year && date.year <= kLastSupportedDate.year && date.month >= 1 &&
         date.month <= 12 && date.day >= 1 && date.day <= days_in_month(date.year, date.month);
}

}  // namespace

bool is_leap_year(std::int64_t year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  static constexpr unsigned kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A bad month has length 0, so no day from 1 up can pass a check against it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kLengths[month - 1];
}

// Counts in 400-year eras of 146097 days, with years starting in March so
// that the leap day falls at the end.
std::int64_t days_from_civil(CivilDate date) noexcept {
  std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = floor_div(year, 400);
  std::int64_t year_of_era = year - era * 400;
  std::int64_t month = date.month;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m. January is
  // month 10 and starts at day 306.
  std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + date.day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the shifted year is 1969, era 4, year of era 369 and day of era 135080; 4 *
  // 146097 + 135080 is 719468, which leaves 0.
  return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  days += 719468;
  std::int64_t era = floor_div(days, 146097);
  std::int64_t day_of_era = days - era * 146097;
  // The corrections take out the leap days so that dividing by 365 gives whole years. The last
  // term matters on the final day of an era: 146096 - 100 + 4 - 1 is 145999, which gives year 399
  // and not 400.
  std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of days_from_civil: day 306 gives 10, which is January, and day 1 of
  // it.
  std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

std::optional<CivilDate> read_input_date(std::string_view text) noexcept {
  text = skip_leading_white_space(text);
  std::int64_t year = 0, month = 0, day = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    bool negative = text.front() == '-';
    text.remove_prefix(1);
    // A signed year may have any number of digits that fits 64 bits; an unsigned one stops after
    // four, so "12024-1-1" fails at the missing "-".
    if (!read_digits(text, 1, std::numeric_limits<std::size_t>::max(), year)) return std::nullopt;
    if (negative) year = -year;
  } else if (!read_digits(text, 1, 4, year)) {
    return std::nullopt;
  }
  if (!consume(text, '-')) return std::nullopt;
  text = skip_leading_white_space(text);
  if (!read_digits(text, 1, 2, month) || !consume(text, '-')) return std::nullopt;
  text = skip_leading_white_space(text);
  // Nothing may follow the day, not even white space.
  if (!read_digits(text, 1, 2, day) || !text.empty()) return std::nullopt;
  CivilDate date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  if (!is_supported(date)) return std::nullopt;
  return date;
}

std::string format_date(CivilDate date) {
  char buffer[40];
  char* p = buffer;
  std::uint64_t year_digits;
  if (date.year >= 0 && date.year <= 9999) {
    year_digits = static_cast<std::uint64_t>(date.year);
  } else {
    *p++ = date.year < 0 ? '-' : '+';
    // Negating in unsigned arithmetic also works for the lowest 64-bit year, whose positive
    // counterpart has no signed form.
    year_digits = date.year < 0 ? 0 - static_cast<std::uint64_t>(date.year) : static_cast<std::uint64_t>(date.year);
  }
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, year_digits);
  (void)ec;
  // Pads the year to four digits after the sign: -5 becomes "-0005", while 12345 becomes "+12345".
  for (auto width = end - digits; width < 4; ++width) *p++ = '0';
  for (char* d = digits; d != end; ++d) *p++ = *d;
  *p++ = '-';
  *p++ = static_cast<char>('0' + date.month / 10);
  *p++ = static_cast<char>('0' + date.month % 10);
  *p++ = '-';
  *p++ = static_cast<char>('0' + date.day / 10);
  *p++ = static_cast<char>('0' + date.day % 10);
  return std::string(buffer, p);
}

}  // namespace vorlent
