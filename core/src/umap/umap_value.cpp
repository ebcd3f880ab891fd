// The UMAP built-in around the embedding routine: input checks, the
// configuration object and the conversion of the answer to JSON rows.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "umap/config_values.hpp"
#include "vorlent/umap.hpp"

namespace vorlent {
namespace {

constexpr std::uint64_t kDefaultSeed = 42;

// Tries the spellings in the order given and takes the first that holds a number. A value of
// another type is passed over, not treated as an error: with {"minDist": "x", "min_dist": 0.2} the
// result is 0.2.
std::optional<double> get_number(const Object& config, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value* v = config.find(key);
    if (v && v->is_number()) return v->to_double();
  }
  return std::nullopt;
}

// Same order and fallback as get_number, but built on get_usize, so a key whose value is not an
// unsigned integer is skipped and the next spelling gets its turn.
std::optional<std::uint64_t> get_first_usize(const Object& config, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto u = get_usize(config, key)) return u;
  }
  return std::nullopt;
}

// Takes a real boolean only; a number such as 1 does not count as true and leaves the setting to
// its default.
std::optional<bool> get_bool(const Object& config, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value* v = config.find(key);
    if (v && v->is_bool()) return v->as_bool();
  }
  return std::nullopt;
}

// Rows of numbers, at least two, all of the same non-zero length, as one
// dense matrix; none for anything else.
std::optional<UmapMatrix> input_matrix(const Value* data) {
  if (!data || !data->is_array()) return std::nullopt;
  const Array& rows = data->as_array();
  // The size test comes first because front() needs a non-empty array.
  if (rows.size() < 2 || !rows.front().is_array()) return std::nullopt;
  UmapMatrix m;
  m.rows = rows.size();
  // The first row sets the width that each later row has to match, so [[1, 2], [3]] is refused at
  // its second row.
  m.cols = rows.front().as_array().size();
  if (m.cols == 0) return std::nullopt;
  m.values.reserve(m.rows * m.cols);
  for (const Value& row : rows) {
    if (!row.is_array() || row.as_array().size() != m.cols) return std::nullopt;
    for (const Value& x : row.as_array()) {
      if (!x.is_number()) return std::nullopt;
      // Values go in row after row, so the matrix is row-major and holds exactly rows * cols
      // numbers once the loops finish.
      m.values.push_back(x.to_double());
    }
  }
  return m;
}

// Reads rows * cols coordinates, so the shape has to agree with the number of stored values;
// umap_value checks that before calling.
Value embedding_rows(const UmapMatrix& embedding) {
  Array rows;
  rows.reserve(embedding.rows);
  for (std::size_t i = 0; i < embedding.rows; ++i) {
    Array row;
    row.reserve(embedding.cols);
    // A coordinate that is not finite becomes null through the double constructor.
    for (std::size_t d = 0; d < embedding.cols; ++d) row.emplace_back(embedding.at(i, d));
    rows.emplace_back(std::move(row));
  }
  return Value(std::move(rows));
}

}  // namespace

// Returns a copy of the first text value found under the two spellings, `first` winning when both
// hold text. Unlike the getters above, it has external linkage, as do get_usize and
// params_from_config.
std::optional<std::string> get_string(const Object& config, std::string_view first, std::string_view second) {
  for (std::string_view key : {first, second}) {
    const Value* v = config.find(key);
    if (v && v->is_text()) return std::string(v->as_text());
  }
  return std::nullopt;
}

// A missing key and a value of the wrong type look the same to the caller: both give no value, and
// the default applies.
std::optional<std::uint64_t> get_usize(const Object& config, std::string_view key) {
  const Value* v = config.find(key);
  if (v && v->is_unsigned()) return v->as_unsigned();
  return std::nullopt;
}

