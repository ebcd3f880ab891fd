// The UMAP built-in on blobs of points: the whole routine, and the exact
// neighbour search on its own.
#include <benchmark/benchmark.h>
#include <random>

#include "umap/embedding.hpp"
#include "vorlent/umap.hpp"

namespace {

using namespace vorlent;

// Ten Gaussian blobs in `cols` dimensions.
UmapMatrix blobs(std::size_t rows, std::size_t cols) {
  // The fixed seed makes repeated runs of one build measure the same points.
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> centres(10 * cols);
  // Centres are drawn with a standard deviation of 6 against 1 for the noise around them, so most
  // blobs stand well apart.
  for (double& c : centres) c = 6 * normal(rng);
  UmapMatrix m{rows, cols, {}};
  m.values.reserve(rows * cols);
  // Rows take the blobs in turn and are stored one after another: with 16 columns, row 12 belongs
  // to blob 2, and its column 3 starts from centres[35].
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t d = 0; d < cols; ++d) m.values.push_back(centres[(i % 10) * cols + d] + normal(rng));
  return m;
}

void BM_UmapEmbed(benchmark::State& state) {
  UmapMatrix data = blobs(std::size_t(state.range(0)), 16);
  UmapParams params = params_from_config(nullptr, data.rows);
  // A fixed epoch count replaces whatever the defaults chose for this row count, so the sizes
  // compare at equal epochs.
  params.n_epochs = 200;
  params.optimiser = state.range(1) ? "sgd" : "adam_parallel";
  for (auto _ : state) benchmark::DoNotOptimize(umap_embed(data, params, 42, 0));
  // The rate flag multiplies the rows of one pass by the iterations before dividing by time.
  state.counters["rows/s"] = benchmark::Counter(double(data.rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UmapEmbed)->ArgsProduct({{1000, 10000}, {0, 1}})->ArgNames({"rows", "sgd"})->Unit(benchmark::kMillisecond);

void BM_UmapNeighbours(benchmark::State& state) {
  UmapMatrix data = blobs(std::size_t(state.range(0)), std::size_t(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(umap::exact_neighbours(data, 15));
  state.counters["rows/s"] = benchmark::Counter(double(data.rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UmapNeighbours)->ArgsProduct({{10000, 50000}, {4, 64}})->ArgNames({"rows", "cols"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
