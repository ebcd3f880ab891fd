// The threaded road of MAP.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "vorlent/execution.hpp"

namespace vorlent {

namespace {

// The state the workers share: the work list under one mutex, the result
// slots (and the first fault) under the other. A worker holds at most one of
// them at a time and neither while it evaluates.
struct SharedWork {
  std::vector<Value> pending;  // rows not yet taken; the row at index i is pending[i]
  std::size_t remaining = 0;
  std::mutex pending_mutex;

  std::vector<Value> slots;
  std::optional<std::string> fault;
  std::mutex slots_mutex;

  std::atomic<bool> stop{false};

  // The highest index still waiting, with its row moved out.
  std::optional<std::pair<std::size_t, Value>> take() {
    std::lock_guard lock(pending_mutex);
    if (remaining == 0 || stop.load(std::memory_order_relaxed)) return std::nullopt;
    --remaining;
    return std::pair{remaining, std::move(pending[remaining])};
  }

  void store(std::size_t index, Value row) {
    std::lock_guard lock(slots_mutex);
    slots[index] = std::move(row);
  }

  void record_fault(std::string what) {
    {
      std::lock_guard lock(slots_mutex);
      if (!fault) fault = std::move(what);
    }
    stop.store(true, std::memory_order_relaxed);
  }
};

// A fault escaping the row function must not cross the thread's edge (that
// would end the process); it is recorded and stops the other workers.
void work(SharedWork& shared, const SourceStack& source_stack, const RowMapper& map_one) noexcept {
  try {
    while (auto task = shared.take()) {
      // Each row gets its own stack, so a nested query file opened by an item
      // meets the same cycle check as on the sequential road.
      SourceStack own_stack = source_stack;
      Value output = map_one(task->second, own_stack);
      task->second = Value();
      shared.store(task->first, std::move(output));
    }
  } catch (const std::exception& fault) {
    shared.record_fault(fault.what());
  } catch (...) {
    shared.record_fault("unknown fault");
  }
}

}  // namespace

std::jthread start_worker_thread(std::function<void()> work) { return std::jthread(std::move(work)); }

Result<std::vector<Value>> map_rows_parallel(std::vector<Value> rows, std::size_t workers,
                                             const SourceStack& source_stack, const RowMapper& map_one,
                                             const WorkerStarter& start_worker) {
  SharedWork shared;
  shared.remaining = rows.size();
  shared.slots.resize(rows.size());
  shared.pending = std::move(rows);
  workers = std::min(workers, shared.remaining);

  std::size_t started = 0;
  {
    std::vector<std::jthread> threads;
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
  }  // the jthreads join here

  if (shared.fault) return fail("MAP worker failed: " + *shared.fault);
  return std::move(shared.slots);
}

Result<std::vector<Value>> apply_map_parallel(std::vector<Value> rows, std::span<const MapExpr> items,
                                              const std::string& base_path, const SourceStack& source_stack,
                                              std::size_t workers) {
  RowMapper map_one = [&](const Value& row, SourceStack& own_stack) {
    return map_row(row, items, base_path, own_stack);
  };
  return map_rows_parallel(std::move(rows), workers, source_stack, map_one);
}

}  // namespace vorlent
