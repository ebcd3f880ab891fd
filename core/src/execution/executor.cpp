// The statement loop and the statements SOURCE, MAP, FILTER and MAP_MANY.
// SORT_BY lives in sort_by.cpp, GROUP_BY in group_by.cpp, the threaded MAP
// in parallel_map.cpp.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

#include "execution/block_route.hpp"
#include "execution/column_needs.hpp"
#include "execution/filter_blocks.hpp"
#include "execution/parallel_map.hpp"
#include "execution/paths.hpp"
#include "execution/pure_expressions.hpp"
#include "execution/row_chunks.hpp"
#include "execution/row_parallelism.hpp"
#include "execution/sources.hpp"
#include "execution/statements.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/json.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/query.hpp"
#include "vorlent/result.hpp"

namespace vorlent {

namespace {

const Value kNullRow;

struct Context {
  const std::string& base_path;
  SourceStack& source_stack;
};

using Rows = std::vector<Value>;

bool is_lone_all_columns(const std::vector<MapExpr>& items) {
  return items.size() == 1 && std::holds_alternative<MapExpr::AllColumns>(items.front().item);
}

// A MAP whose only item is `*` leaves the state as it is.
bool leaves_rows_in_place(const Statement& statement) {
  const auto* map = std::get_if<Statement::Map>(&statement.node);
  return map != nullptr && is_lone_all_columns(map->items);
}

// Whether the statements from `first` on only reorder the rows.
bool only_sorts_from(const Query& query, std::size_t first) {
  return std::all_of(query.statements.begin() + static_cast<std::ptrdiff_t>(first), query.statements.end(),
                     [](const Statement& statement) {
                       return std::holds_alternative<Statement::SortBy>(statement.node) || leaves_rows_in_place(statement);
                     });
}

// `from` wins on equal names; both member lists are sorted, so one merge pass.
void copy_members_over(Object& into, const Object& from) {
  if (into.empty()) {
    into = from;
    return;
  }
  std::vector<Member> merged;
  merged.reserve(into.size() + from.size());
  auto mine = into.begin();
  auto theirs = from.begin();
  while (mine != into.end() && theirs != from.end()) {
    auto order = mine->key <=> theirs->key;
    if (order < 0) {
      merged.push_back(Member{mine->key, std::move(mine->value)});
      ++mine;
    } else {
      if (order == 0) ++mine;
      merged.push_back(Member{theirs->key, theirs->value});
      ++theirs;
    }
  }
  for (; mine != into.end(); ++mine) merged.push_back(Member{mine->key, std::move(mine->value)});
  for (; theirs != from.end(); ++theirs) merged.push_back(Member{theirs->key, theirs->value});
  into = Object::from_sorted_members(std::move(merged));
}

// The output row of map_row: an object being built, or whatever a "$" item
// put in its place.
struct MapOutput {
  Object object;
  Value replaced;
  bool is_object = true;

  Object& as_object() {
    if (!is_object) {
      object = Object();
      replaced = Value();
      is_object = true;
    }
    return object;
  }

  void replace(Value whole) {
    if (whole.is_object()) {
      object = std::move(whole.object_mut());
      is_object = true;
    } else {
      replaced = std::move(whole);
      is_object = false;
    }
  }

