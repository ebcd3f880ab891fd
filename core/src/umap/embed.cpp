// The embedding routine: neighbours, fuzzy graph, initial layout, optimisation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "umap/embedding.hpp"
#include "umap/pool.hpp"

namespace vorlent {
namespace {

constexpr double kDefaultRange = 10.0;
// Bounds on the layout and on the neighbour table (entries), each about 1 GiB
// per array. A vector of that size is written whole when it is made, so an
// absurd setting must be refused up front rather than left to the allocator,
// which on an overcommitting system does not fail but gets the process killed.
constexpr std::size_t kMaxCoordinates = std::size_t{1} << 27;
constexpr std::size_t kMaxNeighbourEntries = std::size_t{1} << 27;
constexpr double kRescaleAbove = 1e100;

Result<void> check_input(const UmapMatrix& data, const UmapParams& p) {
  if (data.rows < 2 || data.cols == 0 || data.values.size() != data.rows * data.cols)
    return fail("UMAP needs at least two rows of equal, non-zero length");
  if (data.rows > std::numeric_limits<std::uint32_t>::max()) return fail("Too many rows for UMAP");
  if (p.n_dim == 0) return fail("UMAP needs at least one output dimension");
  if (p.n_dim > kMaxCoordinates / data.rows) return fail("Too many output dimensions for UMAP");
  if (std::min(p.k, data.rows - 1) > kMaxNeighbourEntries / data.rows) return fail("Too many neighbours for UMAP");
  return {};
}

// Every stage depends only on ratios of distances, so a uniform scale of the
// input changes nothing but the range of the arithmetic. Data so large or so
// small that its squared distances would overflow or vanish is brought near
// 1 by a power of two, which loses no precision.
Result<std::optional<UmapMatrix>> rescaled(const UmapMatrix& data) {
  double largest = 0;
  for (double x : data.values) {
    if (!std::isfinite(x)) return fail("UMAP input holds a value that is not finite");
    largest = std::max(largest, std::abs(x));
  }
  if (largest == 0 || (largest < kRescaleAbove && largest > 1 / kRescaleAbove)) return std::nullopt;
  int exponent = std::ilogb(largest);
  UmapMatrix scaled = data;
  for (double& x : scaled.values) x = std::ldexp(x, -exponent);
  return scaled;
}

void progress(std::uint64_t verbose, const std::string& message) {
  if (verbose > 0) std::fprintf(stderr, "UMAP: %s\n", message.c_str());
}

double layout_range(const UmapParams& p) {
  return p.init_range && std::isfinite(*p.init_range) && *p.init_range > 0 ? *p.init_range : kDefaultRange;
}

std::vector<double> initial_layout(const umap::FuzzyGraph& graph, const UmapMatrix& data, const UmapParams& p,
                                   std::uint64_t seed, std::uint64_t verbose) {
  double range = layout_range(p);
  if (p.initialisation != "random") {
    auto spectral = umap::spectral_layout(graph, data, p.n_dim, range, p.randomised, seed);
    if (spectral) {
      progress(verbose, "spectral initialisation");
      return std::move(*spectral);
    }
    progress(verbose, spectral.error().message() + "; random initialisation instead");
  } else {
    progress(verbose, "random initialisation");
  }
  return umap::random_layout(graph.n, p.n_dim, range, seed);
}

Result<UmapMatrix> embed(const UmapMatrix& data, const UmapParams& p, umap::Curve curve, std::uint64_t seed,
                         std::uint64_t verbose) {
  const std::size_t n = data.rows;
  const std::size_t k = std::clamp<std::size_t>(p.k, 1, n - 1);
  progress(verbose, std::to_string(n) + " points, " + std::to_string(k) + " neighbours");
  umap::Neighbours neighbours = umap::exact_neighbours(data, k);
  for (double d : neighbours.distance)
    if (!std::isfinite(d)) return fail("UMAP input distances overflow");

  umap::FuzzyGraph graph = umap::fuzzy_graph(neighbours, p.local_connectivity, p.bandwidth, p.mix_weight);
  progress(verbose, "fuzzy graph with " + std::to_string(graph.column.size()) + " edges");

  UmapMatrix out;
  out.rows = n;
  out.cols = p.n_dim;
  out.values = initial_layout(graph, data, p, seed, verbose);

  umap::OptimiseSettings settings{.dim = p.n_dim,
                                  .curve = curve,
                                  .n_epochs = p.n_epochs,
                                  .neg_sample_rate = p.neg_sample_rate,
                                  .learning_rate = p.learning_rate,
                                  .gamma = p.gamma,
                                  .beta1 = p.beta1,
                                  .beta2 = p.beta2,
                                  .eps = p.eps,
                                  .seed = seed,
                                  .verbose = verbose};
  if (p.optimiser == "sgd") {
    progress(verbose, "optimising with SGD");
    umap::optimise_sgd(graph, settings, out.values);
  } else {
    progress(verbose, "optimising with Adam");
    umap::optimise_adam(graph, settings, out.values);
  }
  return out;
}

}  // namespace

Result<UmapMatrix> umap_embed(const UmapMatrix& data, const UmapParams& params, std::uint64_t seed,
                              std::uint64_t verbose) {
  if (auto checked = check_input(data, params); !checked) return fail(checked.error());
  auto curve = umap::fit_curve(params.min_dist, params.spread);
  if (!curve) return fail("No UMAP curve fits this minimum distance and spread");
  // Nothing but running out of memory escapes as an exception: any other
  // failure is an error value like any other. std::bad_alloc goes on to the
  // run's entry point, which ends the run: as an error value here it would
  // only turn the embedding into null and the run into a success.
  try {
    auto scaled = rescaled(data);
    if (!scaled) return fail(scaled.error());
    const UmapMatrix& input = *scaled ? **scaled : data;
    Result<UmapMatrix> result = fail("UMAP did not run");
    umap::umap_arena().execute([&] { result = embed(input, params, *curve, seed, verbose); });
    return result;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return fail(std::string("UMAP failed: ") + e.what());
  }
}

}  // namespace vorlent
