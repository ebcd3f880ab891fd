#include "run.hpp"

#include <new>

#include "cli.hpp"
#include "commands.hpp"
#include "report.hpp"

namespace vorlent::engine {
namespace {

constexpr int kStatusFailure = 1;

// The report of a run that ran out of memory, written as it stands: once the
// address space is used up, the allocator may find no room even for the text
// of a report (jemalloc keeps freed memory mapped for reuse, and its own
// bookkeeping then has nowhere to grow).
constexpr std::string_view kOutOfMemoryReport = "Error: memory allocation failed\n";

Result<void> dispatch(const CliCommand& command, const EngineIo& io) {
  if (const auto* stream = std::get_if<CliCommand::Stream>(&command.command)) return run_stream(*stream, io.out);
  return run_fields(std::get<CliCommand::Fields>(command.command), io.out);
}

// A report that cannot be written changes nothing: the status says it all.
int report_failure(const Error& error, const EngineIo& io) {
  (void)io.err(format_error_report(error));
  return kStatusFailure;
}

int run_checked(std::span<const std::string> args, const EngineIo& io) {
  auto cli = parse_command_line(args);
  if (!cli) {
    const CliExit& exit = cli.error();
    if (exit.to_stderr) {
      (void)io.err(exit.text);  // nowhere left to report a failure of this write
      return exit.status;
    }
    // Help that never reached its reader (`--help > /dev/full`) is no success.
    if (auto written = io.out(exit.text); !written) return report_failure(written.error(), io);
    return exit.status;
  }
  auto outcome = dispatch(*cli, io);
  if (!outcome) return report_failure(outcome.error(), io);
  return 0;
}

}  // namespace

// The core turns a refused allocation into an error value at its entry
// points, with the context of the step that ran out; whatever still escapes
// (the report itself may not find memory) ends here, never in an abort.
int run_engine(std::span<const std::string> args, const EngineIo& io) {
  try {
    return run_checked(args, io);
  } catch (const std::bad_alloc&) {
    (void)io.err(kOutOfMemoryReport);
    return kStatusFailure;
  }
}

}  // namespace vorlent::engine
