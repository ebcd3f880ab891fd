// GROUP_BY: one output row per group, made of the group's key values and its
// items evaluated on the columnar view of the group's rows.
#include <absl/strings/string_view.h>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <numeric>
#include <optional>

#include "execution/column_needs.hpp"
#include "execution/columnar_view.hpp"
#include "execution/group_blocks.hpp"
#include "execution/group_keys.hpp"
#include "execution/paths.hpp"
#include "execution/pure_expressions.hpp"
#include "execution/row_chunks.hpp"
#include "execution/row_parallelism.hpp"
#include "execution/statements.hpp"
#include "vorlent/query.hpp"

namespace vorlent {

namespace {

// Where the rows go when they are laid out group after group, each group in
// input order: group g takes the places [bounds[g], bounds[g + 1]).
struct Layout {
  std::vector<std::size_t> bounds;
  std::vector<std::size_t> place_of_row;

  std::size_t size(std::size_t g) const { return bounds[g + 1] - bounds[g]; }
};

Layout lay_out(const Groups& groups) {
  Layout layout;
  layout.bounds.assign(groups.count + 1, 0);
  for (std::size_t g : groups.group_of_row) ++layout.bounds[g + 1];
  std::partial_sum(layout.bounds.begin(), layout.bounds.end(), layout.bounds.begin());
  std::vector<std::size_t> next(layout.bounds.begin(), layout.bounds.end() - 1);
  layout.place_of_row.reserve(groups.group_of_row.size());
  for (std::size_t g : groups.group_of_row) layout.place_of_row.push_back(next[g]++);
  return layout;
}

// The output row of a group before its items: the key columns. A dotted key
// nests, and a later key through an earlier key's scalar replaces it.
Object key_columns(const std::vector<ColumnPath>& key_paths, std::span<Value> key_values) {
  Object out;
  for (std::size_t k = 0; k < key_paths.size(); ++k) set_path(out, key_paths[k].segments, std::move(key_values[k]));
  return out;
}

// The statement's items and what their evaluation needs.
struct GroupItems {
  const std::vector<ColumnPath>& key_paths;
  std::span<const MapExpr> items;
  const std::string& base_path;

  // The group's output row: the key columns, then each item's value on the view.
  Value evaluate(std::span<Value> key_values, const Value& view, SourceStack& source_stack) const {
    return row_of(key_values, [&](std::size_t, const MapExpr::Assignment& assignment) {
      return vorlent::evaluate(assignment.value, view, pipeline_context(base_path, source_stack));
    });
  }

  // The same row with the value of the i-th assignment given by value_of.
  template <class ValueOf>
  Value row_of(std::span<Value> key_values, ValueOf&& value_of) const {
    Object out = key_columns(key_paths, key_values);
    std::size_t i = 0;
    for (const MapExpr& item : items)
      if (const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item))
        set_path(out, assignment->path, value_of(i++, *assignment));
    // Every group's row has the same names as a rule; the rows share them.
    thread_local Shape last_names;
    out.share_names(last_names);
    return Value(std::move(out));
  }
};

// Runs of consecutive groups (from `groups`, in that order) of about
// `target` rows in all, each run handed to one thread. A group is never split.
std::vector<std::size_t> group_runs(const Layout& layout, const std::vector<std::size_t>& groups, std::size_t target) {
  std::vector<std::size_t> runs{0};
  std::size_t rows = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    rows += layout.size(groups[i]);
    if (rows >= target || i + 1 == groups.size()) {
      runs.push_back(i + 1);
      rows = 0;
    }
  }
  return runs;
}

// Calls make(g, source_stack) for the groups: items with effects one group
// after another in group order on the caller, pure ones shared out in runs
// over the threads.
template <class MakeRow>
void for_each_group(const Layout& layout, std::vector<std::size_t> groups, bool spread, SourceStack& source_stack,
                    const RowParallelism& parallelism, MakeRow&& make) {
  if (!spread) {
    for (std::size_t g : groups) make(g, source_stack);
    return;
  }
  std::size_t target = std::max<std::size_t>(1, layout.place_of_row.size() / (parallelism.threads * 4));
  std::vector<std::size_t> runs = group_runs(layout, groups, target);
  run_indexed(runs.size() - 1, parallelism.threads, [&](std::size_t run) {
    SourceStack own_stack = source_stack;
    for (std::size_t i = runs[run]; i < runs[run + 1]; ++i) make(groups[i], own_stack);
  });
}

