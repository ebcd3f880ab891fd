// The grammar of the query language, its syntax errors, the strict query
// parser and the lenient source scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent {

// The grammar rules, numbered in this order; syntax errors list them by
// number and by these names. Rule, kRuleCount, rule_name and the grammar's
// rule types all derive from this one list.
#define VORLENT_GRAMMAR_RULES(X) \
  X(EOI) \
  X(query) \
  X(source_only) \
  X(line) \
  X(final_line) \
  X(statement) \
  X(source_stmt) \
  X(map_stmt) \
  X(filter_stmt) \
  X(map_many_stmt) \
  X(group_by_stmt) \
  X(sort_by_stmt) \
  X(value_list) \
  X(map_config) \
  X(map_item_list) \
  X(map_item) \
  X(group_key_list) \
  X(include_column_list) \
  X(sort_key_list) \
  X(sort_key) \
  X(sort_direction) \
  X(assignment) \
  X(value) \
  X(function_call) \
  X(function_args) \
  X(json_object) \
  X(json_kv) \
  X(json_key) \
  X(json_array) \
  X(bool_literal) \
  X(number) \
  X(identifier) \
  X(ident) \
  X(all_columns) \
  X(single_quoted_string) \
  X(double_quoted_string) \
  X(quoted_string) \
  X(comment) \
  X(hspace)

enum class Rule : std::uint8_t {
#define VORLENT_RULE_ENUMERATOR(name) name,
  VORLENT_GRAMMAR_RULES(VORLENT_RULE_ENUMERATOR)
#undef VORLENT_RULE_ENUMERATOR
};
#define VORLENT_RULE_ONE(name) +1
inline constexpr std::size_t kRuleCount = 0 VORLENT_GRAMMAR_RULES(VORLENT_RULE_ONE);
#undef VORLENT_RULE_ONE

// How deep values may nest (call arguments, array elements, object members).
// Matching, conversion, evaluation and release all recurse once per level, and
// the deepest allowed query must fit comfortably in the default 8 MiB stack of
// a worker thread, also in sanitizer builds. Deeper text is the syntax error
// "call limit reached".
inline constexpr std::size_t kValueNestingLimit = 256;

// "EOI" or the rule's snake_case name.
std::string_view rule_name(Rule rule) noexcept;

// A node of the parse tree. `text` views the parsed input, which must
// outlive the tree.
struct SyntaxNode {
  Rule rule;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;
  std::vector<SyntaxNode> children;
};

struct SyntaxError {
  std::size_t position = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  std::string line_text;
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;
  std::optional<std::string> message;  // a fixed message such as "call limit reached"

  // The six-line report with the caret under the position.
  std::string render() const;
};

struct VlParser {
  // Matches `start` once from position 0. On success, the top-level nodes.
  static std::expected<std::vector<SyntaxNode>, SyntaxError> parse(Rule start, std::string_view text);
};

// The whole text of a query file converted, its MAP configurations left
// unevaluated: parse_query (query.hpp) is what runs a query's text.
struct QuerySyntax {
  // Every statement; after a conversion failure, those before it.
  Query query;
  // The syntax error under "Parsing Vorlent query" (nothing converted), or
  // the first conversion failure exactly as it was made.
  std::optional<Error> failure;
  // The configuration of a failing MAP statement whose items failed after it
  // was converted.
  std::optional<Expression> failed_map_config;
};
QuerySyntax parse_query_syntax(std::string_view text);

// The plain string-literal sources of the last line that parses as a SOURCE
// statement.
struct PartialQuery {
  std::vector<std::string> sources;
};

// Never fails; evaluates nothing and touches no file.
PartialQuery parse_query_lenient(std::string_view text);

}  // namespace vorlent
