/*
 * Turns the command line into either a command to run or a text to exit with. parse_command_line
 * looks for the subcommand and hands the words after it to parse_subcommand or
 * parse_help_subcommand. Options are matched against the subcommand's table, and their values are
 * collected by table index until finish_subcommand checks for missing ones and builds the command.
 * Errors and help both travel back as the unexpected side of the result, so the first one met ends
 * the parse. A word must pass the UTF-8 check before it is split or quoted in a message.
 */
#include "cli.hpp"

#include <array>
#include <optional>

#include "cli_definition.hpp"
#include "vorlent/error.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent::engine {
namespace {

using cli::OptionSpec;
using cli::SubcommandSpec;
using cli::UsageError;

constexpr std::string_view kFallbackProgram = "vl-engine";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

using ParseOutcome = std::expected<CliCommand, CliExit>;

std::unexpected<CliExit> usage_error(const UsageError& error) {
  return std::unexpected(CliExit{cli::render_usage_error(error), true, 2});
}

// Help takes the same way out as an error but carries false and 0 where usage_error carries true
// and 2.
std::unexpected<CliExit> help_exit(std::string text) { return std::unexpected(CliExit{std::move(text), false, 0}); }

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

std::unexpected<CliExit> unexpected_argument(std::string_view word, std::vector<std::string> tips, std::string usage) {
  return usage_error({"unexpected argument " + quoted(word) + " found", std::move(tips), std::move(usage)});
}

std::unexpected<CliExit> unrecognized_subcommand(std::string_view word, std::string usage) {
  auto names = cli::subcommand_names();
  return usage_error(
      {"unrecognized subcommand " + quoted(word), cli::tip_lines("subcommand", cli::similar_names(word, names)),
       std::move(usage)});
}

std::unexpected<CliExit> value_required(const OptionSpec& option) {
  return usage_error({"a value is required for " + quoted(cli::option_with_value(option)) + " but none was supplied",
                      {},
                      std::nullopt});
}

std::unexpected<CliExit> unexpected_help_value(std::string_view value, std::string usage) {
  return usage_error(
      {"unexpected value " + quoted(value) + " for '--help' found; no more were expected", {}, std::move(usage)});
}

// Tips name options with their dashes: "--query".
std::vector<std::string> argument_tips(std::string_view name, std::span<const std::string_view> longs) {
  std::vector<std::string> flags;
  for (auto similar : cli::similar_names(name, longs)) flags.push_back("--" + std::string(similar));
  // The views point into `flags`, so they are taken only after the last push_back, which could
  // have moved the strings.
  std::vector<std::string_view> views(flags.begin(), flags.end());
  return cli::tip_lines("argument", views);
}

// "--name=value" splits at the first "="; "--name" has no value.
struct LongArgument {
  std::string_view name;
  std::optional<std::string_view> value;
};

// The argument must start with "--". "--query=a=b" gives the value "a=b", and "--query=" gives an
// empty value, which is not the same as none.
LongArgument split_long(std::string_view argument) {
  std::string_view body = argument.substr(2);
  auto equals = body.find('=');
  if (equals == std::string_view::npos) return {body, std::nullopt};
  return {body.substr(0, equals), body.substr(equals + 1)};
}

// The first character after the dash of a short-option cluster, whole even
// when it takes several bytes. The argument is known to be UTF-8.
std::string_view first_short_flag(std::string_view argument) {
  // Needs at least two bytes, which looks_like_option has made sure of. "-xyz" gives "x".
  return argument.substr(1, utf8_length_from_lead(static_cast<unsigned char>(argument[1])));
}

// A lone "-" counts as a plain word, so it can be the value of an option.
bool looks_like_option(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

// The options of one subcommand as they are collected, in table order.
struct GivenOptions {
  // Both arrays are indexed by the option's position in the table, so a table may hold at most two
  // options. A filled `text` also marks a numeric option as given.
  std::array<std::optional<std::string>, 2> text;
  std::array<std::size_t, 2> number{};
};

const OptionSpec* find_option(const SubcommandSpec& spec, std::string_view name) {
  for (const auto& option : spec.options)
    if (option.long_name == name) return &option;
  return nullptr;
}

std::vector<std::string_view> long_names(const SubcommandSpec& spec) {
  std::vector<std::string_view> names;
  for (const auto& option : spec.options) names.push_back(option.long_name);
  // "help" is not in the options table, yet it must be offered as a tip for a mistyped name.
  names.push_back("help");
  return names;
}

// Stores one option's value; numbers are checked here, so a bad value is
// reported where it was typed.
std::optional<UsageError> assign(const SubcommandSpec& spec, GivenOptions& given, const OptionSpec& option,
                                 std::string_view value, const std::string& usage) {
  // The index comes from the address, so `option` must be an element of spec.options and not a
  // copy.
  auto index = static_cast<std::size_t>(&option - spec.options.data());
  // A repeated option is refused even when the value is the same.
  if (given.text[index])
    return UsageError{
        "the argument " + quoted(cli::option_with_value(option)) + " cannot be used multiple times", {}, usage};
  if (option.numeric) {
    auto number = parse_unsigned(value);
    if (!number)
      return UsageError{"invalid value " + quoted(value) + " for " + quoted(cli::option_with_value(option)) + ": " +
                            std::string(number.error()),
                        {},
                        std::nullopt};
    given.number[index] = *number;
  }
  given.text[index] = std::string(value);
  return std::nullopt;
}

// After the last argument: required options present, defaults filled in.
ParseOutcome finish_subcommand(const SubcommandSpec& spec, GivenOptions& given, std::string_view program) {
  for (std::size_t i = 0; i < spec.options.size(); ++i) {
    const OptionSpec& option = spec.options[i];
    if (given.text[i]) continue;
    if (option.required)
      return usage_error({"the following required arguments were not provided:\n  " + cli::option_with_value(option),
                          {},
                          cli::required_usage(spec, program)});
    // A numeric default in the table must be text that parse_unsigned accepts, since the result is
    // used without a check.
    if (option.numeric) given.number[i] = *parse_unsigned(option.default_text);
  }
  // The first option of a table must be the query and be required: defaults are filled in for
  // numbers only, so nothing else guarantees a text here. The second must be the number.
  std::string query = std::move(*given.text[0]);
  // Any name other than "stream" becomes Fields, so a further subcommand needs its own case here.
  if (spec.name == "stream") return CliCommand{CliCommand::Stream{std::move(query), given.number[1]}};
  return CliCommand{CliCommand::Fields{std::move(query), given.number[1]}};
}

// Arguments are taken in order and the first problem ends the parse, so
// help given before a mistake still shows and a mistake before help wins.
ParseOutcome parse_subcommand(const SubcommandSpec& spec, std::string_view program,
                              std::span<const std::string> args) {
  const std::string usage = cli::full_usage(&spec, program);
  GivenOptions given;
  const OptionSpec* pending = nullptr;  // an option still waiting for its value
  bool escaped = false;                 // after "--" every argument is a plain word

  for (const std::string& argument : args) {
    if (!is_valid_utf8(argument)) return usage_error({std::string(kInvalidUtf8), {}, usage});
    std::string_view word = argument;
    if (!escaped && word == "--") {
      escaped = true;
      continue;
    }
    // A plain word is accepted only as the value of the option before it. After "--" not even that
    // holds: "--query -- x" reports x as unexpected.
    if (escaped || !looks_like_option(word)) {
      if (escaped || pending == nullptr) return unexpected_argument(word, {}, usage);
      if (auto error = assign(spec, given, *pending, word, usage)) return usage_error(*error);
      pending = nullptr;
      continue;
    }
    if (word.starts_with("--")) {
      auto [name, value] = split_long(word);
      const OptionSpec* option = find_option(spec, name);
      // An unknown name is reported before a missing value: "--query --bogus" complains about
      // --bogus, while "--query --help" complains that --query has no value.
      if (option == nullptr && name != "help")
        return unexpected_argument("--" + std::string(name), argument_tips(name, long_names(spec)), usage);
      if (pending != nullptr) return value_required(*pending);
      if (option == nullptr) {
        if (value) return unexpected_help_value(*value, usage);
        return help_exit(cli::subcommand_help(spec, program));
      }
      if (!value) {
        pending = option;
        continue;
      }
      if (auto error = assign(spec, given, *option, *value, usage)) return usage_error(*error);
      continue;
    }
    // A word with a leading dash is never taken as a pending value, so "--query -5" fails on "-5"
    // and has to be written "--query=-5".
    std::string_view flag = first_short_flag(word);
    if (flag != "h") return unexpected_argument("-" + std::string(flag), {}, usage);
    if (pending != nullptr) return value_required(*pending);
    return help_exit(cli::subcommand_help(spec, program));
  }
  // Reached when the last option had no word after it, or only "--".
  if (pending != nullptr) return value_required(*pending);
  return finish_subcommand(spec, given, program);
}

// `help`, `help stream`, `help fields`; `help help` describes itself.
ParseOutcome parse_help_subcommand(std::span<const std::string> args, std::string_view program) {
  if (args.empty()) return help_exit(cli::top_level_help(program));
  const std::string help_usage = cli::help_subcommand_usage(program);
  // All words are checked before the first is looked up, so invalid bytes later on win over an
  // unknown subcommand.
  for (const auto& argument : args)
    if (!is_valid_utf8(argument)) return usage_error({std::string(kInvalidUtf8), {}, help_usage});

  std::string_view name = args[0];
  std::string text;
  if (name == cli::kHelpSubcommand || name == "-h" || name == "--help") {
    text = cli::help_subcommand_help(program);
  } else if (const SubcommandSpec* spec = cli::find_subcommand(name)) {
    text = cli::subcommand_help(*spec, program);
  } else {
    return unrecognized_subcommand(name, cli::full_usage(nullptr, program));
  }
  // Extra words are reported only once the name is known: "help nope x" complains about nope,
  // "help stream x" about x.
  if (args.size() > 1) return unexpected_argument(args[1], {}, help_usage);
  return help_exit(std::move(text));
}

bool names_subcommand(std::string_view word) {
  return word == cli::kHelpSubcommand || cli::find_subcommand(word) != nullptr;
}

}  // namespace

std::string program_name(std::span<const std::string> args) {
  if (args.empty()) return std::string(kFallbackProgram);
  std::string_view path = args[0];
  // Trailing slashes and "/." parts are stripped in turn until neither is left: "/opt/tool/./"
  // becomes "/opt/tool/.", then "/opt/tool", which gives "tool".
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (!path.ends_with("/.")) break;
    path.remove_suffix(2);
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path such as "/" or ".." leaves no usable name, and invalid UTF-8 must not reach the
  // messages.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(kFallbackProgram);
  return std::string(name);
}

std::expected<std::size_t, std::string_view> parse_unsigned(std::string_view text) {
  constexpr std::string_view kInvalidDigit = "invalid digit found in string";
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // One leading plus is allowed, but a plus alone is an invalid digit, and so is a minus sign.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty()) return std::unexpected(kInvalidDigit);
  std::size_t value = 0;
  // Digit by digit, so whichever fault comes first is the one reported.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
    // Both steps can overflow. With a 64-bit size_t, 18446744073709551616 passes the last
    // multiplication, giving 18446744073709551610, and fails on adding 6.
    if (__builtin_mul_overflow(value, std::size_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::size_t>(c - '0'), &value))
      return std::unexpected("number too large to fit in target type");
  }
  return value;
}

