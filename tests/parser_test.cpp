/*
 * Checks the way from query text to syntax types: parse_query runs the grammar, converts the nodes
 * to statements and evaluates MAP configurations as it goes. The describe overloads render a
 * result as one line of text, so tables can compare whole queries as strings. Other tests call the
 * conversion functions directly on hand-built nodes, to reach checks that parsed text cannot
 * trigger, or try extreme depth and length. The ParseTimeEvaluation fixture reads a test server's
 * request log to see which configurations ran and in what order.
 */
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "http/test_server.hpp"
#include "parsing/conversion.hpp"
#include "parsing_test_support.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/query.hpp"

namespace vorlent {
namespace {

using testing_support::nested;

// ---- compact descriptions of the syntax types ----

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first, so an empty list gives an empty string
    // and a single part stands alone.
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Declared ahead because describe_all and this overload call each other for nested expressions.
std::string describe(const Expression& expression);

std::string describe_all(const std::vector<Expression>& expressions) {
  std::vector<std::string> parts;
  for (const auto& expression : expressions) parts.push_back(describe(expression));
  return joined(parts, ", ");
}

std::string describe(const Expression& expression) {
  // std::visit needs a matching overload for each alternative, so a new kind of expression does
  // not compile here until it has a description.
  struct Visitor {
    std::string operator()(const Expression::Path& path) const {
      // Segments are joined with commas instead of dots, so path(a,b) is visibly two segments and
      // cannot be mistaken for one segment named "a.b".
      return "path(" + joined(path.segments, ",") + ")";
    }
    // JSON text keeps types apart: the string '1' prints with quotes and the number 1 without.
    std::string operator()(const Expression::Literal& literal) const { return to_json(literal.value); }
    std::string operator()(const Expression::Object& object) const {
      std::vector<std::string> parts;
      // Pairs print in stored order with duplicates kept, so {a: 1, a: 5} shows both. Merging them
      // is left to evaluation, where the later pair wins, as the configuration {k: 1, k: 2} shows.
      for (const auto& [key, value] : object.pairs) parts.push_back(key + ": " + describe(value));
      return "obj(" + joined(parts, ", ") + ")";
    }
    std::string operator()(const Expression::Array& array) const {
      return "arr(" + describe_all(array.items) + ")";
    }
    std::string operator()(const Expression::Function& function) const {
      // The name prints as it is stored, which lets the tables show that conversion keeps the
      // written case, as in count and COUNT.
      return function.name + "(" + describe_all(function.args) + ")";
    }
  };
  return std::visit(Visitor{}, expression.node);
}

std::string describe(const std::vector<MapExpr>& items) {
  std::vector<std::string> parts;
  for (const MapExpr& item : items) {
    // An item that holds no assignment prints as the star. A bare path is not a third case,
    // because conversion has already made it an assignment to itself.
    if (const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item)) {
      parts.push_back("path(" + joined(assignment->path, ",") + ") = " + describe(assignment->value));
    } else {
      parts.push_back("*");
    }
  }
  return joined(parts, ", ");
}

std::string describe(const Statement& statement) {
  struct Visitor {
    std::string operator()(const Statement::Source& source) const { return "SOURCE " + describe_all(source.sources); }
    std::string operator()(const Statement::Map& map) const {
      // The configuration prints even when the query has none, so "MAP a" shows an empty object
      // before its items.
      return "MAP " + to_json(map.config) + " " + describe(map.items);
    }
    std::string operator()(const Statement::Filter& filter) const { return "FILTER " + describe(filter.condition); }
    std::string operator()(const Statement::MapMany& map_many) const {
      return "MAP_MANY " + map_many.column +
             (map_many.include.empty() ? "" : " INCLUDE " + joined(map_many.include, ", "));
    }
    std::string operator()(const Statement::GroupBy& group_by) const {
      return "GROUP_BY " + joined(group_by.keys, ", ") +
             (group_by.items.empty() ? "" : " MAP " + describe(group_by.items));
    }
    std::string operator()(const Statement::SortBy& sort_by) const {
      std::vector<std::string> parts;
      // The direction is spelled out for every key, which makes the ascending default visible: "c"
      // prints as "c ASC".
      for (const SortKey& key : sort_by.keys) parts.push_back(key.column + (key.descending ? " DESC" : " ASC"));
      return "SORT_BY " + joined(parts, ", ");
    }
  };
  return std::visit(Visitor{}, statement.node);
}

// The query's statements joined by " | ", or "error: " and the message.
std::string parsed(std::string_view text) {
  auto query = parse_query(text);
  // Only the outermost message is returned. Causes are dropped here, so tests that care about them
  // call parse_query themselves.
  if (!query) return "error: " + query.error().message();
  std::vector<std::string> parts;
  for (const Statement& statement : query->statements) parts.push_back(describe(statement));
  return joined(parts, " | ");
}

struct QueryCase {
  std::string text;
  std::string expected;
};

TEST(ParseQuery, StatementsConvertToTheSyntaxTypes) {
  // Keywords match in any case, while function names stay as written: "filter or(a), 1" gives
  // OR(or(path(a)), 1), where only the outer OR was added by conversion. There is no null literal,
  // so null converts to a path with that one segment.
  const std::vector<QueryCase> cases = {
      {"", ""},
      {"\n \t\n\r\n", ""},
      {"-- a\n  -- b", ""},
      {"SOURCE 'a.csv'\nMAP x = y\nFILTER z", "SOURCE \"a.csv\" | MAP {} path(x) = path(y) | FILTER path(z)"},
      // Several FILTER expressions become one OR call; one stays as written.
      {"FILTER a, b, c", "FILTER OR(path(a), path(b), path(c))"},
      {"FILTER a", "FILTER path(a)"},
      {"FILTER OR(a)", "FILTER OR(path(a))"},
      {"filter or(a), 1", "FILTER OR(or(path(a)), 1)"},
      // A bare path item stores the field under its own name.
      {"MAP a.b", "MAP {} path(a,b) = path(a,b)"},
      {"MAP $", "MAP {} path($) = path($)"},
      {"MAP x = 1", "MAP {} path(x) = 1"},
      {"MAP *", "MAP {} *"},
      {"map *, a.$.b = [1, 'x'], c", "MAP {} *, path(a,$,b) = arr(1, \"x\"), path(c) = path(c)"},
      {"MAP a = COUNT(x), b = null", "MAP {} path(a) = COUNT(path(x)), path(b) = path(null)"},
      {"SORT_BY a desc, b ASC, c", "SORT_BY a DESC, b ASC, c ASC"},
      {"SORT_BY x.y DeSc", "SORT_BY x.y DESC"},
      {"MAP_MANY items INCLUDE id, name", "MAP_MANY items INCLUDE id, name"},
      {"MAP_MANY a.b", "MAP_MANY a.b"},
      {"GROUP_BY a.b, c", "GROUP_BY a.b, c"},
      {"GROUP_BY a MAP n = COUNT(x)", "GROUP_BY a MAP path(n) = COUNT(path(x))"},
      {"GROUP_BY a MAP *, b", "GROUP_BY a MAP *, path(b) = path(b)"},
      // Configurations are evaluated while parsing: null row, no base path.
      {"MAP a", "MAP {} path(a) = path(a)"},
      {"MAP <{}> a", "MAP {} path(a) = path(a)"},
      {"MAP <{parallel: 4}> a", "MAP {\"parallel\":4} path(a) = path(a)"},
      {"MAP <{p: a.b}> x", "MAP {\"p\":null} path(x) = path(x)"},
      {"MAP <{k: 1, k: 2}> x", "MAP {\"k\":2} path(x) = path(x)"},
      {"MAP<{b: SUM(1, 2), a: [CONCAT('x', 'y')]}> x", "MAP {\"a\":[\"xy\"],\"b\":3} path(x) = path(x)"},
      {"SOURCE TRUE, False, true_x", "SOURCE true, false, path(true_x)"},
      {"SOURCE count(x), f(), Open('a.csv')", "SOURCE count(path(x)), f(), Open(\"a.csv\")"},
      {"SOURCE {a: 1, \"b c\": 2, '': 3, $: 4, a: 5}", "SOURCE obj(a: 1, b c: 2, : 3, $: 4, a: 5)"},
      {"SOURCE {}, [], [[1], {k: [true]}]", "SOURCE obj(), arr(), arr(arr(1), obj(k: arr(true)))"},
      // Items that are not field paths.
      {"MAP 1", "error: MAP item without assignment must be an identifier"},
      {"MAP 'x'", "error: MAP item without assignment must be an identifier"},
      {"MAP true", "error: MAP item without assignment must be an identifier"},
      {"MAP {a: 1}", "error: MAP item without assignment must be an identifier"},
      {"MAP [a]", "error: MAP item without assignment must be an identifier"},
      {"MAP COUNT(a)", "error: MAP item without assignment must be an identifier"},
      {"MAP a, 2.5", "error: MAP item without assignment must be an identifier"},
      {"GROUP_BY k MAP 1", "error: MAP item without assignment must be an identifier"},
      {"SOURCE 'a'\nMAP a\nMAP x, f(x)\nMAP b", "error: MAP item without assignment must be an identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(ParseQuery, ConversionErrorsCarryNoContext) {
  auto item = parse_query("SOURCE 'a'\nMAP 1");
  ASSERT_FALSE(item.has_value());
  EXPECT_EQ(item.error().message(), "MAP item without assignment must be an identifier");
  // A conversion error stands alone, whereas a syntax error is wrapped in a context message with
  // the parser's report as its cause.
  EXPECT_TRUE(item.error().causes().empty());
}

TEST(ParseQuery, SyntaxErrorsStandUnderParsingVorlentQuery) {
  const std::string text = "SOURCE 'a.csv'\nMAP a,\n";
  auto query = parse_query(text);
  ASSERT_FALSE(query.has_value());
  // The expected cause comes from running the grammar parser on the same text, so this checks that
  // parse_query adds exactly one layer of context around an unchanged report.
  EXPECT_EQ(query.error().chain(),
            (std::vector<std::string>{"Parsing Vorlent query", VlParser::parse(Rule::query, text).error().render()}));
  EXPECT_EQ(query.error().causes()[0],
            " --> 2:7\n  |\n2 | MAP a,\u240A\n  |       ^---\n  |\n  = expected map_item");

  // 100,000 open brackets must end in an ordinary error from the parser's call limit and must not
  // exhaust the stack.
  auto deep = parse_query(nested("SOURCE ", "[", "]", "1", 100'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "Parsing Vorlent query");
  EXPECT_TRUE(deep.error().causes()[0].ends_with(" = call limit reached"));
}

// "kind value": the number kind or type of a literal and its JSON text.
std::string typed_literal(std::string_view written) {
  // The literal becomes the single source of a SOURCE statement, so it can be picked out below as
  // the first source of the first statement.
  const std::string text = "SOURCE " + std::string(written);
  auto query = parse_query(text);
  if (!query) return "error: " + query.error().message();
  const auto& source = std::get<Statement::Source>(query->statements.at(0).node);
  const auto* literal = std::get_if<Expression::Literal>(&source.sources.at(0).node);
  if (literal == nullptr) return "not a literal";
  const Value& value = literal->value;
  if (value.is_text()) return "text " + std::string(value.as_text());
  if (!value.is_number()) return to_json(value);
  // Negative zero compares equal to zero, so the sign bit is what tells them apart. Returning a
  // fixed text keeps the check independent of how to_json prints the sign.
  if (value.is_float() && value.as_float() == 0 && std::signbit(value.as_float())) return "float -0.0";
  // Unsigned is asked before signed, so non-negative integers are reported as unsigned and the
  // signed label is left for negative ones.
  const char* kind = value.is_unsigned() ? "unsigned " : value.is_signed() ? "signed " : "float ";
  return kind + to_json(value);
}

TEST(ParseQuery, LiteralsGetTheirJsonValues) {
  // 400 digits are far beyond the largest double, which is about 1.8e308, so the number cannot be
  // read as a finite value.
  const std::string digits400(400, '9');
  // Integers are kept exactly from -2^63 to 2^63 - 1. One step outside, as with
  // 9223372036854775808, the literal becomes a rounded float, although an unsigned 64-bit integer
  // could still hold it. A sign on zero survives only in the float form: "-0" is unsigned 0,
  // "-0.0" stays negative.
  const std::vector<QueryCase> cases = {
      {"-0", "unsigned 0"},
      {"007", "unsigned 7"},
      {"1", "unsigned 1"},
      {"-5", "signed -5"},
      {"1.50", "float 1.5"},
      {"1.0", "float 1.0"},
      {"-0.0", "float -0.0"},
      {"9223372036854775807", "unsigned 9223372036854775807"},
      {"9223372036854775808", "float 9.223372036854776e+18"},
      {"18446744073709551615", "float 1.8446744073709552e+19"},
      {"-9223372036854775808", "signed -9223372036854775808"},
      {"-9223372036854775809", "float -9.223372036854776e+18"},
      {"0.1", "float 0.1"},
      {"123456789.123456789", "float 123456789.12345679"},
      // Beyond the double range a number is null; below it, zero.
      {digits400, "null"},
      {digits400 + ".5", "null"},
      {"-" + digits400, "null"},
      {"0." + std::string(400, '0') + "1", "float 0.0"},
      {"-0." + std::string(400, '0') + "1", "float -0.0"},
      {"TRUE", "true"},
      {"False", "false"},
      // Strings lose their quotes and nothing else.
      {"'it\\'s'", "text it\\'s"},
      {"\"say \\\"hi\\\"\"", "text say \\\"hi\\\""},
      {"'a\\\\b\\n'", "text a\\\\b\\n"},
      {"''", "text "},
      {"\"\"", "text "},
      {"'\xC3\xA9'", "text \xC3\xA9"},
      {"'-- not a comment'", "text -- not a comment"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_literal(c.text), c.expected) << c.text;
}

// ---- conversion checks on trees the grammar never makes ----

SyntaxNode node(Rule rule, std::string_view text = "", std::vector<SyntaxNode> children = {}) {
  // The span runs from 0 to the length of the node's own text, as if each node were a whole input.
  // The children's texts need not add up to the parent's, since these trees exist to break the
  // grammar's shapes.
  return SyntaxNode{rule, 0, text.size(), text, std::move(children)};
}

template <class T>
std::string failure_of(const Result<T>& result) {
  // "succeeded" matches none of the expected messages, so a conversion that accepts a broken tree
  // shows up as a plain mismatch in the table.
  return result ? "succeeded" : result.error().message();
}

TEST(ParseQuery, ConversionChecksEveryNodeShape) {
  // Well-formed parts for the cases that need something intact beside or around the broken node,
  // so that the expected message can come from the broken node alone.
  const SyntaxNode ident = node(Rule::ident, "k");
  const SyntaxNode one = node(Rule::value, "1", {node(Rule::number, "1")});
  const SyntaxNode key_list = node(Rule::group_key_list, "k", {node(Rule::identifier, "k")});
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Many cases repeat a shape with one more child filled in, which moves the failure to the next
  // check. An assignment without children misses its column; with the identifier "a" added, it
  // misses its value. The same steps lead a JSON pair from a missing key to an empty key, a wrong
  // key type and a missing value.
  const std::vector<Case> cases = {
      {failure_of(parse_statement(node(Rule::statement))), "Missing query statement"},
      {failure_of(parse_statement(node(Rule::statement, "1", {one}))), "Unsupported query statement: value"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::source_stmt, "", {node(Rule::value_list)})}))),
       "SOURCE must include at least one source"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::source_stmt)}))), "Missing value list"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::filter_stmt, "", {node(Rule::value_list)})}))),
       "FILTER must include at least one expression"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::map_stmt, "", {node(Rule::map_config)})}))),
       "MAP config must be a JSON object"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::map_stmt)}))), "MAP requires items"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::map_many_stmt)}))),
       "MAP_MANY requires a column name"},
      {failure_of(
           parse_statement(node(Rule::statement, "", {node(Rule::map_many_stmt, "", {node(Rule::identifier)})}))),
       "MAP_MANY requires a column name"},
      {failure_of(parse_group_by_stmt(node(Rule::group_by_stmt))), "GROUP_BY: missing key list"},
      {failure_of(parse_group_by_stmt(node(Rule::group_by_stmt, "", {node(Rule::group_key_list)}))),
       "GROUP_BY requires at least one key column"},
      {failure_of(parse_group_by_stmt(
           node(Rule::group_by_stmt, "", {key_list, node(Rule::map_item_list, "", {node(Rule::map_item)})}))),
       "Empty map item"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::sort_by_stmt)}))),
       "SORT_BY requires at least one column"},
      {failure_of(parse_statement(node(Rule::statement, "", {node(Rule::sort_by_stmt, "", {node(Rule::sort_key_list)})}))),
       "SORT_BY requires at least one column"},
      {failure_of(parse_sort_key(node(Rule::sort_key))), "SORT_BY: missing column name"},
      {failure_of(parse_map_item(node(Rule::map_item))), "Empty map item"},
      {failure_of(parse_map_item(node(Rule::map_item, "", {node(Rule::map_config)}))), "Invalid map item: map_config"},
      {failure_of(parse_map_item(node(Rule::map_item, "", {node(Rule::assignment)}))), "Assignment: missing column"},
      {failure_of(parse_map_item(node(Rule::map_item, "", {node(Rule::assignment, "", {node(Rule::identifier, "a")})}))),
       "Assignment: missing value"},
      {failure_of(parse_value(node(Rule::value))), "Empty value"},
      {failure_of(parse_value(node(Rule::value, "k", {ident}))), "Unsupported value type: ident"},
      {failure_of(parse_value(node(Rule::value, "", {node(Rule::function_call)}))), "Function call: missing name"},
      {failure_of(parse_json_object(node(Rule::json_object, "", {node(Rule::json_kv)}))), "JSON object: missing key"},
      {failure_of(parse_json_object(node(Rule::json_object, "", {node(Rule::json_kv, "", {node(Rule::json_key)})}))),
       "JSON key is empty"},
      {failure_of(parse_json_object(
           node(Rule::json_object, "", {node(Rule::json_kv, "", {node(Rule::json_key, "", {node(Rule::number, "1")})})}))),
       "Invalid JSON key type: number"},
      {failure_of(parse_json_object(node(Rule::json_object, "", {node(Rule::json_kv, "", {node(Rule::json_key, "", {ident})})}))),
       "JSON object: missing value"},
      // A failure deep inside a value is the failure of the whole list.
      {failure_of(parse_json_array(node(Rule::json_array, "", {one, node(Rule::value)}))), "Empty value"},
      {failure_of(parse_value(node(Rule::value, "", {node(Rule::function_call, "", {ident, node(Rule::function_args, "", {node(Rule::value)})})}))),
       "Empty value"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(ParseQuery, NumberTextsTheGrammarNeverMakes) {
  auto bad_float = parse_value(node(Rule::value, "", {node(Rule::number, "1.x")}));
  ASSERT_FALSE(bad_float.has_value());
  EXPECT_EQ(bad_float.error().chain(), (std::vector<std::string>{"Invalid float: 1.x", "invalid float literal"}));

  // Text without a dot gets the "Invalid number" message, yet the cause still speaks of a float:
  // whole numbers that do not fit an integer are read as floats, as 9223372036854775808 is above.
  auto bad_number = parse_value(node(Rule::value, "", {node(Rule::number, "12x")}));
  ASSERT_FALSE(bad_number.has_value());
  EXPECT_EQ(bad_number.error().chain(), (std::vector<std::string>{"Invalid number: 12x", "invalid float literal"}));
}

TEST(ParseQuery, PairTextStripsOnlyTheQuotesOfStrings) {
  // The backslash stays in the result, because stripping removes the two outer quotes and does not
  // process escapes.
  EXPECT_EQ(pair_text(node(Rule::single_quoted_string, "'a\\'b'")), "a\\'b");
  EXPECT_EQ(pair_text(node(Rule::double_quoted_string, "\"\xC3\xA9\"")), "\xC3\xA9");
  EXPECT_EQ(pair_text(node(Rule::double_quoted_string, "\"\"")), "");
  // The node's rule decides, not its text: an ident keeps quote characters that a string node
  // would lose.
  EXPECT_EQ(pair_text(node(Rule::ident, "'k'")), "'k'");
  EXPECT_EQ(pair_text(node(Rule::identifier, "a.b")), "a.b");
}

// The deepest query the grammar allows must parse, convert, evaluate and be
// released on a worker thread with the default stack.
TEST(ParseQuery, DeepestQueryOnAWorkerThread) {
  struct Shape {
    const char* open;
    const char* close;
    std::string evaluated;
  };
  // Arrays and objects evaluate to JSON of the same depth, while the nested GET calls collapse to
  // the innermost 1.
  const std::vector<Shape> shapes = {
      {"[", "]", nested("", "[", "]", "1", kValueNestingLimit)},
      {"{a: ", "}", nested("", "{\"a\":", "}", "1", kValueNestingLimit)},
      {"GET(", ")", "1"},
  };
  // Written by the worker and read after join, which orders the accesses, so no lock is needed.
  std::vector<std::string> outcomes;
  std::thread worker([&] {
    for (const Shape& shape : shapes) {
      // The query is local to the loop body, so its deeply nested tree is also destroyed on the
      // worker's stack and not on the main thread's.
      auto query = parse_query(nested("SOURCE ", shape.open, shape.close, "1", kValueNestingLimit));
      if (!query) {
        // The message takes the shape's place in the list, which keeps outcomes and shapes aligned
        // by index for the comparison after the join.
        outcomes.push_back(query.error().message());
        continue;
      }
      const auto& source = std::get<Statement::Source>(query->statements.at(0).node);
      const std::string no_base_path;
      SourceStack stack;
      outcomes.push_back(to_json(evaluate(source.sources.at(0), Value(), pipeline_context(no_base_path, stack))));
    }
  });
  worker.join();
  ASSERT_EQ(outcomes.size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(outcomes[i], shapes[i].evaluated) << shapes[i].open;
}

TEST(ParseQuery, MegabyteSingleLineQuery) {
  // The call starts with one argument, the 1, and each round of the loop appends another, which is
  // why calls + 1 arguments are expected at the end.
  std::string text = "MAP a = f(1";
  std::size_t calls = 0;
  // 1 << 20 is 1,048,576 bytes. The loop stops at the first length that reaches it, so the text
  // ends slightly above a megabyte.
  while (text.size() < (1u << 20)) {
    text += ", g(x.y, [1, 2.5, {k: 'v'}])";
    ++calls;
  }
  text += ")";
  auto query = parse_query(text);
  ASSERT_TRUE(query.has_value());
  const auto& map = std::get<Statement::Map>(query->statements.at(0).node);
  const auto& assignment = std::get<MapExpr::Assignment>(map.items.at(0).item);
  EXPECT_EQ(std::get<Expression::Function>(assignment.value.node).args.size(), calls + 1);
}


// ---- parse-time evaluation with its effects ----

// Each configuration that runs fetches one page from the recording server,
// so the server's log shows which configurations were evaluated.
class ParseTimeEvaluation : public ::testing::Test {
 protected:
  // A function-local static is created on first use and then shared by the fixture's tests, so its
  // request log keeps growing from one test to the next.
  static testing::TestServer& server() {
    static testing::TestServer instance;
    return instance;
  }
  // Builds the text of a query function call, not a request: the method is the function's name,
  // and a request is made when the call is evaluated. OPEN appears in the log as GET.
  std::string fetch(std::string_view method, std::string_view tag) const {
    return std::string(method) + "('" + server().http("/echo?tag=") + std::string(tag) + "')";
  }
  // The tags of the requests logged since the test began, in order.
  std::vector<std::string> requested_tags() const {
    std::vector<std::string> tags;
    const auto requests = server().requests();
    for (std::size_t i = logged_before_; i < requests.size(); ++i) {
      const Value* target = requests[i].as_object().find("target");
      std::string text(target->as_text());
      // The tag is whatever follows "tag=", whose four characters are skipped: an OPEN of
      // "/echo?tag=one" is listed as "GET one". Requests must be built by fetch, since a target
      // without "tag=" gives no meaningful tag.
      tags.push_back(std::string(requests[i].as_object().find("method")->as_text()) + " " +
                     text.substr(text.find("tag=") + 4));
    }
    return tags;
  }
  // Marks where this test's part of the shared log begins. Without it, requests from earlier tests
  // would be counted as well.
  void SetUp() override { logged_before_ = server().requests().size(); }

 private:
  std::size_t logged_before_ = 0;
};

TEST_F(ParseTimeEvaluation, ConfigurationsRunInDocumentOrderUpToTheFirstFailure) {
  // The second statement has a valid configuration and an invalid item. Its configuration runs
  // before its items are converted, so "two" is requested; conversion then fails and the third
  // statement is not reached.
  auto query = parse_query("MAP <{r: " + fetch("OPEN", "one") + "}> a\nMAP <{r: " + fetch("POST", "two") +
                           "}> 1\nMAP <{r: " + fetch("OPEN", "three") + "}> b");
  ASSERT_FALSE(query.has_value());
  EXPECT_EQ(query.error().message(), "MAP item without assignment must be an identifier");
  EXPECT_EQ(requested_tags(), (std::vector<std::string>{"GET one", "POST two"}));
}

TEST_F(ParseTimeEvaluation, ConfigurationsRunInDocumentOrder) {
  // The fetch in SOURCE is an ordinary expression that parsing stores without evaluating, so its
  // tag must be missing from the log. Within one configuration the pairs run in written order,
  // "one" before "two".
  auto query = parse_query("MAP <{r: " + fetch("OPEN", "one") + ", s: " + fetch("PUT", "two") + "}> a\nSOURCE " +
                           fetch("OPEN", "not at parse time") + "\nMAP b\nMAP <{r: " + fetch("POST", "three") +
                           "}> c\nGROUP_BY c MAP n = COUNT(c)\nMAP <{r: " + fetch("OPEN", "four") + "}> d");
  ASSERT_TRUE(query.has_value()) << query.error().message();
  EXPECT_EQ(requested_tags(), (std::vector<std::string>{"GET one", "PUT two", "POST three", "GET four"}));
  // Statement 2, counted from zero, is "MAP b", which has no configuration of its own and must not
  // inherit that of the earlier MAP.
  EXPECT_EQ(to_json(std::get<Statement::Map>(query->statements.at(2).node).config), "{}");
}

TEST_F(ParseTimeEvaluation, SyntaxErrorsEvaluateNothing) {
  // The first statement is well formed and could have run its configuration, but the grammar has
  // to accept the whole text before conversion begins.
  auto query = parse_query("MAP <{r: " + fetch("OPEN", "one") + "}> a\nMAP a,");
  ASSERT_FALSE(query.has_value());
  EXPECT_EQ(query.error().message(), "Parsing Vorlent query");
  EXPECT_TRUE(requested_tags().empty());
}

TEST_F(ParseTimeEvaluation, ConfigurationThatLoadsItsOwnFileEnds) {
  testing::TempDir dir;
  const std::string path = dir.file("self.vl");
  // The text is both parsed here and stored in the file it names, so evaluating the configuration
  // loads the same text again, one level deeper each time.
  const std::string text = "MAP <{again: OPEN('" + path + "'), seen: " + fetch("OPEN", "level") + "}> a\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parse below opens it.
  std::ofstream(path) << text;
  auto query = parse_query(text);
  ASSERT_TRUE(query.has_value()) << query.error().message();
  const Value& config = std::get<Statement::Map>(query->statements.at(0).node).config;
  // The outer parse succeeds although the innermost load is refused, so a refused load does not
  // fail the configuration that asked for it, and the key is still set.
  EXPECT_TRUE(config.as_object().contains("again"));
  // One fetch per configuration evaluated: the outer one and one per nested
  // load, until the load at the depth limit is refused before parsing.
  EXPECT_EQ(requested_tags(), std::vector<std::string>(kConfigEvaluationDepthLimit, "GET level"));
}

}  // namespace
}  // namespace vorlent