  Value finish() && { return is_object ? Value(std::move(object)) : std::move(replaced); }
};

// A source expression's value. A load written as the whole expression gives
// the statement's rows as they are, so it builds only the columns seen; the
// call is made as the evaluator makes it, every argument evaluated in order.
Value evaluate_source(const Expression& source, const ColumnSelection& seen, Context ctx) {
  std::optional<HttpMethod> method = seen.is_all() ? std::nullopt : source_call_method(source);
  if (!method) return evaluate(source, kNullRow, pipeline_context(ctx.base_path, ctx.source_stack));
  const auto& call = std::get<Expression::Function>(source.node);
  std::vector<Value> args;
  args.reserve(call.args.size());
  for (const Expression& arg : call.args) args.push_back(evaluate(arg, kNullRow, pipeline_context(ctx.base_path, ctx.source_stack)));
  return open_source_columns(args.empty() ? nullptr : &args.front(), ctx.base_path, ctx.source_stack, *method, seen);
}

Rows run_source(const Statement::Source& statement, const ColumnSelection& seen, Context ctx) {
  Rows rows;
  for (const Expression& source : statement.sources) {
    Value value = evaluate_source(source, seen, ctx);
    if (value.is_array()) {
      // A loaded source's array is usually owned by nobody else: the first
      // one becomes the row list itself.
      Array& items = value.array_mut();
      if (rows.empty())
        rows = std::move(items);
      else
        rows.insert(rows.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    } else {
      rows.push_back(std::move(value));
    }
  }
  return rows;
}

Result<Rows> run_map(Rows rows, const Statement::Map& statement, Context ctx) {
  if (std::size_t workers = map_worker_count(statement.config, rows.size()); workers != 0)
    return apply_map_parallel(std::move(rows), statement.items, ctx.base_path, ctx.source_stack, workers);
  return map_rows(std::move(rows), statement.items, ctx.base_path, ctx.source_stack);
}

// Moves the kept rows of [begin, end) to its front and destroys each other
// row as soon as its condition is known; returns how many were kept. The
// places after the kept rows are left null.
std::size_t keep_in_range(Rows& rows, std::size_t begin, std::size_t end, const Expression& condition,
                          const std::string& base_path, SourceStack& source_stack) {
  std::size_t kept = begin;
  const EvalContext context = pipeline_context(base_path, source_stack);
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_truthy(evaluate(condition, rows[i], context))) {
      rows[i] = Value();
      continue;
    }
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  return kept - begin;
}

// Moves the value at `path` out of `row`, detaching only the levels that are
// shared; null when find_path finds nothing. A successful find leaves in the
// hints where each segment sits, and detaching keeps the members in place.
Value take_path(Value& row, ColumnPath& path) {
  if (path.find(row) == nullptr) return Value();
  Value* current = &row;
  for (std::size_t s = 0; s < path.segments.size(); ++s)
    current = &(current->object_mut().begin() + static_cast<std::ptrdiff_t>(path.hints[s]))->value;
  return std::move(*current);
}

Error map_many_error(const std::string& column, std::string_view problem, const Value& offender) {
  return Error("MAP_MANY column '" + column + "' " + std::string(problem) + to_json(offender));
}

Result<Rows> run_map_many(Rows rows, const Statement::MapMany& statement) {
  ColumnPath column(statement.column);
  std::vector<ColumnPath> includes(statement.include.begin(), statement.include.end());

  Rows output;
  std::vector<Value> included(includes.size());
  for (Value& row : rows) {
    // The include values come from the row as it was, before its column is
    // taken out of it.
    for (std::size_t i = 0; i < includes.size(); ++i) {
      const Value* found = includes[i].find(row);
      included[i] = found != nullptr ? *found : Value();
    }
    Value found = take_path(row, column);
    row = Value();
    if (found.is_null()) continue;
    if (!found.is_array()) return fail(map_many_error(statement.column, "must be an array, got ", found));
    Array& elements = found.array_mut();
    if (includes.empty()) {
      output.insert(output.end(), std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
      continue;
    }
    for (Value& element : elements) {
      if (!element.is_object())
        return fail(map_many_error(statement.column, "must contain objects when INCLUDE is used, got ", element));
      Object& members = element.object_mut();
      for (std::size_t i = 0; i < includes.size(); ++i) set_path(members, includes[i].segments, included[i]);
      output.push_back(std::move(element));
    }
  }
  return output;
}

Result<Rows> run_statement(Rows rows, const Statement& statement, const ColumnSelection& seen, Context ctx) {
  return std::visit(
      [&](const auto& node) -> Result<Rows> {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Statement::Source>) {
          // The earlier rows are dropped before the new ones are loaded.
          release_rows(rows, default_row_parallelism());
          return run_source(node, seen, ctx);
        } else if constexpr (std::is_same_v<Node, Statement::Map>) {
          return run_map(std::move(rows), node, ctx);
        } else if constexpr (std::is_same_v<Node, Statement::Filter>) {
          return filter_rows(std::move(rows), node.condition, ctx.base_path, ctx.source_stack);
        } else if constexpr (std::is_same_v<Node, Statement::MapMany>) {
          return run_map_many(std::move(rows), node);
        } else if constexpr (std::is_same_v<Node, Statement::GroupBy>) {
          return group_rows(std::move(rows), node, ctx.base_path, ctx.source_stack);
        } else {
          return sort_rows(std::move(rows), node);
        }
      },
      statement.node);
}

}  // namespace

// The call is recognised by the built-in it dispatches to, so names match
// exactly as the evaluator matches them.
std::optional<HttpMethod> source_call_method(const Expression& expression) {
  const auto* call = std::get_if<Expression::Function>(&expression.node);
  if (call == nullptr) return std::nullopt;
  const BuiltinFunction* builtin = find_builtin(call->name);
  if (builtin == nullptr) return std::nullopt;
  if (builtin->handler == &open_value) return HttpMethod::Get;
  if (builtin->handler == &post_value) return HttpMethod::Post;
  if (builtin->handler == &put_value) return HttpMethod::Put;
  return std::nullopt;
}

std::size_t map_worker_count(const Value& config, std::size_t row_count) noexcept {
  if (row_count < 2 || !config.is_object()) return 0;
  const Value* parallel = config.as_object().find("parallel");
  // Only the unsigned kind can hold an integer of at least 2; floats, texts
  // and booleans never choose the parallel path.
  if (parallel == nullptr || !parallel->is_unsigned() || parallel->as_unsigned() < 2) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>({parallel->as_unsigned(), row_count, kMaxMapWorkers}));
}

