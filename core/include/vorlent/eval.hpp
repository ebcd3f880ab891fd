// Value operations shared by the evaluator and the built-ins.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "vorlent/value.hpp"

namespace vorlent {

// null never; a boolean its value; a number unless zero; a text, array or
// object unless empty.
bool is_truthy(const Value& value) noexcept;

}  // namespace vorlent
