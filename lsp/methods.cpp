#include "methods.hpp"

#include <algorithm>

namespace vorlent::lsp {

namespace {

using enum MethodKind;

// "exit" and "$/cancelRequest" act on the session, not on the Backend, and
// are the protocol layer's own (protocol.cpp); so are the state changes that
// "initialize" and "shutdown" make.
constexpr Method kMethods[] = {
    {"initialize", Request, bind_handler<initialize>()},
    // Nothing to do, so no task is queued for it.
    {"initialized", Notification, {}},
    {"shutdown", Request, bind_handler<shutdown>()},
    {"textDocument/didOpen", Notification, bind_handler<did_open>()},
    {"textDocument/didChange", Notification, bind_handler<did_change>()},
    {"textDocument/didClose", Notification, bind_handler<did_close>()},
    {"textDocument/completion", Request, bind_handler<completion>()},
};

// A request is answered with its handler's result; a notification never is.
static_assert(std::ranges::all_of(kMethods, [](const Method& method) {
  return !method.handler.bound || method.handler.gives_result == (method.kind == Request);
}));

}  // namespace

std::span<const Method> served_methods() { return kMethods; }

const Method* find_method(std::string_view name) {
  auto it = std::ranges::find(kMethods, name, &Method::name);
  return it == std::ranges::end(kMethods) ? nullptr : &*it;
}

}  // namespace vorlent::lsp
