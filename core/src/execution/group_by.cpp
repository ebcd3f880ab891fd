// GROUP_BY: grouping by key values and the columnar view of a group.
#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include <algorithm>
#include <functional>
#include <iterator>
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
  std::size_t width = 0;  // the number of keys
  std::size_t count = 0;
  std::vector<Value> key_values;          // per group, `width` of them: those of its first row
  std::vector<std::size_t> group_of_row;  // per row

  std::span<Value> keys_of(std::size_t g) { return std::span<Value>(key_values).subspan(g * width, width); }
};

// The groups of a range of rows among themselves.
struct RangeGroups {
  GroupIndex index;
  std::size_t count = 0;
  std::vector<Value> key_values;      // as in Groups
  std::vector<std::string_view> ids;  // per group, borrowed from `index`
  std::vector<std::size_t> hashes;    // per group, of its id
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
    auto [entry, inserted] = groups.index.try_emplace(absl::string_view(id.data(), id.size()), groups.count);
    if (inserted) {
      ++groups.count;
      for (const Value* key : key_values) groups.key_values.push_back(key != nullptr ? *key : Value());
    }
    group_of_row[r] = entry->second;
  }
  return groups;
}

// Lists a range's ids by group number, with a hash of each (another than
// the index's own) that shares the ids out among threads.
void list_ids(RangeGroups& range) {
  range.ids.resize(range.count);
  for (const auto& [id, g] : range.index) range.ids[g] = id;
  range.hashes.reserve(range.count);
  for (std::string_view id : range.ids) range.hashes.push_back(std::hash<std::string_view>{}(id));
}

// Where a group of a range was seen first: that range and its number there.
struct FirstSeen {
  std::size_t range = 0;
  std::size_t local = 0;
};

// Joins the groups of the ranges into `groups`: a group first seen in an
// earlier range comes first, and within a range the range's own first-seen
// order holds, which is the order of one pass over all rows. The ids are
// matched on the threads, each thread for its own share of the id hashes, so
// that many distinct groups cost the caller only one step each. Returns the
// group number of every range group.
std::vector<std::vector<std::size_t>> join_ranges(std::vector<RangeGroups>& ranges, Groups& groups,
                                                  const RowParallelism& parallelism) {
  std::vector<std::vector<FirstSeen>> first(ranges.size());
  for (std::size_t c = 0; c < ranges.size(); ++c) first[c].resize(ranges[c].count);
  const std::size_t shares = parallelism.threads;
  run_indexed(shares, parallelism.threads, [&](std::size_t share) {
    absl::flat_hash_map<std::string_view, FirstSeen> seen;
    for (std::size_t c = 0; c < ranges.size(); ++c)
      for (std::size_t local = 0; local < ranges[c].count; ++local)
        if (ranges[c].hashes[local] % shares == share)
          first[c][local] = seen.try_emplace(ranges[c].ids[local], FirstSeen{c, local}).first->second;
  });
  std::vector<std::vector<std::size_t>> numbers(ranges.size());
  for (std::size_t c = 0; c < ranges.size(); ++c) {
    RangeGroups& range = ranges[c];
    const std::size_t width = groups.width;
    numbers[c].resize(range.count);
    for (std::size_t local = 0; local < range.count; ++local) {
      const FirstSeen& seen = first[c][local];
      if (seen.range != c || seen.local != local) {
        numbers[c][local] = numbers[seen.range][seen.local];
        continue;
      }
      numbers[c][local] = groups.count++;
      auto keys = range.key_values.begin() + static_cast<std::ptrdiff_t>(local * width);
      std::move(keys, keys + static_cast<std::ptrdiff_t>(width), std::back_inserter(groups.key_values));
    }
  }
  return numbers;
}

// Groups the ranges of rows on the threads, then joins their groups.
Groups find_groups(std::span<const Value> rows, const std::vector<ColumnPath>& key_paths,
                   const RowParallelism& parallelism) {
  Groups groups;
  groups.width = key_paths.size();
  groups.group_of_row.resize(rows.size());
  RowChunks chunks = split_rows(rows.size(), parallelism, 1);
  std::vector<RangeGroups> ranges(chunks.count);
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    ranges[c] = group_range(rows, begin, end, key_paths, groups.group_of_row);
    if (chunks.count > 1) list_ids(ranges[c]);
  });
  if (chunks.count == 1) {
    groups.count = ranges[0].count;
    groups.key_values = std::move(ranges[0].key_values);
    return groups;
  }
  std::vector<std::vector<std::size_t>> numbers = join_ranges(ranges, groups, parallelism);
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) groups.group_of_row[r] = numbers[c][groups.group_of_row[r]];
    ranges[c] = {};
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
  grouped.bounds.assign(groups.count + 1, 0);
  for (std::size_t g : groups.group_of_row) ++grouped.bounds[g + 1];
  std::partial_sum(grouped.bounds.begin(), grouped.bounds.end(), grouped.bounds.begin());
  std::vector<std::size_t> next(grouped.bounds.begin(), grouped.bounds.end() - 1);
  grouped.rows.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) grouped.rows[next[groups.group_of_row[r]]++] = std::move(rows[r]);
  return grouped;
}

// The output row of a group before its items: the key columns. A dotted key
// nests, and a later key through an earlier key's scalar replaces it.
Object key_columns(const std::vector<ColumnPath>& key_paths, std::span<Value> key_values) {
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
  Value evaluate(std::span<Value> key_values, std::span<Value> rows, SourceStack& source_stack,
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
    output[g] = items.evaluate(groups.keys_of(g), grouped.of(g), own_stack, parallelism);
  }
  std::vector<std::size_t> runs = group_runs(grouped, small, std::max<std::size_t>(1, share / 4));
  const RowParallelism alone{};
  run_indexed(runs.size() - 1, parallelism.threads, [&](std::size_t run) {
    SourceStack own_stack = source_stack;
    for (std::size_t i = runs[run]; i < runs[run + 1]; ++i) {
      std::size_t g = small[i];
      output[g] = items.evaluate(groups.keys_of(g), grouped.of(g), own_stack, alone);
    }
  });
}

}  // namespace

std::vector<Value> group_rows(std::vector<Value> rows, const SubQuery::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack,
                              const RowParallelism& parallelism) {
  std::vector<ColumnPath> key_paths(statement.keys.begin(), statement.keys.end());
  Groups groups = find_groups(rows, key_paths, parallelism);
  std::vector<Value> output(groups.count);

  // Without an item nothing looks at a group's rows.
  bool evaluates = std::any_of(statement.items.begin(), statement.items.end(), [](const MapExpr& item) {
    return std::holds_alternative<MapExpr::Assignment>(item.item);
  });
  if (!evaluates) {
    release_rows(rows, parallelism);
    for_each_chunk(split_rows(output.size(), parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t g = begin; g < end; ++g) output[g] = Value(key_columns(key_paths, groups.keys_of(g)));
    });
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
      output[g] = items.evaluate(groups.keys_of(g), grouped.of(g), source_stack, parallelism);
  }
  return output;
}

}  // namespace vorlent
