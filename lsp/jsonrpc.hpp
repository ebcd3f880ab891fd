// JSON-RPC 2.0 messages: decoding what the client sends and encoding replies.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vorlent/value.hpp"

namespace vorlent::lsp {

namespace error_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kServerNotInitialized = -32002;
inline constexpr int kRequestCancelled = -32800;
}  // namespace error_code

// The error object of a reply.
struct RpcError {
  int code = 0;
  std::string message;
  std::optional<Value> data;
};

RpcError parse_error();
RpcError invalid_request();
RpcError method_not_found();
RpcError invalid_params(std::string message);
RpcError server_not_initialized();
RpcError request_cancelled();

// A request (with an id) or a notification (without). A "params" of null
// counts as absent.
struct IncomingCall {
  std::string method;
  std::optional<Value> id;
  std::optional<Value> params;
};
// A reply from the client; this server sends no requests, so it has none to
// match and only accepts it.
struct IncomingResponse {};
using IncomingMessage = std::variant<IncomingCall, IncomingResponse>;

// A body that is not UTF-8 JSON is a parse error; JSON of the wrong shape,
// a "jsonrpc" other than "2.0" included, an invalid request. An id is an
// integer, a text or null.
std::expected<IncomingMessage, RpcError> decode_message(std::string_view body);

// {"jsonrpc":"2.0","result":R,"id":I} and
// {"jsonrpc":"2.0","error":{"code":C,"message":M[,"data":D]},"id":I}.
std::string encode_result(const Value& id, const Value& result);
std::string encode_error(const Value& id, const RpcError& error);

}  // namespace vorlent::lsp
