// The params of the methods this server handles, in their LSP form. Each
// struct lists its members in `json_fields`, in the order in which they are
// checked, and read_json_struct (json_fields.hpp) reads it by that list. A
// member is checked even when no handler reads it, so that a client whose
// params do not have the method's form learns where they go wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json_fields.hpp"
#include "uri.hpp"
#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent::lsp {

// Names a document without a version, which is all that closing it or asking for a completion
// needs.
struct TextDocumentIdentifier {
  Uri uri;
};
// The std::type_identity argument only picks the overload for this struct and carries no value, so
// the list is had without building one. A member without an entry is neither checked nor filled,
// so a new member needs one here too.
constexpr auto json_fields(std::type_identity<TextDocumentIdentifier>) {
  return std::tuple{required_field("uri", &TextDocumentIdentifier::uri, JsonKind::Uri)};
}

struct VersionedTextDocumentIdentifier {
  Uri uri;
  // The 0 is only a starting value: the field is required, so a successful read replaces it.
  std::int32_t version = 0;
};
// LSP versions are signed, unlike the line and character of a Position: -1 fits this member but
// not those.
constexpr auto json_fields(std::type_identity<VersionedTextDocumentIdentifier>) {
  return std::tuple{required_field("uri", &VersionedTextDocumentIdentifier::uri, JsonKind::Uri),
                    required_field("version", &VersionedTextDocumentIdentifier::version, JsonKind::Int32)};
}

struct TextDocumentItem {
  Uri uri;
  // Texts are held as Value, a type that admits other JSON kinds too, so it is the JsonKind::Text
  // in the list that demands a string.
  Value language_id;
  std::int32_t version = 0;
  Value text;
};
constexpr auto json_fields(std::type_identity<TextDocumentItem>) {
  return std::tuple{required_field("uri", &TextDocumentItem::uri, JsonKind::Uri),
                    required_field("languageId", &TextDocumentItem::language_id, JsonKind::Text),
                    required_field("version", &TextDocumentItem::version, JsonKind::Int32),
                    required_field("text", &TextDocumentItem::text, JsonKind::Text)};
}

// LSP counts both from zero, and `character` in UTF-16 code units unless another encoding is
// negotiated. In a line "a😀b" the "b" is at character 3, since the emoji takes two units; a byte
// or code point index would differ.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
};
constexpr auto json_fields(std::type_identity<Position>) {
  return std::tuple{required_field("line", &Position::line, JsonKind::UInt32),
                    required_field("character", &Position::character, JsonKind::UInt32)};
}

// In LSP the end is exclusive: 0:2 to 0:5 covers the three units 2, 3 and 4, and equal positions
// make an empty range.
struct Range {
  Position start;
  Position end;
};
constexpr auto json_fields(std::type_identity<Range>) {
  return std::tuple{required_field("start", &Range::start, JsonKind::Struct), required_field("end", &Range::end, JsonKind::Struct)};
}

// ---- "initialize": nothing is read, but the form is checked ----

struct ClientInfo {
  Value name;
};
constexpr auto json_fields(std::type_identity<ClientInfo>) {
  return std::tuple{required_field("name", &ClientInfo::name, JsonKind::Text)};
}

struct WorkspaceFolder {
  Uri uri;
  Value name;
};
constexpr auto json_fields(std::type_identity<WorkspaceFolder>) {
  return std::tuple{required_field("uri", &WorkspaceFolder::uri, JsonKind::Uri),
                    required_field("name", &WorkspaceFolder::name, JsonKind::Text)};
}

// The values allowed for `trace`, on top of the check that it is a text. The array has static
// storage, so the field entry can refer to it.
inline constexpr std::string_view kTraceValues[] = {"off", "messages", "verbose"};

// Only `capabilities` must be present, and it is checked first. It is asked to be an object and no
// more; its contents stay in the Value without a list of their own.
struct InitializeParams {
  Value capabilities;
  // Uses the 64-bit type with JsonKind::Integer, where versions use Int32; the member type and the
  // kind in the list have to change together.
  std::optional<std::int64_t> process_id;
  std::optional<Value> root_path;
  std::optional<Value> locale;
  std::optional<Uri> root_uri;
  std::optional<Value> trace;
  std::optional<ClientInfo> client_info;
  // The optional around the vector can tell a client that sent no list from one that sent an empty
  // list.
  std::optional<std::vector<WorkspaceFolder>> workspace_folders;
};
constexpr auto json_fields(std::type_identity<InitializeParams>) {
  return std::tuple{required_field("capabilities", &InitializeParams::capabilities, JsonKind::Object),
                    optional_field("processId", &InitializeParams::process_id, JsonKind::Integer),
                    optional_field("rootPath", &InitializeParams::root_path, JsonKind::Text),
                    optional_field("locale", &InitializeParams::locale, JsonKind::Text),
                    optional_field("rootUri", &InitializeParams::root_uri, JsonKind::Uri),
                    optional_field("trace", &InitializeParams::trace, JsonKind::Text, kTraceValues),
                    optional_field("clientInfo", &InitializeParams::client_info, JsonKind::Struct),
                    optional_field("workspaceFolders", &InitializeParams::workspace_folders, JsonKind::StructArray)};
}

