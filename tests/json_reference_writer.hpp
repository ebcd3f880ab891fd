// The compact text form written the plainest way, byte by byte: the oracle
// that the JSON writer's tests and fuzz target compare its bytes with.
#pragma once

#include <string>
#include <string_view>

#include "vorlent/json.hpp"
#include "vorlent/value.hpp"

namespace vorlent::testing {

inline void reference_text(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

inline void reference_json(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Text: reference_text(out, value.as_text()); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out += ',';
        first = false;
        reference_json(out, item);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.as_object()) {
        if (!first) out += ',';
        first = false;
        reference_text(out, member.key.view());
        out += ':';
        reference_json(out, member.value);
      }
      out += '}';
      return;
    }
    default: out += to_json(value);  // null, booleans and numbers have tests of their own
  }
}

inline std::string reference_json(const Value& value) {
  std::string out;
  reference_json(out, value);
  return out;
}

}  // namespace vorlent::testing
