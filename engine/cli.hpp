// The command line of vl-engine: its definition, the parser, the help texts
// and the usage errors. Help and usage errors end the run before any
// subcommand starts, so the parser hands them back as a finished exit.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vorlent::engine {

// Defaults go through the same conversion as typed values, so `--batch-size
// 1000` and no option at all cannot drift apart.
inline constexpr std::string_view kDefaultBatchSize = "1000";
inline constexpr std::string_view kDefaultMaxRows = "100";

struct CliCommand {
  struct Stream {
    std::string query;
    std::size_t batch_size = 0;
  };
  struct Fields {
    std::string query;
    std::size_t max_rows = 0;
  };
  std::variant<Stream, Fields> command;
};

// A run that ends in the parser: help (status 0, standard output), a run
// without arguments (status 2, help on standard error) or a usage error
// (status 2, standard error).
struct CliExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;
};

// `args` is the whole argument vector, program path first. Arguments are raw
// bytes; anything that is not UTF-8 is a usage error.
std::expected<CliCommand, CliExit> parse_command_line(std::span<const std::string> args);

// The name shown in usage lines: the file name of the program path, or
// "vl-engine" when there is none.
std::string program_name(std::span<const std::string> args);

// Decimal digits that fit the machine word, with an optional leading "+".
// The failure is the reason shown in the usage error.
std::expected<std::size_t, std::string_view> parse_unsigned(std::string_view text);

}  // namespace vorlent::engine
