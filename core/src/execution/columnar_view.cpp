#include "execution/columnar_view.hpp"

#include <algorithm>

#include "execution/row_chunks.hpp"

namespace vorlent {

namespace {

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

bool same_names(const Object& a, const Object& b) { return a.same_keys(b); }

// The sorted union of the member names of the object rows. Rows of one
// group usually share their names, which spares the sort.
std::vector<std::string_view> member_names(std::span<const Value> rows, const RowParallelism& parallelism) {
  auto first_row = std::find_if(rows.begin(), rows.end(), [](const Value& row) { return row.is_object(); });
  const Object& first = first_row->as_object();
  RowChunks chunks = split_rows(rows.size(), parallelism);
  std::vector<char> chunk_agrees(chunks.count, 1);
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && chunk_agrees[c] != 0; ++i)
      if (rows[i].is_object() && !same_names(rows[i].as_object(), first)) chunk_agrees[c] = 0;
  });
  std::vector<std::string_view> names;
  if (std::all_of(chunk_agrees.begin(), chunk_agrees.end(), [](char agrees) { return agrees != 0; })) {
    for (const auto& member : first) names.push_back(member.key.view());
    return names;
  }
  for (const Value& row : rows)
    if (row.is_object())
      for (const auto& member : row.as_object()) names.push_back(member.key.view());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The column of one member across the rows: the member where a row has it,
// else null. False when no row has it.
bool member_column(std::span<const Value> rows, std::string_view name, std::vector<Value>& column,
                   const RowParallelism& parallelism) {
  column.assign(rows.size(), Value());
  RowChunks chunks = split_rows(rows.size(), parallelism);
  std::vector<char> chunk_found(chunks.count, 0);
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t hint = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (const Value* found = find_member(rows[i], name, hint)) {
        column[i] = *found;
        chunk_found[c] = 1;
      }
    }
  });
  return std::any_of(chunk_found.begin(), chunk_found.end(), [](char found) { return found != 0; });
}

// The object form of the columnar view: for each name, the column of that
// member across the rows (null where a row lacks it), itself made columnar.
// With `only`, just those names are looked for, and kept where a row has them.
Value columnar_object(std::span<const Value> rows, const std::vector<std::string>* only,
                      const RowParallelism& parallelism) {
  Object result;
  std::vector<Value> column;
  if (only != nullptr) {
    for (const std::string& name : *only)
      if (member_column(rows, name, column, parallelism))
        result.push_back_sorted(Key(name), columnar_column(std::move(column), parallelism));
    return Value(std::move(result));
  }
  std::vector<std::string_view> names = member_names(rows, parallelism);
  result.reserve(names.size());
  for (std::string_view name : names) {
    member_column(rows, name, column, parallelism);
    result.push_back_sorted(Key(name), columnar_column(std::move(column), parallelism));
  }
  return Value(std::move(result));
}

Value copy_of_rows(std::span<const Value> rows, const RowParallelism& parallelism) {
  Array copy(rows.size());
  for_each_chunk(split_rows(rows.size(), parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::copy(rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end),
              copy.begin() + static_cast<std::ptrdiff_t>(begin));
  });
  return Value(std::move(copy));
}

}  // namespace

Value columnar_column(std::vector<Value> column, const RowParallelism& parallelism) {
  if (is_columnar_object(column)) return columnar_object(column, nullptr, parallelism);
  return Value(std::move(column));
}

const Value* find_member(const Value& row, std::string_view name, std::size_t& hint) {
  if (!row.is_object()) return nullptr;
  const Object& object = row.as_object();
  std::span<const Key> keys = object.keys();
  if (hint >= keys.size() || keys[hint].view() != name) {
    auto at = std::lower_bound(keys.begin(), keys.end(), name,
                               [](const Key& key, std::string_view wanted) { return key.view() < wanted; });
    hint = static_cast<std::size_t>(at - keys.begin());
  }
  return hint < keys.size() && keys[hint].view() == name ? &object.values()[hint] : nullptr;
}

std::optional<std::vector<std::string>> columns_read_by(std::span<const MapExpr> items) {
  std::vector<std::string> names;
  for (const MapExpr& item : items) {
    const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item);
    if (assignment == nullptr) continue;
    std::optional<std::vector<std::string>> read = columns_read_by(assignment->value);
    if (!read) return std::nullopt;
    names.insert(names.end(), read->begin(), read->end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Value columnar_view(std::span<const Value> rows, const std::vector<std::string>* only,
                    const RowParallelism& parallelism) {
  if (is_columnar_object(rows)) return columnar_object(rows, only, parallelism);
  return copy_of_rows(rows, parallelism);
}

}  // namespace vorlent
