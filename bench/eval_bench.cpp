// Per-row cost of evaluating typical expressions: what a MAP or FILTER pays
// on each of millions of rows.
#include <benchmark/benchmark.h>

#include "vorlent/json.hpp"
#include "vorlent/query.hpp"
#include "vorlent/syntax.hpp"

namespace {

using vorlent::Expression;
using vorlent::Value;

// Expression trees are put together by hand from literal, path and call, so no query text is
// parsed in these timings. Each benchmark builds one tree and passes it to run, which evaluates it
// against the same static row once per iteration. The item count equals the iteration count, so
// the reported rate is evaluations per second. The json helper dereferences the parse result
// unchecked, so the text given to it must be valid JSON.
Value json(std::string_view text) { return *vorlent::parse_json(text); }

Expression literal(Value v) { return {Expression::Literal{std::move(v)}}; }

Expression path(std::vector<std::string> segments) { return {Expression::Path{std::move(segments)}}; }

Expression call(std::string name, std::vector<Expression> args) {
  return {Expression::Function{std::move(name), std::move(args)}};
}

const Value& sample_row() {
  // Parsed on the first call only; run fetches the row before its loop, which keeps that parse out
  // of the measured time.
  static const Value row = json(
      R"({"id":123456,"name":"Ada Lovelace","city":"London","amount":"1234.50","date":"2024-02-28",)"
      R"("address":{"street":"Main","zip":"12345"},"tags":["a","b","c"],)"
      R"("values":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32]})");
  return row;
}

void run(benchmark::State& state, const Expression& expression) {
  const Value& row = sample_row();
  // The stack and base are declared before the context and so are destroyed after it, which
  // matters if the context refers to them.
  vorlent::SourceStack stack;
  std::string base;
  const vorlent::EvalContext context = vorlent::pipeline_context(base, stack);
  for (auto _ : state) {
    Value result = vorlent::evaluate(expression, row, context);
    // Keeps the compiler from dropping an evaluation whose result is never read. The result is
    // destroyed at the end of the iteration, so freeing it is part of the cost.
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Path(benchmark::State& state) { run(state, path({"address", "zip"})); }
BENCHMARK(BM_Path);

void BM_FilterEq(benchmark::State& state) { run(state, call("eq", {path({"city"}), literal("London")})); }
BENCHMARK(BM_FilterEq);

void BM_SumOfArray(benchmark::State& state) { run(state, call("SUM", {path({"values"})})); }
BENCHMARK(BM_SumOfArray);

// The amount is the text "1234.50", not a JSON number, while the second argument is a number.
void BM_SumNumericText(benchmark::State& state) { run(state, call("SUM", {path({"amount"}), literal(1)})); }
BENCHMARK(BM_SumNumericText);

void BM_Concat(benchmark::State& state) {
  run(state, call("CONCAT", {path({"name"}), literal(" #"), path({"id"})}));
}
BENCHMARK(BM_Concat);

void BM_ObjectConstructor(benchmark::State& state) {
  Expression object{Expression::Object{{
      {"who", path({"name"})},
      {"where", path({"city"})},
      {"zip", path({"address", "zip"})},
      {"n", call("COUNT", {path({"tags"})})},
  }}};
  run(state, object);
}
BENCHMARK(BM_ObjectConstructor);

void BM_AddDate(benchmark::State& state) { run(state, call("ADDDATE", {path({"date"}), literal(30)})); }
BENCHMARK(BM_AddDate);

// Mixes three date notations: the ISO date of the row, a dotted date and a date with a time.
void BM_MaxDate(benchmark::State& state) {
  run(state, call("MAXDATE", {path({"date"}), literal("05.01.2024"), literal("2023-12-31T10:00")}));
}
BENCHMARK(BM_MaxDate);

void BM_Today(benchmark::State& state) { run(state, call("TODAY", {})); }
BENCHMARK(BM_Today);

void BM_UnknownName(benchmark::State& state) { run(state, call("NOSUCHFUNCTION", {path({"id"})})); }
BENCHMARK(BM_UnknownName);

// Both arguments are literals, so the expression takes nothing from the row.
void BM_Range1000(benchmark::State& state) { run(state, call("RANGE", {literal(1), literal(1000)})); }
BENCHMARK(BM_Range1000);

}  // namespace

BENCHMARK_MAIN();
