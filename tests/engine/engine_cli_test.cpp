// The command line of vl-engine, run in process: help texts, usage errors,
// value parsing and the program name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "cli.hpp"
#include "cli_definition.hpp"
#include "engine/engine_run_helper.hpp"

namespace vorlent::engine {
namespace {

using test::run_vl;

// Compared byte for byte, so the two spaces after "stream" and "fields", where a description would
// stand, must stay.
constexpr std::string_view kTopHelp =
    "Vorlent JSON query engine\n"
    "\n"
    "Usage: vl-engine <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  stream  \n"
    "  fields  \n"
    "  help    Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// The spaces after "<QUERY>" pad the column to the width of the longest option, although there is
// no description to align. An editor that strips trailing blanks inside strings would break the
// comparison.
constexpr std::string_view kStreamHelp =
    "Usage: vl-engine stream [OPTIONS] --query <QUERY>\n"
    "\n"
    "Options:\n"
    "      --query <QUERY>            \n"
    "      --batch-size <BATCH_SIZE>  [default: 1000]\n"
    "  -h, --help                     Print help\n";

// The column is narrower than in the stream help because "--max-rows <MAX_ROWS>" is shorter than
// "--batch-size <BATCH_SIZE>".
constexpr std::string_view kFieldsHelp =
    "Usage: vl-engine fields [OPTIONS] --query <QUERY>\n"
    "\n"
    "Options:\n"
    "      --query <QUERY>        \n"
    "      --max-rows <MAX_ROWS>  [default: 100]\n"
    "  -h, --help                 Print help\n";

// The view refers to one of the help constants above, which live as long as the program, so
// nothing is copied.
struct HelpCase {
  std::vector<std::string> args;
  std::string_view expected;
};

// Help that was asked for is a success: it goes to standard output, leaves standard error empty
// and gives status 0. The same text shown for a missing command is handled as an error in the next
// test.
TEST(EngineHelp, EveryHelpFormPrintsItsTextOnStandardOutput) {
  const std::vector<HelpCase> cases = {
      {{"--help"}, kTopHelp},
      {{"-h"}, kTopHelp},
      {{"help"}, kTopHelp},
      {{"stream", "--help"}, kStreamHelp},
      {{"stream", "-h"}, kStreamHelp},
      {{"help", "stream"}, kStreamHelp},
      // Help wins over whatever follows it, and over a missing --query.
      {{"stream", "--query", "q.vl", "-h", "--bogus"}, kStreamHelp},
      {{"fields", "--help"}, kFieldsHelp},
      {{"fields", "-h"}, kFieldsHelp},
      {{"help", "fields"}, kFieldsHelp},
  };
  for (const auto& c : cases) {
    auto run = run_vl(c.args);
    EXPECT_EQ(run.out, c.expected) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "") << testing::PrintToString(c.args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(c.args);
  }
}

TEST(EngineHelp, NoArgumentsPrintTheTopLevelHelpAsAUsageError) {
  // A lone "--" names no command either, so it is treated like an empty command line.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--"}}) {
    auto run = run_vl(args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kTopHelp);
    EXPECT_EQ(run.status, 2);
  }
}

TEST(EngineHelp, UsageLinesShowTheFileNameTheProgramWasStartedBy) {
  // run_program is given the whole argument vector, program name first, whereas the cases for
  // run_vl list just what follows the name. The directory part of the name does not appear in the
  // usage line.
  auto run = test::run_program({"/opt/tools/vlq", "help", "fields"});
  EXPECT_THAT(run.out, testing::StartsWith("Usage: vlq fields [OPTIONS] --query <QUERY>\n"));
  run = test::run_program({"./bin/vlq", "stream"});
  // When a required option is missing, the usage line names that option alone and leaves out
  // "[OPTIONS]", unlike the line in the full help.
  EXPECT_THAT(run.err, testing::HasSubstr("\nUsage: vlq stream --query <QUERY>\n"));

  // A trailing slash or "/." is ignored, so "bin/vlq/." still gives "vlq". Where no usable file
  // name remains, as for an empty string, "/", "bin/..", bytes that are not UTF-8 or an empty
  // vector, the name falls back to "vl-engine".
  const std::vector<std::pair<std::vector<std::string>, std::string>> names = {
      {{"vl-engine"}, "vl-engine"},
      {{"/usr/bin/vl-engine"}, "vl-engine"},
      {{"build/engine/vl-engine/"}, "vl-engine"},
      {{"bin/vlq/."}, "vlq"},
      {{""}, "vl-engine"},
      {{"/"}, "vl-engine"},
      {{"bin/.."}, "vl-engine"},
      {{"bin/\xff"}, "vl-engine"},
      {{}, "vl-engine"},
  };
  for (const auto& [args, expected] : names) EXPECT_EQ(program_name(args), expected) << testing::PrintToString(args);
}

TEST(EngineHelp, TheHelpSubcommandDescribesItself) {
  constexpr std::string_view kHelpHelp =
      "Print this message or the help of the given subcommand(s)\n"
      "\n"
      "Usage: vl-engine help [COMMAND]\n"
      "\n"
      "Arguments:\n"
      "  [COMMAND]  The subcommand whose help to print\n";
  // After "help", the help flags are taken as a request about the help command itself and do not
  // print the top-level text.
  for (std::string word : {"help", "-h", "--help"}) {
    auto run = run_vl({"help", word});
    EXPECT_EQ(run.out, kHelpHelp) << word;
    EXPECT_EQ(run.status, 0) << word;
  }
}

// The name serves as the label in failure messages, since the arguments alone would not say which
// rule a case is about.
struct UsageErrorCase {
  std::string name;
  std::vector<std::string> args;
  std::string expected_stderr;
};

// Starts with its own blank line, so it can follow either a message or a usage line directly.
constexpr std::string_view kTryHelp = "\n\nFor more information, try '--help'.\n";
// These usage blocks bring the blank line before them but no line end, because kTryHelp supplies
// what follows.
const std::string kStreamUsage = "\n\nUsage: vl-engine stream [OPTIONS] --query <QUERY>";
const std::string kFieldsUsage = "\n\nUsage: vl-engine fields [OPTIONS] --query <QUERY>";
const std::string kTopUsage = "\n\nUsage: vl-engine <COMMAND>";

// Joins the parts in the order in which they are printed: message, then an optional tip and usage,
// then the closing hint. With no second argument the hint follows the message directly, which is
// the form used for missing and invalid option values.
std::string error_text(std::string message, std::string rest = "") {
  return "error: " + message + rest + std::string(kTryHelp);
}

TEST(EngineUsageErrors, EachMistakeGetsItsMessageUsageAndStatusTwo) {
  // Several cases also fix which fault is reported first. "stream --limit=5" lacks --query as
  // well, yet the unknown option is named. In "--batch-size --query q.vl" the second option is not
  // swallowed as a value, so --batch-size is the one reported as lacking one. The cluster "-éh"
  // must be cut after a whole character, not after the first byte of "é". Repeating an option is
  // an error even with the same value.
  const std::vector<UsageErrorCase> cases = {
      {"option the subcommand lacks", {"stream", "--query", "q.vl", "--max-rows", "5"},
       error_text("unexpected argument '--max-rows' found", kStreamUsage)},
      {"word where none is expected", {"fields", "--query", "q.vl", "extra"},
       error_text("unexpected argument 'extra' found", kFieldsUsage)},
      {"unknown option names only the option, not its value", {"stream", "--limit=5"},
       error_text("unexpected argument '--limit' found", kStreamUsage)},
      {"unknown short option", {"stream", "-q", "x"}, error_text("unexpected argument '-q' found", kStreamUsage)},
      {"short cluster reports its first flag", {"fields", "-éh"}, error_text("unexpected argument '-é' found", kFieldsUsage)},
      {"top-level option", {"--query", "q.vl"}, error_text("unexpected argument '--query' found", kTopUsage)},
      {"top-level short option", {"-V"}, error_text("unexpected argument '-V' found", kTopUsage)},
      {"unknown subcommand", {"run", "--query", "q.vl"}, error_text("unrecognized subcommand 'run'", kTopUsage)},
      {"unknown subcommand for help", {"help", "sream"},
       error_text("unrecognized subcommand 'sream'", "\n\n  tip: a similar subcommand exists: 'stream'" + kTopUsage)},
      {"second word for help", {"help", "stream", "fields"},
       error_text("unexpected argument 'fields' found", "\n\nUsage: vl-engine help [COMMAND]")},
      {"missing --query on stream", {"stream"},
       error_text("the following required arguments were not provided:\n  --query <QUERY>",
                  "\n\nUsage: vl-engine stream --query <QUERY>")},
      {"missing --query on fields", {"fields", "--max-rows", "5"},
       error_text("the following required arguments were not provided:\n  --query <QUERY>",
                  "\n\nUsage: vl-engine fields --query <QUERY>")},
      {"option without a value at the end", {"stream", "--query"},
       error_text("a value is required for '--query <QUERY>' but none was supplied")},
      {"option followed by another option", {"stream", "--batch-size", "--query", "q.vl"},
       error_text("a value is required for '--batch-size <BATCH_SIZE>' but none was supplied")},
      {"option followed by help", {"fields", "--query", "-h"},
       error_text("a value is required for '--query <QUERY>' but none was supplied")},
      {"option whose value is cut off by --", {"fields", "--query", "--"},
       error_text("a value is required for '--query <QUERY>' but none was supplied")},
      {"invalid digit", {"stream", "--query", "q.vl", "--batch-size", "abc"},
       error_text("invalid value 'abc' for '--batch-size <BATCH_SIZE>': invalid digit found in string")},
      {"negative number", {"fields", "--max-rows=-1", "--query", "q.vl"},
       error_text("invalid value '-1' for '--max-rows <MAX_ROWS>': invalid digit found in string")},
      {"empty value", {"fields", "--query", "q.vl", "--max-rows="},
       error_text("invalid value '' for '--max-rows <MAX_ROWS>': cannot parse integer from empty string")},
      {"too large", {"stream", "--batch-size", "18446744073709551616", "--query", "q.vl"},
       error_text("invalid value '18446744073709551616' for '--batch-size <BATCH_SIZE>': number too large to fit "
                  "in target type")},
      {"option given twice", {"stream", "--query", "a.vl", "--query=b.vl"},
       error_text("the argument '--query <QUERY>' cannot be used multiple times", kStreamUsage)},
      {"numeric option given twice with the same value", {"stream", "--batch-size", "5", "--query", "q", "--batch-size", "5"},
       error_text("the argument '--batch-size <BATCH_SIZE>' cannot be used multiple times", kStreamUsage)},
      {"invalid UTF-8 value", {"stream", "--query", "q\xff.vl"},
       error_text("invalid UTF-8 was detected in one or more arguments", kStreamUsage)},
      {"invalid UTF-8 subcommand", {"\xc3"}, error_text("invalid UTF-8 was detected in one or more arguments", kTopUsage)},
      {"invalid UTF-8 after help", {"help", "\xff"},
       error_text("invalid UTF-8 was detected in one or more arguments", "\n\nUsage: vl-engine help [COMMAND]")},
      {"a value on --help", {"stream", "--help=yes"},
       error_text("unexpected value 'yes' for '--help' found; no more were expected", kStreamUsage)},
      {"subcommand after --", {"--", "stream"},
       error_text("unexpected argument 'stream' found",
                  "\n\n  tip: subcommand 'stream' exists; to use it, remove the '--' before it" + kTopUsage)},
      {"word after -- in a subcommand", {"stream", "--query", "q.vl", "--", "--batch-size"},
       error_text("unexpected argument '--batch-size' found", kStreamUsage)},
  };
  // An error leaves standard output empty, so a caller that reads results from there never takes a
  // message for data.
  for (const auto& c : cases) {
    auto run = run_vl(c.args);
    EXPECT_EQ(run.err, c.expected_stderr) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.status, 2) << c.name;
  }
}

