// Work shared out over the cores this process may run on.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorlent {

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
    std::vector<std::jthread> helpers;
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
