// Work shared out over the cores this process may run on.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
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
template <class Body>
void run_indexed(std::size_t count, std::size_t threads, Body&& body) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(threads, count); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}

}  // namespace vorlent
