#include "run.hpp"

#include "cli.hpp"
#include "commands.hpp"
#include "report.hpp"

namespace vorlent::engine {
namespace {

constexpr int kStatusFailure = 1;

Result<void> dispatch(const CliCommand& command, const EngineIo& io) {
  if (const auto* stream = std::get_if<CliCommand::Stream>(&command.command)) return run_stream(*stream, io.out);
  return run_fields(std::get<CliCommand::Fields>(command.command), io.out);
}

}  // namespace

int run_engine(std::span<const std::string> args, const EngineIo& io) {
  auto cli = parse_command_line(args);
  if (!cli) {
    // Help that cannot be written has nowhere to be reported either.
    (void)(cli.error().to_stderr ? io.err : io.out)(cli.error().text);
    return cli.error().status;
  }
  auto outcome = dispatch(cli->command, io);
  if (outcome) return 0;
  // A report that cannot be written changes nothing: the status says it all.
  (void)io.err(format_error_report(outcome.error()));
  return kStatusFailure;
}

}  // namespace vorlent::engine