// Starts from the defaults of UmapParams and overwrites a field only when the configuration has a
// usable value for it. A null config leaves the defaults, apart from the bound on k below. `n` is
// the number of points.
UmapParams params_from_config(const Object* config, std::size_t n) {
  UmapParams p;
  if (config) {
    const Object& c = *config;
    p.min_dist = get_number(c, {"minDist", "min_dist"}).value_or(p.min_dist);
    p.spread = get_number(c, {"spread"}).value_or(p.spread);
    // When several spellings are present the leftmost wins, so "k" beats "nNeighbors".
    p.k = get_first_usize(c, {"k", "nNeighbors", "n_neighbors"}).value_or(p.k);
    p.n_dim = get_first_usize(c, {"nDim", "n_dim", "dimensions"}).value_or(p.n_dim);
    p.optimiser = get_string(c, "optimiser", "optimizer").value_or(p.optimiser);
    p.ann_type = get_string(c, "annType", "ann_type").value_or(p.ann_type);
    p.initialisation = get_string(c, "initialisation", "initialization").value_or(p.initialisation);
    // Stays optional instead of falling back to a number, so later code can tell an absent range
    // from a given one.
    p.init_range = get_number(c, {"initRange", "init_range"});
    p.randomised = get_bool(c, {"randomised", "randomized"}).value_or(p.randomised);
    p.bandwidth = get_number(c, {"bandwidth"}).value_or(p.bandwidth);
    p.local_connectivity = get_number(c, {"localConnectivity", "local_connectivity"}).value_or(p.local_connectivity);
    p.mix_weight = get_number(c, {"mixWeight", "mix_weight"}).value_or(p.mix_weight);
    p.learning_rate = get_number(c, {"lr", "learningRate", "learning_rate"}).value_or(p.learning_rate);
    p.gamma = get_number(c, {"gamma"}).value_or(p.gamma);
    p.n_epochs = get_first_usize(c, {"nEpochs", "n_epochs"}).value_or(p.n_epochs);
    p.neg_sample_rate =
        get_first_usize(c, {"negSampleRate", "neg_sample_rate", "negativeSampleRate"}).value_or(p.neg_sample_rate);
    p.beta1 = get_number(c, {"beta1"}).value_or(p.beta1);
    p.beta2 = get_number(c, {"beta2"}).value_or(p.beta2);
    p.eps = get_number(c, {"eps"}).value_or(p.eps);
  }
  std::size_t most = n > 1 ? n - 1 : 0;
  // A point has at most n - 1 neighbours besides itself: k = 15 with 10 points becomes 9. The
  // outer max keeps k at 1 or more, also for a configured 0 or when n is below 2. The other
  // settings are passed on as read.
  p.k = std::max<std::size_t>(1, std::min(most, p.k));
  return p;
}

// Bad data and a failed embedding both end in a default-constructed Value, with no reason given. A
// config that is null or not an object counts as no configuration at all.
Value umap_value(const Value* data, const Value* config) {
  std::optional<UmapMatrix> matrix = input_matrix(data);
  if (!matrix) return {};
  const Object* object = config && config->is_object() ? &config->as_object() : nullptr;
  UmapParams params = params_from_config(object, matrix->rows);
  // Seed and verbosity are arguments of umap_embed rather than fields of UmapParams, so they are
  // read here. The fixed default seed means that leaving it out does not give a fresh seed per
  // call.
  std::uint64_t seed = object ? get_usize(*object, "seed").value_or(kDefaultSeed) : kDefaultSeed;
  std::uint64_t verbose = object ? get_usize(*object, "verbose").value_or(0) : 0;

  Result<UmapMatrix> embedding = umap_embed(*matrix, params, seed, verbose);
  if (!embedding) return {};
  // The answer must have one row per input row and the requested number of columns, with as many
  // values as that shape needs, because embedding_rows indexes by the shape alone.
  if (embedding->cols != params.n_dim || embedding->rows != matrix->rows ||
      embedding->values.size() != embedding->rows * embedding->cols)
    return {};
  return embedding_rows(*embedding);
}

}  // namespace vorlent
