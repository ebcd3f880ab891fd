// A named pipe fed by a slow producer: it writes its pieces one at a time and
// lets the reader drain each before the next, so that a reader that takes one
// read for all it will get sees only the first piece. Once they are written,
// every open of the pipe gets the end of input at once, so a reader that
// opens it a second time finds it empty instead of waiting forever; nothing
// here can hang a test.
#pragma once

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlent::test_support {

class PausingFifoWriter {
 public:
  PausingFifoWriter(std::string path, std::vector<std::string> pieces) : path_(std::move(path)), pieces_(std::move(pieces)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
    thread_ = std::thread([this] { serve(); });
  }
  ~PausingFifoWriter() {
    stop_ = true;
    thread_.join();
  }
  PausingFifoWriter(const PausingFifoWriter&) = delete;
  PausingFifoWriter& operator=(const PausingFifoWriter&) = delete;

  const std::string& path() const { return path_; }

 private:
  using Clock = std::chrono::steady_clock;

  void serve() {
    // A reader that leaves early makes a write fail with EPIPE instead of
    // ending the test process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stop_) {
      // Succeeds only while a reader has the pipe open or waits in open().
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (!written_) write_pieces(fd);
      written_ = true;
      ::close(fd);
    }
  }

  void write_pieces(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (i != 0) wait_until_drained(fd);
      const std::string& piece = pieces_[i];
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return;
    }
  }

  // Until the reader has taken every byte written so far, and a moment more
  // for it to ask again; bounded, since a reader may stop reading.
  void wait_until_drained(int fd) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int unread = 0;
    while (Clock::now() < deadline && ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::string path_;
  std::vector<std::string> pieces_;
  std::atomic<bool> stop_{false};
  bool written_ = false;
  std::thread thread_;
};

}  // namespace vorlent::test_support
