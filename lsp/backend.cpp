/*
 * Handlers for the start, the end and the document changes of a server session; the last three
 * keep the shared map of texts by URI up to date.
 */
#include "backend.hpp"

namespace vorlent::lsp {

Value initialize(Backend&, const InitializeParams&) {
  Object completion_provider;
  completion_provider.set("triggerCharacters", Value(Array{Value(","), Value(" ")}));
  Object capabilities;
  capabilities.set("completionProvider", Value(std::move(completion_provider)));
  // In the protocol, 1 asks the client for the whole text on each change, so did_change can store
  // a change's text as it is.
  capabilities.set("textDocumentSync", Value(1));
  Object result;
  result.set("capabilities", Value(std::move(capabilities)));
  return Value(std::move(result));
}

Value shutdown(Backend&) { return Value(); }

void did_open(Backend& backend, DidOpenParams params) {
  backend.documents.insert_or_assign(std::move(params.text_document.uri.text), std::move(params.text_document.text));
}

void did_change(Backend& backend, DidChangeParams params) {
  // Calling back() on an empty list would be undefined.
  if (params.content_changes.empty()) return;
  backend.documents.insert_or_assign(std::move(params.text_document.uri.text),
                                     std::move(params.content_changes.back().text));
}

void did_close(Backend& backend, const DidCloseParams& params) {
  backend.documents.erase(params.text_document.uri.text);
}

}  // namespace vorlent::lsp
