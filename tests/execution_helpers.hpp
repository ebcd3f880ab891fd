// Shorthands over the execution functions that only the tests need.
#pragma once

#include <span>
#include <string>

#include "execution/paths.hpp"
#include "execution/statements.hpp"

namespace vorlent {

// A copy of the value at `path`; null where there is none.
inline Value get_path(const Value& value, std::span<const std::string> path) {
  const Value* found = find_path(value, path);
  return found != nullptr ? *found : Value();
}

// One row through MAP items whose target keys are made for this row alone.
inline Value map_row(const Value& row, std::span<const MapExpr> items, const std::string& base_path,
                     SourceStack& source_stack) {
  return map_row(row, MapPlan(items), base_path, source_stack);
}

}  // namespace vorlent