std::vector<std::size_t> all_groups(std::size_t count) {
  std::vector<std::size_t> groups(count);
  std::iota(groups.begin(), groups.end(), 0);
  return groups;
}

// The columns that the items read, laid out group after group: columns[n]
// holds names[n]'s member of every row, null where a row lacks it.
struct GroupColumns {
  std::vector<std::vector<Value>> columns;
  std::vector<std::atomic<unsigned char>> found;  // per group and name: some row has the member
};

// Reads the members that the items need from each row and drops the row, in
// one pass over the rows in input order: the rows are read and freed where
// they lie in memory one after another, and not group by group, which would
// visit them scattered all over it.
GroupColumns take_columns(std::vector<Value>& rows, const std::vector<std::string>& names, const Groups& groups,
                          const Layout& layout, const RowParallelism& parallelism) {
  GroupColumns taken;
  taken.columns.assign(names.size(), std::vector<Value>(rows.size()));
  taken.found = std::vector<std::atomic<unsigned char>>(groups.count * names.size());
  for_each_chunk(split_rows(rows.size(), parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<std::size_t> hints(names.size(), 0);
    for (std::size_t r = begin; r < end; ++r) {
      for (std::size_t n = 0; n < names.size(); ++n) {
        const Value* member = find_member(rows[r], names[n], hints[n]);
        if (member == nullptr) continue;
        taken.columns[n][layout.place_of_row[r]] = *member;
        // Checked first, so that once set the flag's cache line stays shared.
        std::atomic<unsigned char>& found = taken.found[groups.group_of_row[r] * names.size() + n];
        if (found.load(std::memory_order_relaxed) == 0) found.store(1, std::memory_order_relaxed);
      }
      rows[r] = Value();
    }
  });
  rows = {};
  return taken;
}

// The path for items that read named columns of groups whose views are
// objects: each view is put together from the columns taken in one pass.
std::vector<Value> group_from_columns(std::vector<Value> rows, Groups& groups, const Layout& layout,
                                      const std::vector<std::string>& names, const GroupItems& items,
                                      SourceStack& source_stack, const RowParallelism& parallelism) {
  bool spread = parallelism.applies(rows.size()) && are_pure_items(items.items);
  GroupColumns taken = take_columns(rows, names, groups, layout, parallelism);
  std::vector<Value> output(groups.count);
  for_each_group(layout, all_groups(groups.count), spread, source_stack, parallelism,
                 [&](std::size_t g, SourceStack& stack) {
                   Object view;
                   for (std::size_t n = 0; n < names.size(); ++n) {
                     if (taken.found[g * names.size() + n].load(std::memory_order_relaxed) == 0) continue;
                     auto first = taken.columns[n].begin() + static_cast<std::ptrdiff_t>(layout.bounds[g]);
                     std::vector<Value> column(std::make_move_iterator(first),
                                               std::make_move_iterator(first + static_cast<std::ptrdiff_t>(layout.size(g))));
                     view.push_back_sorted(Key(names[n]), columnar_column(std::move(column), RowParallelism{}));
                   }
                   output[g] = items.evaluate(groups.keys_of(g), Value(std::move(view)), stack);
                 });
  return output;
}

// The path for any items and rows: the rows are moved into their places, and
// each group's view is made from its own rows. A group larger than one
// thread's share has its view read by all threads in turn.
std::vector<Value> group_from_rows(std::vector<Value> rows, Groups& groups, const Layout& layout,
                                   const std::optional<std::vector<std::string>>& names, const GroupItems& items,
                                   SourceStack& source_stack, const RowParallelism& parallelism) {
  bool spread = parallelism.applies(rows.size()) && are_pure_items(items.items);
  std::vector<Value> placed(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) placed[layout.place_of_row[r]] = std::move(rows[r]);
  rows = {};
  std::vector<Value> output(groups.count);
  auto make = [&](std::size_t g, SourceStack& stack, const RowParallelism& inner) {
    std::span<Value> members = std::span<Value>(placed).subspan(layout.bounds[g], layout.size(g));
    output[g] = items.evaluate(groups.keys_of(g), columnar_view(members, names ? &*names : nullptr, inner), stack);
    for_each_chunk(split_rows(members.size(), inner), inner, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) members[i] = Value();
    });
  };
  std::vector<std::size_t> small;
  const std::size_t share = placed.size() / parallelism.threads;
  for (std::size_t g = 0; g < groups.count; ++g) {
    if (spread && layout.size(g) > share)
      make(g, source_stack, parallelism);
    else
      small.push_back(g);
  }
  for_each_group(layout, std::move(small), spread, source_stack, parallelism,
                 [&](std::size_t g, SourceStack& stack) { make(g, stack, spread ? RowParallelism{} : parallelism); });
  return output;
}

}  // namespace

