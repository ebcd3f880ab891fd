#include "vorlent/parallel.hpp"

#include <sched.h>

#include <memory>
#include <utility>

namespace vorlent {

std::size_t available_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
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

}  // namespace vorlent
