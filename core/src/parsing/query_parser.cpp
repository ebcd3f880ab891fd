// The strict parser: a whole query text to a Query. MAP configurations are
// evaluated here, once, while the query is parsed.
#include <algorithm>
#include <iterator>

#include "parsing/conversion.hpp"
#include "parsing/node_access.hpp"

namespace vorlent {
namespace {

// MAP configurations under evaluation on this thread. A configuration may load
// a query file that is parsed (and its configurations evaluated) in turn, and
// its fresh source stack cannot see the files further up, so this count is
// what stops a file that loads itself from its own configuration.
thread_local std::size_t config_evaluation_depth = 0;

struct ConfigEvaluationScope {
  ConfigEvaluationScope() noexcept { ++config_evaluation_depth; }
  ~ConfigEvaluationScope() { --config_evaluation_depth; }
  ConfigEvaluationScope(const ConfigEvaluationScope&) = delete;
  ConfigEvaluationScope& operator=(const ConfigEvaluationScope&) = delete;
};

// Field paths see a null row; relative source names resolve against the
// working directory (empty base path); nested query files meet a fresh stack.
Result<Value> evaluate_map_config(const SyntaxNode& map_stmt) {
  const SyntaxNode* config = first_child_with(map_stmt, Rule::map_config);
  if (config == nullptr) return Value::empty_object();
  const SyntaxNode* object = first_child_with(*config, Rule::json_object);
  if (object == nullptr) return fail("MAP config must be a JSON object");
  auto expression = parse_json_object(*object);
  if (!expression) return forward_error(expression);
  Value evaluated;
  {
    ConfigEvaluationScope scope;
    SourceStack fresh_stack;
    evaluated = expression->evaluate(Value(), std::string(), fresh_stack);
  }
  if (!evaluated.is_object()) return fail("MAP config must be a JSON object");
  return evaluated;
}

Result<Statement> parse_map_stmt(const SyntaxNode& map_stmt) {
  auto config = evaluate_map_config(map_stmt);
  if (!config) return forward_error(config);
  const SyntaxNode* item_list = first_child_with(map_stmt, Rule::map_item_list);
  if (item_list == nullptr) return fail("MAP requires items");
  auto items = collect_map_items(*item_list);
  if (!items) return forward_error(items);
  return Statement{Statement::Map{std::move(*config), std::move(*items)}};
}

Result<Statement> parse_filter_stmt(const SyntaxNode& filter_stmt) {
  auto conditions = collect_value_list(filter_stmt);
  if (!conditions) return forward_error(conditions);
  if (conditions->empty()) return fail("FILTER must include at least one expression");
  if (conditions->size() == 1) return Statement{Statement::Filter{std::move(conditions->front())}};
  // Several conditions keep a row when any of them holds.
  Expression any_of{Expression::Function{"OR", std::move(*conditions)}};
  return Statement{Statement::Filter{std::move(any_of)}};
}

Result<Statement> parse_map_many_stmt(const SyntaxNode& map_many_stmt) {
  const SyntaxNode* column = first_child(map_many_stmt);
  if (column == nullptr || column->text.empty()) return fail("MAP_MANY requires a column name");
  Statement::MapMany map_many{std::string(column->text), {}};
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
  if (keys->empty()) return fail("SORT_BY requires at least one column");
  return Statement{Statement::SortBy{std::move(*keys)}};
}

}  // namespace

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

Result<Query> parse_query(std::string_view text) {
  if (config_evaluation_depth >= kConfigEvaluationDepthLimit) {
    return fail("MAP configurations load query files nested too deeply");
  }
  auto tree = VlParser::parse(Rule::query, text);
  if (!tree) return fail(Error(tree.error().render()).context("Parsing Vorlent query"));

  // The statements are the children of the one top node, the query node.
  Query query;
  for (const SyntaxNode& top : *tree) {
    auto statements = convert_children<Statement>(top, Rule::statement, parse_statement);
    if (!statements) return forward_error(statements);
    std::move(statements->begin(), statements->end(), std::back_inserter(query.statements));
  }
  return query;
}

}  // namespace vorlent
