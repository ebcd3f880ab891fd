// The threaded path of MAP.
#include "execution/parallel_map.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "execution/statements.hpp"

namespace vorlent {

namespace {

// The longest run of rows a worker takes at once. Runs also shrink with the
// rows left, so the last rows are still spread over every worker; a long
// list is not paid for with two lock round trips per row.
constexpr std::size_t kMaxRun = 64;

// The state the workers share: the work list under one mutex, the result
// slots (and the first fault) under the other. A worker holds at most one of
// them at a time and neither while it evaluates.
struct SharedWork {
  std::vector<Value> pending;  // rows not yet taken; the row at index i is pending[i]
  std::size_t remaining = 0;
  std::size_t workers = 1;
  std::mutex pending_mutex;

  std::vector<Value> slots;
  std::optional<std::string> fault;
  // An allocation failure is not a fault of the statement: it is raised again
  // on the caller's thread, as on the sequential path, and ends the run.
  std::exception_ptr out_of_memory;
  std::mutex slots_mutex;

  std::atomic<bool> stop{false};

  // Moves the last rows still waiting into `run` and returns the index of
  // the first of them; nullopt when nothing is left.
  std::optional<std::size_t> take(std::vector<Value>& run) {
    std::lock_guard lock(pending_mutex);
    if (remaining == 0 || stop.load(std::memory_order_relaxed)) return std::nullopt;
    std::size_t count = std::clamp<std::size_t>(remaining / (workers * 8), 1, kMaxRun);
    std::size_t first = remaining - count;
    run.assign(std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(first)),
               std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(remaining)));
    remaining = first;
    return first;
  }

  void store(std::size_t first, std::vector<Value>& outputs) {
    std::lock_guard lock(slots_mutex);
    for (std::size_t i = 0; i < outputs.size(); ++i) slots[first + i] = std::move(outputs[i]);
  }

  void record_fault(std::string what) {
    {
      std::lock_guard lock(slots_mutex);
      if (!fault) fault = std::move(what);
    }
    stop.store(true, std::memory_order_relaxed);
  }

  void record_out_of_memory(std::exception_ptr raised) {
    {
      std::lock_guard lock(slots_mutex);
      if (!out_of_memory) out_of_memory = std::move(raised);
    }
    stop.store(true, std::memory_order_relaxed);
  }
};

// A fault escaping the row function must not cross the thread's edge (that
// would end the process); it is recorded and stops the other workers.
void work(SharedWork& shared, const SourceStack& source_stack, const RowMapper& map_one) noexcept {
  try {
    std::vector<Value> run;
    std::vector<Value> outputs;
    // Every row starts from a stack equal to the statement's, so a nested
    // query file opened by an item meets the same cycle check as on the
    // sequential path. Loaders pop what they push, so the copy is refreshed
    // only when a row left it different.
    SourceStack own_stack = source_stack;
    while (auto first = shared.take(run)) {
      outputs.resize(run.size());
      // Highest index first, as the rows were taken.
      for (std::size_t i = run.size(); i-- > 0;) {
        if (own_stack != source_stack) own_stack = source_stack;
        outputs[i] = map_one(run[i], own_stack);
        run[i] = Value();
      }
      shared.store(*first, outputs);
    }
  } catch (const std::bad_alloc&) {
    shared.record_out_of_memory(std::current_exception());
  } catch (const std::exception& fault) {
    shared.record_fault(fault.what());
  } catch (...) {
    shared.record_fault("unknown fault");
  }
}

}  // namespace

EvaluationThread start_worker_thread(std::function<void()> work) { return EvaluationThread(std::move(work)); }

Result<std::vector<Value>> map_rows_parallel(std::vector<Value> rows, std::size_t workers,
                                             const SourceStack& source_stack, const RowMapper& map_one,
                                             const WorkerStarter& start_worker) {
  SharedWork shared;
  shared.remaining = rows.size();
  shared.workers = std::max<std::size_t>(1, std::min(workers, rows.size()));
  shared.slots.resize(rows.size());
  shared.pending = std::move(rows);
  workers = std::min(workers, shared.remaining);

  std::size_t started = 0;
  {
    std::vector<EvaluationThread> threads;
    threads.reserve(workers);
    for (; started < workers; ++started) {
      try {
        threads.push_back(start_worker([&] { work(shared, source_stack, map_one); }));
      } catch (const std::exception&) {
        // Out of threads (std::system_error) or memory: the workers already
        // running drain the whole list anyway.
        break;
      }
    }
    if (started == 0) work(shared, source_stack, map_one);
  }  // the threads join here

  if (shared.out_of_memory) std::rethrow_exception(shared.out_of_memory);
  if (shared.fault) return fail("MAP worker failed: " + *shared.fault);
  return std::move(shared.slots);
}

Result<std::vector<Value>> apply_map_parallel(std::vector<Value> rows, std::span<const MapExpr> items,
                                              const std::string& base_path, const SourceStack& source_stack,
                                              std::size_t workers) {
  const MapPlan plan(items);
  RowMapper map_one = [&](const Value& row, SourceStack& own_stack) {
    return map_row(row, plan, base_path, own_stack);
  };
  return map_rows_parallel(std::move(rows), workers, source_stack, map_one);
}

}  // namespace vorlent
