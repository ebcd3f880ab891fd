// Reading, writing and copying JSON values.
#include <benchmark/benchmark.h>
#include <random>
#include <string>

#include "vorlent/json.hpp"
#include "vorlent/value.hpp"

namespace {

using namespace vorlent;

// About 50 MB of an array of 8-member objects, shaped like typical rows.
const std::string& sample_text() {
  // Built on the first call only and then shared. Both JSON benchmarks call this before their
  // timed loops, so generating the text is not measured.
  static const std::string text = [] {
    std::mt19937_64 rng(7);
    std::string out = "[";
    const char* cities[] = {"Berlin", "Lisbon", "Osaka", "Toronto", "Nairobi", "Lima"};
    // The size is tested before each row, so the text overshoots 50,000,000 bytes by less than one
    // row plus the closing bracket.
    for (int i = 0; out.size() < 50'000'000; ++i) {
      if (i) out += ',';
      // Months run from 01 to 09 and days from 10 to 19, so each date exists and has the same
      // width.
      out += "{\"id\":" + std::to_string(i) + ",\"date\":\"2024-0" + std::to_string(1 + rng() % 9) + "-1" +
             std::to_string(rng() % 10) + "\",\"category\":\"cat" + std::to_string(rng() % 50) +
             "\",\"city\":\"" + cities[rng() % 6] + "\",\"amount\":" + std::to_string(rng() % 10000) +
             ",\"price\":" + std::to_string(static_cast<double>(rng() % 100000) / 100.0) +
             ",\"note\":\"a short note \\\"quoted\\\" here\",\"flag\":" + (rng() % 2 ? "true" : "false") + "}";
    }
    out += "]";
    return out;
  }();
  return text;
}

void BM_ReadJson(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    // The parsed value dies at the end of each pass, so the time includes freeing it.
    auto value = parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

void BM_WriteJson(benchmark::State& state) {
  Value value = *parse_json(sample_text());
  std::string out;
  out.reserve(sample_text().size());
  for (auto _ : state) {
    // Clearing a string keeps its capacity, so later passes write into memory already allocated.
    out.clear();
    write_json(out, value);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the bytes written, not those parsed; after the loop the buffer still holds the last
  // pass's text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);

void BM_CopyMillionRows(benchmark::State& state) {
  Object row;
  // The names are listed in ascending order because they are appended as already sorted.
  for (const char* k : {"amount", "category", "city", "date", "flag", "id", "note", "price"})
    row.push_back_sorted(k, Value(std::string(k) + " value of some length"));
  Array rows(1'000'000, Value(row));
  // The destination keeps its capacity, so this measures the copies alone.
  Array copy;
  copy.reserve(rows.size());
  for (auto _ : state) {
    copy.assign(rows.begin(), rows.end());
    benchmark::DoNotOptimize(copy.data());
    // Emptying the array makes the next pass construct its rows anew instead of assigning over
    // live ones.
    copy.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_CopyMillionRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
