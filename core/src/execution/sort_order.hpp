// The order SORT_BY gives, for rows held any way.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "execution/row_parallelism.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// Gives the value of key `key` of row `row`: null where the row has none.
// Each thread reads through a reader of its own, once per key of each row
// of a stretch of rows, in row order.
using SortKeyReader = std::function<Value(std::size_t row, std::size_t key)>;

// The stable order of rows 0 .. count-1 by their keys, each compared by
// compare_values and reversed where `descending` says so (one entry per
// key, at least one): the row placed at each position. The keys are read
// once, through readers that make_reader makes.
std::unique_ptr<std::size_t[]> sorted_positions(std::size_t count, const std::vector<bool>& descending,
                                                const std::function<SortKeyReader()>& make_reader,
                                                const RowParallelism& parallelism);

}  // namespace vorlent
