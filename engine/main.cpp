#include <csignal>
#include <string>
#include <vector>

#include "allocator.hpp"
#include "run.hpp"
#include "vorlent/parallel.hpp"

#ifdef VORLENT_JEMALLOC
// One run builds hundreds of megabytes of small rows and then exits. Keeping
// freed memory instead of handing it back spares faulting it in again for the
// next statement; the process gives it all back when it ends. Memory takes
// huge pages only where the system hands them out by itself: asking for them
// (thp:always) makes every fault of a fragmented machine wait for the kernel
// to compact memory, seconds of system time in a run that sorts 10M rows.
// Nor does jemalloc's own metadata ask for them (metadata_thp): each arena
// then faults in two fresh megabytes as it is made, which a virtual machine
// whose host took its free memory back served in up to 20 ms an arena, a
// fifth of a second more now and then for a run of 0.4 s.
// No background threads: with decay off they have no pages to purge, the
// worker pool's threads live as long as the run, and on two cores the
// wake-ups they cost took a tenth of a run's CPU time.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1,background_thread:false";
// jemalloc reports on standard error what it recovers from by itself, such
// as a thread that cannot start (out of address space or threads): a line
// each time, hundreds in one run that still succeeds.
// Standard error carries the program's own report only.
void (*malloc_message)(void*, const char*) = vorlent::engine::drop_allocator_message;
}
#endif

int main(int argc, char** argv) {
  // A reader that goes away (`| head -1`) must end the run with a report and
  // status 1, not kill it silently: writes then fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // The CSV loader's workers and the caller's thread allocate at once.
  vorlent::engine::create_allocator_arenas(static_cast<unsigned>(vorlent::available_cores()) + 1);
  std::vector<std::string> args(argv, argv + argc);
  int status = 1;
  auto run = [&] { status = vorlent::engine::run_engine(args, {vorlent::fd_writer(1), vorlent::fd_writer(2)}); };
  // The main thread's stack is whatever `ulimit -s` gave; the run gets one
  // sized for the deepest query. Only when no thread can start does it stay.
  try {
    vorlent::EvaluationThread thread(run);
  } catch (const std::exception&) {
    run();
  }
  return status;
}
