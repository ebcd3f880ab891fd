// GROUP_BY: grouping by key values and the columnar view of a group.
#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include <algorithm>

#include "vorlent/execution.hpp"
#include "vorlent/json.hpp"

namespace vorlent {

namespace {

struct Group {
  std::vector<Value> key_values;  // those of the group's first row
  std::vector<Value> rows;
};

// Appends the encoding of one key value: marker, 0x01, body, 0x02. Texts go in
// unescaped, so ids of different key tuples can coincide when a text holds
// 0x01 or 0x02; such tuples share a group.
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
      id.append(key->as_text());
      break;
    default:
      id.append("j\x01");
      write_json(id, *key);
      break;
  }
  id.push_back('\x02');
}

// Every value is an object or null, and at least one is an object.
bool is_columnar_object(std::span<const Value> rows) {
  bool any_object = false;
  for (const Value& row : rows) {
    if (row.is_object())
      any_object = true;
    else if (!row.is_null())
      return false;
  }
  return any_object;
}

// The sorted union of the member names of the object rows. Rows of one
// group usually share their names, which spares the sort.
std::vector<std::string_view> member_names(std::span<const Value> rows) {
  const Object* first = nullptr;
  bool same_names = true;
  for (const Value& row : rows) {
    if (!row.is_object()) continue;
    const Object& object = row.as_object();
    if (first == nullptr)
      first = &object;
    else if (same_names)
      same_names = std::equal(object.begin(), object.end(), first->begin(), first->end(),
                              [](const Member& a, const Member& b) { return a.key == b.key; });
  }
  std::vector<std::string_view> names;
  if (same_names) {
    for (const Member& member : *first) names.push_back(member.key.view());
    return names;
  }
  for (const Value& row : rows)
    if (row.is_object())
      for (const Member& member : row.as_object()) names.push_back(member.key.view());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Value columnar(std::vector<Value> column);

// The object form of the columnar view: for each name, the column of that
// member across the rows (null where a row lacks it), itself made columnar.
Value columnar_object(std::span<const Value> rows) {
  std::vector<std::string_view> names = member_names(rows);
  // Names and members are both sorted, so each row is walked once with a
  // cursor instead of being searched once per name.
  std::vector<std::size_t> cursors(rows.size(), 0);
  Object result;
  result.reserve(names.size());
  for (std::string_view name : names) {
    std::vector<Value> column;
    column.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r].is_object()) {
        column.emplace_back();
        continue;
      }
      const std::vector<Member>& members = rows[r].as_object().members();
      std::size_t& cursor = cursors[r];
      if (cursor < members.size() && members[cursor].key.view() == name)
        column.push_back(members[cursor++].value);
      else
        column.emplace_back();
    }
    result.push_back_sorted(Key(name), columnar(std::move(column)));
  }
  return Value(std::move(result));
}

Value columnar(std::vector<Value> column) {
  if (is_columnar_object(column)) return columnar_object(column);
  return Value(std::move(column));
}

}  // namespace

Value grouped_rows_value(std::span<const Value> rows) {
  if (is_columnar_object(rows)) return columnar_object(rows);
  return Value(Array(rows.begin(), rows.end()));
}

std::vector<Value> group_rows(std::vector<Value> rows, const SubQuery::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack) {
  std::vector<std::vector<std::string>> key_paths;
  key_paths.reserve(statement.keys.size());
  for (const std::string& key : statement.keys) key_paths.push_back(split_path(key));

  // Groups are kept in first-seen order; the map only finds them. The id is
  // built in one reused buffer and copied only for a new group.
  std::vector<Group> groups;
  absl::flat_hash_map<std::string, std::size_t> group_of_id;
  std::string id;
  std::vector<const Value*> key_values(key_paths.size());
  for (Value& row : rows) {
    id.clear();
    for (std::size_t k = 0; k < key_paths.size(); ++k) {
      key_values[k] = find_path(row, key_paths[k]);
      append_key_encoding(id, key_values[k]);
    }
    auto [entry, inserted] = group_of_id.try_emplace(absl::string_view(id.data(), id.size()), groups.size());
    if (inserted) {
      Group& group = groups.emplace_back();
      group.key_values.reserve(key_values.size());
      for (const Value* key : key_values) group.key_values.push_back(key != nullptr ? *key : Value());
    }
    groups[entry->second].rows.push_back(std::move(row));
  }
  rows.clear();
  group_of_id.clear();

  std::vector<Value> output;
  output.reserve(groups.size());
  for (Group& group : groups) {
    Object out;
    for (std::size_t k = 0; k < key_paths.size(); ++k) set_path(out, key_paths[k], std::move(group.key_values[k]));
    if (!statement.items.empty()) {
      Value view = grouped_rows_value(group.rows);
      for (const MapExpr& item : statement.items) {
        const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item);
        if (assignment == nullptr) continue;
        set_path(out, assignment->path, assignment->value.caluculate(view, base_path, source_stack));
      }
    }
    group.rows = {};
    output.emplace_back(std::move(out));
  }
  return output;
}

}  // namespace vorlent
