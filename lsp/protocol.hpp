// The protocol layer: each message is decoded and routed when it is read,
// against the protocol state at that moment, and becomes a task; tasks run in
// arrival order and each may produce one reply.
#pragma once

#include <any>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backend.hpp"
#include "jsonrpc.hpp"
#include "methods.hpp"

namespace vorlent::lsp {

enum class ProtocolState { NotInitialized, Initializing, Initialized, ShutDown, Exited };

// A method's handler with the params read for it.
struct MethodCall {
  const Method* method = nullptr;
  std::any params;
};
// What a task does when it runs: reply with an error decided when the message
// was read, or call a handler.
using TaskWork = std::variant<RpcError, MethodCall>;

struct Task {
  // The id to reply to; none for a notification. An undecodable message is
  // answered under a null id.
  std::optional<Value> id;
  // A request routed to its handler: its id counts as in progress, and
  // "$/cancelRequest" or "exit" can cancel it until it runs.
  bool cancellable = false;
  bool cancelled = false;
  TaskWork work;
};

// Handlers never suspend, so of the queued tasks the first four are the ones
// in progress and the others wait; reading pauses while all places are taken.
inline constexpr std::size_t kMaxInProgress = 4;
inline constexpr std::size_t kMaxWaiting = 100;

struct Session {
  ProtocolState state = ProtocolState::NotInitialized;
  std::deque<Task> tasks;
  // Set by "exit" and by a message that cannot be decoded; the messages
  // already read are still handled.
  bool stop_reading = false;
};

inline bool session_full(const Session& session) { return session.tasks.size() >= kMaxInProgress + kMaxWaiting; }

// Decodes and routes one message body.
void accept_message(Session& session, std::string_view body);
// A header block that cannot be accepted, or a partial message at the end of
// the input: one "Parse error" under a null id, and no further reading.
void accept_malformed_frame(Session& session);
// Runs the oldest task; returns its reply body, if it has one.
std::optional<std::string> run_next_task(Session& session, Backend& backend);

}  // namespace vorlent::lsp
