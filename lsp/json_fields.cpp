/*
 * Checks one JSON value at a time against the kind a field asks for and words the error when it
 * does not fit. The reading templates of the header call check_scalar or read_uri for a leaf
 * value, and wrong_kind or missing_field for what they reject themselves. A value of another kind
 * gives "invalid type", while the right kind with unacceptable content gives "invalid value".
 */
#include "json_fields.hpp"

#include <cstdint>
#include <string>

#include "vorlent/json.hpp"

namespace vorlent::lsp {

std::string_view json_kind_name(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "a boolean";
    case Kind::Number: return value.is_float() ? "a floating-point number" : "an integer";
    case Kind::Text: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

namespace json_fields_detail {

namespace {

// Recurses to the root first, so the parts come out from the outside in: an element 2 of `items`
// with a member `uri` gives "items.2.uri". An empty name is what marks an array element.
void append_place(std::string& out, const Place* at) {
  if (!at) return;
  append_place(out, at->parent);
  if (!out.empty()) out += '.';
  if (at->name.empty())
    out += std::to_string(at->index);
  else
    out += at->name;
}

std::string place_text(const Place* at) {
  std::string out;
  append_place(out, at);
  return out;
}

std::unexpected<Error> invalid_value(const Place* at, std::string_view what) {
  return fail("invalid value at `" + place_text(at) + "`: " + std::string(what));
}

Result<void> check_integer(const Value& value, const Place* at, std::int64_t min, std::uint64_t max,
                           std::string_view expected) {
  // A signed value is compared with min only and an unsigned one with max only. read_value narrows
  // with a static_cast after this check, so bounds wider than the member's type would let a number
  // wrap.
  bool fits = (value.is_unsigned() && value.as_unsigned() <= max) || (value.is_signed() && value.as_signed() >= min);
  if (fits) return {};
  // An integer out of range is a bad value, not a bad type: 3000000000 for an Int32 is reported as
  // "3000000000 is not a 32-bit integer", but 1.5 as a wrong type.
  if (value.is_number() && !value.is_float()) return invalid_value(at, to_json(value) + " is not " + std::string(expected));
  return wrong_kind(value, at, expected);
}

Result<void> check_text(const Value& value, const Place* at, std::span<const std::string_view> one_of) {
  if (!value.is_text()) return wrong_kind(value, at, "a string");
  if (one_of.empty()) return {};
  for (std::string_view allowed : one_of)
    if (value.as_text() == allowed) return {};
  std::string message = to_json(value) + " is not one of ";
  for (std::size_t i = 0; i < one_of.size(); ++i) {
    if (i > 0) message += ", ";
    write_json_text(message, one_of[i]);
  }
  return invalid_value(at, message);
}

}  // namespace

std::unexpected<Error> wrong_kind(const Value& value, const Place* at, std::string_view expected) {
  std::string message = "invalid type";
  if (at) message += " at `" + place_text(at) + '`';
  return fail(message + ": expected " + std::string(expected) + ", found " + std::string(json_kind_name(value)));
}

std::unexpected<Error> missing_field(const Place* at) { return fail("missing field `" + place_text(at) + '`'); }

Result<void> check_scalar(const Value& value, const Place* at, JsonKind kind,
                          std::span<const std::string_view> one_of) {
  switch (kind) {
    case JsonKind::Text: return check_text(value, at, one_of);
    case JsonKind::Int32: return check_integer(value, at, INT32_MIN, INT32_MAX, "a 32-bit integer");
    case JsonKind::UInt32: return check_integer(value, at, 0, UINT32_MAX, "an unsigned 32-bit integer");
    case JsonKind::Integer: return check_integer(value, at, INT64_MIN, INT64_MAX, "an integer");
    case JsonKind::IntegerOrText:
      if (value.is_text()) return {};
      return check_integer(value, at, INT64_MIN, INT64_MAX, "an integer or a string");
    case JsonKind::Object:
      if (!value.is_object()) return wrong_kind(value, at, "an object");
      return {};
    // read_value reads these kinds by other branches; here they would pass unchecked.
    case JsonKind::Uri:
    case JsonKind::Struct:
    case JsonKind::StructArray: break;
  }
  return {};
}

Result<Uri> read_uri(const Value& value, const Place* at) {
  if (!value.is_text()) return wrong_kind(value, at, "a string");
  auto uri = parse_uri(value.as_text());
  if (!uri) return invalid_value(at, uri.error().message());
  return uri;
}

}  // namespace json_fields_detail

}  // namespace vorlent::lsp
