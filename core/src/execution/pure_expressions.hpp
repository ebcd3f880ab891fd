// Which expressions the parallel paths may evaluate.
#pragma once

#include <span>

#include "vorlent/syntax.hpp"

namespace vorlent {

// True when the expression only computes its value from its row: every call
// in it names a built-in without effects or dependence on time and chance
// (not OPEN, POST, PUT, RAND, TODAY or UMAP, nor a name that is no built-in)
// whose result stays about the size of its arguments (not RANGE or
// CROSSJOIN). Such an expression may be evaluated for many rows at once, in
// any order.
bool is_pure_expression(const Expression& expression) noexcept;
bool are_pure_items(std::span<const MapExpr> items) noexcept;

}  // namespace vorlent
