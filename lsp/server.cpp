#include "server.hpp"

#include "allocator.hpp"
#include "protocol.hpp"
#include "transport.hpp"

namespace vorlent::lsp {

namespace {

// A client sends its messages in bursts (keystrokes); a pause longer than
// this counts as idle.
constexpr int kIdleBeforeReleaseMs = 500;

// Reads and routes the next message when one is due. Reading goes first
// while input is already at hand, so that a "$/cancelRequest" or "exit" sent
// right behind a request is read before that request runs; it waits for input
// only when no task is queued. Returns false when nothing was read.
bool read_step(Session& session, InputReader& input) {
  if (session.stop_reading || session_full(session)) return false;
  std::string_view unread = unread_input(input);
  FrameScan scan = scan_frame(unread);
  if (auto* frame = std::get_if<Frame>(&scan)) {
    accept_message(session, unread.substr(frame->body_offset, frame->body_size));
    consume_input(input, frame->body_offset + frame->body_size);
    return true;
  }
  if (std::holds_alternative<MalformedFrame>(scan)) {
    accept_malformed_frame(session);
    return true;
  }
  if (input.ended) {
    if (!unread.empty()) accept_malformed_frame(session);
    session.stop_reading = true;
    return true;
  }
  if (!session.tasks.empty() && !input_ready(input)) return false;
  // Nothing to do until the client writes again: once that has lasted a
  // moment, the memory the last requests freed goes back to the system.
  if (session.tasks.empty() && !input_ready(input, kIdleBeforeReleaseMs)) release_idle_memory();
  read_input(input);
  return true;
}

}  // namespace

Result<void> serve(int input_fd, int output_fd) {
  Backend backend;
  return serve(input_fd, output_fd, backend);
}

Result<void> serve(int input_fd, int output_fd, Backend& backend) {
  ReplyWriter writer;
  writer.fd = output_fd;
  if (auto started = start_reply_writer(writer); !started)
    return fail(std::move(started.error()).context("Failed building the Runtime"));
  Session session;
  InputReader input;
  input.fd = input_fd;
  while (!reply_writer_failed(writer)) {
    if (read_step(session, input)) continue;
    if (session.tasks.empty()) break;
    if (auto reply = run_next_task(session, backend)) send_message(writer, *reply);
  }
  finish_reply_writer(writer);
  return {};
}

}  // namespace vorlent::lsp
