// Reading and writing the compact JSON text form.
#pragma once

#include <string>
#include <string_view>

#include "vorlent/error.hpp"
#include "vorlent/output.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// Arrays and objects nested deeper than this are a read error.
inline constexpr int kMaxJsonDepth = 128;

// Compact text form: no white space; keys in byte order; texts escaped with
// \" \\ \b \f \n \r \t and \u00xx for other controls; integers in decimal;
// doubles in their shortest round-trip digits ("100.0", "1e+16", "1.5e-7").
void write_json(std::string& out, const Value& value);
void write_json(OutputBuffer& out, const Value& value);
std::string to_json(const Value& value);
void write_json_text(std::string& out, std::string_view text);
void write_json_text(OutputBuffer& out, std::string_view text);
void write_json_double(std::string& out, double d);

// null as "", a text as itself, anything else as its compact JSON text: how
// text functions and cursor parameters read a value.
std::string value_to_string(const Value& value);
void append_value_string(std::string& out, const Value& value);

// Exactly one JSON value, with only space, tab, LF and CR around it. Strict
// JSON; integers become unsigned or negative signed numbers when they fit,
// every other number a double; a repeated key keeps its last value. Errors
// say what and where ("... at line L column C").
Result<Value> parse_json(std::string_view text);

}  // namespace vorlent