TEST(EngineUsageErrors, TipsPointAtObviousTyposOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string tip;  // empty: no tip line at all
  };
  // Swapped letters, a wrong case, an underscore for a hyphen and a long enough beginning of a
  // name earn a tip: "fie" does, "st" does not. Suggestions come from what is valid at that point,
  // so "stream --max-rows" gets none, although fields has that very option.
  const std::vector<Case> cases = {
      {{"strem"}, "  tip: a similar subcommand exists: 'stream'"},
      {{"Fields"}, "  tip: a similar subcommand exists: 'fields'"},
      {{"hepl"}, "  tip: a similar subcommand exists: 'help'"},
      {{"fie"}, "  tip: a similar subcommand exists: 'fields'"},
      {{"--hlep"}, "  tip: a similar argument exists: '--help'"},
      {{"stream", "--qeury", "q.vl"}, "  tip: a similar argument exists: '--query'"},
      {{"stream", "--batch", "5"}, "  tip: a similar argument exists: '--batch-size'"},
      {{"stream", "--batch_size=5"}, "  tip: a similar argument exists: '--batch-size'"},
      {{"fields", "--max-row", "5"}, "  tip: a similar argument exists: '--max-rows'"},
      {{"select"}, ""},
      {{"st"}, ""},
      {{"stream", "--rows"}, ""},
      {{"stream", "--max-rows"}, ""},
      {{"stream", "query"}, ""},  // a bare word is not a misspelt option
  };
  for (const auto& c : cases) {
    auto run = run_vl(c.args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(c.args);
    // Without a tip the word must not appear anywhere. With one, the match includes the blank
    // lines on both sides, which also fixes its place between the message and the usage.
    if (c.tip.empty())
      EXPECT_THAT(run.err, testing::Not(testing::HasSubstr("tip:"))) << testing::PrintToString(c.args);
    else
      EXPECT_THAT(run.err, testing::HasSubstr("\n\n" + c.tip + "\n\nUsage: ")) << testing::PrintToString(c.args);
  }
}

