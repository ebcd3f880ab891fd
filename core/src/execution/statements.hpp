// The row functions of the statements after SOURCE: FILTER, MAP, GROUP_BY
// and SORT_BY over a whole set of rows.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "execution/row_parallelism.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// Worker count of a MAP over `row_count` rows: 0 for the sequential path,
// otherwise min("parallel", rows), kept below kMaxMapWorkers.
inline constexpr std::size_t kMaxMapWorkers = 1024;
std::size_t map_worker_count(const Value& config, std::size_t row_count) noexcept;

// The items of one MAP with their target keys made once, so that the output
// rows share the keys instead of each holding its own copy of a long name.
struct MapPlan {
  std::span<const MapExpr> items;
  std::vector<std::vector<Key>> targets;  // one per item; empty for `*`

  explicit MapPlan(std::span<const MapExpr> items);
};
Value map_row(const Value& row, const MapPlan& plan, const std::string& base_path, SourceStack& source_stack);

// FILTER: the rows whose condition is truthy, in order.
std::vector<Value> filter_rows(std::vector<Value> rows, const Expression& condition,
                               const std::string& base_path, SourceStack& source_stack,
                               const RowParallelism& parallelism = default_row_parallelism());
// MAP without a "parallel" setting: map_row of every row, in order. Pure
// items spread over threads; any other item keeps the order of evaluation.
std::vector<Value> map_rows(std::vector<Value> rows, std::span<const MapExpr> items, const std::string& base_path,
                            SourceStack& source_stack, const RowParallelism& parallelism = default_row_parallelism());

// GROUP_BY: one output row per group, in first-seen order.
std::vector<Value> group_rows(std::vector<Value> rows, const Statement::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack,
                              const RowParallelism& parallelism = default_row_parallelism());
// SORT_BY: a stable sort by the keys in order, each by compare_values.
std::vector<Value> sort_rows(std::vector<Value> rows, const Statement::SortBy& statement,
                             const RowParallelism& parallelism = default_row_parallelism());

}  // namespace vorlent
