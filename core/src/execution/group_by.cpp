// GROUP_BY: grouping by key values and the columnar view of a group.
#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include <algorithm>
#include <optional>

#include "vorlent/execution.hpp"
#include "vorlent/json.hpp"

namespace vorlent {

namespace {

struct Group {
  std::vector<Value> key_values;  // those of the group's first row
  std::vector<Value> rows;
};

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

// The column of one member across the rows: the member where a row has it,
// else null. Rows mostly share their members, so each is first checked at
// the position where the previous row had the name. False when no row has it.
bool member_column(std::span<const Value> rows, std::string_view name, std::vector<Value>& column) {
  column.clear();
  column.reserve(rows.size());
  bool any = false;
  std::size_t hint = 0;
  for (const Value& row : rows) {
    const Value* found = nullptr;
    if (row.is_object()) {
      const std::vector<Member>& members = row.as_object().members();
      if (hint >= members.size() || members[hint].key.view() != name) {
        auto at = std::lower_bound(members.begin(), members.end(), name,
                                   [](const Member& member, std::string_view key) { return member.key.view() < key; });
        hint = static_cast<std::size_t>(at - members.begin());
      }
      if (hint < members.size() && members[hint].key.view() == name) found = &members[hint].value;
    }
    any |= found != nullptr;
    column.push_back(found != nullptr ? *found : Value());
  }
  return any;
}

// The object form of the columnar view: for each name, the column of that
// member across the rows (null where a row lacks it), itself made columnar.
// With `only`, just those names are looked for, and kept where a row has them.
Value columnar_object(std::span<const Value> rows, const std::vector<std::string>* only = nullptr) {
  Object result;
  std::vector<Value> column;
  if (only != nullptr) {
    for (const std::string& name : *only)
      if (member_column(rows, name, column)) result.push_back_sorted(Key(name), columnar(std::move(column)));
    return Value(std::move(result));
  }
  std::vector<std::string_view> names = member_names(rows);
  result.reserve(names.size());
  for (std::string_view name : names) {
    member_column(rows, name, column);
    result.push_back_sorted(Key(name), columnar(std::move(column)));
  }
  return Value(std::move(result));
}

Value columnar(std::vector<Value> column) {
  if (is_columnar_object(column)) return columnar_object(column);
  return Value(std::move(column));
}

// Expressions see their row only through paths, so the columns that no path
// of the items names can be left out of the view without changing any
// result. Collects the first member name of every path; false when a path
// reads the whole row ("$" alone).
bool collect_read_columns(const CaluculatedValue& expression, std::vector<std::string>& names) {
  return std::visit(
      [&](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, CaluculatedValue::Path>) {
          auto first = std::find_if(node.segments.begin(), node.segments.end(),
                                    [](const std::string& segment) { return segment != "$"; });
          if (first == node.segments.end()) return false;
          names.push_back(*first);
          return true;
        } else if constexpr (std::is_same_v<Node, CaluculatedValue::Literal>) {
          return true;
        } else if constexpr (std::is_same_v<Node, CaluculatedValue::Object>) {
          return std::all_of(node.pairs.begin(), node.pairs.end(),
                             [&](const auto& pair) { return collect_read_columns(pair.second, names); });
        } else {
          const auto& children = [&]() -> const std::vector<CaluculatedValue>& {
            if constexpr (std::is_same_v<Node, CaluculatedValue::Array>)
              return node.items;
            else
              return node.args;
          }();
          return std::all_of(children.begin(), children.end(),
                             [&](const CaluculatedValue& child) { return collect_read_columns(child, names); });
        }
      },
      expression.node);
}

// The sorted names the items read, or nullopt when they need the whole view.
std::optional<std::vector<std::string>> columns_read_by(const std::vector<MapExpr>& items) {
  std::vector<std::string> names;
  for (const MapExpr& item : items) {
    const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item);
    if (assignment != nullptr && !collect_read_columns(assignment->value, names)) return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Value columnar_view(std::span<const Value> rows, const std::optional<std::vector<std::string>>& only) {
  if (is_columnar_object(rows)) return columnar_object(rows, only ? &*only : nullptr);
  return Value(Array(rows.begin(), rows.end()));
}

}  // namespace

Value grouped_rows_value(std::span<const Value> rows) { return columnar_view(rows, std::nullopt); }

std::vector<Value> group_rows(std::vector<Value> rows, const SubQuery::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack) {
  std::vector<ColumnPath> key_paths(statement.keys.begin(), statement.keys.end());

  // Groups are kept in first-seen order; the map only finds them. The id is
  // built in one reused buffer and copied only for a new group.
  std::vector<Group> groups;
  std::vector<std::size_t> group_of_row(rows.size());
  {
    absl::flat_hash_map<std::string, std::size_t> group_of_id;
    std::string id;
    std::vector<const Value*> key_values(key_paths.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      id.clear();
      for (std::size_t k = 0; k < key_paths.size(); ++k) {
        key_values[k] = key_paths[k].find(rows[r]);
        append_key_encoding(id, key_values[k]);
      }
      auto [entry, inserted] = group_of_id.try_emplace(absl::string_view(id.data(), id.size()), groups.size());
      if (inserted) {
        Group& group = groups.emplace_back();
        group.key_values.reserve(key_values.size());
        for (const Value* key : key_values) group.key_values.push_back(key != nullptr ? *key : Value());
      }
      group_of_row[r] = entry->second;
    }
  }

  // Without an item nothing looks at a group's rows. Otherwise each group's
  // list is sized from its count first, so no list grows by copying.
  bool evaluates = std::any_of(statement.items.begin(), statement.items.end(), [](const MapExpr& item) {
    return std::holds_alternative<MapExpr::Assignment>(item.item);
  });
  if (evaluates) {
    std::vector<std::size_t> counts(groups.size(), 0);
    for (std::size_t g : group_of_row) ++counts[g];
    for (std::size_t g = 0; g < groups.size(); ++g) groups[g].rows.reserve(counts[g]);
    for (std::size_t r = 0; r < rows.size(); ++r) groups[group_of_row[r]].rows.push_back(std::move(rows[r]));
  }
  rows = {};
  group_of_row = {};

  const std::optional<std::vector<std::string>> read_columns = columns_read_by(statement.items);
  std::vector<Value> output;
  output.reserve(groups.size());
  for (Group& group : groups) {
    Object out;
    for (std::size_t k = 0; k < key_paths.size(); ++k) set_path(out, key_paths[k].segments, std::move(group.key_values[k]));
    if (evaluates) {
      Value view = columnar_view(group.rows, read_columns);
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
