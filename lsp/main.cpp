// vl-lsp: the Vorlent language server on standard input and output.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "allocator.hpp"
#include "server.hpp"
#include "vorlent/parallel.hpp"

#ifdef VORLENT_JEMALLOC
// Freed memory is kept while a request runs and handed back once the server
// is idle (release_idle_memory): a completion that runs a nested query file
// allocating and dropping large arrays row by row would otherwise fault the
// same pages in again for every row, many times slower than the engine.
// jemalloc's own messages never reach standard error.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1";
void (*malloc_message)(void*, const char*) = vorlent::lsp::drop_allocator_message;
}
#endif

namespace {

// The status of a server that never served: it could not start the threads it
// needs, and standard error says "Failed building the Runtime". A launcher
// tells this failure from a normal end (0) by the number alone, so the number
// is part of the server's interface and stays fixed.
constexpr int kExitRuntimeNotBuilt = 101;

}  // namespace

int main() {
  // A client that goes away must show up as a failed write, not end the
  // process before the replies already due are attempted.
  std::signal(SIGPIPE, SIG_IGN);
  // Completion may run a nested query file whose own sources name
  // "/dev/stdin"; what they read must not be the client's messages. The
  // server keeps its input on a descriptor of its own, and /dev/null takes
  // the place of standard input.
  int client_input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (client_input >= 0) {
    int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input >= 0) {
      ::dup2(null_input, 0);
      ::close(null_input);
    }
  }
  int input = client_input >= 0 ? client_input : 0;
  // Completion parses and runs nested query files on the serving thread, so
  // it gets a stack sized for the deepest query, not `ulimit -s`'s. Only when
  // no thread can start does serving stay on the main thread.
  vorlent::Result<void> served;
  auto run = [&] { served = vorlent::lsp::serve(input, 1); };
  try {
    vorlent::EvaluationThread thread(run);
  } catch (const std::exception&) {
    run();
  }
  if (!served) {
    std::string report = served.error().message();
    for (const auto& cause : served.error().causes()) report += ": " + cause;
    std::fprintf(stderr, "%s\n", report.c_str());
    return kExitRuntimeNotBuilt;
  }
  return 0;
}
