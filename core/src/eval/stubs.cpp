// Placeholders until the evaluator and built-ins land.
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent {

Value CaluculatedValue::caluculate(const Value&, const std::string&, SourceStack&) const { return {}; }
// With this constant answer, and_value is true only for an empty argument list and or_value is
// false for every list.
bool is_truthy(const Value&) noexcept { return false; }
// Adds the address of the caller's own value, so the pointer is good only as long as that value
// lives. Lists are not opened: one call adds exactly one entry.
void flatten_value(const Value& value, std::vector<const Value*>& out) { out.push_back(&value); }
std::string value_to_string(const Value&) { return {}; }
// Leaves the string untouched, in line with the empty text that value_to_string returns.
void append_value_string(std::string&, const Value&) {}

Value sum_value(std::span<const Value>) { return {}; }
Value count_value(std::span<const Value>) { return {}; }
Value concat_value(std::span<const Value>) { return {}; }
Value array_value(std::span<const Value>) { return {}; }
Value len_value(std::span<const Value>) { return {}; }
Value parse_json_value(std::span<const Value>) { return {}; }
Value random_string_value(std::span<const Value>) { return {}; }
Value range_value(std::span<const Value>) { return {}; }
Value at_value(std::span<const Value>) { return {}; }
Value base64_value(std::span<const Value>) { return {}; }
Value assign_value(std::span<const Value>) { return {}; }
Value zip_rows_value(std::span<const Value>) { return {}; }
Value cross_join_value(std::span<const Value>) { return {}; }
Value today_value(std::span<const Value>) { return {}; }
Value add_date_value(std::span<const Value>) { return {}; }
Value get_date_value(std::span<const Value>) { return {}; }
// min_date_value and max_date_value both end here, so they give the same default Value whichever
// pick they pass.
Value aggregate_date(std::span<const Value>, DatePick) { return {}; }

}  // namespace vorlent
