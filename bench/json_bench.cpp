// Loading the generated data set (bench/gen_data.py) as a JSON file, and
// reading its text already in memory on all cores and on one. The data folder
// is bench/data under the working folder, or the folder named by
// VORLENT_BENCH_DATA.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../core/src/value/json_reader.hpp"
#include "vorlent/json_source.hpp"

namespace {

std::string data_file() {
  const char* folder = std::getenv("VORLENT_BENCH_DATA");
  return (std::filesystem::path(folder != nullptr ? folder : "bench/data") / "data.json").string();
}

template <class Load>
void measure(benchmark::State& state, std::size_t bytes, Load load) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto loaded = load();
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
}

const std::string* data_text(benchmark::State& state) {
  static const auto text = vorlent::read_text_file(data_file());
  if (!text) {
    state.SkipWithError(("missing " + data_file() + "; run bench/gen_data.py first").c_str());
    return nullptr;
  }
  return &*text;
}

void BM_LoadJsonFile(benchmark::State& state) {
  std::string path = data_file();
  std::error_code ec;
  auto bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    state.SkipWithError(("missing " + path + "; run bench/gen_data.py first").c_str());
    return;
  }
  measure(state, bytes, [&] { return vorlent::load_json_source(path); });
}

void BM_ReadJsonText(benchmark::State& state) {
  if (const std::string* text = data_text(state))
    measure(state, text->size(), [&] { return vorlent::json::parse_json(*text, vorlent::json::kMinParallelChunk); });
}

void BM_ReadJsonTextOneThread(benchmark::State& state) {
  if (const std::string* text = data_text(state))
    measure(state, text->size(), [&] { return vorlent::json::parse_document(*text); });
}

BENCHMARK(BM_LoadJsonFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ReadJsonText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ReadJsonTextOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
