// SORT_BY, GROUP_BY and FILTER over a million rows shaped like the CSV data
// set (eight text columns), on one thread and on every core of the process.
// Each run gets freshly made rows, so freeing them costs what it does after a
// real source.
#include <benchmark/benchmark.h>
#include <random>

#include "execution/row_parallelism.hpp"
#include "execution/statements.hpp"
#include "vorlent/parallel.hpp"

#ifdef VORLENT_JEMALLOC
// The engine's allocator settings (engine/main.cpp), so that freeing and
// faulting memory in cost what they cost there.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1,background_thread:false";
}
#endif

namespace {

using namespace vorlent;

constexpr std::size_t kRows = 1'000'000;

// Made on several threads, as the CSV source makes its rows, so that they
// come from several allocator arenas as they do there.
std::vector<Value> make_rows() {
  static const std::vector<Key> names{"amount", "category", "city", "date", "flag", "id", "note", "price"};
  static const std::vector<std::string> cities{"Berlin", "Paris", "Zürich", "Besançon", "Amsterdam", "Reykjavík",
                                               "San Francisco", "Los Angeles", "Copenhagen", "Oslo", "Rome"};
  static const std::vector<std::string> notes{"fast delivery requested", "call before delivery", "", "express",
                                              "customer asked for an invoice", "deliver after 6pm"};
  constexpr std::size_t kParts = 16;
  std::vector<Value> rows(kRows);
  run_indexed(kParts, available_cores(), [&](std::size_t part) {
    std::mt19937 random(static_cast<std::uint32_t>(part));
    for (std::size_t i = kRows / kParts * part; i < kRows / kParts * (part + 1); ++i) {
      std::vector<Member> members;
      members.reserve(names.size());
      auto text = [&](std::string s) { members.push_back({names[members.size()], Value(s)}); };
      text(std::to_string(random() % 20000));
      text("category-" + std::to_string(random() % 50));
      text(cities[random() % cities.size()]);
      text("2023-0" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10));
      text(random() % 2 != 0 ? "true" : "false");
      text(std::to_string(i));
      text(notes[random() % notes.size()]);
      text(std::to_string(random() % 100000) + "." + std::to_string(random() % 100));
      rows[i] = Value(Object::from_sorted_members(std::move(members)));
    }
  });
  return rows;
}

Expression path(std::string name) { return {Expression::Path{{std::move(name)}}}; }
Expression call(std::string name, std::vector<Expression> args) {
  return {Expression::Function{std::move(name), std::move(args)}};
}

RowParallelism parallelism(const benchmark::State& state) {
  return state.range(0) == 0 ? RowParallelism{} : default_row_parallelism();
}

template <class RunStatement>
void run(benchmark::State& state, const RunStatement& statement) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> rows = make_rows();
    state.ResumeTiming();
    std::vector<Value> result = statement(std::move(rows), parallelism(state));
    state.PauseTiming();
    result = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_SortByCityAmountDesc(benchmark::State& state) {
  Statement::SortBy statement{{{"city", false}, {"amount", true}}};
  run(state, [&](std::vector<Value> rows, const RowParallelism& p) { return sort_rows(std::move(rows), statement, p); });
}

void BM_GroupByCategorySumCount(benchmark::State& state) {
  Statement::GroupBy statement{{"category"},
                               {{MapExpr::Assignment{{"total"}, call("SUM", {path("amount")})}},
                                {MapExpr::Assignment{{"n"}, call("COUNT", {path("amount")})}}}};
  run(state, [&](std::vector<Value> rows, const RowParallelism& p) {
    SourceStack stack;
    return group_rows(std::move(rows), statement, "q.vl", stack, p);
  });
}

void BM_GroupByIdWithoutItems(benchmark::State& state) {
  Statement::GroupBy statement{{"id"}, {}};
  run(state, [&](std::vector<Value> rows, const RowParallelism& p) {
    SourceStack stack;
    return group_rows(std::move(rows), statement, "q.vl", stack, p);
  });
}

void BM_FilterEqCategory(benchmark::State& state) {
  Expression condition = call("EQ", {path("category"), {Expression::Literal{Value("category-7")}}});
  run(state, [&](std::vector<Value> rows, const RowParallelism& p) {
    SourceStack stack;
    return filter_rows(std::move(rows), condition, "q.vl", stack, p);
  });
}

// Argument 0: one thread; 1: every core of the process.
BENCHMARK(BM_SortByCityAmountDesc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupByCategorySumCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupByIdWithoutItems)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterEqCategory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
