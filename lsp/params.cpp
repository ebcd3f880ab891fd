#include "params.hpp"

#include <cstdint>
#include <string>

#include "vorlent/json.hpp"

namespace vorlent::lsp {

namespace {

// Members are named by their dotted place in the params, so a message can say
// "textDocument.version".
std::string place(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : std::string(parent) + '.' + std::string(name);
}

std::string_view kind_name(const Value& value) {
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

std::unexpected<Error> wrong_type(const Value& value, std::string_view at, std::string_view expected) {
  std::string message = "invalid type";
  if (!at.empty()) message += " at `" + std::string(at) + '`';
  return fail(message + ": expected " + std::string(expected) + ", found " + std::string(kind_name(value)));
}

Result<const Object*> object_at(const Value& value, std::string_view at) {
  if (!value.is_object()) return wrong_type(value, at, "an object");
  return &value.as_object();
}

Result<const Value*> required(const Object& object, std::string_view parent, std::string_view name) {
  const Value* member = object.find(name);
  if (!member) return fail("missing field `" + place(parent, name) + '`');
  return member;
}

// An optional member: absent or null both count as not given.
const Value* optional_member(const Object& object, std::string_view name) {
  const Value* member = object.find(name);
  return member && !member->is_null() ? member : nullptr;
}

Result<void> check_text(const Value& value, std::string_view at) {
  if (!value.is_text()) return wrong_type(value, at, "a string");
  return {};
}

Result<void> check_integer(const Value& value, std::string_view at, std::int64_t min, std::int64_t max,
                           std::string_view expected) {
  bool fits = (value.is_unsigned() && value.as_unsigned() <= static_cast<std::uint64_t>(max)) ||
              (value.is_signed() && value.as_signed() >= min);
  if (!fits) {
    if (value.is_number() && !value.is_float()) return fail("invalid value at `" + std::string(at) + "`: " +
                                                            to_json(value) + " is not " + std::string(expected));
    return wrong_type(value, at, expected);
  }
  return {};
}

Result<void> check_uinteger(const Value& value, std::string_view at) {
  return check_integer(value, at, 0, UINT32_MAX, "an unsigned 32-bit integer");
}

Result<void> check_int32(const Value& value, std::string_view at) {
  return check_integer(value, at, INT32_MIN, INT32_MAX, "a 32-bit integer");
}

Result<void> check_id(const Value& value, std::string_view at) {
  if (value.is_text()) return {};
  return check_integer(value, at, INT64_MIN, INT64_MAX, "an integer or a string");
}

Result<Uri> uri_at(const Value& value, std::string_view at) {
  if (auto ok = check_text(value, at); !ok) return forward_error(ok);
  auto uri = parse_uri(value.as_text());
  if (!uri) return fail("invalid value at `" + std::string(at) + "`: " + uri.error().message());
  return uri;
}

Result<Uri> required_uri(const Object& object, std::string_view parent) {
  auto member = required(object, parent, "uri");
  if (!member) return forward_error(member);
  return uri_at(**member, place(parent, "uri"));
}

Result<void> check_required_text(const Object& object, std::string_view parent, std::string_view name) {
  auto member = required(object, parent, name);
  if (!member) return forward_error(member);
  return check_text(**member, place(parent, name));
}

Result<void> check_required_int32(const Object& object, std::string_view parent, std::string_view name) {
  auto member = required(object, parent, name);
  if (!member) return forward_error(member);
  return check_int32(**member, place(parent, name));
}

// The member `name` of `object` as an object of its own.
Result<const Object*> required_object(const Object& object, std::string_view parent, std::string_view name) {
  auto member = required(object, parent, name);
  if (!member) return forward_error(member);
  return object_at(**member, place(parent, name));
}

// The "textDocument" member that every document notification carries.
struct TextDocument {
  const Object* members;
  Uri uri;
};

Result<TextDocument> text_document(const Value& params) {
  auto object = object_at(params, "");
  if (!object) return forward_error(object);
  auto document = required_object(**object, "", "textDocument");
  if (!document) return forward_error(document);
  auto uri = required_uri(**document, "textDocument");
  if (!uri) return forward_error(uri);
  return TextDocument{*document, std::move(*uri)};
}

Result<void> check_position(const Object& parent_object, std::string_view parent, std::string_view name) {
  auto position = required_object(parent_object, parent, name);
  if (!position) return forward_error(position);
  std::string at = place(parent, name);
  for (std::string_view member : {"line", "character"}) {
    auto value = required(**position, at, member);
    if (!value) return forward_error(value);
    if (auto ok = check_uinteger(**value, place(at, member)); !ok) return ok;
  }
  return {};
}

Result<void> check_content_change(const Value& change, std::string_view at) {
  auto object = object_at(change, at);
  if (!object) return forward_error(object);
  if (const Value* range = optional_member(**object, "range")) {
    std::string range_at = place(at, "range");
    auto range_object = object_at(*range, range_at);
    if (!range_object) return forward_error(range_object);
    for (std::string_view end : {"start", "end"})
      if (auto ok = check_position(**range_object, range_at, end); !ok) return ok;
  }
  if (const Value* length = optional_member(**object, "rangeLength"))
    if (auto ok = check_uinteger(*length, place(at, "rangeLength")); !ok) return ok;
  return check_required_text(**object, at, "text");
}

}  // namespace

Result<void> check_initialize_params(const Value& params) {
  auto object = object_at(params, "");
  if (!object) return forward_error(object);
  const Object& members = **object;
  if (auto capabilities = required_object(members, "", "capabilities"); !capabilities)
    return forward_error(capabilities);
  if (const Value* pid = optional_member(members, "processId"))
    if (auto ok = check_integer(*pid, "processId", INT64_MIN, INT64_MAX, "an integer"); !ok) return ok;
  for (std::string_view name : {"rootPath", "locale"})
    if (const Value* member = optional_member(members, name))
      if (auto ok = check_text(*member, name); !ok) return ok;
  if (const Value* root = optional_member(members, "rootUri"))
    if (auto uri = uri_at(*root, "rootUri"); !uri) return forward_error(uri);
  if (const Value* trace = optional_member(members, "trace")) {
    if (auto ok = check_text(*trace, "trace"); !ok) return ok;
    std::string_view t = trace->as_text();
    if (t != "off" && t != "messages" && t != "verbose")
      return fail("invalid value at `trace`: " + to_json(*trace) + " is not one of \"off\", \"messages\", \"verbose\"");
  }
  if (const Value* client = optional_member(members, "clientInfo")) {
    auto info = object_at(*client, "clientInfo");
    if (!info) return forward_error(info);
    if (auto ok = check_required_text(**info, "clientInfo", "name"); !ok) return ok;
  }
  if (const Value* folders = optional_member(members, "workspaceFolders")) {
    if (!folders->is_array()) return wrong_type(*folders, "workspaceFolders", "an array");
    for (std::size_t i = 0; i < folders->as_array().size(); ++i) {
      std::string at = "workspaceFolders." + std::to_string(i);
      auto folder = object_at(folders->as_array()[i], at);
      if (!folder) return forward_error(folder);
      if (auto uri = required_uri(**folder, at); !uri) return forward_error(uri);
      if (auto ok = check_required_text(**folder, at, "name"); !ok) return ok;
    }
  }
  return {};
}

Result<void> check_no_params(const std::optional<Value>& params) {
  if (params) return fail("invalid type: expected no params, found " + std::string(kind_name(*params)));
  return {};
}

Result<DidOpenParams> decode_did_open_params(const Value& params) {
  auto document = text_document(params);
  if (!document) return forward_error(document);
  const Object& members = *document->members;
  if (auto ok = check_required_text(members, "textDocument", "languageId"); !ok) return forward_error(ok);
  if (auto ok = check_required_int32(members, "textDocument", "version"); !ok) return forward_error(ok);
  if (auto ok = check_required_text(members, "textDocument", "text"); !ok) return forward_error(ok);
  return DidOpenParams{std::move(document->uri), *members.find("text")};
}

Result<DidChangeParams> decode_did_change_params(const Value& params) {
  auto document = text_document(params);
  if (!document) return forward_error(document);
  if (auto ok = check_required_int32(*document->members, "textDocument", "version"); !ok)
    return forward_error(ok);
  auto changes = required(params.as_object(), "", "contentChanges");
  if (!changes) return forward_error(changes);
  if (!(*changes)->is_array()) return wrong_type(**changes, "contentChanges", "an array");
  const Array& list = (*changes)->as_array();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (auto ok = check_content_change(list[i], "contentChanges." + std::to_string(i)); !ok)
      return forward_error(ok);
  DidChangeParams decoded{std::move(document->uri), std::nullopt};
  if (!list.empty()) decoded.text = *list.back().as_object().find("text");
  return decoded;
}

Result<DocumentParams> decode_did_close_params(const Value& params) {
  auto document = text_document(params);
  if (!document) return forward_error(document);
  return DocumentParams{std::move(document->uri)};
}

Result<DocumentParams> decode_completion_params(const Value& params) {
  auto decoded = decode_did_close_params(params);
  if (!decoded) return decoded;
  const Object& members = params.as_object();
  if (auto ok = check_position(members, "", "position"); !ok) return forward_error(ok);
  for (std::string_view token : {"workDoneToken", "partialResultToken"})
    if (const Value* value = optional_member(members, token))
      if (auto ok = check_id(*value, token); !ok) return forward_error(ok);
  if (const Value* context = optional_member(members, "context")) {
    auto object = object_at(*context, "context");
    if (!object) return forward_error(object);
    auto kind = required(**object, "context", "triggerKind");
    if (!kind) return forward_error(kind);
    if (auto ok = check_int32(**kind, "context.triggerKind"); !ok) return forward_error(ok);
    if (const Value* character = optional_member(**object, "triggerCharacter"))
      if (auto ok = check_text(*character, "context.triggerCharacter"); !ok) return forward_error(ok);
  }
  return decoded;
}

Result<Value> decode_cancel_params(const Value& params) {
  auto object = object_at(params, "");
  if (!object) return forward_error(object);
  auto id = required(**object, "", "id");
  if (!id) return forward_error(id);
  if (auto ok = check_id(**id, "id"); !ok) return forward_error(ok);
  return **id;
}

}  // namespace vorlent::lsp
