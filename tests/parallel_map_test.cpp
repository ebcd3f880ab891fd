/*
 * Checks that spreading MAP rows over worker threads gives the same rows, in the same order, as
 * mapping them one by one. Most tests hand map_rows_parallel a small row mapper that records
 * threads, visiting order or source stacks, or that throws; the first and last go through
 * apply_map_parallel and the pipeline. A replaceable thread starter counts workers and imitates a
 * system that refuses threads. Mappers run concurrently, so state they share needs a lock or an
 * atomic unless there is a single worker.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>

#include "execution/parallel_map.hpp"
#include "execution/paths.hpp"
#include "execution/statements.hpp"
#include "execution_helpers.hpp"
#include "vorlent/json.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/result.hpp"

namespace vorlent {
namespace {

Expression path(std::string_view dotted) { return {Expression::Path{split_path(dotted)}}; }
MapExpr assign(std::string_view target, Expression value) {
  return {MapExpr::Assignment{split_path(target), std::move(value)}};
}

// Row i is an object with fields i and name, except that rows 0, 97, 194 and so on are the bare
// number i, against which field paths find nothing.
std::vector<Value> numbered_rows(std::size_t count) {
  std::vector<Value> rows;
  for (std::size_t i = 0; i < count; ++i) {
    Object row;
    row.set("i", Value(i));
    row.set("name", Value("row number " + std::to_string(i)));
    // Some rows are not objects, as SOURCE can give them.
    rows.push_back(i % 97 == 0 ? Value(i) : Value(std::move(row)));
  }
  return rows;
}

// Row i holds the number i, so a mapper can recognise a row by its value and a misplaced result
// shows up in a plain comparison.
std::vector<Value> indexes_of(std::size_t count) {
  std::vector<Value> rows;
  for (std::size_t i = 0; i < count; ++i) rows.emplace_back(i);
  return rows;
}

// Counts the workers started and can refuse to start more than `allowed`.
struct CountingStarter {
  // Held through a shared_ptr so that copies of the starter share one count, which the test can
  // read from its own copy afterwards.
  std::shared_ptr<std::atomic<std::size_t>> started = std::make_shared<std::atomic<std::size_t>>(0);
  std::size_t allowed = SIZE_MAX;

  EvaluationThread operator()(std::function<void()> work) const {
    // This is the error std::thread raises when the system has no thread to give. The check and
    // the increment are separate steps, so the limit is exact only while workers are started from
    // one thread at a time.
    if (*started >= allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++*started;
    return EvaluationThread(std::move(work));
  }
};

const RowMapper kIdentity = [](const Value& row, SourceStack&) { return row; };

TEST(ParallelMap, GivesTheRowsOfTheSequentialPath) {
  std::vector<MapExpr> items{assign("n", path("name")), assign("pos.i", path("i")), assign("whole", path("$"))};
  std::vector<Value> rows = numbered_rows(10'000);
  SourceStack stack{"/q.vl"};
  std::vector<Value> sequential;
  for (const Value& row : rows) sequential.push_back(map_row(row, items, "q.vl", stack));

  // 10,000 rows do not divide evenly by 3 or by 64, so uneven shares are covered too.
  for (std::size_t workers : {2, 3, 8, 64}) {
    SCOPED_TRACE(workers);
    Result<std::vector<Value>> parallel = apply_map_parallel(rows, items, "q.vl", stack, workers);
    ASSERT_TRUE(parallel);
    ASSERT_EQ(parallel->size(), sequential.size());
    EXPECT_TRUE(*parallel == sequential);
  }
  // Both the sequential loop and the parallel calls were given this stack, and neither may leave a
  // change in it.
  EXPECT_EQ(stack, SourceStack{"/q.vl"});
}

TEST(ParallelMap, StartsAtMostOneWorkerPerRow) {
  struct Case {
    std::size_t rows;
    std::size_t workers;
    std::size_t started;
  };
  // The expected count is the smaller of rows and workers: 5 rows with 100 workers start 5. No
  // rows start no worker and still succeed with an empty result.
  for (const Case& c : std::vector<Case>{{2, 8, 2}, {5, 100, 5}, {100, 4, 4}, {0, 4, 0}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.workers) + " workers");
    CountingStarter starter;
    Result<std::vector<Value>> out = map_rows_parallel(indexes_of(c.rows), c.workers, {}, kIdentity, starter);
    ASSERT_TRUE(out);
    EXPECT_EQ(*starter.started, c.started);
    EXPECT_TRUE(*out == indexes_of(c.rows));
  }
}

TEST(ParallelMap, WorkersEvaluateAndTheCallerWaits) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  RowMapper record = [&](const Value& row, SourceStack&) {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    return row;
  };
  ASSERT_TRUE(map_rows_parallel(indexes_of(500), 4, {}, record));
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  // An upper bound is all that can be asserted, since a quick worker may finish the rows before
  // another gets one.
  EXPECT_LE(threads.size(), 4u);
}

// With a single worker the visiting order is deterministic: rows 0 to 3 are seen as 3, 2, 1, 0.
TEST(ParallelMap, TakesRowsFromTheEnd) {
  std::vector<std::uint64_t> seen;
  RowMapper record = [&](const Value& row, SourceStack&) {
    seen.push_back(row.as_unsigned());  // one worker: no lock needed
    return row;
  };
  ASSERT_TRUE(map_rows_parallel(indexes_of(4), 1, {}, record));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{3, 2, 1, 0}));
}

TEST(ParallelMap, EveryRowStartsFromTheStatementsSourceStack) {
  const SourceStack stack{"/a.vl", "/b.vl"};
  // Rows that leave the stack changed, in length or in content only.
  RowMapper disturb = [&](const Value& row, SourceStack& own) {
    // Compared before the stack is disturbed, so the result tells whether the previous row's
    // change on the same worker was undone.
    Value seen(own == stack);
    // Even rows lengthen the stack and odd rows overwrite its last entry. Restoring the length
    // alone would undo the first change but leave "/changed.vl" behind.
    if (row.as_unsigned() % 2 == 0)
      own.push_back("/nested.vl");
    else
      own.back() = "/changed.vl";
    return seen;
  };
  for (std::size_t workers : {1, 2, 8}) {
    SCOPED_TRACE(workers);
    Result<std::vector<Value>> out = map_rows_parallel(indexes_of(500), workers, stack, disturb);
    ASSERT_TRUE(out);
    for (const Value& seen : *out) EXPECT_EQ(seen, Value(true));
  }
  EXPECT_EQ(stack, (SourceStack{"/a.vl", "/b.vl"}));
}

TEST(ParallelMap, FinishesWithTheWorkersThatCouldStart) {
  // Eight workers are requested, so each of these limits makes a later start fail, and the rows
  // must still come out complete and in order.
  for (std::size_t allowed : {0, 1, 3}) {
    SCOPED_TRACE(allowed);
    CountingStarter starter;
    starter.allowed = allowed;
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    RowMapper note = [&](const Value& row, SourceStack&) {
      if (std::this_thread::get_id() == caller) on_caller = true;
      return row;
    };
    Result<std::vector<Value>> out = map_rows_parallel(indexes_of(1000), 8, {}, note, starter);
    ASSERT_TRUE(out);
    EXPECT_TRUE(*out == indexes_of(1000));
    // Only when no worker could start does the caller do the work itself.
    EXPECT_EQ(on_caller.load(), allowed == 0);
  }
}

TEST(ParallelMap, AWorkerFaultFailsTheStatement) {
  struct Case {
    std::function<void()> fault;
    const char* message;
  };
  // The second fault throws an int, which is not a std::exception and has no text to pass on,
  // hence the fixed wording.
  for (const Case& c : std::vector<Case>{
           {[] { throw std::runtime_error("broken row"); }, "MAP worker failed: broken row"},
           {[] { throw 42; }, "MAP worker failed: unknown fault"},
       }) {
    SCOPED_TRACE(c.message);
    RowMapper faulty = [&](const Value& row, SourceStack&) {
      if (row.as_unsigned() == 500) c.fault();
      return row;
    };
    Result<std::vector<Value>> out = map_rows_parallel(indexes_of(1000), 4, {}, faulty);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
}

// Running out of memory is no fault of the statement: it reaches the caller
// as on the sequential path, so that it ends the run instead of turning into
// a null source somewhere above.
TEST(ParallelMap, AWorkerOutOfMemoryIsRaisedOnTheCallersThread) {
  for (std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    RowMapper exhausted = [](const Value& row, SourceStack&) {
      if (row.as_unsigned() == 500) throw std::bad_alloc();
      return row;
    };
    // Unlike the faults above, bad_alloc is not turned into an error result: the exception itself
    // must leave the call, with one worker as with four.
    EXPECT_THROW(map_rows_parallel(indexes_of(1000), workers, {}, exhausted), std::bad_alloc);
  }
}

TEST(ParallelMap, ThroughThePipeline) {
  SourceStack stack;
  Query query{{{Statement::Source{{{Expression::Literal{Value(Array(numbered_rows(300)))}}}}},
               {Statement::Map{parse_json(R"({"parallel":6})").value(), {assign("$", path("i"))}}}}};
  Result<QueryResult> result = execute_pipeline_with_stack(query, "q.vl", stack);
  ASSERT_TRUE(result);
  // Assigning to "$" replaces the whole row with its field i. Rows 0, 97, 194 and 291 are bare
  // numbers without that field and become null.
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(result->rows[i], i % 97 == 0 ? Value() : Value(i));
}

}  // namespace
}  // namespace vorlent
