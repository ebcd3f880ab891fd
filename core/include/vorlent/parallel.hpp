// Work shared out over the cores this process may run on.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

namespace vorlent {

// The stack of every thread that parses or evaluates queries. The bounds
// (value nesting, nested query files per thread, configurations under
// evaluation) make the deepest recursion a fixed amount, measured by
// bench/stack_bench: a chain of nested files, each nesting its next load to
// the value limit, takes 55 to 65 KiB per file in an optimised build and up
// to 450 KiB under AddressSanitizer, 2 MiB and 15.5 MiB for the deepest
// chain; the sizes leave four times that. Not more: every stack is address
// space, and a run under an address-space limit must keep room for its rows
// while several workers are alive. The default for new threads
// (and the main thread's stack) is whatever `ulimit -s` says, 512 KiB on some
// platforms, so it is never relied on.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLENT_SANITIZED_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORLENT_SANITIZED_FRAMES 1
#endif
#endif
#if defined(VORLENT_SANITIZED_FRAMES)
inline constexpr std::size_t kEvaluationStackBytes = std::size_t{64} << 20;
#elif !defined(NDEBUG)
// Unoptimised frames lie between the two measured kinds.
inline constexpr std::size_t kEvaluationStackBytes = std::size_t{32} << 20;
#else
inline constexpr std::size_t kEvaluationStackBytes = std::size_t{8} << 20;
#endif

// A thread with a stack of kEvaluationStackBytes, joined on destruction like
// std::jthread. Starting it throws std::system_error when the system refuses
// (out of threads or address space).
class EvaluationThread {
 public:
  EvaluationThread() noexcept = default;
  explicit EvaluationThread(std::function<void()> body);
  EvaluationThread(EvaluationThread&& other) noexcept;
  EvaluationThread& operator=(EvaluationThread&& other) noexcept;
  ~EvaluationThread();

  bool joinable() const noexcept { return running_; }
  void join() noexcept;

 private:
  pthread_t handle_{};
  bool running_ = false;
};

// The cores of this process's affinity mask (a `taskset` run sees its own
// share, not the machine's), at least 1.
std::size_t available_cores() noexcept;

// Runs body(i) for every i below `count` on up to `threads` threads, the
// caller's among them, and returns when all are done. Plain threads per call
// keep the hand-over visible to thread checkers; their start-up is small next
// to the work this is used for. A thread that cannot start leaves its share
// to the others.
//
// An exception must not leave a helper thread, which would end the process:
// the first one thrown by any body stops the work not yet begun and is raised
// again on the caller's thread once every helper has joined. Running out of
// memory (std::bad_alloc) is the one to expect.
template <class Body>
void run_indexed(std::size_t count, std::size_t threads, Body&& body) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr fault;
  std::mutex fault_mutex;
  auto work = [&]() noexcept {
    try {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
    } catch (...) {
      next.store(count);
      std::lock_guard lock(fault_mutex);
      if (!fault) fault = std::current_exception();
    }
  };
  {
    std::vector<EvaluationThread> helpers;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::exception&) {
        break;  // out of threads (std::system_error) or of memory
      }
    }
    work();
  }  // the helpers join here
  if (fault) std::rethrow_exception(fault);
}

}  // namespace vorlent