TEST(EngineUsageErrors, SeveralCandidatesShareOneTipLine) {
  // Calls the wording function directly with two names, which switches it to the plural "some
  // similar arguments exist" and a comma-separated list.
  std::vector<std::string_view> names = {"stream", "fields"};
  EXPECT_THAT(cli::tip_lines("argument", names),
              testing::ElementsAre("  tip: some similar arguments exist: 'stream', 'fields'"));
  // "strean" differs from "stream" in one letter and from "strain" in two, and both are close
  // enough, while "fields" is dropped.
  std::vector<std::string_view> candidates = {"stream", "strain", "fields"};
  EXPECT_THAT(cli::similar_names("strean", candidates), testing::ElementsAre("stream", "strain"));
  // No candidates must give no lines at all, not a tip with an empty list.
  EXPECT_TRUE(cli::tip_lines("subcommand", {}).empty());
}

TEST(EngineCommandLine, OptionsTakeTheirValueFromTheNextArgumentOrAfterEquals) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
    // Stands for batch_size in the stream cases and max_rows in the fields cases; where the option
    // is left out it holds the default, 1000 or 100.
    std::size_t number;
  };
  // An attached value starts after the first equals sign, so "--query=x=y" gives "x=y". A single
  // "-" counts as a value even though it begins like an option, and "--query=" gives an empty
  // query instead of a missing one. A closing "--" with nothing after it is accepted.
  const std::vector<Case> cases = {
      {{"stream", "--query", "q.vl"}, "q.vl", 1000},
      {{"stream", "--batch-size=50", "--query=q.vl"}, "q.vl", 50},
      {{"stream", "--batch-size", "+0", "--query", "a=b.vl"}, "a=b.vl", 0},
      {{"stream", "--query=x=y", "--batch-size", "18446744073709551615"}, "x=y", 18446744073709551615u},
      {{"stream", "--query", "-"}, "-", 1000},
      {{"stream", "--query="}, "", 1000},
      {{"fields", "--query", "q.vl"}, "q.vl", 100},
      {{"fields", "--max-rows", "007", "--query", "q.vl", "--"}, "q.vl", 7},
  };
  for (const auto& c : cases) {
    // The parser expects the program name in first place; without it the subcommand would be taken
    // for the name.
    std::vector<std::string> argv = {"vl-engine"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto cli = parse_command_line(argv);
    // Must stop the test on failure, since the lines below read the parsed command.
    ASSERT_TRUE(cli.has_value()) << testing::PrintToString(c.args) << cli.error().text;
    // The subcommand word in the case decides which alternative of the command is expected and
    // which number field is compared.
    if (c.args[0] == "stream") {
      const auto& stream = std::get<CliCommand::Stream>(cli->command);
      EXPECT_EQ(stream.query, c.query);
      EXPECT_EQ(stream.batch_size, c.number);
    } else {
      const auto& fields = std::get<CliCommand::Fields>(cli->command);
      EXPECT_EQ(fields.query, c.query);
      EXPECT_EQ(fields.max_rows, c.number);
    }
  }
}

