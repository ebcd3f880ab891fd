// The data sources a query loads (CSV and JSON files, HTTP endpoints) and the
// nested query files it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlent/columns.hpp"
#include "vorlent/error.hpp"
#include "vorlent/result.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

Result<Value> load_query_source(const std::string& base_path, SourceStack& source_stack, std::string_view source,
                                HttpMethod method, std::vector<std::pair<std::string, std::string>> headers,
                                std::optional<Value> body, std::optional<Value> paging,
                                const ColumnSelection& columns = ColumnSelection::all());
std::string resolve_source(const std::string& base_path, std::string_view source);
Result<QueryResult> load_vl_source(const std::string& path, SourceStack& source_stack);
Result<std::vector<std::string>> fields_from_vl_source(const std::string& path);

// The extension of the final path component, ASCII-lower-cased; empty when
// there is none.
std::string source_extension(std::string_view path);

}  // namespace vorlent
