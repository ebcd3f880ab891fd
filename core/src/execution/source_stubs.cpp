// Placeholders until the data sources and field sampling lands.
#include "vorlent/execution.hpp"

namespace vorlent {

// Answers the loading and sampling calls without opening a file or a connection: those that return
// a Result fail with one shared message, and most of the others give back an empty value or
// nullopt.
Value CaluculatedValue::open_source(const Value*, const std::string&, SourceStack&, HttpMethod) { return {}; }
Result<Value> load_query_source(const std::string&, SourceStack&, std::string_view, HttpMethod,
                                std::vector<std::pair<std::string, std::string>>, std::optional<Value>,
                                std::optional<Value>) {
  return fail("not built yet");
}
// The base path is ignored, so a relative source comes back exactly as written: "a.csv" stays
// "a.csv" whatever query names it.
std::string resolve_source(const std::string&, std::string_view source) { return std::string(source); }
Result<QueryResult> load_vl_source(const std::string&, SourceStack&) { return fail("not built yet"); }
Result<std::vector<std::string>> fields_from_vl_source(const std::string&) { return fail("not built yet"); }
std::string source_extension(std::string_view) { return {}; }
std::optional<std::string> source_path_for_query(const std::string&, std::string_view) { return std::nullopt; }
Result<std::vector<std::string>> fields_from_source_sample(const std::string&, std::size_t) {
  return fail("not built yet");
}
Result<std::vector<std::string>> json_fields_from_source_sample(const std::string&, std::size_t) {
  return fail("not built yet");
}

}  // namespace vorlent
