// Placeholders until the execution module lands.
#include "vorlent/execution.hpp"

namespace vorlent {

// Ignores the value and returns a value-initialised descriptor.
KeyDescriptor KeyDescriptor::from_value(const Value&) { return {}; }
void KeyDescriptor::merge_value(Children&, const Value&) {}
// Takes the rows by value and moves the vector on, so no row is copied here; the second member
// starts value-initialised.
QueryResult QueryResult::make(std::vector<Value> rows) { return {std::move(rows), {}}; }
std::vector<std::string> columns_from_descriptor(const KeyDescriptor&) { return {}; }
// Fails instead of returning an empty result, so a caller can tell this from a query that matched
// no rows.
Result<QueryResult> execute_pipeline(const Query&, const std::string&) { return fail("not built yet"); }
Result<QueryResult> execute_pipeline_with_stack(const Query&, const std::string&, SourceStack&) {
  return fail("not built yet");
}
Value map_row(const Value&, std::span<const MapExpr>, const std::string&, SourceStack&) { return {}; }
// The rows are taken by value, so a vector moved in is gone once the error returns.
Result<std::vector<Value>> apply_map_parallel(std::vector<Value>, std::span<const MapExpr>, const std::string&,
                                              const SourceStack&, std::size_t) {
  return fail("not built yet");
}
std::vector<Value> group_rows(std::vector<Value>, const SubQuery::GroupBy&, const std::string&, SourceStack&) {
  return {};
}
Value grouped_rows_value(std::span<const Value>) { return {}; }
Value get_path(const Value&, std::span<const std::string>) { return {}; }
void set_path(Object&, std::span<const std::string>, Value) {}
// Every pair ties, so a stable sort using this keeps its input order.
std::weak_ordering compare_values(const Value&, const Value&) noexcept { return std::weak_ordering::equivalent; }
std::vector<std::string> split_path(std::string_view) { return {}; }
Result<void> stream_query_jsonl(const std::string&, OutputBuffer&, std::size_t) { return fail("not built yet"); }

}  // namespace vorlent
