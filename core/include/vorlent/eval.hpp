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

// null as "", a text as itself, anything else as its compact JSON text.
std::string value_to_string(const Value& value);
void append_value_string(std::string& out, const Value& value);

}  // namespace vorlent
