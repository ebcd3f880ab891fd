// Loading the generated data set (bench/gen_data.py) as CSV rows, on all
// cores and on one. The data folder is bench/data under the working folder,
// or the folder named by VORLENT_BENCH_DATA.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "../core/src/csv/load.hpp"
#include "vorlent/csv.hpp"

namespace {

std::string data_file() {
  const char* folder = std::getenv("VORLENT_BENCH_DATA");
  return (std::filesystem::path(folder != nullptr ? folder : "bench/data") / "data.csv").string();
}

void load_rows(benchmark::State& state, const vorlent::csv::ReadSizes& sizes) {
  std::string path = data_file();
  std::error_code ec;
  auto bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    state.SkipWithError(("missing " + path + "; run bench/gen_data.py first").c_str());
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto loaded = vorlent::csv::load_csv_rows(path, sizes);
    if (!loaded) {
      state.SkipWithError(loaded.error().message().c_str());
      return;
    }
    rows = loaded->as_array().size();
    // Freeing the rows is not part of loading them.
    state.PauseTiming();
    loaded = vorlent::Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoadCsv(benchmark::State& state) { load_rows(state, vorlent::csv::ReadSizes{}); }

void BM_LoadCsvOneThread(benchmark::State& state) {
  vorlent::csv::ReadSizes sizes;
  sizes.min_chunk = std::numeric_limits<std::size_t>::max();  // never split a block
  load_rows(state, sizes);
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
BENCHMARK(BM_CsvHeaderNames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
