// The parse-time step: the MAP configurations of a converted query evaluated.
#include "vorlent/query.hpp"

#include "vorlent/parsing.hpp"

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
Result<Value> evaluate_map_config(const Expression& config) {
  Value evaluated;
  {
    ConfigEvaluationScope scope;
    const std::string no_base_path;
    SourceStack fresh_stack;
    evaluated = evaluate(config, Value(), pipeline_context(no_base_path, fresh_stack));
  }
  if (!evaluated.is_object()) return fail("MAP config must be a JSON object");
  return evaluated;
}

}  // namespace

Result<Query> parse_query(std::string_view text) {
  if (config_evaluation_depth >= kConfigEvaluationDepthLimit) {
    return fail("MAP configurations load query files nested too deeply");
  }
  QuerySyntax syntax = parse_query_syntax(text);
  // Conversion has no effects, so evaluating the configurations after it, in
  // document order and up to a failing statement, has the effects that
  // evaluating each one while converting it would have.
  for (Statement& statement : syntax.query.statements) {
    auto* map = std::get_if<Statement::Map>(&statement.node);
    if (map == nullptr || !map->config_expression) continue;
    auto config = evaluate_map_config(*map->config_expression);
    if (!config) return forward_error(config);
    map->config = std::move(*config);
    map->config_expression.reset();
  }
  if (syntax.failed_map_config) {
    auto config = evaluate_map_config(*syntax.failed_map_config);
    if (!config) return forward_error(config);
  }
  if (syntax.failure) return fail(std::move(*syntax.failure));
  return std::move(syntax.query);
}

}  // namespace vorlent
