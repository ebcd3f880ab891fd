// One whole run of vl-engine over an argument vector, with standard output
// and standard error as writers so that tests can run it in process.
#pragma once

#include <span>
#include <string>

#include "vorlent/output.hpp"

namespace vorlent::engine {

struct EngineIo {
  OutputBuffer::Writer out;
  OutputBuffer::Writer err;
};

// Parses `args` (program path first), runs the subcommand and returns the
// exit status: 0 on success and after help, 1 after an error report, 2 for
// usage errors and for a run without arguments.
int run_engine(std::span<const std::string> args, const EngineIo& io);

}  // namespace vorlent::engine
