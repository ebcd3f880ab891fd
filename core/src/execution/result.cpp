#include "vorlent/result.hpp"

#include <algorithm>

#include "vorlent/parallel.hpp"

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
    return settled_shape != nullptr && settled_shape->same_keys(row);
  }

  void merge_row(const Value& row) {
    if (!row.is_object()) return;
    const Object& object = row.as_object();
    if (object.empty() || has_settled_shape(object)) return;
    bool all_leaves = true;
    for (const auto& member : object) all_leaves &= merge_member(children, member.key.view(), member.value);
    // The rows outlive the builder, so the shape can be borrowed from them.
    if (all_leaves) settled_shape = &object;
  }

  // Most of the time goes to waiting for each row's object to come from
  // memory, so it is fetched a few rows ahead. Rows that share their shape
  // are recognised from the object alone, without reading their members.
  void merge_rows(std::span<const Value> rows) {
    constexpr std::size_t kObjectsAhead = 16;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i + kObjectsAhead < rows.size() && rows[i + kObjectsAhead].is_object())
        __builtin_prefetch(&rows[i + kObjectsAhead].as_object());
      merge_row(rows[i]);
    }
  }
};

// The schema is a join: a leaf absorbs whatever else is seen for its name,
// object nodes unite their members. So the schemas of consecutive chunks
// joined give exactly the schema of one pass over all rows.
void join_children(KeyDescriptor::Children& into, KeyDescriptor::Children&& from) {
  for (auto& [name, entry] : from) {
    auto [found, inserted] = into.try_emplace(name);
    KeyDescriptor& target = found->second;
    if (inserted) {
      target = std::move(entry);
    } else if (!entry.children) {
      target.children.reset();
    } else if (target.children) {
      join_children(*target.children, std::move(*entry.children));
    }
  }
}

KeyDescriptor::Children schema_children(std::span<const Value> rows, std::size_t rows_per_chunk, std::size_t threads) {
  const std::size_t chunk = std::max<std::size_t>(rows_per_chunk, 1);
  const std::size_t chunk_count = rows.size() / chunk + (rows.size() % chunk != 0);
  if (threads <= 1 || chunk_count <= 1) {
    SchemaBuilder builder;
    builder.merge_rows(rows);
    return std::move(builder.children);
  }
  std::vector<KeyDescriptor::Children> chunks(chunk_count);
  run_indexed(chunk_count, threads, [&](std::size_t i) {
    SchemaBuilder builder;
    builder.merge_rows(rows.subspan(i * chunk, std::min(chunk, rows.size() - i * chunk)));
    chunks[i] = std::move(builder.children);
  });
  KeyDescriptor::Children joined = std::move(chunks.front());
  for (std::size_t i = 1; i < chunk_count; ++i) join_children(joined, std::move(chunks[i]));
  return joined;
}

// Below this many rows per chunk the pass is over before threads start.
constexpr std::size_t kSchemaChunkRows = 1 << 16;

}  // namespace

KeyDescriptor KeyDescriptor::from_value(const Value& value) {
  KeyDescriptor descriptor;
  if (!value.is_object()) return descriptor;
  const Object& object = value.as_object();
  descriptor.children = std::make_unique<Children>();
  descriptor.children->reserve(object.size());
  for (const auto& member : object) descriptor.children->emplace(std::string(member.key.view()), from_value(member.value));
  return descriptor;
}

void KeyDescriptor::merge_value(Children& children, const Value& value) {
  if (!value.is_object()) return;
  for (const auto& member : value.as_object()) merge_member(children, member.key.view(), member.value);
}

QueryResult QueryResult::make(std::vector<Value> rows) {
  return make(std::move(rows), kSchemaChunkRows, available_cores());
}

QueryResult QueryResult::make(std::vector<Value> rows, std::size_t rows_per_chunk, std::size_t threads) {
  KeyDescriptor::Children children = schema_children(rows, rows_per_chunk, threads);
  QueryResult result{std::move(rows), {}};
  if (!children.empty()) result.keys.children = std::make_unique<KeyDescriptor::Children>(std::move(children));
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
