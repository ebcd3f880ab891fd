/*
 * Turns a message body into a call or a response, and replies into JSON text. decode_message goes
 * from the bytes to the members and stops at the first failure, returning the RpcError that
 * describes it. The two encoders build their text by appending between begin_reply and end_reply,
 * which have to be called in that order around exactly one member.
 */
#include "jsonrpc.hpp"

#include <cstdint>
#include <limits>

#include "vorlent/json.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent::lsp {

RpcError parse_error() { return {error_code::kParseError, "Parse error", std::nullopt}; }
RpcError invalid_request() { return {error_code::kInvalidRequest, "Invalid request", std::nullopt}; }
RpcError method_not_found() { return {error_code::kMethodNotFound, "Method not found", std::nullopt}; }
RpcError invalid_params(std::string message) {
  return {error_code::kInvalidParams, std::move(message), std::nullopt};
}
RpcError server_not_initialized() {
  return {error_code::kServerNotInitialized, "Server not initialized", std::nullopt};
}
RpcError request_cancelled() { return {error_code::kRequestCancelled, "Canceled", std::nullopt}; }

namespace {

// A signed integer always fits 64 bits, so only an unsigned one needs a bound: 9223372036854775807
// is accepted, 9223372036854775808 is not. Floating-point numbers are refused.
bool is_valid_id(const Value& id) {
  if (id.is_null() || id.is_text() || id.is_signed()) return true;
  return id.is_unsigned() && id.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool is_valid_error_object(const Value* error) {
  if (!error || !error->is_object()) return false;
  const Value* code = error->as_object().find("code");
  const Value* message = error->as_object().find("message");
  return code && (code->is_signed() || code->is_unsigned()) && message && message->is_text();
}

// Replaces what `out` held and leaves a trailing comma, so a member must follow directly.
void begin_reply(std::string& out) { out = "{\"jsonrpc\":\"2.0\","; }

void end_reply(std::string& out, const Value& id) {
  out += ",\"id\":";
  write_json(out, id);
  out += '}';
}

}  // namespace

std::expected<IncomingMessage, RpcError> decode_message(std::string_view body) {
  if (!is_valid_utf8(body)) return std::unexpected(parse_error());
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(parse_error());
  if (!parsed->is_object()) return std::unexpected(invalid_request());
  const Object& message = parsed->as_object();
  const Value* version = message.find("jsonrpc");
  if (!version || !version->is_text() || version->as_text() != "2.0") return std::unexpected(invalid_request());
  const Value* id = message.find("id");
  if (id && !is_valid_id(*id)) return std::unexpected(invalid_request());

  // A "method" decides that this is a call, even when "result" or "error" is there too.
  if (const Value* method = message.find("method")) {
    if (!method->is_text()) return std::unexpected(invalid_request());
    IncomingCall call{std::string(method->as_text()), std::nullopt, std::nullopt};
    // An id of null still fills call.id, so the call differs from one without an id.
    if (id) call.id = *id;
    if (const Value* params = message.find("params"); params && !params->is_null()) call.params = *params;
    return call;
  }
  const Value* result = message.find("result");
  const Value* error = message.find("error");
  // Presence is tested by pointer, so "result":null counts as a result. Exactly one of the two
  // members may be there.
  if (id && (result != nullptr) != (error != nullptr) && (result || is_valid_error_object(error)))
    return IncomingResponse{};
  return std::unexpected(invalid_request());
}

std::string encode_result(const Value& id, const Value& result) {
  std::string out;
  begin_reply(out);
  out += "\"result\":";
  write_json(out, result);
  end_reply(out, id);
  return out;
}

std::string encode_error(const Value& id, const RpcError& error) {
  std::string out;
  begin_reply(out);
  out += "\"error\":{\"code\":";
  out += std::to_string(error.code);
  out += ",\"message\":";
  write_json_text(out, error.message);
  // Data that holds null is written as "data":null; only an empty optional leaves the member out.
  if (error.data) {
    out += ",\"data\":";
    write_json(out, *error.data);
  }
  out += '}';
  end_reply(out, id);
  return out;
}

}  // namespace vorlent::lsp
