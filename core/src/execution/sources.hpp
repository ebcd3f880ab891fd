// The loading of a source whose rows are seen only through some columns.
#pragma once

#include <string>

#include "vorlent/columns.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// open_source (query.hpp) for a load whose rows are seen only through
// the selected columns: a CSV file builds just those. Other sources ignore
// the selection.
Value open_source_columns(const Value* arg, const std::string& base_path, SourceStack& source_stack,
                          HttpMethod method, const ColumnSelection& columns);

}  // namespace vorlent
