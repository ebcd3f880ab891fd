// The groups of rows by their key values, which GROUP_BY builds on.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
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

inline constexpr std::size_t kTextNamedGroups = 4096;

// The groups of rows met one at a time on one thread, numbered in the order
// in which each was first seen.
struct GroupNumbering {
  absl::flat_hash_map<std::string, std::size_t> index;  // by group id
  std::size_t count = 0;
  std::vector<Value> key_values;      // as in Groups
  std::vector<unsigned char> shapes;  // as in Groups
  // The first kTextNamedGroups groups of a lone text key by its text, so
  // that few groups cost no id per row while many cost no second copy of
  // their keys.
  absl::flat_hash_map<std::string, std::size_t> by_text;
  std::string id;                     // the id of the row at hand, in a buffer reused from row to row
  std::vector<const Value*> keys;     // the key values of the row at hand
};

// The number of the row's group, one hash lookup of its id; the key values
// are copied only for a new group. `key_paths` keep their hints for the
// next row.
std::size_t number_row(GroupNumbering& groups, const Value& row, std::vector<ColumnPath>& key_paths);

// The same for a row of kind `shape` (kObjectRows, kOtherRows or 0 for null)
// whose key values are in `groups.keys`.
std::size_t number_keys(GroupNumbering& groups, unsigned char shape);

// The ids by group number, borrowed from the index.
std::vector<std::string_view> ids_by_number(const GroupNumbering& groups);

// One hash lookup of the group id per row, on the threads for many rows.
Groups find_groups(std::span<const Value> rows, const std::vector<ColumnPath>& key_paths,
                   const RowParallelism& parallelism);

}  // namespace vorlent
