// The field names of a query's source, read from a sample of its first rows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlent/error.hpp"

namespace vorlent {

std::optional<std::string> source_path_for_query(const std::string& query_path, std::string_view query_text);
Result<std::vector<std::string>> fields_from_source_sample(const std::string& path, std::size_t sample_size);
Result<std::vector<std::string>> json_fields_from_source_sample(const std::string& path, std::size_t sample_size);

}  // namespace vorlent
