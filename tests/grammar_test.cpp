/*
 * Runs short query texts through VlParser::parse and compares the trees with strings written
 * beside the texts. The tables reduce a tree either to a list of statement kinds or to an outline,
 * in which a node with children appears as name(...) and a leaf as name{text}. Both forms use "!"
 * for a rejected text, so a single string comparison covers acceptance and shape at once. Tests
 * about offsets, slices, start rules or node counts read the tree directly. No query is evaluated
 * here, only its syntax is checked.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parsing_test_support.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent {
namespace {

using testing_support::find_all;
using testing_support::find_first;
using testing_support::outline;

// The kinds of the statements of a query text, space separated; "!" when the
// text is a syntax error.
std::string statement_kinds(std::string_view text) {
  auto tree = VlParser::parse(Rule::query, text);
  // An accepted text without statements gives an empty string instead, so rejected and empty stay
  // distinguishable in the tables.
  if (!tree) return "!";
  std::string kinds;
  for (const SyntaxNode& top : *tree) {
    // Statements hang directly below the query node, because the line rule between them is silent
    // and leaves no node.
    for (const SyntaxNode& node : top.children) {
      // Skips the EOI node that ends the children of every accepted query.
      if (node.rule != Rule::statement) continue;
      if (!kinds.empty()) kinds += " ";
      // "?" stands for a statement node without a child. No table expects it, so such a tree shows
      // up as a mismatch instead of an out-of-range access.
      kinds += node.children.empty() ? "?" : std::string(rule_name(node.children[0].rule));
    }
  }
  return kinds;
}

// The outline of the first statement's kind node, or "!" for a syntax error.
std::string first_statement(std::string_view text) {
  auto tree = VlParser::parse(Rule::query, text);
  if (!tree) return "!";
  const SyntaxNode* statement = find_first(tree->front(), Rule::statement);
  // An accepted text without a statement gives "", which differs from the "!" of a rejected one.
  if (statement == nullptr || statement->children.empty()) return "";
  // The statement wrapper is left out and later statements are ignored, so each expected shape
  // starts at the kind node, such as map_stmt.
  return outline(statement->children[0]);
}

struct KindsCase {
  std::string text;
  // Rule names in the order of the text, separated by one space; empty when the text is accepted
  // but holds no statement, "!" when it is rejected.
  std::string kinds;
};

// LF, CR LF and a lone CR each end a line, and a comment runs up to that break. So "source
// 'a.csv'\r\nmap name\rfilter ok" is three lines with one statement each, while a second statement
// on the same line, even after a semicolon, rejects the whole text.
TEST(Grammar, LinesHoldAtMostOneStatement) {
  const std::vector<KindsCase> cases = {
      {"", ""},
      {"\n\n \t\n-- note\n", ""},
      {"-- SOURCE 'a.csv'", ""},
      {"-- x SOURCE 'a.csv'", ""},
      {"SOURCE 'a.csv'", "source_stmt"},
      {"SOURCE 'a.csv'\n", "source_stmt"},
      {"SOURCE 'a.csv'\r\n", "source_stmt"},
      {"SOURCE 'a.csv'\r", "source_stmt"},
      {"\n\r\n\rSOURCE 'a.csv'\n\n\n", "source_stmt"},
      {"source 'a.csv'\r\nmap name\rfilter ok", "source_stmt map_stmt filter_stmt"},
      {"  SOURCE 'a.csv'   -- main input", "source_stmt"},
      {"\tSOURCE 'a.csv'--main", "source_stmt"},
      {"SOURCE 'a.csv' MAP name", "!"},
      {"SOURCE 'a.csv'; MAP name", "!"},
      {"x SOURCE 'a.csv'", "!"},
      {"SOURCE'a.csv'", "!"},
      {"SOURCE\t'a.csv'", "source_stmt"},
      {"SOURCE 'a.csv' -- one\nMAP a\n\nFILTER b -- two\nSORT_BY a\nGROUP_BY a\nMAP_MANY a",
       "source_stmt map_stmt filter_stmt sort_by_stmt group_by_stmt map_many_stmt"},
      // Only space and tab are blanks.
      {"SOURCE\f'a.csv'", "!"},
      {"SOURCE\v'a.csv'", "!"},
      {"SOURCE\xC2\xA0'a.csv'", "!"},
      {"\fSOURCE 'a.csv'", "!"},
      // Keywords fold ASCII case only and keep their underscore.
      {"sOuRcE 'a'\nMaP_mAnY a\ngroup_by a\nSort_By a\nfilter a\nmap a",
       "source_stmt map_many_stmt group_by_stmt sort_by_stmt filter_stmt map_stmt"},
      {"SORT BY a", "!"},
      {"GROUP BY a", "!"},
      {"MAP_MANYx", "!"},
      {"FILTERED x", "!"},
      {"SOURCE *", "!"},
      {"FILTER *", "!"},
      // Keywords are not reserved inside statements.
      {"MAP SOURCE = 1, map = FILTER", "map_stmt"},
      {"SOURCE MAP", "source_stmt"},
  };
  // The streamed text names the failing row, since EXPECT_EQ carries on with the remaining rows.
  for (const auto& c : cases) EXPECT_EQ(statement_kinds(c.text), c.kinds) << c.text;
}

// Shared by three tables that outline different nodes: the statement's kind node, the whole
// source_only tree, or the value list of a SOURCE statement.
struct ShapeCase {
  // The whole text to parse, except in the value table, which puts "SOURCE " in front of it.
  std::string text;
  std::string shape;  // outline of the statement's kind node; "!" for a syntax error
};

TEST(Grammar, StatementNodeShapes) {
  // The blank before a MAP configuration is optional, but the one after its ">" is required:
  // "MAP<{parallel: 4}> a = b" parses and "MAP <{parallel: 4}>a = b" does not. The MAP part of
  // GROUP_BY takes no configuration at all. An assignment target may start with a digit, as in
  // "2nd = a", although 2nd is no value by itself. Sort directions must be whole words, so DESC_
  // and desc1 fail, yet a comment may follow DESC directly.
  const std::vector<ShapeCase> cases = {
      {"MAP a--b", "map_stmt(map_item_list(map_item(value(identifier{a}))))"},
      {"MAP<{parallel: 4}> a = b",
       "map_stmt(map_config(json_object(json_kv(json_key(ident{parallel}) value(number{4})))) "
       "map_item_list(map_item(assignment(identifier{a} value(identifier{b})))))"},
      {"MAP < {parallel: 4} > a = b",
       "map_stmt(map_config(json_object(json_kv(json_key(ident{parallel}) value(number{4})))) "
       "map_item_list(map_item(assignment(identifier{a} value(identifier{b})))))"},
      {"MAP <{parallel: 4}>a = b", "!"},
      {"MAP <{parallel: 4}>", "!"},
      {"MAP <{}>  x", "map_stmt(map_config(json_object{{}}) map_item_list(map_item(value(identifier{x}))))"},
      {"MAP *, a = 1 , b.c=d",
       "map_stmt(map_item_list(map_item(all_columns{*}) map_item(assignment(identifier{a} value(number{1}))) "
       "map_item(assignment(identifier{b.c} value(identifier{d})))))"},
      {"MAP a,", "!"},
      {"MAP ,a", "!"},
      {"MAP a,,b", "!"},
      {"MAP", "!"},
      {"MAP 2nd = a", "map_stmt(map_item_list(map_item(assignment(identifier{2nd} value(identifier{a})))))"},
      {"GROUP_BY k map n = COUNT(x)",
       "group_by_stmt(group_key_list(identifier{k}) map_item_list(map_item(assignment(identifier{n} "
       "value(function_call(ident{COUNT} function_args(value(identifier{x}))))))))"},
      {"GROUP_BY a.b , c", "group_by_stmt(group_key_list(identifier{a.b} identifier{c}))"},
      {"GROUP_BY *", "!"},
      {"GROUP_BY k MAP <{parallel: 2}> n = COUNT(x)", "!"},
      {"GROUP_BY k MAP", "!"},
      {"MAP_MANY items include id, name",
       "map_many_stmt(identifier{items} include_column_list(identifier{id} identifier{name}))"},
      {"MAP_MANY a.b", "map_many_stmt(identifier{a.b})"},
      {"MAP_MANY a, b", "!"},
      {"MAP_MANY a INCLUDE", "!"},
      {"SORT_BY a DESC, b asc, c",
       "sort_by_stmt(sort_key_list(sort_key(identifier{a} sort_direction{DESC}) "
       "sort_key(identifier{b} sort_direction{asc}) sort_key(identifier{c})))"},
      {"SORT_BY a DESC-- newest first", "sort_by_stmt(sort_key_list(sort_key(identifier{a} sort_direction{DESC})))"},
      {"SORT_BY a DESCENDING", "!"},
      {"SORT_BY a DESC_", "!"},
      {"SORT_BY a desc1", "!"},
      {"SORT_BY a, *", "!"},
      {"FILTER a, b", "filter_stmt(value_list(value(identifier{a}) value(identifier{b})))"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_statement(c.text), c.shape) << c.text;
}

// The statement keywords are spelt twice: by the grammar, and in the list
// that completion offers. Each listed keyword, followed by a minimal body,
// must parse as the statement it names.
TEST(Grammar, StatementKeywordsAreTheGrammarsOwn) {
  struct Body {
    std::string_view keyword;
    // Starts with a blank, because the keyword is joined to it without a separator.
    std::string_view rest;
    std::string_view kind;
  };
  // A keyword added to kStatementKeywords needs a row here, or the size check below fails.
  const std::vector<Body> bodies = {
      {"SOURCE", " 'a.csv'", "source_stmt"},   {"MAP", " a = b", "map_stmt"},
      {"FILTER", " a", "filter_stmt"},         {"GROUP_BY", " a", "group_by_stmt"},
      {"MAP_MANY", " a", "map_many_stmt"},     {"SORT_BY", " a", "sort_by_stmt"},
  };
  // The lookup in the loop finds listed keywords that have no body; equal sizes cover the other
  // direction, a body whose keyword has left the list.
  ASSERT_EQ(kStatementKeywords.size(), bodies.size());
  for (const StatementKeyword& keyword : kStatementKeywords) {
    // The comparison is exact although the grammar folds case, so the list must keep the
    // upper-case spelling used here.
    auto body = std::find_if(bodies.begin(), bodies.end(), [&](const Body& b) { return b.keyword == keyword.name; });
    // Must be an ASSERT, since body is dereferenced right after.
    ASSERT_NE(body, bodies.end()) << keyword.name;
    // For MAP the joined text is "MAP a = b", which has to give exactly "map_stmt".
    EXPECT_EQ(statement_kinds(std::string(keyword.name) + std::string(body->rest)), body->kind) << keyword.name;
  }
}

TEST(Grammar, TreeSpansTheTextAndEndsWithEoi) {
  // An empty text, one with only blank lines and a comment, and one with two statements: the query
  // node has to cover all three from the first byte to the last.
  for (std::string_view text : {"", "\n\n \t\n-- note\n", "SOURCE 'a'\nMAP b\n"}) {
    auto tree = VlParser::parse(Rule::query, text);
    ASSERT_TRUE(tree.has_value()) << text;
    // Checked with ASSERT because front() needs an element.
    ASSERT_EQ(tree->size(), 1u);
    const SyntaxNode& query = tree->front();
    EXPECT_EQ(query.rule, Rule::query);
    EXPECT_EQ(query.start, 0u);
    // The end offset is exclusive, and trailing line breaks and comments count as part of the
    // query.
    EXPECT_EQ(query.end, text.size());
    EXPECT_EQ(query.text, text);
    // back() is valid even for the empty text, because EOI is a child of every accepted query.
    const SyntaxNode& eoi = query.children.back();
    EXPECT_EQ(eoi.rule, Rule::EOI);
    // EOI consumes nothing: it starts and ends at the size of the text.
    EXPECT_EQ(eoi.start, text.size());
    EXPECT_EQ(eoi.end, text.size());
    EXPECT_TRUE(eoi.children.empty());
  }
  // Blank lines and comments leave no nodes behind, and a leaf with empty text is outlined by its
  // bare name.
  EXPECT_EQ(outline(VlParser::parse(Rule::query, "\n\n \t\n-- note\n")->front()), "query(EOI)");
}

TEST(Grammar, NodeTextsAreExactSlicesOfTheInput) {
  const std::string text = "  SOURCE 'a.csv' ,  f( x )   -- main input\n";
  auto tree = VlParser::parse(Rule::query, text);
  ASSERT_TRUE(tree.has_value());
  const SyntaxNode* statement = find_first(tree->front(), Rule::statement);
  ASSERT_NE(statement, nullptr);
  // Blanks inside the statement are kept, while the leading two, the trailing three and the
  // comment are left out. The slice is 24 bytes long, from offset 2 up to 26.
  EXPECT_EQ(statement->text, "SOURCE 'a.csv' ,  f( x )");
  EXPECT_EQ(statement->start, 2u);
  std::vector<const SyntaxNode*> all;
  find_all(tree->front(), Rule::value, all);
  find_all(tree->front(), Rule::single_quoted_string, all);
  find_all(tree->front(), Rule::function_call, all);
  for (const SyntaxNode* node : all) {
    // Offsets count from the start of the whole text, not from the parent node: the call f( x )
    // lies at 20 to 26, hence a length of 6.
    EXPECT_EQ(node->text, std::string_view(text).substr(node->start, node->end - node->start));
  }
  EXPECT_EQ(find_first(tree->front(), Rule::function_call)->text, "f( x )");
}

// Blanks around the statement and a trailing comment are allowed, but a line break is not, even as
// the last character, unlike in a full query. The tree holds source_stmt directly, without a
// statement node around it.
TEST(Grammar, SourceOnlyTakesOneSourceLine) {
  const std::vector<ShapeCase> cases = {
      {"  SOURCE 'a.csv' -- main",
       "source_only(source_stmt(value_list(value(single_quoted_string{'a.csv'}))) EOI)"},
      {"source\t\"a\", b\t", "source_only(source_stmt(value_list(value(double_quoted_string{\"a\"}) "
                               "value(identifier{b}))) EOI)"},
      {"MAP a", "!"},
      {"SOURCE 'a.csv' x", "!"},
      {"SOURCE 'a.csv'\n", "!"},
      {"SOURCE 'a.csv'\r", "!"},
      {"", "!"},
  };
  for (const auto& c : cases) {
    auto tree = VlParser::parse(Rule::source_only, c.text);
    EXPECT_EQ(tree ? outline(tree->front()) : "!", c.shape) << c.text;
  }
}

TEST(Grammar, AnyRuleCanStartAParse) {
  auto call = VlParser::parse(Rule::value, "f(1)");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(outline(call->front()), "value(function_call(ident{f} function_args(value(number{1}))))");

  // The parse itself does not demand the whole text; only EOI does.
  auto prefix = VlParser::parse(Rule::identifier, "a.b c");
  // Succeeds after matching "a.b" and leaves " c" unread. A caller that needs the whole text
  // consumed must start from a rule that ends in EOI, such as query or source_only.
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(outline(prefix->front()), "identifier{a.b}");

  // A silent start rule matches but makes no node of its own.
  auto silent = VlParser::parse(Rule::line, " MAP a\n");
  ASSERT_TRUE(silent.has_value());
  // The single node is the statement; the leading blank and the line break add none.
  ASSERT_EQ(silent->size(), 1u);
  EXPECT_EQ(silent->front().rule, Rule::statement);
  // A match of a silent rule can succeed with an empty list, so success alone does not make
  // front() usable.
  EXPECT_TRUE(VlParser::parse(Rule::hspace, "\t")->empty());
  EXPECT_FALSE(VlParser::parse(Rule::hspace, "x").has_value());
}

// The value forms, as the outline of the value list of "SOURCE <text>".
TEST(Grammar, ValueForms) {
  // A name before "(" makes a call even where it would otherwise be a number or a boolean, so
  // 12(3) and true(1) are calls. A path part after a dot may start with a digit, as in a.2nd, but
  // a value such as 2nd or 12x may not. In strings, a backslash escapes only the delimiter that
  // follows it: in the text 'a\\' the first backslash stands for itself and the second takes the
  // closing quote, so the string never ends and the row is rejected.
  const std::vector<ShapeCase> cases = {
      {"12(3), true(1), TRUE, true_x, null, $.a, a.$, a.2nd, 007, -5, 1.50",
       "value_list(value(function_call(ident{12} function_args(value(number{3})))) "
       "value(function_call(ident{true} function_args(value(number{1})))) value(bool_literal{TRUE}) "
       "value(identifier{true_x}) value(identifier{null}) value(identifier{$.a}) value(identifier{a.$}) "
       "value(identifier{a.2nd}) value(number{007}) value(number{-5}) value(number{1.50}))"},
      // Calls: any ident, blanks before "(" and inside the parentheses.
      {"count(x), count (x), $(x), f( ), f()",
       "value_list(value(function_call(ident{count} function_args(value(identifier{x})))) "
       "value(function_call(ident{count} function_args(value(identifier{x})))) "
       "value(function_call(ident{$} function_args(value(identifier{x})))) value(function_call(ident{f})) "
       "value(function_call(ident{f})))"},
      {"f (x)", "value_list(value(function_call(ident{f} function_args(value(identifier{x})))))"},
      {"f(\t1 ,\t2 )", "value_list(value(function_call(ident{f} function_args(value(number{1}) value(number{2})))))"},
      // Booleans are whole words only.
      {"False, truex, true_x, true1, falsey",
       "value_list(value(bool_literal{False}) value(identifier{truex}) value(identifier{true_x}) "
       "value(identifier{true1}) value(identifier{falsey}))"},
      // Empty lists, with and without blanks.
      {"[ ], { }, []", "value_list(value(json_array{[ ]}) value(json_object{{ }}) value(json_array{[]}))"},
      {"[1, [2, [3]]]",
       "value_list(value(json_array(value(number{1}) value(json_array(value(number{2}) "
       "value(json_array(value(number{3}))))))))"},
      // Object keys: idents (digit-led and "$" too) and quoted texts, repeats kept.
      {"{'a.b': 1, '': 2, $: 3, 2nd: 4, k: 5, k: 6}",
       "value_list(value(json_object(json_kv(json_key(single_quoted_string{'a.b'}) value(number{1})) "
       "json_kv(json_key(single_quoted_string{''}) value(number{2})) json_kv(json_key(ident{$}) value(number{3})) "
       "json_kv(json_key(ident{2nd}) value(number{4})) json_kv(json_key(ident{k}) value(number{5})) "
       "json_kv(json_key(ident{k}) value(number{6})))))"},
      {"{ \"x y\" : [ ] }",
       "value_list(value(json_object(json_kv(json_key(double_quoted_string{\"x y\"}) value(json_array{[ ]})))))"},
      // Strings: the only escape is a backslash before the own delimiter.
      {"''", "value_list(value(single_quoted_string{''}))"},
      {"'it\\'s'", "value_list(value(single_quoted_string{'it\\'s'}))"},
      {"'a\\\\b', \"say \\\"hi\\\"\"",
       "value_list(value(single_quoted_string{'a\\\\b'}) value(double_quoted_string{\"say \\\"hi\\\"\"}))"},
      {"'say \"hi\"', \"it's\"", "value_list(value(single_quoted_string{'say \"hi\"'}) value(double_quoted_string{\"it's\"}))"},
      {"'\t-- caf\xC3\xA9 \xF0\x9F\x98\x80'", "value_list(value(single_quoted_string{'\t-- caf\xC3\xA9 \xF0\x9F\x98\x80'}))"},
      // Failures of the forms.
      {"12x", "!"},
      {"2nd", "!"},
      {"1_000", "!"},
      {"1e5", "!"},
      {"1.", "!"},
      {".5", "!"},
      {"1.5.2", "!"},
      {"- 5", "!"},
      {"+5", "!"},
      {"$abc", "!"},
      {"$$", "!"},
      {"true.x", "!"},
      {"a . b", "!"},
      {"a.b(1)", "!"},
      {"f(1)(2)", "!"},
      {"caf\xC3\xA9", "!"},
      {"'a''b'", "!"},
      {"'a\\'", "!"},
      {"'a\\\\'", "!"},
      {"'x\ny'", "!"},
      {"'x\ry'", "!"},
      {"[1,]", "!"},
      {"[,1]", "!"},
      {"f(1,)", "!"},
      {"{a: 1,}", "!"},
      {"{a.b: 1}", "!"},
      {"{a 1}", "!"},
  };
  for (const auto& c : cases) {
    const std::string text = "SOURCE " + c.text;
    auto tree = VlParser::parse(Rule::query, text);
    // Stays "!" unless the parse succeeds.
    std::string shape = "!";
    // Each row that is expected to parse has a value list, and the dereference relies on that.
    if (tree) shape = outline(*find_first(tree->front(), Rule::value_list));
    EXPECT_EQ(shape, c.shape) << c.text;
  }
}

// Repetitions are matched by iteration: a huge number of lines or of list
// elements must not deepen the call stack.
TEST(Grammar, LongRepetitionsDoNotRecurse) {
  std::string lines;
  // Odd rounds add a statement line, even rounds a blank line and a comment ended by a lone CR.
  // That makes 100,000 statements, and EOI brings the children to 100,001.
  for (int i = 0; i < 200'000; ++i) lines += i % 2 ? "MAP a\n" : "\r\n-- note\r";
  EXPECT_EQ(VlParser::parse(Rule::query, lines)->front().children.size(), 100'001u);

  std::string list = "SOURCE 1";
  // Each round adds one element with a tab before it, so with the initial 1 the list holds 200,001
  // values.
  for (int i = 0; i < 200'000; ++i) list += ",\t2";
  auto tree = VlParser::parse(Rule::query, list);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(find_first(tree->front(), Rule::value_list)->children.size(), 200'001u);

  // The same must hold for repetitions of single characters, inside a string and in the trailing
  // blanks.
  EXPECT_TRUE(VlParser::parse(Rule::query, "SOURCE '" + std::string(1'000'000, 'x') + "'").has_value());
  EXPECT_TRUE(VlParser::parse(Rule::query, "SOURCE 1" + std::string(1'000'000, ' ')).has_value());
}

}  // namespace
}  // namespace vorlent
