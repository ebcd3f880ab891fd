// GROUP_BY: grouping by key values and the columnar view of a group.
#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include <algorithm>
#include <numeric>

#include "columnar_view.hpp"
#include "row_chunks.hpp"
#include "vorlent/execution.hpp"
#include "vorlent/json.hpp"

namespace vorlent {

namespace {

// A text's bytes with 0x02 and 0x03 each preceded by 0x03.
void append_escaped_text(std::string& id, std::string_view text) {
  for (std::size_t special = text.find_first_of("\x02\x03"); special != std::string_view::npos;
       special = text.find_first_of("\x02\x03")) {
    id.append(text.substr(0, special));
    id.push_back('\x03');
    id.push_back(text[special]);
    text.remove_prefix(special + 1);
  }
  id.append(text);
}

// Appends the encoding of one key value: marker, 0x01, body, 0x02. A text
// body is escaped so that the id of a key tuple can always be read back:
// unescaped, ("x\2s\1y", "z") and ("x", "y\2s\1z") would give the same
// bytes and share a group. The other bodies never hold 0x02, as the JSON
// writer escapes every control byte.
void append_key_encoding(std::string& id, const Value* key) {
  if (key == nullptr || key->is_null()) {
    id.append("N\x01\x02");
    return;
  }
  switch (key->kind()) {
    case Kind::Boolean:
      id.append(key->as_bool() ? "b\x01true" : "b\x01" "false");
      break;
    case Kind::Number:
      id.append("n\x01");
      write_json(id, *key);
      break;
    case Kind::Text:
      id.append("s\x01");
      append_escaped_text(id, key->as_text());
      break;
    default:
      id.append("j\x01");
      write_json(id, *key);
      break;
  }
  id.push_back('\x02');
}

using GroupIndex = absl::flat_hash_map<std::string, std::size_t>;

// The groups of some rows, numbered in the order in which each was first seen.
struct Groups {
  std::vector<std::vector<Value>> key_values;  // per group: those of its first row
  std::vector<std::size_t> group_of_row;        // per row
};

// The groups of rows [begin, end) among themselves, with their ids.
struct RangeGroups {
  GroupIndex index;
  std::vector<std::vector<Value>> key_values;
};

// Groups rows [begin, end): one hash lookup of the id per row. The id is
// built in one reused buffer and copied only for a new group.
RangeGroups group_range(std::span<const Value> rows, std::size_t begin, std::size_t end,
                        std::vector<ColumnPath> key_paths, std::vector<std::size_t>& group_of_row) {
  RangeGroups groups;
  std::string id;
  std::vector<const Value*> key_values(key_paths.size());
  for (std::size_t r = begin; r < end; ++r) {
    id.clear();
    for (std::size_t k = 0; k < key_paths.size(); ++k) {
      key_values[k] = key_paths[k].find(rows[r]);
      append_key_encoding(id, key_values[k]);
    }
    auto [entry, inserted] =
        groups.index.try_emplace(absl::string_view(id.data(), id.size()), groups.key_values.size());
    if (inserted) {
      std::vector<Value>& first_keys = groups.key_values.emplace_back();
      first_keys.reserve(key_values.size());
      for (const Value* key : key_values) first_keys.push_back(key != nullptr ? *key : Value());
    }
    group_of_row[r] = entry->second;
  }
  return groups;
}

// Groups the ranges on the threads, then joins their groups in range order:
// a group first seen in an earlier range comes first, and within a range the
// range's own first-seen order holds, which is the order of one pass.
Groups find_groups(std::span<const Value> rows, const std::vector<ColumnPath>& key_paths,
                   const RowParallelism& parallelism) {
  Groups groups;
  groups.group_of_row.resize(rows.size());
  RowChunks chunks = split_rows(rows.size(), parallelism, 1);
  std::vector<RangeGroups> ranges(chunks.count);
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    ranges[c] = group_range(rows, begin, end, key_paths, groups.group_of_row);
  });
  if (chunks.count == 1) {
    groups.key_values = std::move(ranges[0].key_values);
    return groups;
  }
  GroupIndex index;
  std::vector<std::vector<std::size_t>> global_of_local(chunks.count);
  for (std::size_t c = 0; c < chunks.count; ++c) {
    RangeGroups& range = ranges[c];
    std::vector<const std::string*> ids(range.key_values.size());
    for (const auto& [id, local] : range.index) ids[local] = &id;
    global_of_local[c].resize(ids.size());
    for (std::size_t local = 0; local < ids.size(); ++local) {
      auto [entry, inserted] = index.try_emplace(*ids[local], groups.key_values.size());
      if (inserted) groups.key_values.push_back(std::move(range.key_values[local]));
      global_of_local[c][local] = entry->second;
    }
    range = {};
  }
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) groups.group_of_row[r] = global_of_local[c][groups.group_of_row[r]];
  });
  return groups;
}

// The rows reordered group after group, each group in input order; the rows
// of group g are [bounds[g], bounds[g + 1]).
struct GroupedRows {
  std::vector<Value> rows;
  std::vector<std::size_t> bounds;

  std::span<Value> of(std::size_t g) { return std::span<Value>(rows).subspan(bounds[g], bounds[g + 1] - bounds[g]); }
};

