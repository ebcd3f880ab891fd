// The parallel path of the result stream. Workers serialise stretches of rows
// (tasks) into private buffers; the calling thread writes the buffers to the
// sink in row order, and serialises tasks itself while the next buffer is not
// ready, so the path finishes even when no worker thread could be started.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/prefetch.hpp"
#include "execution/batch_lines.hpp"
#include "execution/stream.hpp"
#include "vorlent/parallel.hpp"

namespace vorlent {

namespace {

// A stretch of rows and its text, in a slot of the window until written.
struct Task {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
  bool ready = false;
};

struct RowSerialisation {
  std::vector<Value>& rows;
  const std::size_t batch_size;
  const StreamTuning& tuning;

  std::mutex mutex;
  std::condition_variable task_ready;  // the writer waits here
  std::condition_variable slot_free;   // the workers wait here
  // Task number n lives in slot n % size: at most this many tasks are
  // serialised and not yet written, which bounds the memory in flight.
  std::vector<Task> window;
  std::size_t claimed = 0;  // tasks handed out, in row order
  std::size_t written = 0;  // tasks written to the sink
  std::size_t next_row = 0;
  std::size_t measured_rows = 0;
  std::size_t measured_bytes = 0;
  // Set under the lock; also read between rows without it.
  std::atomic<bool> stop{false};
  // What a worker could not finish with (say, memory refused), raised again
  // on the writer's thread, which alone may end the run.
  std::exception_ptr worker_failure;

  RowSerialisation(std::vector<Value>& rows, std::size_t batch_size, const StreamTuning& tuning)
      : rows(rows),
        batch_size(batch_size),
        tuning(tuning),
        window(std::max<std::size_t>(tuning.threads * tuning.tasks_per_thread, 1)) {}

  // The members below that take no lock are called with `mutex` held.

  bool all_claimed() const { return next_row == rows.size(); }
  bool can_claim() const {
    return !stop.load(std::memory_order_relaxed) && !all_claimed() && claimed < written + window.size();
  }

  std::size_t next_task_rows() const {
    if (measured_bytes == 0) return std::max<std::size_t>(tuning.first_task_rows, 1);
    double bytes_per_row = static_cast<double>(measured_bytes) / static_cast<double>(measured_rows);
    double rows_for_bytes = static_cast<double>(tuning.task_bytes) / bytes_per_row;
    return static_cast<std::size_t>(std::clamp(rows_for_bytes, 1.0, static_cast<double>(rows.size())));
  }

  Task& claim() {
    Task& task = window[claimed % window.size()];
    task.begin = next_row;
    task.end = next_row + std::min(next_task_rows(), rows.size() - next_row);
    task.ready = false;
    next_row = task.end;
    ++claimed;
    return task;
  }

  void finish(Task& task) {
    task.ready = true;
    measured_rows += task.end - task.begin;
    measured_bytes += task.text.size();
  }

  // Without the lock: the task's rows and text belong to the claimer alone.
  // The rows are written in result order, which after a sort is not the
  // order they lie in memory: each row's object, its values and its texts
  // would be waited for in turn. So while one step of rows is written, the
  // texts of the next step are fetched, the values of the step after and
  // the objects of the step after that.
  void serialise(Task& task) {
    task.text.clear();
    auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
    const std::size_t first = task.begin, last = task.end;
    fetch_objects(first, first + 3 * kStep, last);
    fetch_values(first, first + 2 * kStep, last);
    fetch_texts(first, first + kStep, last);
    for (std::size_t begin = first; begin < last && !stopped(); begin += kStep) {
      fetch_texts(begin + kStep, begin + 2 * kStep, last);
      fetch_values(begin + 2 * kStep, begin + 3 * kStep, last);
      fetch_objects(begin + 3 * kStep, begin + 4 * kStep, last);
      stream_lines::write_batch_rows(task.text, rows, begin, std::min(begin + kStep, last), batch_size, stopped);
    }
  }

