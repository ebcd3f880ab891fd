// The method table: each method this server serves, whether it is a request
// or a notification, and its handler with the reader of its params. Routing,
// the checks of which methods exist and which are requests, and the tasks
// that run the handlers all follow from it (protocol.cpp).
#pragma once

#include <any>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "backend.hpp"
#include "json_fields.hpp"
#include "lsp_methods.hpp"
#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent::lsp {

// A handler with the reader of its params. The params are read when the
// message is read, and the handler runs later with what was read.
struct MethodHandler {
  // Reads the params into the handler's params struct; none when the handler
  // takes no params, and then the method accepts none.
  Result<std::any> (*read_params)(const Value& params) = nullptr;
  // Calls the handler; a request's handler gives the result of its reply.
  std::optional<Value> (*run)(Backend& backend, std::any& params) = nullptr;
  // What the table's compile-time check reads: a function's address is not a
  // constant in every build (sanitizers), whether it is null included.
  bool bound = false;
  bool gives_result = false;
};

struct Method {
  std::string_view name;
  MethodKind kind;
  // None: the method is accepted and nothing runs; its params are not read.
  MethodHandler handler;
};

// Every method this server serves.
std::span<const Method> served_methods();
// None for a method that this server does not serve.
const Method* find_method(std::string_view name);

namespace method_detail {

template <class Handler>
struct HandlerSignature;
template <class R>
struct HandlerSignature<R (*)(Backend&)> {
  using Params = void;
  using Result = R;
};
template <class R, class P>
struct HandlerSignature<R (*)(Backend&, P)> {
  using Params = std::remove_cvref_t<P>;
  using Result = R;
};

template <class Params>
Result<std::any> read_params(const Value& params) {
  auto read = read_json_struct<Params>(params);
  if (!read) return forward_error(read);
  return std::any(std::move(*read));
}

template <auto handler>
std::optional<Value> run(Backend& backend, [[maybe_unused]] std::any& params) {
  using Signature = HandlerSignature<decltype(handler)>;
  if constexpr (std::is_void_v<typename Signature::Params>) {
    if constexpr (std::is_void_v<typename Signature::Result>) {
      handler(backend);
      return std::nullopt;
    } else {
      return handler(backend);
    }
  } else {
    auto& read = *std::any_cast<typename Signature::Params>(&params);
    if constexpr (std::is_void_v<typename Signature::Result>) {
      handler(backend, std::move(read));
      return std::nullopt;
    } else {
      return handler(backend, std::move(read));
    }
  }
}

}  // namespace method_detail

// `handler` is `R handler(Backend&)` or `R handler(Backend&, P params)`, where
// P is a params struct with `json_fields` and R is Value for a request's
// handler, void for a notification's.
template <auto handler>
constexpr MethodHandler bind_handler() {
  using Signature = method_detail::HandlerSignature<decltype(handler)>;
  static_assert(std::is_void_v<typename Signature::Result> || std::is_same_v<typename Signature::Result, Value>,
                "a handler gives a Value (a request's result) or nothing");
  MethodHandler bound_handler;
  if constexpr (!std::is_void_v<typename Signature::Params>)
    bound_handler.read_params = &method_detail::read_params<typename Signature::Params>;
  bound_handler.run = &method_detail::run<handler>;
  bound_handler.bound = true;
  bound_handler.gives_result = !std::is_void_v<typename Signature::Result>;
  return bound_handler;
}

}  // namespace vorlent::lsp