std::vector<Value> group_rows(std::vector<Value> rows, const Statement::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack,
                              const RowParallelism& parallelism) {
  std::vector<ColumnPath> key_paths(statement.keys.begin(), statement.keys.end());
  Groups groups = find_groups(rows, key_paths, parallelism);

  // Without an item nothing looks at a group's rows.
  bool evaluates = std::any_of(statement.items.begin(), statement.items.end(), [](const MapExpr& item) {
    return std::holds_alternative<MapExpr::Assignment>(item.item);
  });
  if (!evaluates) {
    release_rows(rows, parallelism);
    std::vector<Value> output(groups.count);
    for_each_chunk(split_rows(output.size(), parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t g = begin; g < end; ++g) output[g] = Value(key_columns(key_paths, groups.keys_of(g)));
    });
    return output;
  }

  Layout layout = lay_out(groups);
  GroupItems items{key_paths, statement.items, base_path};
  std::optional<std::vector<std::string>> names = columns_read_by(statement.items);
  bool object_views = true;
  for (std::size_t g = 0; g < groups.count && object_views; ++g) object_views = groups.has_object_view(g);
  if (names && object_views)
    return group_from_columns(std::move(rows), groups, layout, *names, items, source_stack, parallelism);
  return group_from_rows(std::move(rows), groups, layout, names, items, source_stack, parallelism);
}

}  // namespace vorlent

namespace vorlent {

bool groups_in_blocks(const Statement::GroupBy& statement) {
  bool evaluates = std::any_of(statement.items.begin(), statement.items.end(), [](const MapExpr& item) {
    return std::holds_alternative<MapExpr::Assignment>(item.item);
  });
  return !evaluates || columns_read_by(statement.items).has_value();
}

namespace {

// What the assignment folds when its value is SUM or COUNT of one top-level
// column of `names`, written `SUM(amount)` in any letter case.
std::optional<FoldedItem> folded_item(const MapExpr::Assignment& assignment, std::span<const std::string> names) {
  const auto* call = std::get_if<Expression::Function>(&assignment.value.node);
  if (call == nullptr || call->args.size() != 1) return std::nullopt;
  const auto* column = std::get_if<Expression::Path>(&call->args.front().node);
  if (column == nullptr || column->segments.size() != 1 || column->segments.front() == "$") return std::nullopt;
  const BuiltinFunction* builtin = find_builtin(call->name);
  if (builtin == nullptr || (builtin->name != "SUM" && builtin->name != "COUNT")) return std::nullopt;
  auto name = std::lower_bound(names.begin(), names.end(), column->segments.front());
  if (name == names.end() || *name != column->segments.front()) return std::nullopt;
  return FoldedItem{builtin->name == "SUM" ? FoldedItem::Kind::Sum : FoldedItem::Kind::Count,
                    static_cast<std::size_t>(name - names.begin())};
}

// The folds of the items' assignments, in item order; none unless every
// one of them folds.
std::vector<FoldedItem> folded_items(std::span<const MapExpr> items, std::span<const std::string> names) {
  std::vector<FoldedItem> folded;
  for (const MapExpr& item : items) {
    const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item);
    if (assignment == nullptr) continue;
    std::optional<FoldedItem> fold = folded_item(*assignment, names);
    if (!fold) return {};
    folded.push_back(*fold);
  }
  return folded;
}

// COUNT of the column's view: the number of its rows when the view is an
// array; 1 when the view is an object (every member an object or null, one
// at least an object) or absent (no row has the member).
std::uint64_t count_of(const ColumnTotal& total) {
  if (!total.found || (total.objects && !total.others)) return 1;
  return total.rows;
}

}  // namespace

