// The UMAP built-in: a low-dimensional embedding of numeric rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// UMAP(data, config); each argument may be absent (null pointer). Never
// fails: any problem gives null.
Value umap_value(const Value* data, const Value* config);

// The settings of one embedding run, read from the UMAP configuration object.
// Seed and progress level travel separately.
struct UmapParams {
  double min_dist = 0.5;
  double spread = 1.0;
  std::size_t k = 15;  // neighbours of each point, the point itself not counted
  std::size_t n_dim = 2;
  std::string optimiser = "adam_parallel";  // "sgd"; any other text: "adam_parallel"
  std::string ann_type = "kmknn";           // every method gives the exact neighbours
  std::string initialisation = "spectral";  // "random"; any other text: "spectral"
  // Largest coordinate of the initial layout; none or not positive: 10.
  std::optional<double> init_range;
  // Adds a little Gaussian jitter to a spectral layout, so that points with
  // equal spectral coordinates start apart.
  bool randomised = false;
  // Absolute tolerance of the search for each point's kernel width: the
  // membership sum must come within it of log2(k).
  double bandwidth = 0.00001;
  double local_connectivity = 1.0;
  // 1 is the fuzzy union of the two directions of each neighbour edge, 0 their
  // intersection; clamped to [0, 1].
  double mix_weight = 1.0;
  double learning_rate = 1.0;
  double gamma = 1.0;  // weight of the repulsion by negative samples
  std::size_t n_epochs = 500;
  std::size_t neg_sample_rate = 5;
  double beta1 = 0.5;
  double beta2 = 0.9;
  double eps = 0.0000001;
};

// The settings from a configuration object (none: every default). The
// neighbour count is bounded to max(1, min(n - 1, k)) for n rows.
UmapParams params_from_config(const Object* config, std::size_t n);

// A dense matrix of doubles stored row after row.
struct UmapMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;

  double at(std::size_t row, std::size_t col) const { return values[row * cols + col]; }
};

// The embedding routine: `params.n_dim` coordinates for each row of `data`.
// Work runs on one process-wide oneTBB arena (its size from the environment
// variable VORLENT_UMAP_THREADS, else the machine's), and the same seed gives
// the same embedding whatever the thread count. A progress level above 0
// reports the stages on standard error; nothing is ever written to standard
// output. Running out of memory raises std::bad_alloc on the caller's thread.
Result<UmapMatrix> umap_embed(const UmapMatrix& data, const UmapParams& params, std::uint64_t seed,
                              std::uint64_t verbose);

}  // namespace vorlent
