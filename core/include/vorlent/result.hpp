// The result set of a query: its rows and the schema of their object keys.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorlent/value.hpp"

namespace vorlent {

// Lets the schema maps be probed with a string_view, so merging a row
// allocates nothing for keys already seen.
struct KeyNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// The schema of object keys seen across rows. `children` absent: a leaf.
struct KeyDescriptor {
  using Children = std::unordered_map<std::string, KeyDescriptor, KeyNameHash, std::equal_to<>>;
  std::unique_ptr<Children> children;

  static KeyDescriptor from_value(const Value& value);
  static void merge_value(Children& children, const Value& value);
};

struct QueryResult {
  std::vector<Value> rows;
  KeyDescriptor keys;

  static QueryResult make(std::vector<Value> rows);  // QueryResult::new
  // The same, with the schema built for chunks of `rows_per_chunk` rows on up
  // to `threads` threads and the chunk schemas joined; it gives exactly the
  // schema of the one-pass build.
  static QueryResult make(std::vector<Value> rows, std::size_t rows_per_chunk, std::size_t threads);
};

// The sorted top-level key names.
std::vector<std::string> columns_from_descriptor(const KeyDescriptor& root);

}  // namespace vorlent
