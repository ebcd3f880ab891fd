// The columnar view of a group's rows, which GROUP_BY items are evaluated on.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorlent/execution.hpp"

namespace vorlent {

// grouped_rows_value, with large groups read on the threads. With `only`,
// just those top-level columns are made (and kept where a row has them).
Value columnar_view(std::span<const Value> rows, const std::vector<std::string>* only,
                    const RowParallelism& parallelism);

// The sorted top-level names that the items read, or nullopt when they need
// the whole view: expressions see their row only through paths, so a column
// that no path names can be left out without changing any result.
std::optional<std::vector<std::string>> columns_read_by(std::span<const MapExpr> items);

}  // namespace vorlent
