// The command definition of vl-engine as data, and the texts built from it:
// help, usage lines and usage errors. The parser in cli.cpp walks the same
// table, so a new option shows up in parsing and help alike.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"

namespace vorlent::engine::cli {

struct OptionSpec {
  std::string_view long_name;   // without "--"
  std::string_view value_name;  // shown as <VALUE_NAME>
  bool required = false;
  bool numeric = false;           // an unsigned machine-word integer; otherwise text
  std::string_view default_text;  // empty: no default
};

// Every subcommand has exactly one required text option (`--query`) and one
// numeric option with a default.
struct SubcommandSpec {
  std::string_view name;
  std::array<OptionSpec, 2> options;
};

inline constexpr std::array<SubcommandSpec, 2> kSubcommands{{
    {"stream",
     {{{"query", "QUERY", true, false, ""}, {"batch-size", "BATCH_SIZE", false, true, kDefaultBatchSize}}}},
    {"fields", {{{"query", "QUERY", true, false, ""}, {"max-rows", "MAX_ROWS", false, true, kDefaultMaxRows}}}},
}};

inline constexpr std::string_view kHelpSubcommand = "help";

const SubcommandSpec* find_subcommand(std::string_view name);
// The subcommand names as listed in help: the real ones, then "help".
std::vector<std::string_view> subcommand_names();

// "--batch-size <BATCH_SIZE>"
std::string option_with_value(const OptionSpec& option);

std::string top_level_help(std::string_view program);
std::string subcommand_help(const SubcommandSpec& subcommand, std::string_view program);
std::string help_subcommand_help(std::string_view program);

// "vl-engine <COMMAND>" for the top level (null), else
// "vl-engine stream [OPTIONS] --query <QUERY>".
std::string full_usage(const SubcommandSpec* subcommand, std::string_view program);
// Only the required options: "vl-engine stream --query <QUERY>".
std::string required_usage(const SubcommandSpec& subcommand, std::string_view program);
std::string help_subcommand_usage(std::string_view program);

struct UsageError {
  std::string message;
  std::vector<std::string> tips;     // whole lines, "  tip: ..."
  std::optional<std::string> usage;  // without "Usage: "
};

std::string render_usage_error(const UsageError& error);

// Candidates close enough to `word` to be offered as a tip, in candidate
// order. Deliberately strict: a tip should point at the obvious typo only.
std::vector<std::string_view> similar_names(std::string_view word, std::span<const std::string_view> candidates);
// "  tip: a similar subcommand exists: 'stream'" and its plural form; `kind`
// is "subcommand" or "argument". No line for no candidates.
std::vector<std::string> tip_lines(std::string_view kind, std::span<const std::string_view> names);

}  // namespace vorlent::engine::cli
