// Reading standard input and writing standard output for the transport.
#include <cerrno>
#include <poll.h>
#include <system_error>
#include <unistd.h>

#include "transport.hpp"

namespace vorlent::lsp {

namespace {

// The most that one read adds, and the consumed size below which the buffer is not compacted.
constexpr std::size_t kReadChunk = 64 * 1024;

// A descriptor that the client left non-blocking is waited on, not given up.
bool wait_after_would_block(int fd, short events) {
  // Must run right after the failed call, before anything else can change errno.
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd descriptor{fd, events, 0};
  while (::poll(&descriptor, 1, -1) < 0 && errno == EINTR) {
  }
  // A poll error also ends up here: the caller's retry then meets the real error.
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || wait_after_would_block(fd, POLLOUT))) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Swapping the queue out lets the slow writes run without the lock, so send_message is not held up
// by the client.
void run_reply_writer(ReplyWriter& writer) {
  std::deque<std::string> batch;
  for (;;) {
    {
      std::unique_lock guard(writer.lock);
      writer.wake.wait(guard, [&] { return !writer.queue.empty() || writer.closing; });
      // An empty queue here means `closing` is set; testing the queue first gets the remaining
      // replies written before the thread ends.
      if (writer.queue.empty()) return;
      batch.swap(writer.queue);
    }
    for (const auto& message : batch) {
      if (!write_all(writer.fd, message)) {
        std::lock_guard guard(writer.lock);
        writer.failed = true;
        break;
      }
    }
    batch.clear();
  }
}

}  // namespace

// Erasing moves the remaining bytes, so views from unread_input must no longer be used. With
// 100000 bytes buffered and 70000 consumed, 30000 move to the front; with 60000 consumed, nothing
// moves.
void consume_input(InputReader& in, std::size_t count) {
  in.consumed += count;
  // Drop the consumed front once it outweighs what is left.
  if (in.consumed > kReadChunk && in.consumed * 2 > in.buffer.size()) {
    in.buffer.erase(0, in.consumed);
    in.consumed = 0;
  }
}

bool input_ready(const InputReader& in, int wait_ms) {
  if (in.ended) return true;
  pollfd descriptor{in.fd, POLLIN, 0};
  int n;
  do n = ::poll(&descriptor, 1, wait_ms);
  while (n < 0 && errno == EINTR);
  return n != 0;  // an error is reported by the read that follows
}

void read_input(InputReader& in) {
  if (in.ended) return;
  std::size_t old_size = in.buffer.size();
  // Grows for a full chunk, then shrinks to what arrived; on an error or the end the old size
  // returns.
  in.buffer.resize(old_size + kReadChunk);
  ssize_t n;
  do n = ::read(in.fd, in.buffer.data() + old_size, kReadChunk);
  while (n < 0 && (errno == EINTR || wait_after_would_block(in.fd, POLLIN)));
  in.buffer.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n <= 0) in.ended = true;
}

Result<void> start_reply_writer(ReplyWriter& writer) {
  try {
    // The thread holds a reference, so the writer must stay in place until finish_reply_writer has
    // joined it.
    writer.thread = std::thread(run_reply_writer, std::ref(writer));
  } catch (const std::system_error& e) {
    return fail(os_error(e.code().value()));
  }
  return {};
}

void send_message(ReplyWriter& writer, std::string_view body) {
  std::string framed = frame_message(body);
  {
    std::lock_guard guard(writer.lock);
    if (writer.failed) return;
    writer.queue.push_back(std::move(framed));
  }
  writer.wake.notify_one();
}

bool reply_writer_failed(ReplyWriter& writer) {
  std::lock_guard guard(writer.lock);
  return writer.failed;
}

void finish_reply_writer(ReplyWriter& writer) {
  {
    std::lock_guard guard(writer.lock);
    // Set under the lock, so the thread cannot miss it between testing its condition and going to
    // sleep.
    writer.closing = true;
  }
  writer.wake.notify_one();
  if (writer.thread.joinable()) writer.thread.join();
}

}  // namespace vorlent::lsp
