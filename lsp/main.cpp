// vl-lsp: the Vorlent language server on standard input and output.
#include <csignal>
#include <cstdio>
#include <string>

#include "server.hpp"
#include "vorlent/parallel.hpp"

int main() {
  // A client that goes away must show up as a failed write, not end the
  // process before the replies already due are attempted.
  std::signal(SIGPIPE, SIG_IGN);
  // Completion parses and runs nested query files on the serving thread, so
  // it gets a stack sized for the deepest query, not `ulimit -s`'s. Only when
  // no thread can start does serving stay on the main thread.
  vorlent::Result<void> served;
  auto run = [&] { served = vorlent::lsp::serve(0, 1); };
  try {
    vorlent::EvaluationThread thread(run);
  } catch (const std::exception&) {
    run();
  }
  if (!served) {
    std::string report = served.error().message();
    for (const auto& cause : served.error().causes()) report += ": " + cause;
    std::fprintf(stderr, "%s\n", report.c_str());
    return 101;
  }
  return 0;
}
