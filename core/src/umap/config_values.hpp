// Reads settings out of the UMAP configuration object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorlent/value.hpp"

namespace vorlent {

// The text of the first of the two keys that holds a text.
std::optional<std::string> get_string(const Object& config, std::string_view first, std::string_view second);

// The value of the key when it holds a number of the unsigned integer kind.
std::optional<std::uint64_t> get_usize(const Object& config, std::string_view key);

}  // namespace vorlent
