/*
 * Starts threads with a chosen stack size and runs queued jobs on a pool of threads. offer()
 * queues a job with a number of open copies and starts threads up to the capacity; a serving
 * thread takes one copy at a time and runs it outside the lock; withdraw() removes untaken copies
 * and waits for running ones. Jobs are linked into the queue, not copied, so the owner must keep a
 * job alive until withdraw() returns.
 */
#include "vorlent/parallel.hpp"

#include <memory>
#include <new>
#include <sched.h>
#include <utility>

namespace vorlent {

std::size_t available_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the cores this thread may run on, which can be fewer than the machine
  // has. hardware_concurrency() may return 0, hence the floor of 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

void* run_thread_body(void* argument) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();  // an exception here ends the process, as it would on a std::thread
  return nullptr;
}

}  // namespace

EvaluationThread::EvaluationThread(std::function<void()> body) {
  pthread_attr_t attributes;
  if (int failed = pthread_attr_init(&attributes)) throw std::system_error(failed, std::generic_category());
  int failed = pthread_attr_setstacksize(&attributes, kEvaluationStackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // `owned` keeps the body until the thread exists, so a failed start frees it.
  if (!failed) failed = pthread_create(&handle_, &attributes, run_thread_body, owned.get());
  pthread_attr_destroy(&attributes);
  if (failed) throw std::system_error(failed, std::generic_category(), "starting a thread");
  owned.release();  // the thread owns it now
  running_ = true;
}

EvaluationThread::EvaluationThread(EvaluationThread&& other) noexcept
    : handle_(other.handle_), running_(std::exchange(other.running_, false)) {}

EvaluationThread& EvaluationThread::operator=(EvaluationThread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    running_ = std::exchange(other.running_, false);
  }
  return *this;
}

EvaluationThread::~EvaluationThread() { join(); }

void EvaluationThread::join() noexcept {
  if (!running_) return;
  pthread_join(handle_, nullptr);
  running_ = false;
}

WorkerPool::WorkerPool(std::size_t capacity, ThreadStarter start) noexcept
    : capacity_(capacity), start_(std::move(start)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that no thread misses it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();  // joins them
}

std::size_t WorkerPool::threads_started() const noexcept {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

// Called with the lock held. A new thread waits for the lock like any other.
void WorkerPool::start_threads_for(std::size_t wanted) noexcept {
  // With 2 copies running and 3 open, `wanted` is 5; a capacity of 4 stops at 4 threads, and a
  // copy waits in the queue.
  while (threads_.size() < std::min(wanted, capacity_)) {
    try {
      if (threads_.capacity() == threads_.size()) threads_.reserve(capacity_);
      threads_.push_back(start_([this] { serve(); }));
    } catch (const std::exception&) {
      return;  // out of threads (std::system_error) or of memory
    }
  }
}

void WorkerPool::offer(Job& job, std::size_t helpers) noexcept {
  if (helpers == 0) return;
  std::lock_guard lock(mutex_);
  job.open = helpers;
  job.running = 0;
  job.next = nullptr;
  Job** tail = &queue_;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = &job;
  open_ += helpers;
  // Every copy open in the queue and every running one wants a thread.
  start_threads_for(busy_ + open_);
  if (helpers == 1)
    work_ready_.notify_one();
  else
    work_ready_.notify_all();
}

void WorkerPool::withdraw(Job& job) noexcept {
  std::unique_lock lock(mutex_);
  // Copies still open mean the job is still linked; serve() unlinks it on taking the last one.
  if (job.open > 0) {
    Job** link = &queue_;
    while (*link != &job) link = &(*link)->next;
    *link = job.next;
    open_ -= job.open;
    job.open = 0;
  }
  job.returned.wait(lock, [&] { return job.running == 0; });
}

void WorkerPool::serve() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || queue_ != nullptr; });
    // Stopping takes effect only once the queue is empty, so copies still queued are run first.
    if (queue_ == nullptr) return;  // stopping
    Job& job = *queue_;
    if (--job.open == 0) queue_ = job.next;
    --open_;
    ++job.running;
    ++busy_;
    lock.unlock();
    job.run(job.context);
    lock.lock();
    --busy_;
    // Notified under the lock: the job lives until its owner sees this.
    if (--job.running == 0) job.returned.notify_all();
  }
}

WorkerPool* process_worker_pool() noexcept {
  // 8 cores give a capacity of 7, and 1 core still gives 1. The pool is never destroyed, and the
  // result is null if its allocation fails.
  static WorkerPool* const pool = new (std::nothrow) WorkerPool(std::max<std::size_t>(available_cores(), 2) - 1);
  return pool;
}

}  // namespace vorlent