GroupBlocks start_group_blocks(const Statement::GroupBy& statement) {
  GroupBlocks blocks;
  blocks.statement = &statement;
  for (const std::string& key : statement.keys) blocks.key_paths.emplace_back(key);
  blocks.groups.width = blocks.key_paths.size();
  blocks.evaluates = std::any_of(statement.items.begin(), statement.items.end(), [](const MapExpr& item) {
    return std::holds_alternative<MapExpr::Assignment>(item.item);
  });
  if (blocks.evaluates) blocks.names = columns_read_by(statement.items).value_or(std::vector<std::string>{});
  blocks.folded = folded_items(statement.items, blocks.names);
  if (blocks.folds()) {
    blocks.summed.assign(blocks.names.size(), 0);
    for (const FoldedItem& item : blocks.folded)
      if (item.kind == FoldedItem::Kind::Sum) blocks.summed[item.name] = 1;
  }
  return blocks;
}

namespace {

// Moves the members of the piece's rows into a column per group and name,
// in row order: member(i, n) is row i's value of name n, found(i, n)
// whether the row has that member. Each column is allocated once, at its
// final size.
template <class Member, class Found>
void sort_into_columns(GroupPiece& piece, std::span<const std::size_t> group_of_row, std::size_t name_count,
                       Member&& member, Found&& found) {
  if (name_count == 0) return;
  std::vector<std::size_t> sizes(piece.numbering.count, 0);
  for (std::size_t g : group_of_row) ++sizes[g];
  piece.columns.resize(piece.numbering.count * name_count);
  piece.found.assign(piece.numbering.count * name_count, 0);
  for (std::size_t slot = 0; slot < piece.columns.size(); ++slot) piece.columns[slot].reserve(sizes[slot / name_count]);
  for (std::size_t i = 0; i < group_of_row.size(); ++i) {
    const std::size_t first = group_of_row[i] * name_count;
    for (std::size_t n = 0; n < name_count; ++n) {
      piece.found[first + n] |= found(i, n) ? 1 : 0;
      piece.columns[first + n].push_back(std::move(member(i, n)));
    }
  }
}

// Keeps of the piece's rows, instead of their members, each row's group,
// each member's SUM term (0 for a name no SUM reads) and, per group and
// name, what tells the view of its column apart.
template <class Member, class Found>
void fold_into_totals(const GroupBlocks& blocks, GroupPiece& piece, std::span<const std::size_t> group_of_row,
                      std::size_t name_count, Member&& member, Found&& found) {
  piece.totals.assign(piece.numbering.count * name_count, ColumnTotal{});
  piece.terms.resize(group_of_row.size() * name_count);
  piece.group_of_row.assign(group_of_row.begin(), group_of_row.end());
  for (std::size_t i = 0; i < group_of_row.size(); ++i) {
    const std::size_t first = group_of_row[i] * name_count;
    for (std::size_t n = 0; n < name_count; ++n) {
      const Value& value = member(i, n);
      ColumnTotal& total = piece.totals[first + n];
      ++total.rows;
      total.found |= found(i, n);
      if (value.is_object())
        total.objects = true;
      else if (!value.is_null())
        total.others = true;
      piece.terms[i * name_count + n] = blocks.summed[n] != 0 ? sum_term(value) : 0.0;
    }
  }
}

// The piece's members as columns or totals, whichever the blocks keep.
template <class Member, class Found>
void keep_members(const GroupBlocks& blocks, GroupPiece& piece, std::span<const std::size_t> group_of_row,
                  std::size_t name_count, Member&& member, Found&& found) {
  if (blocks.folds())
    fold_into_totals(blocks, piece, group_of_row, name_count, member, found);
  else
    sort_into_columns(piece, group_of_row, name_count, member, found);
}

void append_piece(GroupColumn& column, std::vector<Value>&& piece) {
  if (column.first.empty()) {
    column.first = std::move(piece);
    return;
  }
  if (!column.later) column.later = std::make_unique<std::vector<std::vector<Value>>>();
  column.later->push_back(std::move(piece));
}

// The group's column in one piece; each piece is freed once moved.
std::vector<Value> join_pieces(GroupColumn& column) {
  if (!column.later) return std::move(column.first);
  std::size_t size = column.first.size();
  for (const std::vector<Value>& piece : *column.later) size += piece.size();
  std::vector<Value> joined;
  joined.reserve(size);
  joined.insert(joined.end(), std::make_move_iterator(column.first.begin()), std::make_move_iterator(column.first.end()));
  column.first = {};
  for (std::vector<Value>& piece : *column.later) {
    joined.insert(joined.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
    piece = {};
  }
  column.later.reset();
  return joined;
}

}  // namespace

void take_group_piece(const GroupBlocks& blocks, std::vector<Value>& rows, GroupPiece& into) {
  GroupPiece piece;  // filled apart from the other pieces, whose slots share cache lines
  piece.rows = rows.size();
  // One pass: a row is read from memory once and freed right after. The
  // members wait in row order until the groups are counted.
  std::vector<ColumnPath> key_paths = blocks.key_paths;
  const std::size_t name_count = blocks.evaluates ? blocks.names.size() : 0;
  std::vector<std::size_t> group_of_row(rows.size());
  std::vector<Value> members(name_count * rows.size());
  std::vector<unsigned char> present(name_count * rows.size(), 0);  // a member may be there and null
  std::vector<std::size_t> hints(name_count, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    group_of_row[r] = number_row(piece.numbering, rows[r], key_paths);
    for (std::size_t n = 0; n < name_count; ++n) {
      const Value* member = find_member(rows[r], blocks.names[n], hints[n]);
      if (member == nullptr) continue;
      members[r * name_count + n] = *member;
      present[r * name_count + n] = 1;
    }
    rows[r] = Value();
  }
  rows.clear();
  piece.ids = ids_by_number(piece.numbering);
  keep_members(blocks, piece, group_of_row, name_count, [&](std::size_t i, std::size_t n) -> Value& {
    return members[i * name_count + n];
  }, [&](std::size_t i, std::size_t n) { return present[i * name_count + n] != 0; });
  into = std::move(piece);
}

void take_group_columns(const GroupBlocks& blocks, std::span<const std::string> names, std::span<Array> columns,
                        std::size_t rows, GroupPiece& into) {
  GroupPiece piece;  // filled apart from the other pieces, whose slots share cache lines
  piece.rows = rows;
  auto column_named = [&](std::string_view name) -> Array* {
    auto found = std::lower_bound(names.begin(), names.end(), name);
    return found == names.end() || *found != name ? nullptr : &columns[static_cast<std::size_t>(found - names.begin())];
  };
  // A key path's first segment names a column; the rest of it is followed
  // into that column's values.
  std::vector<const Array*> key_columns;
  for (const ColumnPath& path : blocks.key_paths) key_columns.push_back(column_named(path.segments.front()));
  const std::size_t name_count = blocks.evaluates ? blocks.names.size() : 0;
  std::vector<Array*> name_columns;
  for (std::size_t n = 0; n < name_count; ++n) name_columns.push_back(column_named(blocks.names[n]));

  std::vector<std::size_t> group_of_row(rows);
  GroupNumbering& numbering = piece.numbering;
  numbering.keys.resize(key_columns.size());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k < key_columns.size(); ++k) {
      const Value* key = key_columns[k] == nullptr ? nullptr : &(*key_columns[k])[r];
      const std::vector<std::string>& segments = blocks.key_paths[k].segments;
      if (key != nullptr && segments.size() > 1) key = find_path(*key, std::span(segments).subspan(1));
      numbering.keys[k] = key;
    }
    group_of_row[r] = number_keys(numbering, kObjectRows);
  }
  piece.ids = ids_by_number(numbering);
  Value missing;
  keep_members(blocks, piece, group_of_row, name_count, [&](std::size_t i, std::size_t n) -> Value& {
    return name_columns[n] == nullptr ? missing : (*name_columns[n])[i];
  }, [&](std::size_t, std::size_t n) { return name_columns[n] != nullptr; });
  into = std::move(piece);
}

