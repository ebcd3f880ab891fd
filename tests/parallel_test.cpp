// run_indexed: every index once, on the caller's thread and its helpers, and
// an exception from any of them reaches the caller only after all have joined.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vorlent/parallel.hpp"

namespace vorlent {
namespace {

TEST(RunIndexed, RunsEveryIndexOnce) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 4}, {10, 1}, {3, 8}, {1000, 8}}) {
    SCOPED_TRACE(testing::Message() << c.count << " indexes on " << c.threads << " threads");
    std::vector<std::atomic<int>> runs(c.count);
    run_indexed(c.count, c.threads, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// Out of memory on a helper thread must not end the process: it is raised on
// the caller's thread, and by then no body is still running.
TEST(RunIndexed, AnExceptionReachesTheCallerAfterEveryThreadJoined) {
  constexpr std::size_t kFailing = 37;
  for (bool out_of_memory : {true, false}) {
    for (std::size_t threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << (out_of_memory ? "bad_alloc" : "runtime_error") << " on " << threads
                                      << " threads");
      std::atomic<int> running{0};
      std::atomic<std::size_t> finished{0};
      std::atomic<bool> thrown{false};
      auto body = [&](std::size_t i) {
        if (i == kFailing) {
          thrown = true;
          if (out_of_memory) throw std::bad_alloc();
          throw std::runtime_error("broken");
        }
        // Indexes after the failing one wait for it, so that bodies are still
        // running on other threads when it fails.
        ++running;
        while (i > kFailing && !thrown) std::this_thread::yield();
        --running;
        ++finished;
      };
      bool caught = false;
      try {
        run_indexed(2000, threads, body);
      } catch (const std::bad_alloc&) {
        caught = out_of_memory;
      } catch (const std::runtime_error& e) {
        caught = !out_of_memory && std::string(e.what()) == "broken";
      }
      EXPECT_TRUE(caught);
      EXPECT_EQ(running.load(), 0);
      // Every index taken before the failing one ran to its end.
      EXPECT_GE(finished.load(), kFailing);
    }
  }
}

}  // namespace
}  // namespace vorlent
