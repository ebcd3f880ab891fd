// Work shared out over the cores this process may run on.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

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

// A process keeps one set of evaluation threads for the short parallel steps
// of its statements (parsing blocks, sorting, grouping, writing): starting
// hundreds of threads per run costs more CPU than the steps they serve.
//
// A caller offers a job to the pool, runs its own share, then withdraws the
// job: copies no thread has taken by then never run, and withdrawing waits
// only for copies already running. So the work never depends on a pool
// thread being free; a busy or empty pool leaves it to the caller. That is
// also what makes nesting safe: a job that offers a job of its own (a query
// file loaded on a helper) waits only for copies that run, never for a
// thread that is itself waiting, and a waiting thread takes no other work,
// so its stack holds one chain of calls as on the caller's thread.
//
// Threads start when offers first need them, up to the capacity. A thread
// that cannot start (out of threads or address space) leaves its share to
// the others and the caller; a later offer tries again.
class WorkerPool {
 public:
  // Starts one thread; throws (std::system_error, std::bad_alloc) when the
  // system refuses. A seam for tests.
  using ThreadStarter = std::function<EvaluationThread(std::function<void()> body)>;

  // One job: up to `helpers` pool threads run `run(context)` at once.
  struct Job {
    void (*run)(void* context) noexcept = nullptr;
    void* context = nullptr;
    // The members below belong to the pool and its lock.
    std::size_t open = 0;     // copies offered, not yet taken
    std::size_t running = 0;  // copies taken, not yet returned
    Job* next = nullptr;      // in the queue while copies are open
    std::condition_variable returned;
  };

  explicit WorkerPool(std::size_t capacity, ThreadStarter start = start_thread) noexcept;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Every job must have been withdrawn; joins the threads.
  ~WorkerPool();

  // Offers `helpers` copies of the job to the pool's threads.
  void offer(Job& job, std::size_t helpers) noexcept;
  // Drops the copies not yet taken and waits until the others have returned.
  void withdraw(Job& job) noexcept;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t threads_started() const noexcept;

  static EvaluationThread start_thread(std::function<void()> body) { return EvaluationThread(std::move(body)); }

 private:
  void serve() noexcept;
  void start_threads_for(std::size_t wanted) noexcept;

  const std::size_t capacity_;
  const ThreadStarter start_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  Job* queue_ = nullptr;  // oldest first
  std::size_t open_ = 0;  // copies open in the queue
  std::size_t busy_ = 0;  // threads running a copy
  bool stopping_ = false;
  std::vector<EvaluationThread> threads_;
};

// The process's pool: one thread fewer than its cores, since every caller
// works too, but at least one, so that the parallel paths stay parallel on
// one core when asked. Created on first use and never destroyed: its idle
// threads wait until the process ends, and nothing run at exit can find it
// gone. Null only when even that could not be had (out of memory).
WorkerPool* process_worker_pool() noexcept;

// Runs `helper` on up to `helpers` threads of `pool` (when not null) while
// the caller runs `own`; returns when `own` has returned and no helper is
// still running, also when `own` throws. `helper` must not throw; helpers
// not started by the time `own` returns never start, so `helper` must leave
// everything to `own` that it does not do itself.
template <class Helper, class Own>
void run_with_helpers(WorkerPool* pool, std::size_t helpers, Helper& helper, Own&& own) {
  static_assert(noexcept(helper()), "an exception must not leave a pool thread");
  if (pool == nullptr || helpers == 0) {
    own();
    return;
  }
  struct Offer {
    WorkerPool& pool;
    WorkerPool::Job job;
    ~Offer() { pool.withdraw(job); }
  } offer{*pool, {}};
  offer.job.run = [](void* context) noexcept { (*static_cast<Helper*>(context))(); };
  offer.job.context = &helper;
  pool->offer(offer.job, helpers);
  own();
}

// Runs body(i) for every i below `count` on up to `threads` threads, the
// caller's among them, and returns when all are done. The other threads come
// from `pool`; however many it gives, every index runs once.
//
// An exception must not leave a helper thread, which would end the process:
// the first one thrown by any body stops the work not yet begun and is raised
// again on the caller's thread once every helper has returned. Running out of
// memory (std::bad_alloc) is the one to expect.
template <class Body>
void run_indexed(WorkerPool* pool, std::size_t count, std::size_t threads, Body&& body) {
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
  std::size_t helpers = std::min(threads, count);
  run_with_helpers(pool, helpers > 1 ? helpers - 1 : 0, work, work);
  if (fault) std::rethrow_exception(fault);
}

// The same on the process's pool.
template <class Body>
void run_indexed(std::size_t count, std::size_t threads, Body&& body) {
  run_indexed(threads > 1 && count > 1 ? process_worker_pool() : nullptr, count, threads, std::forward<Body>(body));
}

}  // namespace vorlent