// ---- text synchronisation ----

struct DidOpenParams {
  // LSP makes opening, changing and closing a document notifications. route_notification drops one
  // whose params cannot be read, so an error in their form gets no reply.
  TextDocumentItem text_document;
};
constexpr auto json_fields(std::type_identity<DidOpenParams>) {
  return std::tuple{required_field("textDocument", &DidOpenParams::text_document, JsonKind::Struct)};
}

// Range and range length are checked and then ignored: every change carries
// the whole text.
struct TextDocumentContentChangeEvent {
  // Although its value is ignored, a range of the wrong form makes the read of the whole
  // notification fail.
  std::optional<Range> range;
  std::optional<std::uint32_t> range_length;
  // Required even when a range is given. LSP applies the changes of one notification in order, so
  // with whole texts the last one is the final state.
  Value text;
};
constexpr auto json_fields(std::type_identity<TextDocumentContentChangeEvent>) {
  return std::tuple{optional_field("range", &TextDocumentContentChangeEvent::range, JsonKind::Struct),
                    optional_field("rangeLength", &TextDocumentContentChangeEvent::range_length, JsonKind::UInt32),
                    required_field("text", &TextDocumentContentChangeEvent::text, JsonKind::Text)};
}

struct DidChangeParams {
  VersionedTextDocumentIdentifier text_document;
  // JsonKind::StructArray goes with a vector of a struct that has its own json_fields;
  // JsonKind::Struct goes with a single such struct.
  std::vector<TextDocumentContentChangeEvent> content_changes;
};
constexpr auto json_fields(std::type_identity<DidChangeParams>) {
  return std::tuple{required_field("textDocument", &DidChangeParams::text_document, JsonKind::Struct),
                    required_field("contentChanges", &DidChangeParams::content_changes, JsonKind::StructArray)};
}

struct DidCloseParams {
  TextDocumentIdentifier text_document;
};
constexpr auto json_fields(std::type_identity<DidCloseParams>) {
  return std::tuple{required_field("textDocument", &DidCloseParams::text_document, JsonKind::Struct)};
}

// ---- completion ----

struct CompletionContext {
  // LSP defines 1 to 3, so the starting 0 is none of them. The list asks only for an Int32 and
  // names no allowed values, unlike `trace`, so a handler cannot assume the range.
  std::int32_t trigger_kind = 0;
  std::optional<Value> trigger_character;
};
constexpr auto json_fields(std::type_identity<CompletionContext>) {
  return std::tuple{required_field("triggerKind", &CompletionContext::trigger_kind, JsonKind::Int32),
                    optional_field("triggerCharacter", &CompletionContext::trigger_character, JsonKind::Text)};
}

struct CompletionParams {
  TextDocumentIdentifier text_document;
  Position position;
  // LSP lets a progress token be an integer or a string, so it is kept as a Value and not as a
  // fixed C++ type.
  std::optional<Value> work_done_token;
  std::optional<Value> partial_result_token;
  std::optional<CompletionContext> context;
};
constexpr auto json_fields(std::type_identity<CompletionParams>) {
  return std::tuple{required_field("textDocument", &CompletionParams::text_document, JsonKind::Struct),
                    required_field("position", &CompletionParams::position, JsonKind::Struct),
                    optional_field("workDoneToken", &CompletionParams::work_done_token, JsonKind::IntegerOrText),
                    optional_field("partialResultToken", &CompletionParams::partial_result_token, JsonKind::IntegerOrText),
                    optional_field("context", &CompletionParams::context, JsonKind::Struct)};
}

// ---- "$/cancelRequest" ----

struct CancelParams {
  // cancel_request compares this with the ids of queued tasks, so it stays a Value like them. The
  // kind leaves out null, the id under which undecodable messages are answered.
  Value id;
};
constexpr auto json_fields(std::type_identity<CancelParams>) {
  return std::tuple{required_field("id", &CancelParams::id, JsonKind::IntegerOrText)};
}

// A method that takes no params ("shutdown") refuses any.
Result<void> check_no_params(const std::optional<Value>& params);

}  // namespace vorlent::lsp
