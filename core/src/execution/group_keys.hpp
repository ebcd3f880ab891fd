// The groups of rows by their key values, which GROUP_BY builds on.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "execution/paths.hpp"
#include "execution/row_parallelism.hpp"

namespace vorlent {

// What kinds of rows a group holds: its columnar view is an object only when
// it holds object rows and nothing but nulls beside them.
inline constexpr unsigned char kObjectRows = 1;
inline constexpr unsigned char kOtherRows = 2;  // neither an object nor null

// The groups of some rows, numbered in the order in which each was first seen.
struct Groups {
  std::size_t width = 0;  // the number of keys
  std::size_t count = 0;
  std::vector<Value> key_values;          // per group, `width` of them: those of its first row
  std::vector<unsigned char> shapes;      // per group: kObjectRows and kOtherRows
  std::vector<std::size_t> group_of_row;  // per row

  std::span<Value> keys_of(std::size_t g) { return std::span<Value>(key_values).subspan(g * width, width); }
  bool has_object_view(std::size_t g) const { return shapes[g] == kObjectRows; }
};

// The id under which find_groups matches rows with these key values (a
// missing key counts as null): equal ids, one group.
std::string group_id(std::span<const Value> key_values);

// One hash lookup of the group id per row, on the threads for many rows.
Groups find_groups(std::span<const Value> rows, const std::vector<ColumnPath>& key_paths,
                   const RowParallelism& parallelism);

}  // namespace vorlent
