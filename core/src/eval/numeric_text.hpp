// The numeric texts that SUM adds: an optional sign, then a decimal number
// ("12", ".5", "5.", "1e3") or inf / infinity / nan in any letter case.
#pragma once

#include <optional>
#include <string_view>

namespace vorlent {

// The nearest double, or nullopt when the whole text is not numeric.
std::optional<double> read_numeric_text(std::string_view text) noexcept;

}  // namespace vorlent