GroupedRows gather_groups(std::vector<Value> rows, const Groups& groups) {
  GroupedRows grouped;
  grouped.bounds.assign(groups.key_values.size() + 1, 0);
  for (std::size_t g : groups.group_of_row) ++grouped.bounds[g + 1];
  std::partial_sum(grouped.bounds.begin(), grouped.bounds.end(), grouped.bounds.begin());
  std::vector<std::size_t> next(grouped.bounds.begin(), grouped.bounds.end() - 1);
  grouped.rows.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) grouped.rows[next[groups.group_of_row[r]]++] = std::move(rows[r]);
  return grouped;
}

// The output row of a group before its items: the key columns. A dotted key
// nests, and a later key through an earlier key's scalar replaces it.
Object key_columns(const std::vector<ColumnPath>& key_paths, std::vector<Value>& key_values) {
  Object out;
  for (std::size_t k = 0; k < key_paths.size(); ++k) set_path(out, key_paths[k].segments, std::move(key_values[k]));
  return out;
}

// What the items of one GROUP_BY need to make a group's output row.
struct GroupItems {
  const std::vector<ColumnPath>& key_paths;
  std::span<const MapExpr> items;
  std::optional<std::vector<std::string>> read_columns;
  const std::string& base_path;

  // The group's output row; then its rows are dropped, on the threads of
  // `parallelism` as they were read.
  Value evaluate(std::vector<Value>& key_values, std::span<Value> rows, SourceStack& source_stack,
                 const RowParallelism& parallelism) const {
    Object out = key_columns(key_paths, key_values);
    {
      Value view = columnar_view(rows, read_columns ? &*read_columns : nullptr, parallelism);
      for (const MapExpr& item : items)
        if (const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item))
          set_path(out, assignment->path, assignment->value.caluculate(view, base_path, source_stack));
    }
    for_each_chunk(split_rows(rows.size(), parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) rows[i] = Value();
    });
    return Value(std::move(out));
  }
};

// Runs of consecutive groups of about `target` rows in all, each run handed
// to one thread. A group is never split.
std::vector<std::size_t> group_runs(const GroupedRows& grouped, const std::vector<std::size_t>& groups,
                                    std::size_t target) {
  std::vector<std::size_t> runs{0};
  std::size_t rows = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::size_t g = groups[i];
    rows += grouped.bounds[g + 1] - grouped.bounds[g];
    if (rows >= target || i + 1 == groups.size()) {
      runs.push_back(i + 1);
      rows = 0;
    }
  }
  return runs;
}

// Items without effects, over many rows: a group larger than one thread's
// share is read by all threads in turn; the other groups are shared out in
// runs, each evaluated whole on one thread.
void evaluate_spread(GroupedRows& grouped, Groups& groups, const GroupItems& items, const SourceStack& source_stack,
                     const RowParallelism& parallelism, std::vector<Value>& output) {
  const std::size_t share = grouped.rows.size() / parallelism.threads;
  std::vector<std::size_t> small;
  for (std::size_t g = 0; g < output.size(); ++g) {
    if (grouped.bounds[g + 1] - grouped.bounds[g] <= share) {
      small.push_back(g);
      continue;
    }
    SourceStack own_stack = source_stack;
    output[g] = items.evaluate(groups.key_values[g], grouped.of(g), own_stack, parallelism);
  }
  std::vector<std::size_t> runs = group_runs(grouped, small, std::max<std::size_t>(1, share / 4));
  const RowParallelism alone{};
  run_indexed(runs.size() - 1, parallelism.threads, [&](std::size_t run) {
    SourceStack own_stack = source_stack;
    for (std::size_t i = runs[run]; i < runs[run + 1]; ++i) {
      std::size_t g = small[i];
      output[g] = items.evaluate(groups.key_values[g], grouped.of(g), own_stack, alone);
    }
  });
}

}  // namespace

std::vector<Value> group_rows(std::vector<Value> rows, const SubQuery::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack,
                              const RowParallelism& parallelism) {
  std::vector<ColumnPath> key_paths(statement.keys.begin(), statement.keys.end());
  Groups groups = find_groups(rows, key_paths, parallelism);
  std::vector<Value> output(groups.key_values.size());

  // Without an item nothing looks at a group's rows.
  bool evaluates = std::any_of(statement.items.begin(), statement.items.end(), [](const MapExpr& item) {
    return std::holds_alternative<MapExpr::Assignment>(item.item);
  });
  if (!evaluates) {
    release_rows(rows, parallelism);
    for (std::size_t g = 0; g < output.size(); ++g) output[g] = Value(key_columns(key_paths, groups.key_values[g]));
    return output;
  }

  const std::size_t row_count = rows.size();
  GroupedRows grouped = gather_groups(std::move(rows), groups);
  groups.group_of_row = {};
  GroupItems items{key_paths, statement.items, columns_read_by(statement.items), base_path};
  if (parallelism.applies(row_count) && are_pure_items(statement.items)) {
    evaluate_spread(grouped, groups, items, source_stack, parallelism, output);
  } else {
    // Items with effects are evaluated group after group, as written; the
    // views alone may still be read on the threads.
    for (std::size_t g = 0; g < output.size(); ++g)
      output[g] = items.evaluate(groups.key_values[g], grouped.of(g), source_stack, parallelism);
  }
  return output;
}

}  // namespace vorlent
