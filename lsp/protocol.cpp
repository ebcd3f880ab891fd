#include "protocol.hpp"

#include "lsp_methods.hpp"
#include "params.hpp"

namespace vorlent::lsp {

namespace {

// The methods whose effects on the protocol state LSP fixes.
constexpr std::string_view kInitialize = "initialize";
constexpr std::string_view kShutdown = "shutdown";
constexpr std::string_view kExit = "exit";
constexpr std::string_view kCancelRequest = "$/cancelRequest";

void reply_error(Session& session, Value id, RpcError error) {
  session.tasks.push_back(Task{std::move(id), false, false, std::move(error)});
}

bool is_in_progress(const Session& session, const Value& id) {
  for (const Task& task : session.tasks)
    if (task.cancellable && !task.cancelled && *task.id == id) return true;
  return false;
}

bool is_initialize(const Task& task) {
  const auto* call = std::get_if<MethodCall>(&task.work);
  return call && call->method->name == kInitialize;
}

// Queues a request for its handler, unless a request with the same id is
// still in progress.
bool dispatch_request(Session& session, const Value& id, MethodCall call) {
  if (is_in_progress(session, id)) {
    reply_error(session, id, invalid_request());
    return false;
  }
  session.tasks.push_back(Task{id, true, false, std::move(call)});
  return true;
}

void cancel_request(Session& session, const Value& id) {
  for (Task& task : session.tasks)
    if (task.cancellable && !task.cancelled && *task.id == id) task.cancelled = true;
}

void exit_session(Session& session) {
  session.state = ProtocolState::Exited;
  session.stop_reading = true;
  for (Task& task : session.tasks)
    if (task.cancellable) task.cancelled = true;
}

// The params read for the method's handler; the error is the message of the
// -32602 reply.
Result<std::any> read_params(const Method& method, const std::optional<Value>& params) {
  if (!method.handler.read_params) {
    if (auto ok = check_no_params(params); !ok) return forward_error(ok);
    return std::any();
  }
  if (!params) return fail("Missing params field");
  return method.handler.read_params(*params);
}

// A request for a method without a handler of its own.
void refuse_request(Session& session, const IncomingCall& call) {
  const Value& id = *call.id;
  auto kind = lsp_method_kind(call.method);
  if (kind == MethodKind::Notification) return reply_error(session, id, invalid_request());
  // Only a method that the protocol does not define is named in the reply.
  RpcError error = method_not_found();
  if (!kind) error.data = Value(call.method);
  reply_error(session, id, std::move(error));
}

void route_request(Session& session, const IncomingCall& call) {
  const Value& id = *call.id;
  const bool initialize = call.method == kInitialize;
  if (initialize) {
    if (session.state != ProtocolState::NotInitialized) return reply_error(session, id, invalid_request());
  } else {
    switch (session.state) {
      case ProtocolState::NotInitialized:
      case ProtocolState::Initializing: return reply_error(session, id, server_not_initialized());
      case ProtocolState::ShutDown: return reply_error(session, id, invalid_request());
      case ProtocolState::Exited: return;
      case ProtocolState::Initialized: break;
    }
  }
  const Method* method = find_method(call.method);
  if (!method || method->kind != MethodKind::Request || !method->handler.run) return refuse_request(session, call);
  auto params = read_params(*method, call.params);
  if (!params) return reply_error(session, id, invalid_params(params.error().message()));
  if (!dispatch_request(session, id, MethodCall{method, std::move(*params)})) return;
  if (initialize)
    session.state = ProtocolState::Initializing;
  else if (call.method == kShutdown)
    session.state = ProtocolState::ShutDown;
}

// A notification is never answered: one that cannot be handled is dropped.
void route_notification(Session& session, const IncomingCall& call) {
  if (session.state != ProtocolState::Initialized) return;
  if (call.method == kCancelRequest) {
    if (!call.params) return;
    if (auto params = read_json_struct<CancelParams>(*call.params)) cancel_request(session, params->id);
    return;
  }
  const Method* method = find_method(call.method);
  if (!method || method->kind != MethodKind::Notification || !method->handler.run) return;
  auto params = read_params(*method, call.params);
  if (params) session.tasks.push_back(Task{std::nullopt, false, false, MethodCall{method, std::move(*params)}});
}

}  // namespace

void accept_message(Session& session, std::string_view body) {
  auto message = decode_message(body);
  if (!message) {
    reply_error(session, Value(), std::move(message.error()));
    session.stop_reading = true;
    return;
  }
  auto* call = std::get_if<IncomingCall>(&*message);
  if (!call || session.state == ProtocolState::Exited) return;
  // Only the notification ends serving. Sent with an id, "exit" is a
  // request for a notification method and is refused like any other, so a
  // malformed message cannot stop the server.
  if (call->method == kExit && !call->id) return exit_session(session);
  if (call->id)
    route_request(session, *call);
  else
    route_notification(session, *call);
}

void accept_malformed_frame(Session& session) {
  reply_error(session, Value(), parse_error());
  session.stop_reading = true;
}

std::optional<std::string> run_next_task(Session& session, Backend& backend) {
  if (session.tasks.empty()) return std::nullopt;
  Task task = std::move(session.tasks.front());
  session.tasks.pop_front();
  const bool initialize = is_initialize(task);
  if (task.cancelled) {
    if (initialize && session.state == ProtocolState::Initializing) session.state = ProtocolState::NotInitialized;
    return encode_error(*task.id, request_cancelled());
  }
  if (const auto* error = std::get_if<RpcError>(&task.work)) return encode_error(*task.id, *error);
  auto& call = std::get<MethodCall>(task.work);
  std::optional<Value> result = call.method->handler.run(backend, call.params);
  if (initialize && session.state == ProtocolState::Initializing) session.state = ProtocolState::Initialized;
  if (!task.id) return std::nullopt;
  return encode_result(*task.id, *result);
}

}  // namespace vorlent::lsp
