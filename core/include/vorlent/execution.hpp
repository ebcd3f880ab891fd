// The result set and its key schema, the pipeline executor, the data sources
// and nested query files, field sampling and the JSON-lines result writer.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/output.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// ---- result set ----

// The schema of object keys seen across rows. `children` absent: a leaf.
struct KeyDescriptor {
  using Children = std::unordered_map<std::string, KeyDescriptor>;
  std::unique_ptr<Children> children;

  static KeyDescriptor from_value(const Value& value);
  static void merge_value(Children& children, const Value& value);
};

struct QueryResult {
  std::vector<Value> rows;
  KeyDescriptor keys;

  static QueryResult make(std::vector<Value> rows);  // QueryResult::new
};

// The sorted top-level key names.
std::vector<std::string> columns_from_descriptor(const KeyDescriptor& root);

// ---- executor ----

Result<QueryResult> execute_pipeline(const Query& query, const std::string& base_path);
Result<QueryResult> execute_pipeline_with_stack(const Query& query, const std::string& base_path,
                                                SourceStack& source_stack);
Value map_row(const Value& row, std::span<const MapExpr> items, const std::string& base_path,
              SourceStack& source_stack);
// The parallel road of MAP: the same rows as the sequential road, in order.
Result<std::vector<Value>> apply_map_parallel(std::vector<Value> rows, std::span<const MapExpr> items,
                                              const std::string& base_path, const SourceStack& source_stack,
                                              std::size_t workers);
// GROUP_BY: one output row per group, in first-seen order.
std::vector<Value> group_rows(std::vector<Value> rows, const SubQuery::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack);
Value grouped_rows_value(std::span<const Value> rows);

// Column paths: no segment is special; arrays are never entered.
Value get_path(const Value& value, std::span<const std::string> path);
void set_path(Object& members, std::span<const std::string> path, Value value);
// null < boolean < number < text < array < object; numbers as doubles.
std::weak_ordering compare_values(const Value& a, const Value& b) noexcept;

std::vector<std::string> split_path(std::string_view dotted);

// ---- sources ----

Result<Value> load_query_source(const std::string& base_path, SourceStack& source_stack, std::string_view source,
                                HttpMethod method, std::vector<std::pair<std::string, std::string>> headers,
                                std::optional<Value> body, std::optional<Value> paging);
std::string resolve_source(const std::string& base_path, std::string_view source);
Result<QueryResult> load_vl_source(const std::string& path, SourceStack& source_stack);
Result<std::vector<std::string>> fields_from_vl_source(const std::string& path);

// The extension of the final path component, ASCII-lower-cased; empty when
// there is none.
std::string source_extension(std::string_view path);

// ---- field sampling ----

std::optional<std::string> source_path_for_query(const std::string& query_path, std::string_view query_text);
Result<std::vector<std::string>> fields_from_source_sample(const std::string& path, std::size_t sample_size);
Result<std::vector<std::string>> json_fields_from_source_sample(const std::string& path, std::size_t sample_size);

// ---- JSON-lines result writer ----

// Runs the query file and writes meta, batch and done lines to `sink`.
Result<void> stream_query_jsonl(const std::string& query_path, OutputBuffer& sink, std::size_t batch_size);

}  // namespace vorlent
