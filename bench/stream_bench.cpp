// The road of a result over a million rows of eight short text members, as a
// CSV source gives them: statements that need no evaluation, the key schema
// rebuilt after each statement, and the writing half of the result stream.
#include <benchmark/benchmark.h>

#include <array>

#include "vorlent/execution.hpp"

namespace {

using namespace vorlent;

constexpr std::size_t kRows = 1'000'000;
constexpr std::array<const char*, 12> kCities{"Lyon",   "Paris",  "Nantes", "Lille", "Nice",  "Brest",
                                              "Rennes", "Dijon", "Metz",   "Tours", "Reims", "Caen"};

const std::vector<Value>& sample_rows() {
  static const std::vector<Value> rows = [] {
    const std::vector<Key> header{"city", "country", "date", "id", "name", "price", "qty", "status"};
    std::vector<Value> out;
    out.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      Object row;
      row.reserve(header.size());
      std::string n = std::to_string(i);
      row.push_back_sorted(header[0], Value(kCities[i % kCities.size()]));
      row.push_back_sorted(header[1], Value("FR"));
      row.push_back_sorted(header[2], Value("2024-03-" + std::to_string(10 + i % 20)));
      row.push_back_sorted(header[3], Value(n));
      row.push_back_sorted(header[4], Value("item " + n));
      row.push_back_sorted(header[5], Value(std::to_string(i % 1000) + ".99"));
      row.push_back_sorted(header[6], Value(std::to_string(i % 7)));
      row.push_back_sorted(header[7], Value(i % 3 == 0 ? "open" : "shipped"));
      out.emplace_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

void BM_WriteResultJsonl(benchmark::State& state) {
  const std::vector<Value>& rows = sample_rows();
  std::size_t bytes = 0;
  OutputBuffer sink([&bytes](std::string_view chunk) -> Result<void> {
    bytes += chunk.size();
    benchmark::DoNotOptimize(chunk.data());
    return {};
  });
  for (auto _ : state) {
    state.PauseTiming();
    QueryResult result = QueryResult::make(rows);
    state.ResumeTiming();
    auto written = write_result_jsonl(std::move(result), "q.vl", sink, 1000, std::chrono::steady_clock::now());
    if (!written) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB_per_run"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WriteResultJsonl)->Unit(benchmark::kMillisecond);

// The schema is rebuilt after every statement, so its cost is paid per
// statement over every row.
void BM_QueryResultMake(benchmark::State& state) {
  const std::vector<Value>& rows = sample_rows();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> copy = rows;
    state.ResumeTiming();
    QueryResult result = QueryResult::make(std::move(copy));
    benchmark::DoNotOptimize(result.keys.children.get());
    state.PauseTiming();
    result = QueryResult{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_QueryResultMake)->Unit(benchmark::kMillisecond);

// Like W4 of the side-by-side runs: a few distinct cities, then a text amount.
void BM_SortByTwoTextColumns(benchmark::State& state) {
  const std::vector<Value>& rows = sample_rows();
  SubQuery::SortBy statement{{{"city", false}, {"price", true}}};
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
  SubQuery::GroupBy statement{{"date", "status"}, {}};
  SourceStack stack;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> copy = rows;
    state.ResumeTiming();
    std::vector<Value> groups = group_rows(std::move(copy), statement, "q.vl", stack);
    benchmark::DoNotOptimize(groups.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_GroupByKeysOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
