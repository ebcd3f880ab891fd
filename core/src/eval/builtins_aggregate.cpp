// SUM, COUNT, CONCAT and ARRAY: the aggregating built-ins over the flattened
// arguments.
#include <cmath>
#include <limits>

#include "eval/arguments.hpp"
#include "eval/numeric_text.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/json.hpp"

namespace vorlent {

double sum_term(const Value& value) noexcept {
  if (value.is_number()) return value.to_double();
  if (value.is_text()) return read_numeric_text(value.as_text()).value_or(0.0);
  return 0.0;
}

// A whole sum within ±2^63 is an integer; 2^63 itself saturates to the
// largest signed value. Anything else stays a float, and a non-finite sum has
// no JSON form.
Value sum_result(double sum) noexcept {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isfinite(sum) && std::trunc(sum) == sum && std::fabs(sum) <= kTwoTo63) {
    if (sum >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(sum);  // zero, -0.0 included, becomes the unsigned 0
  }
  return Value(sum);
}

Value sum_value(std::span<const Value> args) {
  double sum = kEmptySum;
  for_each_flattened(args, [&](const Value& v) { sum += sum_term(v); });
  return sum_result(sum);
}

Value count_value(std::span<const Value> args) {
  std::uint64_t count = 0;
  for (const Value& arg : args) count += arg.is_array() ? arg.as_array().size() : 1;
  return count;
}

Value concat_value(std::span<const Value> args) {
  std::string text;
  for_each_flattened(args, [&](const Value& v) { append_value_string(text, v); });
  return Value(std::string_view(text));
}

Value array_value(std::span<const Value> args) {
  std::size_t count = 0;
  for (const Value& arg : args) count += arg.is_array() ? arg.as_array().size() : 1;
  Array items;
  items.reserve(count);
  for_each_flattened(args, [&](const Value& v) { items.push_back(v); });
  return items;
}

}  // namespace vorlent
