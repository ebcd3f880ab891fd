#include "eval/numeric_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "vorlent/ascii.hpp"

namespace vorlent {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

struct DecimalShape {
  bool valid = false;
  bool nonzero = false;
  // The decimal exponent of the leading significant digit (roughly); used
  // only to tell overflow from underflow.
  std::int64_t magnitude = 0;
};

// Checks digits [. digits] [e|E [sign] digits] with at least one mantissa
// digit, and estimates the magnitude with saturating arithmetic.
DecimalShape decimal_shape(std::string_view s) noexcept {
  DecimalShape shape;
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  bool seen_point = false;
  std::int64_t digits_before_point = 0;
  std::int64_t leading_zeros_after_point = 0;
  bool significant = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (seen_point) return shape;
      seen_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    ++mantissa_digits;
    if (c != '0') significant = true;
    if (!seen_point && significant && digits_before_point < (1 << 20)) ++digits_before_point;
    if (seen_point && !significant && leading_zeros_after_point < (1 << 20)) ++leading_zeros_after_point;
  }
  if (mantissa_digits == 0) return shape;
  std::int64_t exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return shape;
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size()) return shape;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return shape;
      if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  shape.valid = true;
  shape.nonzero = significant;
  shape.magnitude = (digits_before_point > 0 ? digits_before_point : -leading_zeros_after_point) + exponent;
  return shape;
}

// The value of a text of at most 18 decimal digits and nothing else, the
// common case of a column of amounts or counts: it fits in 63 bits, and
// converting that integer to a double rounds to nearest exactly as reading the
// decimal does, at a fraction of the general reader's cost.
std::optional<std::uint64_t> short_digit_run(std::string_view text) noexcept {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<double> read_numeric_text(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double value;
  if (auto digits = short_digit_run(text)) {
    value = static_cast<double>(*digits);
  } else if (equals_ascii_lower(text, "inf") || equals_ascii_lower(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ascii_lower(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    DecimalShape shape = decimal_shape(text);
    if (!shape.valid) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // Rounding to nearest takes a too large number to infinity and a too
      // small one to zero.
      value = shape.nonzero && shape.magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

}  // namespace vorlent
