// The params of the methods this server handles, checked against their LSP
// form. A mismatch is an error whose message says where and what.
#pragma once

#include <optional>

#include "uri.hpp"
#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent::lsp {

struct DidOpenParams {
  Uri uri;
  Value text;
};

struct DidChangeParams {
  Uri uri;
  // The text of the last content change; none for an empty change list.
  std::optional<Value> text;
};

// The params of "textDocument/didClose" and, since only the document is
// read, of "textDocument/completion".
struct DocumentParams {
  Uri uri;
};

// "initialize": nothing is read, but the form is checked.
Result<void> check_initialize_params(const Value& params);
// "shutdown" takes no params.
Result<void> check_no_params(const std::optional<Value>& params);
Result<DidOpenParams> decode_did_open_params(const Value& params);
Result<DidChangeParams> decode_did_change_params(const Value& params);
Result<DocumentParams> decode_did_close_params(const Value& params);
Result<DocumentParams> decode_completion_params(const Value& params);
// "$/cancelRequest": the id of the request to cancel.
Result<Value> decode_cancel_params(const Value& params);

}  // namespace vorlent::lsp
