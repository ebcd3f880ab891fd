// Loading the generated data set (bench/gen_data.py) as CSV rows, on all
// cores and on one. The data folder is bench/data under the working folder,
// or the folder named by VORLENT_BENCH_DATA.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "csv/load.hpp"
#include "data_set.hpp"
#include "vorlent/csv.hpp"

namespace {

std::string data_file() { return vorlent::bench::data_file("data.csv"); }

void load_rows(benchmark::State& state, const vorlent::csv::ReadSizes& sizes) {
  std::string path = data_file();
  if (auto bytes = vorlent::bench::data_file_size(state, path))
    vorlent::bench::measure_loads(state, *bytes, [&] { return vorlent::csv::load_csv_rows(path, sizes); });
}

void BM_LoadCsv(benchmark::State& state) { load_rows(state, vorlent::csv::ReadSizes{}); }

void BM_LoadCsvOneThread(benchmark::State& state) {
  vorlent::csv::ReadSizes sizes;
  sizes.min_chunk = std::numeric_limits<std::size_t>::max();  // never split a block
  load_rows(state, sizes);
}

// The pass that learns whether the file loads, before a stream writes its
// first line; it builds no row.
void check_rows(benchmark::State& state, const vorlent::csv::ReadSizes& sizes) {
  std::string path = data_file();
  auto bytes = vorlent::bench::data_file_size(state, path);
  if (!bytes) return;
  for (auto _ : state) {
    auto checked = vorlent::csv::check_csv_rows(path, sizes);
    if (!checked) {
      state.SkipWithError(checked.error().message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(*bytes) * state.iterations());
}

void BM_CheckCsv(benchmark::State& state) { check_rows(state, vorlent::csv::ReadSizes{}); }

void BM_CheckCsvOneThread(benchmark::State& state) {
  vorlent::csv::ReadSizes sizes;
  sizes.min_chunk = std::numeric_limits<std::size_t>::max();
  check_rows(state, sizes);
}

void BM_CsvHeaderNames(benchmark::State& state) {
  std::string path = data_file();
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("missing " + path + "; run bench/gen_data.py first").c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(vorlent::csv_fields_from_source(path));
}

BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LoadCsvOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CheckCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CheckCsvOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CsvHeaderNames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
