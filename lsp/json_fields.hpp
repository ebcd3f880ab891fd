// Reading a JSON object into a struct from a list of its fields. A struct
// names each member once, in an overload of `json_fields` found by
// `read_json_struct`: the JSON name, what the value must be, whether it may be
// left out, and for a nested object the struct it is read into. Members are
// checked in the order of the list and the first mismatch is the error, with
// the member's dotted place in the message ("missing field
// `textDocument.uri`", "invalid type at `position.line`: expected ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "uri.hpp"
#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent::lsp {

// What a member's JSON value must be, and the C++ type it is read into.
enum class JsonKind {
  Text,           // a string; a Value (its bytes are shared, not copied)
  Uri,            // a string that parses as an absolute URI; a Uri
  Int32,          // std::int32_t
  UInt32,         // std::uint32_t
  Integer,        // any integer of 64 bits; std::int64_t
  IntegerOrText,  // a request id or progress token; a Value
  Object,         // an object whose members are not read; a Value
  Struct,         // an object read by the member type's own `json_fields`
  StructArray,    // an array of such objects; a std::vector
};

template <class Struct, class Member>
struct JsonField {
  using member_type = Member;
  std::string_view name;
  Member Struct::*member;
  JsonKind kind;
  // For a Text: the only texts allowed; empty allows any.
  std::span<const std::string_view> one_of;
};

template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

// A required member must be present; null is a value of the wrong kind.
template <class Struct, class Member>
constexpr JsonField<Struct, Member> required_field(std::string_view name, Member Struct::*member, JsonKind kind,
                                                   std::span<const std::string_view> one_of = {}) {
  static_assert(!is_std_optional<Member>, "a required member is not a std::optional");
  return {name, member, kind, one_of};
}

// An optional member, kept in a std::optional: absent and null both leave it
// empty.
template <class Struct, class Member>
constexpr JsonField<Struct, std::optional<Member>> optional_field(std::string_view name,
                                                                  std::optional<Member> Struct::*member,
                                                                  JsonKind kind,
                                                                  std::span<const std::string_view> one_of = {}) {
  return {name, member, kind, one_of};
}

// "null", "a boolean", "an integer", "a floating-point number", "a string",
// "an array" or "an object".
std::string_view json_kind_name(const Value& value);

namespace json_fields_detail {

// Where a value stands in the params. The dotted text is built only for a
// message, so reading params that fit allocates nothing for their places.
struct Place {
  const Place* parent = nullptr;
  std::string_view name;  // empty for an array element
  std::size_t index = 0;
};

std::unexpected<Error> wrong_kind(const Value& value, const Place* at, std::string_view expected);
std::unexpected<Error> missing_field(const Place* at);
// Text, Int32, UInt32, Integer, IntegerOrText and Object.
Result<void> check_scalar(const Value& value, const Place* at, JsonKind kind,
                          std::span<const std::string_view> one_of);
Result<Uri> read_uri(const Value& value, const Place* at);

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <class Member>
constexpr bool kind_fits(JsonKind kind) {
  if constexpr (is_std_optional<Member>) {
    return kind_fits<typename Member::value_type>(kind);
  } else if constexpr (std::is_same_v<Member, Value>) {
    return kind == JsonKind::Text || kind == JsonKind::IntegerOrText || kind == JsonKind::Object;
  } else if constexpr (std::is_same_v<Member, Uri>) {
    return kind == JsonKind::Uri;
  } else if constexpr (std::is_same_v<Member, std::int32_t>) {
    return kind == JsonKind::Int32;
  } else if constexpr (std::is_same_v<Member, std::uint32_t>) {
    return kind == JsonKind::UInt32;
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    return kind == JsonKind::Integer;
  } else if constexpr (is_vector<Member>) {
    return kind == JsonKind::StructArray;
  } else {
    return kind == JsonKind::Struct;
  }
}

// Every field's kind fits its member's type, and only a Text has a list of
// allowed texts.
template <class Struct>
constexpr bool fields_fit() {
  return std::apply(
      [](const auto&... field) {
        return ((kind_fits<typename std::remove_cvref_t<decltype(field)>::member_type>(field.kind) &&
                 (field.one_of.empty() || field.kind == JsonKind::Text)) &&
                ...);
      },
      json_fields(std::type_identity<Struct>{}));
}

template <class Struct>
Result<void> read_struct(const Value& value, const Place* at, Struct& out);

template <class Member>
Result<void> read_value(const Value& value, const Place* at, JsonKind kind, std::span<const std::string_view> one_of,
                        Member& out) {
  if constexpr (std::is_same_v<Member, Uri>) {
    auto uri = read_uri(value, at);
    if (!uri) return forward_error(uri);
    out = std::move(*uri);
    return {};
  } else if constexpr (std::is_same_v<Member, Value>) {
    if (auto ok = check_scalar(value, at, kind, one_of); !ok) return ok;
    out = value;
    return {};
  } else if constexpr (std::is_integral_v<Member>) {
    if (auto ok = check_scalar(value, at, kind, one_of); !ok) return ok;
    out = value.is_signed() ? static_cast<Member>(value.as_signed()) : static_cast<Member>(value.as_unsigned());
    return {};
  } else if constexpr (is_vector<Member>) {
    if (!value.is_array()) return wrong_kind(value, at, "an array");
    const Array& items = value.as_array();
    out.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      Place element{at, {}, i};
      if (auto ok = read_struct(items[i], &element, out[i]); !ok) return ok;
    }
    return {};
  } else {
    return read_struct(value, at, out);
  }
}

template <class Struct, class Member>
Result<void> read_field(const Object& object, const Place* parent, const JsonField<Struct, Member>& field,
                        Struct& out) {
  const Value* member = object.find(field.name);
  Place at{parent, field.name, 0};
  if constexpr (is_std_optional<Member>) {
    if (!member || member->is_null()) return {};
    return read_value(*member, &at, field.kind, field.one_of, (out.*field.member).emplace());
  } else {
    if (!member) return missing_field(&at);
    return read_value(*member, &at, field.kind, field.one_of, out.*field.member);
  }
}

template <class Struct>
Result<void> read_struct(const Value& value, const Place* at, Struct& out) {
  static constexpr auto kFields = json_fields(std::type_identity<Struct>{});
  if (!value.is_object()) return wrong_kind(value, at, "an object");
  const Object& object = value.as_object();
  Result<void> status;
  // The first member that does not fit ends the reading.
  std::apply([&](const auto&... field) { static_cast<void>((static_cast<bool>(status = read_field(object, at, field, out)) && ...)); },
             kFields);
  return status;
}

}  // namespace json_fields_detail

// `value` read into a `Struct` by its `json_fields`.
template <class Struct>
Result<Struct> read_json_struct(const Value& value) {
  static_assert(json_fields_detail::fields_fit<Struct>(), "a field's JsonKind does not fit its member's type");
  Struct out{};
  if (auto ok = json_fields_detail::read_struct(value, nullptr, out); !ok) return forward_error(ok);
  return out;
}

}  // namespace vorlent::lsp
