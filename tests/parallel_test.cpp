// run_indexed: every index once, on the caller's thread and its helpers, and
// an exception from any of them reaches the caller only after all have
// returned; the worker pool behind it: bounded, nestable, and never needed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/query.hpp"
#include "vorlent/result.hpp"

namespace vorlent {
namespace {

TEST(RunIndexed, RunsEveryIndexOnce) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 4}, {10, 1}, {3, 8}, {1000, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " indexes on " << c.threads << " threads");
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
      SCOPED_TRACE(::testing::Message() << (out_of_memory ? "bad_alloc" : "runtime_error") << " on " << threads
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

// Starts threads until `allowed` have started, then refuses like a system
// out of threads.
WorkerPool::ThreadStarter starter_allowing(std::size_t allowed) {
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  return [started, allowed](std::function<void()> body) {
    if (started->fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "no threads");
    return EvaluationThread(std::move(body));
  };
}

// A body whose result depends on its index alone, and that takes long enough
// for helpers to join in.
std::uint64_t mixed(std::size_t i) {
  std::uint64_t x = i * 0x9E3779B97F4A7C15ull;
  for (int round = 0; round < 200; ++round) x ^= (x << 13) ^ (x >> 7) ^ round;
  return x;
}

TEST(WorkerPool, GivesTheResultsOfTheSequentialPath) {
  struct Case {
    std::size_t capacity;
    std::size_t allowed;  // threads the system lets the pool start
    std::size_t count;
    std::size_t threads;
  };
  const std::vector<Case> cases = {
      {3, 3, 0, 4},    {3, 3, 1, 4},    {3, 3, 2, 4},    {3, 3, 5000, 4}, {3, 3, 5000, 16},
      {3, 3, 5000, 1}, {1, 1, 5000, 8}, {7, 7, 64, 64},  {0, 0, 5000, 4}, {7, 7, 5000, 2}, {7, 7, 5000, 3},
      // The system refuses every thread, or all but one.
      {3, 0, 5000, 4}, {3, 1, 5000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", " << c.allowed << " allowed, " << c.count
                                    << " indexes on " << c.threads << " threads");
    WorkerPool pool(c.capacity, starter_allowing(c.allowed));
    std::vector<std::uint64_t> expected(c.count);
    for (std::size_t i = 0; i < c.count; ++i) expected[i] = mixed(i);
    // Several rounds on the same pool: its threads serve one offer after another.
    for (int round = 0; round < 3; ++round) {
      std::vector<std::uint64_t> got(c.count);
      std::vector<std::atomic<int>> runs(c.count);
      std::mutex ids_mutex;
      std::set<std::thread::id> ids;
      run_indexed(&pool, c.count, c.threads, [&](std::size_t i) {
        ++runs[i];
        got[i] = mixed(i);
        std::lock_guard lock(ids_mutex);
        ids.insert(std::this_thread::get_id());
      });
      EXPECT_EQ(got, expected);
      for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
      // The caller and at most every thread the pool could start.
      EXPECT_LE(ids.size(), 1 + std::min(c.capacity, c.allowed));
      if (std::min(c.capacity, c.allowed) == 0 && c.count > 0) {
        EXPECT_EQ(ids, std::set{std::this_thread::get_id()});
      }
    }
    EXPECT_LE(pool.threads_started(), std::min({c.capacity, c.allowed, c.threads > 0 ? c.threads - 1 : 0}));
  }
}

// A pool thread that runs out of memory hands the failure to the caller,
// which raises it after every helper has returned.
TEST(WorkerPool, AFailureOnAPoolThreadIsRaisedOnTheCaller) {
  WorkerPool pool(2);
  const auto caller = std::this_thread::get_id();
  for (bool out_of_memory : {true, false}) {
    SCOPED_TRACE(out_of_memory ? "bad_alloc" : "runtime_error");
    std::atomic<bool> failed_on_helper{false};
    std::atomic<int> running{0};
    auto body = [&](std::size_t) {
      if (std::this_thread::get_id() != caller) {
        failed_on_helper = true;
        if (out_of_memory) throw std::bad_alloc();
        throw std::runtime_error("broken");
      }
      // The caller keeps its first index until a helper has failed, so the
      // failure cannot be left to the caller's own thread.
      ++running;
      for (int wait = 0; wait < 10000 && !failed_on_helper; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
    };
    bool caught = false;
    try {
      run_indexed(&pool, 100, 3, body);
    } catch (const std::bad_alloc&) {
      caught = out_of_memory;
    } catch (const std::runtime_error& e) {
      caught = !out_of_memory && std::string(e.what()) == "broken";
    }
    EXPECT_TRUE(failed_on_helper);
    EXPECT_TRUE(caught);
    EXPECT_EQ(running.load(), 0);
  }
}

// Indexed runs inside indexed runs, three levels deep, on pools too small
// for all of them: waiting threads take no work, the callers do what no
// thread takes, and no level waits for a thread that waits for it.
TEST(WorkerPool, NestedRunsFinishOnAPoolOfAnySize) {
  for (std::size_t capacity : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
    WorkerPool pool(capacity);
    std::vector<std::atomic<int>> leaves(6 * 5 * 40);
    run_indexed(&pool, 6, 4, [&](std::size_t a) {
      run_indexed(&pool, 5, 4, [&](std::size_t b) {
        run_indexed(&pool, 40, 4, [&](std::size_t c) { ++leaves[(a * 5 + b) * 40 + c]; });
      });
    });
    for (std::size_t i = 0; i < leaves.size(); ++i) ASSERT_EQ(leaves[i].load(), 1) << i;
    EXPECT_LE(pool.threads_started(), capacity);
  }
}

// Every thread of the pool busy with a job that waits for the caller: the
// caller's next run is all its own, and the busy job is not disturbed.
TEST(WorkerPool, ABusyPoolLeavesTheWorkToTheCaller) {
  WorkerPool pool(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, release = false;
  auto hold = [&]() noexcept {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  std::vector<std::atomic<int>> runs(1000);
  std::set<std::thread::id> ids;
  run_with_helpers(&pool, 1, hold, [&] {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return holding; });
    }
    run_indexed(&pool, runs.size(), 4, [&](std::size_t i) {
      ++runs[i];
      ids.insert(std::this_thread::get_id());  // one thread only, or this races
    });
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  });
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(ids, std::set{std::this_thread::get_id()});
  EXPECT_EQ(pool.threads_started(), 1u);
}

// Copies of a job that no thread took before the caller finished never run:
// the caller's state they would touch is gone by then.
TEST(WorkerPool, CopiesNotTakenBeforeTheCallerFinishedNeverRun) {
  WorkerPool pool(2);
  std::atomic<int> helper_runs{0};
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> finished{false};
    auto helper = [&]() noexcept {
      if (finished) ADD_FAILURE() << "a helper ran after its caller had finished";
      ++helper_runs;
    };
    run_with_helpers(&pool, 2, helper, [] {});
    finished = true;
  }
  // Let any copy wrongly left in the queue run now.
  run_indexed(&pool, 1000, 3, [](std::size_t) { std::this_thread::yield(); });
  EXPECT_LE(helper_runs.load(), 400);
}

// The process's pool behind the statements: parallel MAP workers (threads
// of their own) each load a nested query file whose CSV is parsed, mapped
// and sorted on the pool, all at once; the rows equal the sequential path's.
TEST(WorkerPool, NestedQueryFilesOnParallelMapWorkers) {
  vorlent::testing::TempDir dir;
  std::string csv = "a,b\n";
  for (int i = 0; i < 30000; ++i) csv += std::to_string(i % 977) + "," + std::to_string(i) + "-some-padding-text\n";
  dir.write("big.csv", csv);
  dir.write("inner.vl", "SOURCE OPEN('big.csv')\nMAP a = a, c = CONCAT(b, '!')\nSORT_BY a DESC\n");
  auto run = [&](const std::string& config) {
    const std::string text = "SOURCE RANGE(0, 6)\nMAP " + config + " rows = OPEN('inner.vl')\n";
    const std::string path = dir.write("q.vl", text);
    auto query = parse_query(text);
    if (!query) return std::string("parse failed");
    auto result = execute_pipeline(*query, path);
    if (!result) return std::string("run failed");
    return to_json(Value(std::move(result->rows)));
  };
  const std::string sequential = run("");
  ASSERT_NE(sequential.find("-some-padding-text!"), std::string::npos) << sequential.substr(0, 300);
  EXPECT_EQ(run(R"(<{"parallel": 6}>)"), sequential);
}

}  // namespace
}  // namespace vorlent
