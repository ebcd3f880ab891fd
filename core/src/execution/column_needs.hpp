// Which columns of their rows the statements and the output can see.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vorlent/columns.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent {

// For every statement, which top-level members of its output rows a later
// statement or an output line can see. Rows are seen only through paths, so
// members that no path names can be left out of them without changing any
// result; the final rows are seen whole.
std::vector<ColumnSelection> columns_seen_after(const Query& query);
// The top-level member names that the expression's paths read from its row,
// sorted; nullopt when it reads the whole row (a path of "$" alone).
std::optional<std::vector<std::string>> columns_read_by(const Expression& expression);

}  // namespace vorlent
