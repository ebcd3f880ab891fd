// The strict parser: a whole query text to its statements. MAP configurations
// stay expressions here; parse_query (query.hpp) evaluates them.
#include <algorithm>
#include <iterator>

#include "parsing/conversion.hpp"
#include "parsing/node_access.hpp"

namespace vorlent {
namespace {

// The configuration expression of a MAP statement; nullopt when it has none.
Result<std::optional<Expression>> convert_map_config(const SyntaxNode& map_stmt) {
  // There are three outcomes. Without a map_config child the result is a success holding nullopt,
  // a config without a json_object inside is a failure, and otherwise the object comes back as an
  // unevaluated expression. Callers therefore test the Result first and the optional second.
  const SyntaxNode* config = first_child_with(map_stmt, Rule::map_config);
  if (config == nullptr) return std::nullopt;
  const SyntaxNode* object = first_child_with(*config, Rule::json_object);
  if (object == nullptr) return fail("MAP config must be a JSON object");
  auto expression = parse_json_object(*object);
  if (!expression) return forward_error(expression);
  return std::optional<Expression>(std::move(*expression));
}

// The configuration must be converted before the items, because parse_query_syntax relies on that
// order when it recovers the configuration of a failed MAP. The statement starts with an empty
// object as its configuration value and carries the expression beside it for later evaluation.
Result<Statement> parse_map_stmt(const SyntaxNode& map_stmt) {
  auto config = convert_map_config(map_stmt);
  if (!config) return forward_error(config);
  const SyntaxNode* item_list = first_child_with(map_stmt, Rule::map_item_list);
  if (item_list == nullptr) return fail("MAP requires items");
  auto items = collect_map_items(*item_list);
  if (!items) return forward_error(items);
  return Statement{Statement::Map{Value::empty_object(), std::move(*items), std::move(*config)}};
}

Result<Statement> parse_filter_stmt(const SyntaxNode& filter_stmt) {
  auto conditions = collect_value_list(filter_stmt);
  if (!conditions) return forward_error(conditions);
  // collect_value_list fails when the list node is absent but succeeds with an empty vector when
  // the list holds no values, so emptiness needs its own check. It also keeps front() below valid.
  if (conditions->empty()) return fail("FILTER must include at least one expression");
  // A single condition is stored as it is, without a wrapper. Three conditions a, b and c become
  // one OR call with three arguments, not nested calls.
  if (conditions->size() == 1) return Statement{Statement::Filter{std::move(conditions->front())}};
  // Several conditions keep a row when any of them holds.
  Expression any_of{Expression::Function{"OR", std::move(*conditions)}};
  return Statement{Statement::Filter{std::move(any_of)}};
}

Result<Statement> parse_map_many_stmt(const SyntaxNode& map_many_stmt) {
  const SyntaxNode* column = first_child(map_many_stmt);
  if (column == nullptr || column->text.empty()) return fail("MAP_MANY requires a column name");
  Statement::MapMany map_many{std::string(column->text), {}};
  // The search starts at index 1 because child 0 is the column name read above. Without an include
  // list, `include` stays empty, which looks the same as a list that has no identifiers.
  if (const SyntaxNode* include = first_child_with(map_many_stmt, Rule::include_column_list, 1)) {
    map_many.include = texts_of_children(*include, Rule::identifier);
  }
  return Statement{std::move(map_many)};
}

Result<Statement> parse_sort_by_stmt(const SyntaxNode& sort_by_stmt) {
  const SyntaxNode* key_list = first_child_with(sort_by_stmt, Rule::sort_key_list);
  if (key_list == nullptr) return fail("SORT_BY requires at least one column");
  auto keys = convert_children<SortKey>(*key_list, Rule::sort_key, parse_sort_key);
  if (!keys) return forward_error(keys);
  // convert_children passes over children that are not sort keys, so a key list that is present
  // can still yield no keys.
  if (keys->empty()) return fail("SORT_BY requires at least one column");
  return Statement{Statement::SortBy{std::move(*keys)}};
}

}  // namespace

// Only the first child decides the kind of statement. A rule without a case here becomes an error
// that carries its rule name, so a new statement kind needs a case of its own.
Result<Statement> parse_statement(const SyntaxNode& statement) {
  const SyntaxNode* kind = first_child(statement);
  if (kind == nullptr) return fail("Missing query statement");
  switch (kind->rule) {
    case Rule::source_stmt: {
      auto sources = collect_value_list(*kind);
      if (!sources) return forward_error(sources);
      if (sources->empty()) return fail("SOURCE must include at least one source");
      return Statement{Statement::Source{std::move(*sources)}};
    }
    case Rule::map_stmt: return parse_map_stmt(*kind);
    case Rule::filter_stmt: return parse_filter_stmt(*kind);
    case Rule::map_many_stmt: return parse_map_many_stmt(*kind);
    case Rule::group_by_stmt: return parse_group_by_stmt(*kind);
    case Rule::sort_by_stmt: return parse_sort_by_stmt(*kind);
    default: return fail(with_rule_name("Unsupported query statement: ", kind->rule));
  }
}

// Failures are reported inside the returned QuerySyntax. A text that does not parse gives no
// statements, only the rendered syntax error. A statement that fails to convert ends the loop, but
// the statements converted before it stay in the result: if the third of four fails, the first two
// are kept and the fourth is never tried.
QuerySyntax parse_query_syntax(std::string_view text) {
  QuerySyntax syntax;
  auto tree = VlParser::parse(Rule::query, text);
  if (!tree) {
    syntax.failure = Error(tree.error().render()).context("Parsing Vorlent query");
    return syntax;
  }
  // The statements are the children of the one top node, the query node.
  for (const SyntaxNode& top : *tree) {
    for (const SyntaxNode& node : top.children) {
      if (node.rule != Rule::statement) continue;
      auto statement = parse_statement(node);
      if (statement) {
        syntax.query.statements.push_back(std::move(*statement));
        continue;
      }
      syntax.failure = std::move(statement.error());
      // A MAP statement converts its configuration before its items, so a
      // failure in the items comes after the configuration.
      const SyntaxNode* kind = first_child(node);
      if (kind != nullptr && kind->rule == Rule::map_stmt) {
        // parse_statement returned only the error, so the configuration is converted a second time
        // here. `config` tests that the conversion worked and `*config` that there was a
        // configuration at all; if the configuration itself caused the failure, failed_map_config
        // is not set.
        if (auto config = convert_map_config(*kind); config && *config) syntax.failed_map_config = std::move(**config);
      }
      return syntax;
    }
  }
  return syntax;
}

}  // namespace vorlent