TEST(EngineCommandLine, UnsignedValuesFollowTheNumberParserRules) {
  constexpr std::string_view kInvalid = "invalid digit found in string";
  constexpr std::string_view kEmpty = "cannot parse integer from empty string";
  constexpr std::string_view kTooLarge = "number too large to fit in target type";
  struct Case {
    std::string text;
    // Holds either the parsed number or the exact reason text, so one comparison covers success
    // and failure.
    std::expected<std::size_t, std::string_view> expected;
  };
  // The limit is the value and not the length: a long run of zeros before a 1 is still 1, while
  // 18446744073709551616, one above the 64-bit maximum, is too large. A single leading plus is
  // allowed but needs a digit after it. A minus is refused even before 0. In
  // "99999999999999999999x" the twentieth digit already overflows before the x is reached; in
  // "9x999..." the x comes first.
  const std::vector<Case> cases = {
      {"0", 0u},
      {"+42", 42u},
      {"0000000000000000000000001", 1u},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::unexpected(kTooLarge)},
      {"", std::unexpected(kEmpty)},
      {"+", std::unexpected(kInvalid)},
      {"-", std::unexpected(kInvalid)},
      {"-0", std::unexpected(kInvalid)},
      {"++1", std::unexpected(kInvalid)},
      {" 1", std::unexpected(kInvalid)},
      {"1 ", std::unexpected(kInvalid)},
      {"1_000", std::unexpected(kInvalid)},
      {"0x10", std::unexpected(kInvalid)},
      {"１", std::unexpected(kInvalid)},  // a full-width digit is not a digit
      // The first fault in reading order decides the reason.
      {"99999999999999999999x", std::unexpected(kTooLarge)},
      {"9x9999999999999999999999", std::unexpected(kInvalid)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.expected) << c.text;
}

