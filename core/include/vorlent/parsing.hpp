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

// The grammar rules, numbered in this order; syntax errors list them by number.
enum class Rule : std::uint8_t {
  EOI,
  query,
  source_only,
  line,
  final_line,
  statement,
  source_stmt,
  map_stmt,
  filter_stmt,
  map_many_stmt,
  group_by_stmt,
  sort_by_stmt,
  value_list,
  map_config,
  map_item_list,
  map_item,
  group_key_list,
  include_column_list,
  sort_key_list,
  sort_key,
  sort_direction,
  assignment,
  value,
  function_call,
  function_args,
  json_object,
  json_kv,
  json_key,
  json_array,
  bool_literal,
  number,
  identifier,
  ident,
  all_columns,
  single_quoted_string,
  double_quoted_string,
  quoted_string,
  comment,
  hspace,
};
inline constexpr std::size_t kRuleCount = 39;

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

Result<Statement> parse_statement(const SyntaxNode& statement);
Result<Statement> parse_group_by_stmt(const SyntaxNode& group_by_stmt);
Result<SortKey> parse_sort_key(const SyntaxNode& sort_key);
Result<std::vector<Expression>> collect_value_list(const SyntaxNode& statement);
Result<std::vector<MapExpr>> collect_map_items(const SyntaxNode& map_item_list);
Result<MapExpr> parse_map_item(const SyntaxNode& map_item);
Result<Expression> parse_value(const SyntaxNode& value);
Result<Expression> parse_json_array(const SyntaxNode& json_array);
Result<Expression> parse_json_object(const SyntaxNode& json_object);
// A string node's text without its two quotes; any other node's text.
std::string pair_text(const SyntaxNode& node);

// The plain string-literal sources of the last line that parses as a SOURCE
// statement.
struct PartialQuery {
  std::vector<std::string> sources;
};

// Never fails; evaluates nothing and touches no file.
PartialQuery parse_query_lenient(std::string_view text);

}  // namespace vorlent
