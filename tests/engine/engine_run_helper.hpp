// Runs vl-engine in process and collects what it writes.
#pragma once

#include <string>
#include <vector>

#include "run.hpp"

namespace vorlent::engine::test {

struct EngineRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `args` is the whole argument vector, program path first.
inline EngineRun run_program(const std::vector<std::string>& args) {
  EngineRun run;
  run.status = run_engine(args, {string_writer(run.out), string_writer(run.err)});
  return run;
}

// The arguments after the program name "vl-engine".
inline EngineRun run_vl(std::vector<std::string> args) {
  args.insert(args.begin(), "vl-engine");
  return run_program(args);
}

}  // namespace vorlent::engine::test