MapPlan::MapPlan(std::span<const MapExpr> items) : items(items) {
  targets.reserve(items.size());
  for (const MapExpr& expr : items) {
    std::vector<Key>& keys = targets.emplace_back();
    if (const auto* assignment = std::get_if<MapExpr::Assignment>(&expr.item))
      for (const std::string& segment : assignment->path) keys.emplace_back(segment);
  }
}

Value map_row(const Value& row, const MapPlan& plan, const std::string& base_path, SourceStack& source_stack) {
  MapOutput output;
  output.object.reserve(plan.items.size());
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (const auto* assignment = std::get_if<MapExpr::Assignment>(&plan.items[i].item)) {
      Value value = evaluate(assignment->value, row, pipeline_context(base_path, source_stack));
      if (assignment->path.size() == 1 && assignment->path.front() == "$")
        output.replace(std::move(value));
      else
        set_path(output.as_object(), std::span<const Key>(plan.targets[i]), std::move(value));
    } else if (row.is_object()) {
      copy_members_over(output.as_object(), row.as_object());
    }
  }
  // The rows of one MAP nearly always get the same names; they share them.
  thread_local Shape last_names;
  if (output.is_object) output.object.share_names(last_names);
  return std::move(output).finish();
}

std::vector<Value> filter_rows(std::vector<Value> rows, const Expression& condition,
                               const std::string& base_path, SourceStack& source_stack,
                               const RowParallelism& parallelism) {
  // A condition with effects (a load, a random draw) keeps them in row order.
  RowChunks chunks = is_pure_expression(condition) ? split_rows(rows.size(), parallelism) : RowChunks{rows.size(), 1};
  if (chunks.count == 1) {
    rows.resize(keep_in_range(rows, 0, rows.size(), condition, base_path, source_stack));
    return rows;
  }
  std::vector<std::size_t> kept(chunks.count);
  for_each_chunk(chunks, parallelism, [&](std::size_t c, std::size_t begin, std::size_t end) {
    SourceStack own_stack = source_stack;
    kept[c] = keep_in_range(rows, begin, end, condition, base_path, own_stack);
  });
  std::size_t count = kept[0];
  for (std::size_t c = 1; c < chunks.count; ++c) {
    auto first = rows.begin() + static_cast<std::ptrdiff_t>(chunks.begin(c));
    std::move(first, first + static_cast<std::ptrdiff_t>(kept[c]), rows.begin() + static_cast<std::ptrdiff_t>(count));
    count += kept[c];
  }
  rows.resize(count);
  return rows;
}

