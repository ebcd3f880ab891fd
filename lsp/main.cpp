// vl-lsp: the Vorlent language server on standard input and output.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "server.hpp"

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
  auto served = vorlent::lsp::serve(client_input >= 0 ? client_input : 0, 1);
  if (!served) {
    std::string report = served.error().message();
    for (const auto& cause : served.error().causes()) report += ": " + cause;
    std::fprintf(stderr, "%s\n", report.c_str());
    return 101;
  }
  return 0;
}