  static constexpr std::size_t kStep = 8;

  void fetch_objects(std::size_t begin, std::size_t end, std::size_t last) const {
    for (std::size_t i = begin; i < std::min(end, last); ++i)
      if (rows[i].is_object()) prefetch(&rows[i].as_object());
  }
  void fetch_values(std::size_t begin, std::size_t end, std::size_t last) const {
    for (std::size_t i = begin; i < std::min(end, last); ++i) {
      if (!rows[i].is_object()) continue;
      // The first two cache lines: eight values.
      std::span<const Value> values = rows[i].as_object().values();
      if (!values.empty()) prefetch(values.data());
      if (values.size() > 4) prefetch(values.data() + 4);
    }
  }
  void fetch_texts(std::size_t begin, std::size_t end, std::size_t last) const {
    for (std::size_t i = begin; i < std::min(end, last); ++i) {
      if (!rows[i].is_object()) continue;
      for (const Value& value : rows[i].as_object().values())
        if (value.is_text()) prefetch(value.as_text().data());
    }
  }

  void request_stop() {
    std::lock_guard lock(mutex);
    stop.store(true, std::memory_order_relaxed);
    slot_free.notify_all();
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      slot_free.wait(lock, [&] { return stop.load(std::memory_order_relaxed) || all_claimed() || can_claim(); });
      if (!can_claim()) return;
      Task& task = claim();
      lock.unlock();
      try {
        serialise(task);
      } catch (...) {
        lock.lock();
        if (!worker_failure) worker_failure = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
        slot_free.notify_all();
        task_ready.notify_one();
        return;
      }
      lock.lock();
      finish(task);
      task_ready.notify_one();
    }
  }

  // Returns once every task is written, or at the sink's first failure.
  void write_in_order(OutputBuffer& sink) {
    for (std::size_t number = 0;; ++number) {
      std::unique_lock lock(mutex);
      Task& next = window[number % window.size()];
      while (number == claimed || !next.ready) {
        if (worker_failure) std::rethrow_exception(worker_failure);
        if (number == claimed && all_claimed()) return;
        if (can_claim()) {
          Task& own = claim();
          lock.unlock();
          serialise(own);
          lock.lock();
          finish(own);
        } else {
          task_ready.wait(lock);
        }
      }
      // A task cut short because a worker failed is never written.
      if (worker_failure) std::rethrow_exception(worker_failure);
      lock.unlock();
      sink.write_chunked(next.text);
      if (sink.failed()) return;
      lock.lock();
      next.ready = false;
      ++written;
      slot_free.notify_one();
    }
  }
};

// Stops the helpers on every way out, before they are waited for.
struct StopOnExit {
  RowSerialisation& serialisation;
  ~StopOnExit() { serialisation.request_stop(); }
};

}  // namespace

StreamTuning StreamTuning::for_this_process() {
  // Below a few thousand rows the text is written before threads would have
  // started. A quarter megabyte per task keeps the hand-over cost small next
  // to the work, and the window's buffers a few megabytes.
  return StreamTuning{.threads = available_cores(),
                      .min_parallel_rows = 8192,
                      .first_task_rows = 512,
                      .task_bytes = 1 << 18,
                      .tasks_per_thread = 2};
}

void write_batch_rows_parallel(OutputBuffer& sink, std::vector<Value>& rows, std::size_t batch_size,
                               const StreamTuning& tuning) {
  RowSerialisation serialisation(rows, batch_size, tuning);
  // The writer serialises whatever no helper takes.
  auto helper = [&serialisation]() noexcept { serialisation.work(); };
  run_with_helpers(process_worker_pool(), tuning.threads > 1 ? tuning.threads - 1 : 0, helper, [&] {
    StopOnExit stop_on_exit{serialisation};
    serialisation.write_in_order(sink);
  });
}

}  // namespace vorlent
