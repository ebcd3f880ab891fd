// The built-in functions of the query language, other than EQ, AND, OR, GET,
// OPEN, POST and PUT (which belong to the evaluator) and UMAP (umap.hpp).
// Each takes the evaluated argument list of its call and never fails: an
// argument it cannot use makes the result null.
#pragma once

#include <cstdint>
#include <span>

#include "vorlent/value.hpp"

namespace vorlent {

// One bound on the size of RANGE, RAND and CROSSJOIN results.
inline constexpr std::uint64_t kResultSizeLimit = 10'000'000;

Value sum_value(std::span<const Value> args);
Value count_value(std::span<const Value> args);
Value concat_value(std::span<const Value> args);
Value array_value(std::span<const Value> args);
Value len_value(std::span<const Value> args);
Value parse_json_value(std::span<const Value> args);
Value random_string_value(std::span<const Value> args);
Value range_value(std::span<const Value> args);
Value at_value(std::span<const Value> args);
Value base64_value(std::span<const Value> args);
Value assign_value(std::span<const Value> args);
Value zip_rows_value(std::span<const Value> args);
Value cross_join_value(std::span<const Value> args);

Value today_value(std::span<const Value> args);
Value add_date_value(std::span<const Value> args);
Value get_date_value(std::span<const Value> args);
enum class DatePick { Earliest, Latest };
Value aggregate_date(std::span<const Value> args, DatePick pick);

}  // namespace vorlent