// Random argument vectors from the words the parser reacts to: every one
// ends in a command or in a well-formed exit, never in a crash.
TEST(EngineCommandLine, AnyArgumentVectorGivesACommandOrAWellFormedExit) {
  // Valid words stand beside near misses, empty strings, broken UTF-8 and options that lack or
  // wrongly carry a value, so that random mixtures reach combinations the tables above do not
  // list.
  const std::vector<std::string> words = {
      "stream", "fields", "help", "--query", "--query=", "--query=q.vl", "--batch-size", "--batch-size=7",
      "--max-rows", "--max-rows=+3", "-h", "--help", "--help=x", "--", "-", "-x", "q.vl", "12", "abc", "",
      "\xff", "--=", "-\xc3\xa9", "strem", "--qeury"};
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing round
  // comes back on the next run.
  std::mt19937 random(20240601);
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> args = {"vl-engine"};
    // Draws none to five words, so the bare program name is tried as well. Words may repeat, which
    // brings in options given twice.
    std::size_t count = random() % 6;
    for (std::size_t i = 0; i < count; ++i) args.push_back(words[random() % words.size()]);
    auto cli = parse_command_line(args);
    // A vector that parses to a command has nothing more to check here; the rest of the loop
    // examines exits only.
    if (cli) continue;
    const CliExit& exit = cli.error();
    std::string shown = testing::PrintToString(args);
    ASSERT_TRUE(exit.text.ends_with("\n")) << shown;
    // Status 0 without a command can only be requested help, which belongs on standard output.
    if (exit.status == 0) {
      EXPECT_FALSE(exit.to_stderr) << shown;
      continue;
    }
    ASSERT_EQ(exit.status, 2) << shown;
    EXPECT_TRUE(exit.to_stderr) << shown;
    // An error exit has two permitted shapes: the plain top-level help, printed when no command
    // was given, or a message that starts with "error: " and closes with the hint to try --help.
    EXPECT_TRUE(exit.text == kTopHelp || (exit.text.starts_with("error: ") && exit.text.ends_with(kTryHelp)))
        << shown << exit.text;
  }
}

}  // namespace
}  // namespace vorlent::engine
