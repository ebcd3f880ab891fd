// Loading the generated data set as a JSON file, reading its text already in
// memory on all cores and on one, and reading small documents.
#include <benchmark/benchmark.h>
#include <string>

#include "data_set.hpp"
#include "json/json_reader.hpp"
#include "vorlent/json.hpp"
#include "vorlent/json_source.hpp"
#include "vorlent/text_file.hpp"

namespace {

using vorlent::bench::data_file;

const std::string* data_text(benchmark::State& state) {
  static const auto text = vorlent::read_text_file(data_file("data.json"));
  if (!text) {
    state.SkipWithError(("missing " + data_file("data.json") + "; run bench/gen_data.py first").c_str());
    return nullptr;
  }
  return &*text;
}

void BM_LoadJsonFile(benchmark::State& state) {
  std::string path = data_file("data.json");
  if (auto bytes = vorlent::bench::data_file_size(state, path))
    vorlent::bench::measure_loads(state, *bytes, [&] { return vorlent::load_json_source(path); });
}

void BM_ReadJsonText(benchmark::State& state) {
  if (const std::string* text = data_text(state))
    vorlent::bench::measure_loads(state, text->size(), [&] {
      return vorlent::json::parse_json(*text, vorlent::json::kMinParallelChunk);
    });
}

void BM_ReadJsonTextOneThread(benchmark::State& state) {
  if (const std::string* text = data_text(state))
    vorlent::bench::measure_loads(state, text->size(), [&] { return vorlent::json::parse_document(*text); });
}

// Many small documents, as PARSE and paged HTTP responses read them: the
// reader's own set-up must stay cheap.
void BM_ReadSmallJson(benchmark::State& state) {
  const std::string documents[] = {R"({"id":"7","category":"health-outlet","amount":"17121"})", "[1,2,3]", "\"text\"",
                                   R"({"page":{"offset":20,"items":[{"a":1},{"a":2}]}})"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vorlent::parse_json(documents[i++ % std::size(documents)]));
}

BENCHMARK(BM_ReadSmallJson);
BENCHMARK(BM_LoadJsonFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ReadJsonText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ReadJsonTextOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
