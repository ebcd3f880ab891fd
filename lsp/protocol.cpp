#include "protocol.hpp"

#include "lsp_methods.hpp"

namespace vorlent::lsp {

namespace {

void reply_error(Session& session, Value id, RpcError error) {
  session.tasks.push_back(Task{std::move(id), false, false, ErrorReplyTask{std::move(error)}});
}

bool is_in_progress(const Session& session, const Value& id) {
  for (const Task& task : session.tasks)
    if (task.cancellable && !task.cancelled && *task.id == id) return true;
  return false;
}

// Queues a request for its handler, unless a request with the same id is
// still in progress.
bool dispatch_request(Session& session, const Value& id, TaskWork work) {
  if (is_in_progress(session, id)) {
    reply_error(session, id, invalid_request());
    return false;
  }
  session.tasks.push_back(Task{id, true, false, std::move(work)});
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

void route_initialize(Session& session, const IncomingCall& call) {
  const Value& id = *call.id;
  if (session.state != ProtocolState::NotInitialized) return reply_error(session, id, invalid_request());
  if (!call.params) return reply_error(session, id, invalid_params("Missing params field"));
  if (auto ok = check_initialize_params(*call.params); !ok)
    return reply_error(session, id, invalid_params(ok.error().message()));
  if (dispatch_request(session, id, InitializeTask{})) session.state = ProtocolState::Initializing;
}

void route_request(Session& session, const IncomingCall& call) {
  const Value& id = *call.id;
  if (call.method == "initialize") return route_initialize(session, call);
  switch (session.state) {
    case ProtocolState::NotInitialized:
    case ProtocolState::Initializing: return reply_error(session, id, server_not_initialized());
    case ProtocolState::ShutDown: return reply_error(session, id, invalid_request());
    case ProtocolState::Exited: return;
    case ProtocolState::Initialized: break;
  }
  if (call.method == "shutdown") {
    if (auto ok = check_no_params(call.params); !ok) return reply_error(session, id, invalid_params(ok.error().message()));
    if (dispatch_request(session, id, ShutdownTask{})) session.state = ProtocolState::ShutDown;
    return;
  }
  if (call.method == "textDocument/completion") {
    if (!call.params) return reply_error(session, id, invalid_params("Missing params field"));
    auto params = decode_completion_params(*call.params);
    if (!params) return reply_error(session, id, invalid_params(params.error().message()));
    dispatch_request(session, id, CompletionTask{std::move(*params)});
    return;
  }
  auto kind = lsp_method_kind(call.method);
  if (kind == MethodKind::Notification) return reply_error(session, id, invalid_request());
  // Only a method that the protocol does not define is named in the reply.
  RpcError error = method_not_found();
  if (!kind) error.data = Value(call.method);
  reply_error(session, id, std::move(error));
}

// Queues a notification for its handler when its params decode; a
// notification is never answered, so a failure only drops it.
template <class Decode, class MakeWork>
void queue_notification(Session& session, const IncomingCall& call, Decode decode, MakeWork make_work) {
  if (!call.params) return;
  auto params = decode(*call.params);
  if (params) session.tasks.push_back(Task{std::nullopt, false, false, make_work(std::move(*params))});
}

void route_notification(Session& session, const IncomingCall& call) {
  if (session.state != ProtocolState::Initialized) return;
  if (call.method == "$/cancelRequest") {
    if (!call.params) return;
    if (auto id = decode_cancel_params(*call.params)) cancel_request(session, *id);
  } else if (call.method == "textDocument/didOpen") {
    queue_notification(session, call, decode_did_open_params,
                       [](DidOpenParams params) { return DidOpenTask{std::move(params)}; });
  } else if (call.method == "textDocument/didChange") {
    queue_notification(session, call, decode_did_change_params,
                       [](DidChangeParams params) { return DidChangeTask{std::move(params)}; });
  } else if (call.method == "textDocument/didClose") {
    queue_notification(session, call, decode_did_close_params,
                       [](DocumentParams params) { return DidCloseTask{std::move(params)}; });
  }
  // "initialized" does nothing; every other notification is dropped.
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
  if (call->method == "exit" && !call->id) return exit_session(session);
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
  if (task.cancelled) {
    if (std::holds_alternative<InitializeTask>(task.work) && session.state == ProtocolState::Initializing)
      session.state = ProtocolState::NotInitialized;
    return encode_error(*task.id, request_cancelled());
  }
  struct Runner {
    Session& session;
    Backend& backend;
    const Value& id;
    std::optional<std::string> operator()(ErrorReplyTask& t) { return encode_error(id, t.error); }
    std::optional<std::string> operator()(InitializeTask&) {
      if (session.state == ProtocolState::Initializing) session.state = ProtocolState::Initialized;
      return encode_result(id, initialize_result());
    }
    std::optional<std::string> operator()(ShutdownTask&) { return encode_result(id, Value()); }
    std::optional<std::string> operator()(CompletionTask& t) {
      return encode_result(id, completion(backend, t.params.uri));
    }
    std::optional<std::string> operator()(DidOpenTask& t) {
      did_open(backend, t.params.uri, std::move(t.params.text));
      return std::nullopt;
    }
    std::optional<std::string> operator()(DidChangeTask& t) {
      did_change(backend, t.params.uri, std::move(t.params.text));
      return std::nullopt;
    }
    std::optional<std::string> operator()(DidCloseTask& t) {
      did_close(backend, t.params.uri);
      return std::nullopt;
    }
  };
  static const Value kNoId;
  return std::visit(Runner{session, backend, task.id ? *task.id : kNoId}, task.work);
}

}  // namespace vorlent::lsp
