// GROUP_BY over rows that arrive block after block, so that a large input is
// never held whole: each block gives up its rows to the groups' key values
// and to the columns that the items read (or only to their totals, when
// every item is SUM or COUNT of a column), and is freed before the next.
// The result is group_rows' over all the rows at once.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "execution/group_keys.hpp"
#include "execution/paths.hpp"
#include "execution/row_parallelism.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent {

// One column of one group: the values of the group's rows in input order,
// kept as the pieces in which the blocks' ranges of rows gave them, so that
// no piece is copied until the group is evaluated.
struct GroupColumn {
  std::vector<Value> first;
  // Null until a second piece comes: most groups of a key with many
  // distinct values never get one, and each costs only a pointer.
  std::unique_ptr<std::vector<std::vector<Value>>> later;
};

// An item that is SUM or COUNT of one column (`total = SUM(amount)`): its
// value follows from running totals of the column, so the column's values
// need not be kept until the end.
struct FoldedItem {
  enum class Kind { Sum, Count };
  Kind kind = Kind::Sum;
  std::size_t name = 0;  // into GroupBlocks::names
};

// What one column of a group's rows adds up to: the SUM terms of its
// members added in row order (a float sum depends on its order), and what
// makes the column's view an array, an object or absent, which COUNT tells
// apart.
struct ColumnTotal {
  double sum = kEmptySum;
  std::uint64_t rows = 0;
  bool found = false;    // some row has the member
  bool objects = false;  // some member is an object
  bool others = false;   // some member is neither an object nor null
};

struct GroupBlocks {
  const Statement::GroupBy* statement = nullptr;
  std::vector<ColumnPath> key_paths;
  bool evaluates = false;          // some item is evaluated on the group's view
  std::vector<std::string> names;  // the columns the items read, sorted
  absl::flat_hash_map<std::string, std::size_t> group_of_id;
  Groups groups;  // group_of_row stays empty
  // Per group and name: the name's member of each of the group's rows, null
  // where a row lacks it, and whether any row has it.
  std::vector<GroupColumn> columns;
  std::vector<unsigned char> found;
  // When every item folds (none otherwise): per item, what it folds; per
  // name, whether a SUM reads it; and per group and name, the totals that
  // replace `columns` and `found`.
  std::vector<FoldedItem> folded;
  std::vector<unsigned char> summed;
  std::vector<ColumnTotal> totals;
  std::size_t rows = 0;

  bool folds() const { return !folded.empty(); }
};

// What one piece of a block's rows gives: its groups among themselves and,
// per group and name, the members of the group's rows in that piece.
struct GroupPiece {
  GroupNumbering numbering;
  std::vector<std::string_view> ids;  // per group, borrowed from the numbering's index
  std::vector<std::vector<Value>> columns;
  std::vector<unsigned char> found;
  // When the items fold: per group and name, the totals without their sums;
  // per row its group, and per row and name its SUM term, which are added
  // up once the pieces before are.
  std::vector<ColumnTotal> totals;
  std::vector<std::size_t> group_of_row;
  std::vector<double> terms;
  std::size_t rows = 0;
};

// Whether the statement's result can be had from the columns its items read,
// which is what GroupBlocks keeps of the rows; not when an item reads the
// whole view.
bool groups_in_blocks(const Statement::GroupBy& statement);

GroupBlocks start_group_blocks(const Statement::GroupBy& statement);

// Puts what the groups need from `rows` in `into`, in place of what it
// held, and empties `rows`, freeing each row on the calling thread. Reads
// `blocks` only: the pieces of a block may be taken on several threads at
// once, each by the thread that made its rows.
void take_group_piece(const GroupBlocks& blocks, std::vector<Value>& rows, GroupPiece& into);

// The same for rows that are objects with exactly the members `names`
// (ascending), given as one column of values per name; the values kept are
// moved out of their columns (totals only read them).
void take_group_columns(const GroupBlocks& blocks, std::span<const std::string> names, std::span<Array> columns,
                        std::size_t rows, GroupPiece& into);

// Adds the rows of `pieces`, in order, after the rows added before.
void add_group_pieces(GroupBlocks& blocks, std::span<GroupPiece> pieces);

// The rows of GROUP_BY over every row added, in first-seen order; nullopt
// when a group holds rows that are neither objects nor null, whose view only
// the whole rows can give.
std::optional<std::vector<Value>> finish_group_blocks(GroupBlocks& blocks, const std::string& base_path,
                                                      SourceStack& source_stack, const RowParallelism& parallelism);

}  // namespace vorlent