std::vector<Value> map_rows(std::vector<Value> rows, std::span<const MapExpr> items, const std::string& base_path,
                            SourceStack& source_stack, const RowParallelism& parallelism) {
  MapPlan plan(items);
  RowChunks chunks = are_pure_items(items) ? split_rows(rows.size(), parallelism) : RowChunks{rows.size(), 1};
  if (chunks.count == 1) {
    for (Value& row : rows) row = map_row(row, plan, base_path, source_stack);
    return rows;
  }
  for_each_chunk(chunks, parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    SourceStack own_stack = source_stack;
    for (std::size_t i = begin; i < end; ++i) rows[i] = map_row(rows[i], plan, base_path, own_stack);
  });
  return rows;
}

Result<QueryResult> execute_pipeline_with_stack(const Query& query, const std::string& base_path,
                                                SourceStack& source_stack) {
  return execute_pipeline_with_stack(query, base_path, source_stack, PipelineOptions{});
}

Result<QueryResult> execute_pipeline_with_stack(const Query& query, const std::string& base_path,
                                                SourceStack& source_stack, const PipelineOptions& options) {
  return execute_pipeline_routed(query, base_path, source_stack, options, BlockSettings{});
}

Result<QueryResult> execute_pipeline_routed(const Query& query, const std::string& base_path,
                                            SourceStack& source_stack, const PipelineOptions& options,
                                            const BlockSettings& settings) {
  Rows rows;
  std::vector<ColumnSelection> seen =
      options.prune_columns ? columns_seen_after(query) : std::vector<ColumnSelection>(query.statements.size());
  // The route: the SOURCE's rows go through the statements up to a GROUP_BY
  // block by block, and the plain route goes on from the groups; or, short
  // of that, only the rows that pass the leading FILTERs are kept, and the
  // plain route goes on from them. When the block route declines, the plain
  // route runs every statement.
  std::size_t first = 0;
  if (std::optional<BlockPlan> plan = settings.enabled ? plan_block_route(query) : std::nullopt) {
    if (plan->into == BlockEnd::GroupBy) {
      Result<std::optional<Rows>> grouped = group_in_blocks(query, *plan, seen[0], base_path, source_stack, settings);
      if (!grouped) return forward_error(grouped);
      if (*grouped) {
        rows = std::move(**grouped);
        first = plan->end + 1;
      }
    }
    if (first == 0) {
      if (std::optional<Rows> kept = filter_in_blocks(query, *plan, seen[0], base_path, source_stack, settings)) {
        rows = std::move(*kept);
        first = plan->filtered;
      }
    }
  }
  // No statement reads the key schema, so it is made once, for the rows that
  // reach the result. It depends only on which rows there are, not on their
  // order (a key is a leaf when any of its values is not an object, else the
  // union of their members): when only sorts remain, it is made before them,
  // while the rows still lie in memory in the order in which they were made.
  KeyDescriptor keys;
  bool keys_made = false;
  Context ctx{base_path, source_stack};
  for (std::size_t s = first; s < query.statements.size(); ++s) {
    const Statement& statement = query.statements[s];
    if (leaves_rows_in_place(statement)) continue;
    bool sorts = std::holds_alternative<Statement::SortBy>(statement.node);
    if (sorts && !keys_made && only_sorts_from(query, s)) {
      QueryResult made = QueryResult::make(std::move(rows));
      rows = std::move(made.rows);
      keys = std::move(made.keys);
      keys_made = true;
    }
    Result<Rows> next = run_statement(std::move(rows), statement, seen[s], ctx);
    if (!next) return forward_error(next);
    rows = std::move(*next);
    keys_made &= sorts;
  }
  if (!keys_made) return QueryResult::make(std::move(rows));
  return QueryResult{std::move(rows), std::move(keys)};
}

SourceStack source_stack_for(const std::string& query_path) {
  SourceStack source_stack;
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(query_path, error);
  // A path that cannot be canonicalised only weakens the cycle check of
  // nested query files, so it is not worth failing the run for.
  if (!error) source_stack.push_back(canonical.string());
  return source_stack;
}

Result<QueryResult> execute_pipeline(const Query& query, const std::string& base_path) {
  SourceStack source_stack = source_stack_for(base_path);
  return execute_pipeline_with_stack(query, base_path, source_stack);
}

}  // namespace vorlent
