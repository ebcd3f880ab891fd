#include "execution/group_keys.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "execution/row_chunks.hpp"
#include "vorlent/json.hpp"

namespace vorlent {

namespace {

// A text's bytes with 0x02 and 0x03 each preceded by 0x03. One byte loop:
// find_first_of with a set of two would search the set once per byte.
void append_escaped_text(std::string& id, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x02' && text[i] != '\x03') continue;
    id.append(text.substr(plain, i - plain));
    id.push_back('\x03');
    id.push_back(text[i]);
    plain = i + 1;
  }
  id.append(text.substr(plain));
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

// The groups of a range of rows among themselves.
struct RangeGroups {
  GroupNumbering numbering;
  std::vector<std::string_view> ids;  // per group, borrowed from the numbering's index
  std::vector<std::size_t> hashes;    // per group, of its id
};

// Groups rows [begin, end): one hash lookup of the id per row.
RangeGroups group_range(std::span<const Value> rows, std::size_t begin, std::size_t end,
                        std::vector<ColumnPath> key_paths, std::vector<std::size_t>& group_of_row) {
  RangeGroups groups;
  for (std::size_t r = begin; r < end; ++r) group_of_row[r] = number_row(groups.numbering, rows[r], key_paths);
  return groups;
}

// Lists a range's ids by group number, each with a hash that shares the ids
// out among threads (a hash of its own, so that each thread's index still
// sees evenly spread hashes).
void list_ids(RangeGroups& range) {
  range.ids = ids_by_number(range.numbering);
  range.hashes.reserve(range.ids.size());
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
  for (std::size_t c = 0; c < ranges.size(); ++c) first[c].resize(ranges[c].ids.size());
  const std::size_t shares = parallelism.threads;
  run_indexed(shares, parallelism.threads, [&](std::size_t share) {
    absl::flat_hash_map<std::string_view, FirstSeen> seen;
    for (std::size_t c = 0; c < ranges.size(); ++c)
      for (std::size_t local = 0; local < ranges[c].ids.size(); ++local)
        if (ranges[c].hashes[local] % shares == share)
          first[c][local] = seen.try_emplace(ranges[c].ids[local], FirstSeen{c, local}).first->second;
  });
  std::vector<std::vector<std::size_t>> numbers(ranges.size());
  for (std::size_t c = 0; c < ranges.size(); ++c) {
    GroupNumbering& range = ranges[c].numbering;
    const std::size_t width = groups.width;
    numbers[c].resize(range.count);
    for (std::size_t local = 0; local < range.count; ++local) {
      const FirstSeen& seen = first[c][local];
      if (seen.range != c || seen.local != local) {
        numbers[c][local] = numbers[seen.range][seen.local];
        groups.shapes[numbers[c][local]] |= range.shapes[local];
        continue;
      }
      numbers[c][local] = groups.count++;
      groups.shapes.push_back(range.shapes[local]);
      auto keys = range.key_values.begin() + static_cast<std::ptrdiff_t>(local * width);
      std::move(keys, keys + static_cast<std::ptrdiff_t>(width), std::back_inserter(groups.key_values));
    }
  }
  return numbers;
}

}  // namespace

std::size_t number_row(GroupNumbering& groups, const Value& row, std::vector<ColumnPath>& key_paths) {
  groups.keys.resize(key_paths.size());
  for (std::size_t k = 0; k < key_paths.size(); ++k) groups.keys[k] = key_paths[k].find(row);
  return number_keys(groups, row.is_object() ? kObjectRows : row.is_null() ? 0 : kOtherRows);
}

std::size_t number_keys(GroupNumbering& groups, unsigned char shape) {
  const std::size_t width = groups.keys.size();
  // A lone text key names its group by its bytes alone, found without
  // building the id.
  const bool lone_text = width == 1 && groups.keys[0] != nullptr && groups.keys[0]->is_text();
  if (lone_text) {
    std::string_view text = groups.keys[0]->as_text();
    if (auto known = groups.by_text.find(absl::string_view(text.data(), text.size())); known != groups.by_text.end()) {
      groups.shapes[known->second] |= shape;
      return known->second;
    }
  }
  groups.id.clear();
  for (const Value* key : groups.keys) append_key_encoding(groups.id, key);
  auto [entry, inserted] = groups.index.try_emplace(absl::string_view(groups.id.data(), groups.id.size()), groups.count);
  if (inserted) {
    ++groups.count;
    for (const Value* key : groups.keys) groups.key_values.push_back(key != nullptr ? *key : Value());
    groups.shapes.push_back(0);
  }
  if (lone_text && groups.by_text.size() < kTextNamedGroups) {
    std::string_view text = groups.keys[0]->as_text();
    groups.by_text.try_emplace(absl::string_view(text.data(), text.size()), entry->second);
  }
  groups.shapes[entry->second] |= shape;
  return entry->second;
}

std::vector<std::string_view> ids_by_number(const GroupNumbering& groups) {
  std::vector<std::string_view> ids(groups.count);
  for (const auto& [id, g] : groups.index) ids[g] = id;
  return ids;
}

std::string group_id(std::span<const Value> key_values) {
  std::string id;
  for (const Value& key : key_values) append_key_encoding(id, &key);
  return id;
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
    groups.count = ranges[0].numbering.count;
    groups.key_values = std::move(ranges[0].numbering.key_values);
    groups.shapes = std::move(ranges[0].numbering.shapes);
    return groups;
  }
  std::vector<std::vector<std::size_t>> numbers = join_ranges(ranges, groups, parallelism);
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) groups.group_of_row[r] = numbers[c][groups.group_of_row[r]];
    ranges[c] = {};
  });
  return groups;
}

}  // namespace vorlent