void add_group_pieces(GroupBlocks& blocks, std::span<GroupPiece> pieces) {
  // The pieces' groups in piece order and, within a piece, in their order
  // of first sight there: those new to all rows so far are numbered on in
  // that order, as one pass would.
  Groups& groups = blocks.groups;
  const std::size_t name_count = blocks.evaluates ? blocks.names.size() : 0;
  std::vector<std::size_t> group_of_local;
  for (GroupPiece& piece : pieces) {
    blocks.rows += piece.rows;
    GroupNumbering& local = piece.numbering;
    group_of_local.resize(local.count);
    for (std::size_t l = 0; l < local.count; ++l) {
      auto [entry, inserted] = blocks.group_of_id.try_emplace(absl::string_view(piece.ids[l].data(), piece.ids[l].size()), groups.count);
      const std::size_t g = entry->second;
      group_of_local[l] = g;
      if (inserted) {
        ++groups.count;
        auto keys = local.key_values.begin() + static_cast<std::ptrdiff_t>(l * groups.width);
        std::move(keys, keys + static_cast<std::ptrdiff_t>(groups.width), std::back_inserter(groups.key_values));
        groups.shapes.push_back(0);
        if (blocks.folds()) {
          blocks.totals.resize(groups.count * name_count);
        } else {
          blocks.columns.resize(groups.count * name_count);
          blocks.found.resize(groups.count * name_count, 0);
        }
      }
      groups.shapes[g] |= local.shapes[l];
      for (std::size_t n = 0; n < name_count; ++n) {
        if (blocks.folds()) {
          ColumnTotal& total = blocks.totals[g * name_count + n];
          const ColumnTotal& added = piece.totals[l * name_count + n];
          total.rows += added.rows;
          total.found |= added.found;
          total.objects |= added.objects;
          total.others |= added.others;
        } else {
          append_piece(blocks.columns[g * name_count + n], std::move(piece.columns[l * name_count + n]));
          blocks.found[g * name_count + n] |= piece.found[l * name_count + n];
        }
      }
    }
    if (!blocks.folds()) continue;
    // Row by row, so that each group's terms are added in input order.
    const double* terms = piece.terms.data();
    for (std::size_t local_group : piece.group_of_row) {
      ColumnTotal* totals = &blocks.totals[group_of_local[local_group] * name_count];
      for (std::size_t n = 0; n < name_count; ++n) totals[n].sum += *terms++;
    }
    piece.terms = {};
    piece.group_of_row = {};
  }
}

