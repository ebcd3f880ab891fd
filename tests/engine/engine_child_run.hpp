// Runs the built vl-engine as a child process under resource limits and
// collects what it writes: the limits must bind the whole program, its
// threads included, which an in-process run cannot show.
#pragma once

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "temp_dir.hpp"

namespace vorlent::testing {

inline const std::string kEngineBinary = VORLENT_BINARY_DIR "/engine/vl-engine";

struct LimitedRun {
  int status = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

inline std::string read_whole_file(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// `args` follow the program name. `stack` (when given) is also the default
// stack of every thread the program starts without a size of its own.
inline LimitedRun run_engine_limited(const TempDir& dir, rlim_t address_space, std::vector<std::string> args,
                                     rlim_t stack = RLIM_INFINITY) {
  args.insert(args.begin(), kEngineBinary);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out_path = dir.file("stdout"), err_path = dir.file("stderr");
  pid_t child = ::fork();
  if (child == 0) {
    rlimit address_limit{address_space, address_space};
    rlimit stack_limit{stack, stack};
    if (stack != RLIM_INFINITY && ::setrlimit(RLIMIT_STACK, &stack_limit) != 0) ::_exit(126);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (address_space != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &address_limit) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  LimitedRun run;
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_whole_file(out_path);
  run.err = read_whole_file(err_path);
  return run;
}

}  // namespace vorlent::testing
