// The error report that a failed run writes to standard error.
#include <gtest/gtest.h>

#include "report.hpp"

namespace vorlent::engine {
namespace {

// Builds an Error from messages listed outermost first, the order in which the report prints them.
// The last message becomes the innermost error and the reverse walk wraps the others around it:
// {"a", "b", "c"} starts as c, then gets the context b, then a. The list must hold at least one
// message, because back() is read without a check.
Error chain(std::vector<std::string> messages) {
  Error error(messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error = std::move(error).context(*it);
  return error;
}

TEST(ErrorReport, LaysOutTheCauseChain) {
  const std::string syntax_error =
      " --> 2:10\n"
      "  |\n"
      "2 | MAP name,\xe2\x90\x8a\n"
      "  |          ^---\n"
      "  |\n"
      "  = expected map_item";
  struct Case {
    std::string name;
    std::vector<std::string> chain;
    std::string expected;
  };
  // A lone cause is indented by four spaces and has no number. From two causes on, each starts
  // with an index, and its further lines are indented by seven, the width of "    1: ", so that
  // they line up with the text and not with the number.
  const std::vector<Case> cases = {
      {"no cause", {"No such file or directory (os error 2)"}, "Error: No such file or directory (os error 2)\n"},
      {"one cause",
       {"Reading query file missing.vl", "No such file or directory (os error 2)"},
       "Error: Reading query file missing.vl\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {"one multi-line cause",
       {"Parsing Vorlent query", syntax_error},
       "Error: Parsing Vorlent query\n"
       "\n"
       "Caused by:\n"
       "     --> 2:10\n"
       "      |\n"
       "    2 | MAP name,\xe2\x90\x8a\n"
       "      |          ^---\n"
       "      |\n"
       "      = expected map_item\n"},
      {"numbered causes with a multi-line one",
       {"Parsing VL source b.vl", "Parsing Vorlent query", syntax_error},
       "Error: Parsing VL source b.vl\n"
       "\n"
       "Caused by:\n"
       "    0: Parsing Vorlent query\n"
       "    1:  --> 2:10\n"
       "         |\n"
       "       2 | MAP name,\xe2\x90\x8a\n"
       "         |          ^---\n"
       "         |\n"
       "         = expected map_item\n"},
      {"empty lines inside a cause are indented too", {"outer", "first\n\nthird"},
       "Error: outer\n\nCaused by:\n    first\n    \n    third\n"},
      {"a multi-line outermost message stays as it is", {"two\nlines"}, "Error: two\nlines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error_report(chain(c.chain)), c.expected) << c.name;
}

TEST(ErrorReport, NumbersStayRightAlignedPastNine) {
  std::vector<std::string> messages = {"outer"};
  for (int i = 0; i < 12; ++i) messages.push_back("cause " + std::to_string(i));
  std::string report = format_error_report(chain(messages));
  // The newline at the start of the pattern pins the indentation exactly: four spaces before a
  // one-digit index, three before a two-digit one.
  EXPECT_NE(report.find("\n    0: cause 0\n    1: cause 1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n    9: cause 9\n   10: cause 10\n   11: cause 11\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace vorlent::engine
