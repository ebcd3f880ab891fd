#include <algorithm>

#include "vorlent/execution.hpp"

namespace vorlent {

namespace {

// Merges one member into a schema map. Returns true when the entry is a leaf
// afterwards: merging the same name again can then never change the map.
bool merge_member(KeyDescriptor::Children& children, std::string_view name, const Value& value) {
  auto found = children.find(name);
  if (found == children.end()) {
    KeyDescriptor entry = KeyDescriptor::from_value(value);
    bool leaf = !entry.children;
    children.emplace(std::string(name), std::move(entry));
    return leaf;
  }
  KeyDescriptor& entry = found->second;
  if (entry.children && value.is_object()) {
    KeyDescriptor::merge_value(*entry.children, value);
    return false;
  }
  entry.children.reset();
  return true;
}

// Rows of one result usually share their member names (every CSV row has the
// header's). Once a row has been merged whose every entry ended as a leaf, a
// later row with exactly those names cannot change the map (leaves stay
// leaves), so it is recognised by comparing names instead of hashing them.
struct SchemaBuilder {
  KeyDescriptor::Children children;
  const Object* settled_shape = nullptr;

  bool has_settled_shape(const Object& row) const noexcept {
    if (settled_shape == nullptr || settled_shape->size() != row.size()) return false;
    auto settled = settled_shape->begin();
    for (const Member& member : row) {
      if (member.key.view() != settled->key.view()) return false;
      ++settled;
    }
    return true;
  }

  void merge_row(const Value& row) {
    if (!row.is_object()) return;
    const Object& object = row.as_object();
    if (object.empty() || has_settled_shape(object)) return;
    bool all_leaves = true;
    for (const Member& member : object) all_leaves &= merge_member(children, member.key.view(), member.value);
    // The rows outlive the builder, so the shape can be borrowed from them.
    if (all_leaves) settled_shape = &object;
  }
};

}  // namespace

KeyDescriptor KeyDescriptor::from_value(const Value& value) {
  KeyDescriptor descriptor;
  if (!value.is_object()) return descriptor;
  const Object& object = value.as_object();
  descriptor.children = std::make_unique<Children>();
  descriptor.children->reserve(object.size());
  for (const Member& member : object) descriptor.children->emplace(std::string(member.key.view()), from_value(member.value));
  return descriptor;
}

void KeyDescriptor::merge_value(Children& children, const Value& value) {
  if (!value.is_object()) return;
  for (const Member& member : value.as_object()) merge_member(children, member.key.view(), member.value);
}

QueryResult QueryResult::make(std::vector<Value> rows) {
  SchemaBuilder builder;
  for (const Value& row : rows) builder.merge_row(row);
  QueryResult result{std::move(rows), {}};
  if (!builder.children.empty()) result.keys.children = std::make_unique<KeyDescriptor::Children>(std::move(builder.children));
  return result;
}

std::vector<std::string> columns_from_descriptor(const KeyDescriptor& root) {
  std::vector<std::string> columns;
  if (!root.children) return columns;
  columns.reserve(root.children->size());
  for (const auto& entry : *root.children) columns.push_back(entry.first);
  // std::string compares as unsigned bytes, so a non-ASCII name sorts last.
  std::sort(columns.begin(), columns.end());
  return columns;
}

}  // namespace vorlent
