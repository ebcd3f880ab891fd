// Column paths into rows, and the order of values that SORT_BY uses.
#pragma once

#include <compare>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlent/value.hpp"

namespace vorlent {

// Column paths: no segment is special; arrays are never entered.
// The value at `path`, borrowed; nullptr where there is none.
const Value* find_path(const Value& value, std::span<const std::string> path) noexcept;
void set_path(Object& members, std::span<const std::string> path, Value value);
// The same with prepared keys, which every row then shares.
void set_path(Object& members, std::span<const Key> path, Value value);
// null < boolean < number < text < array < object; numbers as doubles.
std::weak_ordering compare_values(const Value& a, const Value& b) noexcept;

std::vector<std::string> split_path(std::string_view dotted);

// A column path read from row after row. It remembers at which member each
// segment was found: rows of one result mostly share their members, so the
// next row is checked there before it is searched. find_path's results.
struct ColumnPath {
  std::vector<std::string> segments;
  std::vector<std::size_t> hints;

  explicit ColumnPath(std::string_view dotted);
  const Value* find(const Value& row) noexcept;
};

}  // namespace vorlent