std::expected<CliCommand, CliExit> parse_command_line(std::span<const std::string> args) {
  const std::string program = program_name(args);
  const std::string usage = cli::full_usage(nullptr, program);
  // The first argument is the program itself. An empty list is kept as it is, because subspan(1)
  // would reach past its end.
  auto rest = args.empty() ? args : args.subspan(1);
  bool escaped = false;
  // Every word except the first "--" returns from the loop, so a second pass happens only after
  // "--".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!is_valid_utf8(rest[i])) return usage_error({std::string(kInvalidUtf8), {}, usage});
    std::string_view word = rest[i];
    if (!escaped && word == "--") {
      escaped = true;
      continue;
    }
    // No subcommand can run after "--"; a known name gets a tip to remove the dashes, and other
    // words are unrecognized.
    if (escaped) {
      if (!names_subcommand(word)) return unrecognized_subcommand(word, usage);
      return unexpected_argument(
          word, {"  tip: subcommand " + quoted(word) + " exists; to use it, remove the '--' before it"}, usage);
    }
    if (word.starts_with("--")) {
      auto [name, value] = split_long(word);
      if (name != "help") {
        std::array<std::string_view, 1> longs{"help"};
        return unexpected_argument("--" + std::string(name), argument_tips(name, longs), usage);
      }
      if (value) return unexpected_help_value(*value, usage);
      return help_exit(cli::top_level_help(program));
    }
    if (looks_like_option(word)) {
      std::string_view flag = first_short_flag(word);
      if (flag != "h") return unexpected_argument("-" + std::string(flag), {}, usage);
      return help_exit(cli::top_level_help(program));
    }
    // The words after this one are passed on unchecked, and the parser that takes them does its
    // own UTF-8 check.
    if (word == cli::kHelpSubcommand) return parse_help_subcommand(rest.subspan(i + 1), program);
    if (const SubcommandSpec* spec = cli::find_subcommand(word))
      return parse_subcommand(*spec, program, rest.subspan(i + 1));
    return unrecognized_subcommand(word, usage);
  }
  // Nothing to do: show what there is to do, as a usage error.
  return std::unexpected(CliExit{cli::top_level_help(program), true, 2});
}

}  // namespace vorlent::engine
