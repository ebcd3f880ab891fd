// The path of a result over a million rows of eight short text members, as a
// CSV source gives them: whole statements, the key schema rebuilt after each
// statement, and the writing half of the result stream, each on one thread
// and on the cores of the process.
#include <array>
#include <benchmark/benchmark.h>

#include "execution/statements.hpp"
#include "execution/stream.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/query.hpp"
#include "vorlent/result.hpp"
#include "vorlent/stream.hpp"

namespace {

using namespace vorlent;

// One static set of rows feeds these benchmarks, and each uses copies because the calls under test
// consume their input. Where a benchmark copies the rows in its loop, it does so with the clock
// stopped. The column values repeat with fixed periods, so the number of distinct sort keys and
// groups is known in advance. The pipeline cases instead hold the rows in a literal inside a query
// that is built once and executed repeatedly.
constexpr std::size_t kRows = 1'000'000;
constexpr std::array<const char*, 12> kCities{"Lyon",   "Paris",  "Nantes", "Lille", "Nice",  "Brest",
                                              "Rennes", "Dijon", "Metz",   "Tours", "Reims", "Caen"};

const std::vector<Value>& sample_rows() {
  static const std::vector<Value> rows = [] {
    // Listed in ascending order, because the rows below append their members in this order through
    // push_back_sorted. A new column has to go in at its sorted place.
    const std::vector<Key> header{"city", "country", "date", "id", "name", "price", "qty", "status"};
    std::vector<Value> out;
    out.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      Object row;
      row.reserve(header.size());
      std::string n = std::to_string(i);
      // Cities repeat every 12 rows: row 13 gets index 1, Paris.
      row.push_back_sorted(header[0], Value(kCities[i % kCities.size()]));
      row.push_back_sorted(header[1], Value("FR"));
      // Days run from 10 to 29, so they always have two digits and there are 20 distinct dates.
      row.push_back_sorted(header[2], Value("2024-03-" + std::to_string(10 + i % 20)));
      row.push_back_sorted(header[3], Value(n));
      row.push_back_sorted(header[4], Value("item " + n));
      row.push_back_sorted(header[5], Value(std::to_string(i % 1000) + ".99"));
      row.push_back_sorted(header[6], Value(std::to_string(i % 7)));
      // Rows 0, 3, 6 and so on are open, about a third of them.
      row.push_back_sorted(header[7], Value(i % 3 == 0 ? "open" : "shipped"));
      out.emplace_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

// Argument: 1 for the one-thread path, 0 for the cores of this process.
std::size_t threads_of(const benchmark::State& state) {
  // Zero stands for the core count, which differs between machines; other arguments are taken as
  // the thread count itself.
  return state.range(0) == 0 ? available_cores() : static_cast<std::size_t>(state.range(0));
}

void BM_WriteResultJsonl(benchmark::State& state) {
  const std::vector<Value>& rows = sample_rows();
  StreamTuning tuning = StreamTuning::for_this_process();
  tuning.threads = threads_of(state);
  std::size_t bytes = 0;
  // The sink counts the bytes, drops them and reports success, so no disk or pipe enters the
  // timing.
  OutputBuffer sink([&bytes](std::string_view chunk) -> Result<void> {
    bytes += chunk.size();
    benchmark::DoNotOptimize(chunk.data());
    return {};
  });
  for (auto _ : state) {
    state.PauseTiming();
    // The write takes the result by move, so each iteration makes a new one from the shared rows
    // while the clock is stopped.
    QueryResult result = QueryResult::make(rows);
    state.ResumeTiming();
    auto written = write_result_jsonl(std::move(result), "q.vl", sink, 1000, std::chrono::steady_clock::now(), tuning);
    if (!written) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  // The sink adds up bytes over the iterations, so the sum is passed on without multiplying; the
  // counter below divides it to get one run's size.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB_per_run"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}
// Wall time is used because the CPU time of the calling thread would leave out the work of other
// threads.
BENCHMARK(BM_WriteResultJsonl)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The schema visits every member of every row of the result.
void BM_QueryResultMake(benchmark::State& state) {
  const std::vector<Value>& rows = sample_rows();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> copy = rows;
    state.ResumeTiming();
    QueryResult result = QueryResult::make(std::move(copy), 1 << 16, threads_of(state));
    benchmark::DoNotOptimize(result.keys.children.get());
    state.PauseTiming();
    // Replacing the result here frees the rows and the schema while the clock is stopped.
    result = QueryResult{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_QueryResultMake)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Like W4 of the side-by-side runs: a few distinct cities, then a text amount.
void BM_SortByTwoTextColumns(benchmark::State& state) {
  const std::vector<Value>& rows = sample_rows();
  // City repeats every 12 rows and price every 1000, so there are 3000 distinct pairs with about
  // 333 rows each, and the sort meets many ties. The flag true marks the descending column.
  Statement::SortBy statement{{{"city", false}, {"price", true}}};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> copy = rows;
    state.ResumeTiming();
    std::vector<Value> sorted = sort_rows(std::move(copy), statement);
    benchmark::DoNotOptimize(sorted.data());
    state.PauseTiming();
    sorted = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_SortByTwoTextColumns)->Unit(benchmark::kMillisecond);

void BM_GroupByKeysOnly(benchmark::State& state) {
  const std::vector<Value>& rows = sample_rows();
  // With 20 dates and two statuses, the million rows fall into 40 groups. The empty list means
  // that no aggregates are assigned.
  Statement::GroupBy statement{{"date", "status"}, {}};
  SourceStack stack;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> copy = rows;
    state.ResumeTiming();
    std::vector<Value> groups = group_rows(std::move(copy), statement, "q.vl", stack);
    // The groups go out of scope while the clock runs, so freeing them counts towards the time.
    benchmark::DoNotOptimize(groups.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_GroupByKeysOnly)->Unit(benchmark::kMillisecond);

// A statement after a SOURCE that hands over the million rows; the first
// case, SOURCE alone, is the baseline to subtract.
void BM_Pipeline(benchmark::State& state, const char* statements) {
  Query query;
  // The SOURCE is built directly as a literal array, which spares the parser a text of a million
  // rows. The parsed statements are then appended behind it, so they receive these rows.
  query.statements.emplace_back().node =
      Statement::Source{{{Expression::Literal{Value(Array(sample_rows()))}}}};
  Query parsed = parse_query(statements).value();
  for (Statement& statement : parsed.statements) query.statements.push_back(std::move(statement));
  std::size_t out_rows = 0;
  for (auto _ : state) {
    Result<QueryResult> result = execute_pipeline(query, "q.vl");
    if (!result) state.SkipWithError("pipeline failed");
    // The row count is read before the result is replaced below.
    out_rows = result->rows.size();
    state.PauseTiming();
    result = QueryResult{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["out_rows"] = static_cast<double>(out_rows);
}
// These texts hold only what follows the SOURCE, which BM_Pipeline puts in front itself.
BENCHMARK_CAPTURE(BM_Pipeline, source_only, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pipeline, filter_eq, "FILTER EQ(status, 'open')")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pipeline, group_by_sum_count, "GROUP_BY city MAP total = SUM(price), n = COUNT(price)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pipeline, sort_by_two_columns, "SORT_BY city, price DESC")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pipeline, map_two_columns, "MAP id, label = name")->Unit(benchmark::kMillisecond);
// Has the same shape as the case above but with much longer output names, so the two show what
// name length costs.
BENCHMARK_CAPTURE(BM_Pipeline, map_two_long_names, "MAP identifier_of_the_row = id, label_of_the_row = name")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pipeline, parallel_map_two_columns, "MAP <{parallel: 4}> id, label = name")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
