#include "backend.hpp"

#include <mutex>

namespace vorlent::lsp {

Value initialize_result() {
  Object completion_provider;
  completion_provider.set("triggerCharacters", Value(Array{Value(","), Value(" ")}));
  Object capabilities;
  capabilities.set("completionProvider", Value(std::move(completion_provider)));
  capabilities.set("textDocumentSync", Value(1));
  Object result;
  result.set("capabilities", Value(std::move(capabilities)));
  return Value(std::move(result));
}

void did_open(Backend& backend, const Uri& uri, Value text) {
  std::unique_lock guard(backend.documents_lock);
  backend.documents.insert_or_assign(uri.text, std::move(text));
}

void did_change(Backend& backend, const Uri& uri, std::optional<Value> text) {
  if (!text) return;
  std::unique_lock guard(backend.documents_lock);
  backend.documents.insert_or_assign(uri.text, std::move(*text));
}

void did_close(Backend& backend, const Uri& uri) {
  std::unique_lock guard(backend.documents_lock);
  backend.documents.erase(uri.text);
}

}  // namespace vorlent::lsp
