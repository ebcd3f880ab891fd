// A worker of the parallel result stream that runs out of memory must hand
// the failure to the writer's thread, which ends the run; it must neither
// terminate the process nor let a half-serialised stretch reach the sink.
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <thread>

#include "execution/stream.hpp"
#include "vorlent/json.hpp"
#include "vorlent/result.hpp"
#include "vorlent/stream.hpp"

namespace {

std::atomic<bool> refuse_off_main_thread{false};
std::thread::id main_thread_id = std::this_thread::get_id();

}  // namespace

// This test program's own allocator: armed, it refuses every allocation made
// off the thread that runs the tests. Its new and delete are a matched pair
// over malloc and free, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (refuse_off_main_thread.load(std::memory_order_relaxed) && std::this_thread::get_id() != main_thread_id)
    throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vorlent {
namespace {

std::vector<Value> rows_of_text(std::size_t count) {
  std::vector<Value> rows;
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back(parse_json(R"({"n":)" + std::to_string(i) + R"(,"t":")" + std::string(40, 'x') + R"("})").value());
  return rows;
}

TEST(StreamWorkerFailure, RaisesOnTheWritersThreadAndWritesNoPartialStretch) {
  const StreamTuning tuning{.threads = 4, .min_parallel_rows = 0, .first_task_rows = 3, .task_bytes = 200,
                            .tasks_per_thread = 2};
  std::string full;
  {
    OutputBuffer sink(string_writer(full), 64);
    ASSERT_TRUE(write_result_jsonl(QueryResult::make(rows_of_text(500)), "q.vl", sink, 7,
                                   std::chrono::steady_clock::now(), tuning));
  }

  // A loaded machine may let the writer's thread serialise every stretch
  // itself, so the run is repeated until a worker has taken one; a run that
  // raised nothing must then have written the whole stream.
  bool raised = false;
  for (int attempt = 0; attempt < 200 && !raised; ++attempt) {
    std::string written;
    OutputBuffer sink(string_writer(written), 64);
    QueryResult result = QueryResult::make(rows_of_text(500));
    refuse_off_main_thread = true;
    try {
      (void)write_result_jsonl(std::move(result), "q.vl", sink, 7, std::chrono::steady_clock::now(), tuning);
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    refuse_off_main_thread = false;
    (void)sink.flush();
    std::size_t done = full.rfind(R"({"type":"done")");
    if (raised) {
      // Whatever reached the sink is the start of the full stream.
      EXPECT_EQ(full.compare(0, written.size(), written), 0);
    } else {
      EXPECT_EQ(written.compare(0, done, full, 0, done), 0);
    }
  }
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace vorlent
