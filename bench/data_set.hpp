// The generated data set (bench/gen_data.py) for the loading benchmarks. Its
// folder is bench/data under the working folder, or the folder named by
// VORLENT_BENCH_DATA.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "vorlent/value.hpp"

namespace vorlent::bench {

inline std::string data_file(const char* name) {
  const char* folder = std::getenv("VORLENT_BENCH_DATA");
  return (std::filesystem::path(folder != nullptr ? folder : "bench/data") / name).string();
}

// The size of a data file; a missing one skips the benchmark.
inline std::optional<std::size_t> data_file_size(benchmark::State& state, const std::string& path) {
  std::error_code ec;
  auto bytes = std::filesystem::file_size(path, ec);
  if (!ec) return static_cast<std::size_t>(bytes);
  state.SkipWithError(("missing " + path + "; run bench/gen_data.py first").c_str());
  return std::nullopt;
}

// Times `load`, which gives the rows as one array value or an error, over
// `bytes` of input. Freeing the rows is not part of loading them.
template <class Load>
void measure_loads(benchmark::State& state, std::size_t bytes, Load load) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto loaded = load();
    if (!loaded) {
      state.SkipWithError(loaded.error().message().c_str());
      return;
    }
    rows = loaded->as_array().size();
    state.PauseTiming();
    loaded = Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace vorlent::bench
