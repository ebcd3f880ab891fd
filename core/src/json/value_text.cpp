/*
 * Appends a value as plain text: null adds nothing, text goes in unquoted and unescaped, the rest
 * becomes JSON.
 */
#include "vorlent/json.hpp"

namespace vorlent {

void append_value_string(std::string& out, const Value& value) {
  if (value.is_null()) return;
  if (value.is_text()) {
    out.append(value.as_text());
    return;
  }
  write_json(out, value);
}

std::string value_to_string(const Value& value) {
  std::string out;
  append_value_string(out, value);
  return out;
}

}  // namespace vorlent
