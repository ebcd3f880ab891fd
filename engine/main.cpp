#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "allocator.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  // A reader that goes away (`| head -1`) must end the run with a report and
  // status 1, not kill it silently: writes then fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // The CSV loader's workers and the caller's thread allocate at once.
  vorlent::engine::create_allocator_arenas(std::thread::hardware_concurrency() + 1);
  std::vector<std::string> args(argv, argv + argc);
  return vorlent::engine::run_engine(args, {vorlent::fd_writer(1), vorlent::fd_writer(2)});
}
