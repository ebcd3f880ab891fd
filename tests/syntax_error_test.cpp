#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "parsing_test_support.hpp"
#include "vorlent/parsing.hpp"

namespace vorlent {
namespace {

using testing_support::nested;

SyntaxError error_of(std::string_view text, Rule start = Rule::query) {
  auto tree = VlParser::parse(start, text);
  EXPECT_FALSE(tree.has_value()) << text;
  return tree ? SyntaxError{} : tree.error();
}

std::string message_of(const SyntaxError& error) {
  const std::string rendered = error.render();
  return rendered.substr(rendered.rfind(" = ") + 3);
}

struct ErrorCase {
  std::string text;
  std::string at;  // line:column
  std::string message;
  std::string line_text;
};

TEST(SyntaxError, PositionMessageAndShownLine) {
  const std::vector<ErrorCase> cases = {
      // Everything failed at the start, so the start rule stands for it all.
      {"SOURC x", "1:1", "expected query", "SOURC x"},
      {"SOURCE", "1:1", "expected query", "SOURCE"},
      {"SOURCE(1)", "1:1", "expected query", "SOURCE(1)"},
      {"SOURCE ", "1:8", "expected value", "SOURCE "},
      // Text after a complete statement is a missing end of input.
      {"MAP a b", "1:7", "expected EOI", "MAP a b"},
      {"MAP 2nd", "1:6", "expected EOI", "MAP 2nd"},
      {"SOURCE 'a'\nSOURC x", "2:1", "expected EOI or statement", "SOURC x"},
      {"MAP a,", "1:7", "expected map_item", "MAP a,"},
      {"MAP a,\n", "1:7", "expected map_item", "MAP a,\u240A"},
      // Nothing inside an atomic rule is recorded: an unterminated string
      // fails at its opening quote.
      {"SOURCE 'abc", "1:8", "expected value", "SOURCE 'abc"},
      {"SOURCE 'a\\'", "1:8", "expected value", "SOURCE 'a\\'"},
      {"SOURCE 'x\ny'", "1:8", "expected value", "SOURCE 'x"},
      // A missing ")" is a literal and is not reported.
      {"SOURCE OPEN('a.csv'", "1:13", "expected json_object, json_array, or ident", "SOURCE OPEN('a.csv'"},
      // Rule-number order, not the order of the attempts.
      {"MAP <{parallel: 4}>", "1:17",
       "expected function_call, json_object, json_array, bool_literal, single_quoted_string, or "
       "double_quoted_string",
       "MAP <{parallel: 4}>"},
      {"FILTER [1,]", "1:11", "expected value", "FILTER [1,]"},
      {"FILTER {a.b: 1}", "1:9", "expected json_kv", "FILTER {a.b: 1}"},
      {"SOURCE 12x", "1:10", "expected EOI", "SOURCE 12x"},
      {"SOURCE 1.", "1:9", "expected EOI", "SOURCE 1."},
      {"SOURCE 1e5", "1:9", "expected EOI", "SOURCE 1e5"},
      {"SOURCE $abc", "1:9", "expected EOI", "SOURCE $abc"},
      {"SOURCE true.x", "1:12", "expected EOI", "SOURCE true.x"},
      {"SOURCE a . b", "1:10", "expected EOI", "SOURCE a . b"},
      {"SOURCE a.b(1)", "1:11", "expected EOI", "SOURCE a.b(1)"},
      {"SOURCE -x", "1:8", "expected value", "SOURCE -x"},
      {"SOURCE +5", "1:8", "expected value", "SOURCE +5"},
      {"SOURCE .5", "1:8", "expected value", "SOURCE .5"},
      {"SOURCE [1,]", "1:11", "expected value", "SOURCE [1,]"},
      {"SOURCE f(1,)", "1:12", "expected value", "SOURCE f(1,)"},
      {"SOURCE {a:1,}", "1:13", "expected json_key", "SOURCE {a:1,}"},
      {"SOURCE {a.b: 1}", "1:9", "expected json_kv", "SOURCE {a.b: 1}"},
      // Columns count characters: "é" is two bytes and one column.
      {"SOURCE caf\xC3\xA9", "1:11", "expected EOI", "SOURCE caf\xC3\xA9"},
      {"SOURCE '\xC3\xA9' x", "1:12", "expected EOI", "SOURCE '\xC3\xA9' x"},
      // CR LF is one line break; line breaks show only when the error is on one.
      {"SOURCE 1\r\nMAP a,\r\n", "2:7", "expected map_item", "MAP a,\u240D\u240A"},
      {"SOURCE 1\r\nMAP a b", "2:7", "expected EOI", "MAP a b"},
      {"SOURCE 'a' x\r\n", "1:12", "expected EOI", "SOURCE 'a' x"},
      {"MAP a,\r", "1:7", "expected map_item", "MAP a,\u240D"},
      // A lone CR ends a statement line but not a line of the report, and it
      // counts as a column.
      {"MAP a\rMAP b,", "1:13", "expected map_item", "MAP aMAP b,"},
      {"MAP a\rMAP b c", "1:13", "expected EOI", "MAP aMAP b c"},
  };
  for (const auto& c : cases) {
    const SyntaxError error = error_of(c.text);
    EXPECT_EQ(std::to_string(error.line) + ":" + std::to_string(error.column), c.at) << c.text;
    EXPECT_EQ(message_of(error), c.message) << c.text;
    EXPECT_EQ(error.line_text, c.line_text) << c.text;
    EXPECT_TRUE(error.unexpected.empty()) << c.text;
    EXPECT_FALSE(error.message.has_value()) << c.text;
  }
}

TEST(SyntaxError, ListsAreSortedByRuleNumberWithoutRepeats) {
  // The worked example records map_item twice: once from the failed line,
  // once from the final line.
  const SyntaxError error = error_of("SOURCE OPEN('data.csv')\nMAP name,\n");
  EXPECT_EQ(error.position, 33u);
  EXPECT_EQ(error.expected, std::vector<Rule>{Rule::map_item});

  const SyntaxError many = error_of("MAP <{parallel: 4}>");
  EXPECT_EQ(many.position, 16u);
  EXPECT_EQ(many.expected, (std::vector<Rule>{Rule::function_call, Rule::json_object, Rule::json_array,
                                              Rule::bool_literal, Rule::single_quoted_string,
                                              Rule::double_quoted_string}));
}

TEST(SyntaxError, WorkedExampleRendersByteForByte) {
  EXPECT_EQ(error_of("SOURCE OPEN('data.csv')\nMAP name,\n").render(),
            " --> 2:10\n"
            "  |\n"
            "2 | MAP name,\u240A\n"
            "  |          ^---\n"
            "  |\n"
            "  = expected map_item");
  EXPECT_EQ(error_of("SOURCE OPEN('data.csv')\nMAP name,").render(),
            " --> 2:10\n"
            "  |\n"
            "2 | MAP name,\n"
            "  |          ^---\n"
            "  |\n"
            "  = expected map_item");
}

TEST(SyntaxError, GutterWidensWithTheLineNumber) {
  EXPECT_EQ(error_of("\n\n\n\n\n\n\n\n\nMAP a,").render(),
            "  --> 10:7\n"
            "   |\n"
            "10 | MAP a,\n"
            "   |       ^---\n"
            "   |\n"
            "   = expected map_item");
}

TEST(SyntaxError, UnderlineKeepsTabs) {
  EXPECT_EQ(error_of("MAP\ta =\t1 +").render(),
            " --> 1:11\n"
            "  |\n"
            "1 | MAP\ta =\t1 +\n"
            "  |    \t   \t  ^---\n"
            "  |\n"
            "  = expected EOI");
  // Multi-byte characters take one blank each in the underline.
  EXPECT_EQ(error_of("SOURCE '\xC3\xA9' x").render(),
            " --> 1:12\n"
            "  |\n"
            "1 | SOURCE '\xC3\xA9' x\n"
            "  |            ^---\n"
            "  |\n"
            "  = expected EOI");
}

TEST(SyntaxError, MessageFormsOfTheRuleLists) {
  struct Case {
    std::vector<Rule> expected;
    std::vector<Rule> unexpected;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{Rule::EOI}, {}, "expected EOI"},
      {{Rule::EOI, Rule::statement}, {}, "expected EOI or statement"},
      {{Rule::EOI, Rule::statement, Rule::value}, {}, "expected EOI, statement, or value"},
      {{}, {Rule::ident}, "unexpected ident"},
      {{}, {Rule::ident, Rule::number}, "unexpected ident or number"},
      {{Rule::value}, {Rule::ident, Rule::number, Rule::comment}, "unexpected ident, number, or comment; expected value"},
      {{}, {}, "unknown parsing error"},
  };
  for (const auto& c : cases) {
    SyntaxError error;
    error.line_text = "x";
    error.expected = c.expected;
    error.unexpected = c.unexpected;
    EXPECT_EQ(message_of(error), c.message);
  }
  SyntaxError fixed;
  fixed.expected = {Rule::value};
  fixed.message = "call limit reached";
  EXPECT_EQ(message_of(fixed), "call limit reached");
}

// Values may nest kValueNestingLimit deep; one level more ends the parse at
// once with the fixed message, reported where the attempts had got to.
TEST(SyntaxError, NestingLimit) {
  struct Shape {
    const char* open;
    const char* close;
  };
  for (const Shape shape : {Shape{"[", "]"}, Shape{"f(", ")"}, Shape{"{a: ", "}"}, Shape{"f(1, ", ")"}}) {
    const std::string at_limit = nested("SOURCE ", shape.open, shape.close, "1", kValueNestingLimit);
    EXPECT_TRUE(VlParser::parse(Rule::query, at_limit).has_value()) << shape.open;

    const std::string past_limit = nested("SOURCE ", shape.open, shape.close, "1", kValueNestingLimit + 1);
    const SyntaxError error = error_of(past_limit);
    EXPECT_EQ(error.message, "call limit reached") << shape.open;
    EXPECT_EQ(error.line, 1u);
  }

  // The deepest value attempt that ran was the last allowed "[".
  const SyntaxError arrays = error_of(nested("SOURCE ", "[", "]", "1", 100'000));
  EXPECT_EQ(arrays.position, 7 + kValueNestingLimit - 1);
  const std::string rendered = arrays.render();
  EXPECT_TRUE(rendered.starts_with(" --> 1:" + std::to_string(7 + kValueNestingLimit) + "\n")) << rendered;
  EXPECT_TRUE(rendered.ends_with("\n  = call limit reached")) << rendered;

  // Depth counts value attempts: an empty array at the limit still tries a
  // deeper value, while MAP configuration members start again at depth 1.
  EXPECT_EQ(error_of(nested("SOURCE ", "[", "]", "[]", kValueNestingLimit)).message, "call limit reached");
  EXPECT_TRUE(
      VlParser::parse(Rule::query, nested("MAP <{k: ", "[", "]", "1", kValueNestingLimit, "}> a")).has_value());
  EXPECT_EQ(error_of(nested("MAP <{k: ", "[", "]", "1", kValueNestingLimit + 1, "}> a")).message,
            "call limit reached");
  // A later line does not rescue the parse.
  EXPECT_EQ(error_of(nested("SOURCE ", "f(", ")", "1", 100'000, "\nMAP a")).message, "call limit reached");
}

TEST(SyntaxError, HundredThousandLevelsOnAWorkerThread) {
  std::string message;
  std::thread worker([&] {
    for (const char* open : {"[", "f(", "{a: ", "x("}) {
      auto tree = VlParser::parse(Rule::query, nested("SOURCE ", open, "", "", 100'000));
      message += tree ? "parsed;" : tree.error().message.value_or("no message") + ";";
    }
  });
  worker.join();
  EXPECT_EQ(message, "call limit reached;call limit reached;call limit reached;call limit reached;");
}

TEST(SyntaxError, SourceOnlyReportsAgainstTheLine) {
  const SyntaxError error = error_of("SOURCE 'a.csv' x", Rule::source_only);
  EXPECT_EQ(error.column, 16u);
  EXPECT_EQ(message_of(error), "expected EOI");
  // The one recorded sub-attempt stands for the failed start rule.
  EXPECT_EQ(message_of(error_of("MAP a", Rule::source_only)), "expected source_stmt");
}

}  // namespace
}  // namespace vorlent
