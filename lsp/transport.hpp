// The LSP base protocol: messages framed by a header block on standard input
// and standard output.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "vorlent/error.hpp"

namespace vorlent::lsp {

// ---- framing ----

// A complete message at the front of the input: its body is
// input.substr(body_offset, body_size), and the next message starts after it.
struct Frame {
  std::size_t body_offset = 0;
  std::size_t body_size = 0;
};
// The input holds only the beginning of a message.
struct NeedMoreInput {};
// The input cannot be the beginning of any acceptable message.
struct MalformedFrame {
  std::string reason;
};
using FrameScan = std::variant<NeedMoreInput, Frame, MalformedFrame>;

// At most two header fields, "Content-Length" required, "Content-Type" only
// with a charset of "utf-8" or "utf8"; names match exactly, other fields are
// ignored but count towards the two.
FrameScan scan_frame(std::string_view input);

// "Content-Length: N\r\n\r\n" and the body; no other header field.
std::string frame_message(std::string_view body);

// ---- standard input ----

// Bytes read from the input and not yet consumed as messages.
struct InputReader {
  int fd = 0;
  std::string buffer;
  std::size_t consumed = 0;
  bool ended = false;  // end of input, or a read error, which ends it as well
};

inline std::string_view unread_input(const InputReader& in) {
  return std::string_view(in.buffer).substr(in.consumed);
}
void consume_input(InputReader& in, std::size_t count);
// True when a read would not block: bytes are waiting, or the input ended;
// waits up to `wait_ms` milliseconds for that.
bool input_ready(const InputReader& in, int wait_ms = 0);
// Reads whatever is available, waiting for at least one byte or the end.
void read_input(InputReader& in);

// ---- standard output ----

// Replies are written by a thread of their own, so that a client that reads
// slowly never stops the server from reading its next messages.
struct ReplyWriter {
  int fd = 1;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool closing = false;
  bool failed = false;
  std::thread thread;
};

// Fails when the thread cannot be started, with the system's error.
Result<void> start_reply_writer(ReplyWriter& writer);
void send_message(ReplyWriter& writer, std::string_view body);
// True once a write has failed: the client no longer reads.
bool reply_writer_failed(ReplyWriter& writer);
// Writes everything queued, then stops the thread.
void finish_reply_writer(ReplyWriter& writer);

}  // namespace vorlent::lsp
