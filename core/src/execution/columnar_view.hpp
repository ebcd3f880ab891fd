// The columnar view of a group's rows, which GROUP_BY items are evaluated on.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "execution/column_needs.hpp"
#include "execution/row_parallelism.hpp"

namespace vorlent {

// The columnar view of `rows`, with large groups read on the threads. With `only`,
// just those top-level columns are made (and kept where a row has them).
Value columnar_view(std::span<const Value> rows, const std::vector<std::string>* only,
                    const RowParallelism& parallelism);

// The columnar form of one column: an object of columns while its values are
// objects and nulls (at least one object), else the column itself.
Value columnar_column(std::vector<Value> column, const RowParallelism& parallelism);

// The member `name` of an object row, or nullptr. Rows mostly share their
// members, so it is first looked for at `hint`, where the previous row had it.
const Value* find_member(const Value& row, std::string_view name, std::size_t& hint);

// The sorted top-level names that the items read, or nullopt when they need
// the whole view: expressions see their row only through paths, so a column
// that no path names can be left out without changing any result.
std::optional<std::vector<std::string>> columns_read_by(std::span<const MapExpr> items);

}  // namespace vorlent
