// CSV files as data sources: header row, detected delimiter, rows as objects
// of strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorlent/columns.hpp"
#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// All rows of the file as a JSON array of objects with sorted keys.
Result<Value> load_csv_source(const std::string& path);
// The same rows with only the selected columns as members. Every field is
// still read and checked, so the load fails exactly where the full one does.
Result<Value> load_csv_source(const std::string& path, const ColumnSelection& columns);
// The header names in file order, duplicates and empty names included.
Result<std::vector<std::string>> csv_fields_from_source(const std::string& path);
// Tab, comma or semicolon, from the first line of the sample.
char detect_delimiter(std::string_view sample) noexcept;

}  // namespace vorlent
