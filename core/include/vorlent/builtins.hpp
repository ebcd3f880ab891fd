// The built-in functions of the query language and the one table of them
// (kBuiltinFunctions) from which the evaluator, the parallel paths and the
// completion keywords take what they need. Each takes the evaluated argument
// list of its call and never fails: an argument it cannot use makes the
// result null.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vorlent/eval.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// One bound on the size of RANGE, RAND and CROSSJOIN results.
inline constexpr std::uint64_t kResultSizeLimit = 10'000'000;

Value sum_value(std::span<const Value> args);
// SUM adds each flattened argument's term to kEmptySum, in argument order,
// and gives sum_result of the total: a caller that sees the values one at a
// time adds up the same terms in the same order and gets the same value.
inline constexpr double kEmptySum = -0.0;
double sum_term(const Value& value) noexcept;
Value sum_result(double sum) noexcept;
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
Value min_date_value(std::span<const Value> args);
Value max_date_value(std::span<const Value> args);

// Defined by the evaluator.
Value eq_value(std::span<const Value> args);
Value and_value(std::span<const Value> args);
Value or_value(std::span<const Value> args);
Value get_value(std::span<const Value> args);
// UMAP(data, config) of umap.hpp.
Value umap_call_value(std::span<const Value> args);
// OPEN, POST and PUT: the context's loader with the first argument.
Value open_value(std::span<const Value> args, const EvalContext& context);
Value post_value(std::span<const Value> args, const EvalContext& context);
Value put_value(std::span<const Value> args, const EvalContext& context);

using BuiltinHandler = Value (*)(std::span<const Value> args, const EvalContext& context);

// A built-in that reads nothing but its arguments, as a handler.
template <Value (*Compute)(std::span<const Value>)>
Value from_arguments(std::span<const Value> args, const EvalContext&) {
  return Compute(args);
}

struct BuiltinFunction {
  std::string_view name;  // upper case; a call names it in any ASCII letter case
  BuiltinHandler handler;
  // The value depends on the arguments alone and stays about their size, so
  // the parallel paths may evaluate calls for many rows at once and in any
  // order. Not so for loading sources (OPEN, POST, PUT), drawing from the
  // thread's random generator (RAND), reading the clock (TODAY), running a
  // thread pool of its own (UMAP), or building results of up to the result
  // size limit from small arguments (RANGE, CROSSJOIN), which several
  // threads at once could grow beyond the memory that one row at a time
  // needs.
  bool parallel_safe;
  // Place among the completion keywords (1 is the first, see
  // kStatementKeywords in syntax.hpp); 0 when it is not offered.
  std::uint8_t completion_place;
};

// Looked up in this order.
inline constexpr std::array kBuiltinFunctions = std::to_array<BuiltinFunction>({
    {"AT", from_arguments<at_value>, true, 0},
    {"EQ", from_arguments<eq_value>, true, 0},
    {"OR", from_arguments<or_value>, true, 4},
    {"SUM", from_arguments<sum_value>, true, 6},
    {"LEN", from_arguments<len_value>, true, 0},
    {"GET", from_arguments<get_value>, true, 0},
    {"AND", from_arguments<and_value>, true, 0},
    {"PUT", put_value, false, 0},
    {"RAND", from_arguments<random_string_value>, false, 0},
    {"OPEN", open_value, false, 0},
    {"POST", post_value, false, 0},
    {"UMAP", from_arguments<umap_call_value>, false, 17},
    {"ARRAY", from_arguments<array_value>, true, 7},
    {"PARSE", from_arguments<parse_json_value>, true, 0},
    {"COUNT", from_arguments<count_value>, true, 10},
    {"RANGE", from_arguments<range_value>, false, 0},
    {"TODAY", from_arguments<today_value>, false, 12},
    {"ASSIGN", from_arguments<assign_value>, true, 0},
    {"CONCAT", from_arguments<concat_value>, true, 15},
    {"BASE64", from_arguments<base64_value>, true, 16},
    {"ZIPROWS", from_arguments<zip_rows_value>, true, 0},
    {"ADDDATE", from_arguments<add_date_value>, true, 13},
    {"GETDATE", from_arguments<get_date_value>, true, 11},
    {"MINDATE", from_arguments<min_date_value>, true, 8},
    {"MAXDATE", from_arguments<max_date_value>, true, 9},
    {"CROSSJOIN", from_arguments<cross_join_value>, false, 14},
});

// The built-in that `name` calls, matched whole in any ASCII letter case;
// nullptr for any other name.
const BuiltinFunction* find_builtin(std::string_view name) noexcept;

}  // namespace vorlent