std::optional<std::vector<Value>> finish_group_blocks(GroupBlocks& blocks, const std::string& base_path,
                                                      SourceStack& source_stack, const RowParallelism& parallelism) {
  Groups& groups = blocks.groups;
  std::vector<Value> output(groups.count);
  if (!blocks.evaluates) {
    for (std::size_t g = 0; g < groups.count; ++g) output[g] = Value(key_columns(blocks.key_paths, groups.keys_of(g)));
    return output;
  }
  for (std::size_t g = 0; g < groups.count; ++g)
    if (!groups.has_object_view(g)) return std::nullopt;
  GroupItems items{blocks.key_paths, blocks.statement->items, base_path};
  const std::size_t name_count = blocks.names.size();
  if (blocks.folds()) {
    for (std::size_t g = 0; g < groups.count; ++g) {
      output[g] = items.row_of(groups.keys_of(g), [&](std::size_t i, const MapExpr::Assignment&) {
        const FoldedItem& item = blocks.folded[i];
        const ColumnTotal& total = blocks.totals[g * name_count + item.name];
        return item.kind == FoldedItem::Kind::Sum ? sum_result(total.sum) : Value(count_of(total));
      });
    }
    return output;
  }
  auto make = [&](std::size_t g, SourceStack& stack) {
    Object view;
    for (std::size_t n = 0; n < name_count; ++n) {
      if (blocks.found[g * name_count + n] == 0) continue;
      view.push_back_sorted(Key(blocks.names[n]),
                            columnar_column(join_pieces(blocks.columns[g * name_count + n]), RowParallelism{}));
    }
    output[g] = items.evaluate(groups.keys_of(g), Value(std::move(view)), stack);
  };
  if (!parallelism.applies(blocks.rows) || !are_pure_items(items.items)) {
    for (std::size_t g = 0; g < groups.count; ++g) make(g, source_stack);
    return output;
  }
  RowChunks runs{groups.count, std::clamp<std::size_t>(parallelism.threads * 4, 1, std::max<std::size_t>(groups.count, 1))};
  for_each_chunk(runs, parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    SourceStack own_stack = source_stack;
    for (std::size_t g = begin; g < end; ++g) make(g, own_stack);
  });
  return output;
}

}  // namespace vorlent
