// vl-lsp: the Vorlent language server on standard input and output.
#include <csignal>
#include <cstdio>
#include <string>

#include "server.hpp"

int main() {
  // A client that goes away must show up as a failed write, not end the
  // process before the replies already due are attempted.
  std::signal(SIGPIPE, SIG_IGN);
  auto served = vorlent::lsp::serve(0, 1);
  if (!served) {
    std::string report = served.error().message();
    for (const auto& cause : served.error().causes()) report += ": " + cause;
    std::fprintf(stderr, "%s\n", report.c_str());
    return 101;
  }
  return 0;
}
