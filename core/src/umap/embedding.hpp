// The stages of the embedding routine. Every stage gives the same result on
// any number of threads: parallel loops write disjoint outputs and draw from
// random streams of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorlent/umap.hpp"

namespace vorlent::umap {

// The k nearest other points of each point, nearest first; equal distances
// in ascending index order. Entry (i, r) is at i * k + r.
struct Neighbours {
  std::size_t n = 0;
  std::size_t k = 0;
  std::vector<std::uint32_t> index;
  std::vector<double> distance;
};

// Exact Euclidean neighbours, found by k-means-based search: the points are
// grouped around about sqrt(n) centres, and the triangle inequality skips
// every group and every point that cannot come closer than the k-th found.
Neighbours exact_neighbours(const UmapMatrix& data, std::size_t k);

// A symmetric graph with weights in (0, 1], row after row (compressed rows),
// columns ascending within a row.
struct FuzzyGraph {
  std::size_t n = 0;
  std::vector<std::size_t> row_start;  // n + 1 offsets
  std::vector<std::uint32_t> column;
  std::vector<double> weight;
};

// The fuzzy simplicial set of the neighbours: each point's distances are
// shifted by its nearest distance (local connectivity) and scaled by a width
// that makes the memberships sum to log2(k) within `tolerance`; the two
// directions of each edge are then combined, 1 for the fuzzy union, 0 for the
// intersection.
FuzzyGraph fuzzy_graph(const Neighbours& neighbours, double local_connectivity, double tolerance, double mix_weight);

// The curve 1 / (1 + a d^(2b)) of low-dimensional similarity.
struct Curve {
  double a = 0;
  double b = 0;
};

// Least-squares fit of the curve to 1 below min_dist and
// exp(-(d - min_dist) / spread) above, over [0, 3 spread]. None when the
// settings admit no curve.
std::optional<Curve> fit_curve(double min_dist, double spread);

// Row-major n x dim coordinates, uniform in [-range, range].
std::vector<double> random_layout(std::size_t n, std::size_t dim, double range, std::uint64_t seed);

// Eigenvectors of the normalised graph Laplacian for its smallest non-zero
// eigenvalues, scaled so that the largest coordinate is `range`; with
// `jitter`, a little Gaussian noise on top. A graph in separate parts gets one
// such layout per part, the parts placed apart as their centroids in `data`
// lie. Fails when the eigen solver does not converge or the graph is too
// small for `dim` eigenvectors.
Result<std::vector<double>> spectral_layout(const FuzzyGraph& graph, const UmapMatrix& data, std::size_t dim,
                                            double range, bool jitter, std::uint64_t seed);

struct OptimiseSettings {
  std::size_t dim = 2;
  Curve curve;
  std::size_t n_epochs = 0;
  std::size_t neg_sample_rate = 5;
  double learning_rate = 1;
  double gamma = 1;
  double beta1 = 0.5;
  double beta2 = 0.9;
  double eps = 1e-7;
  std::uint64_t seed = 0;
  std::uint64_t verbose = 0;
};

// Moves the layout along the attraction of the graph's edges and the
// repulsion of negative samples. Plain SGD runs one edge after another on the
// calling thread; the Adam optimiser gathers each epoch's gradients in
// parallel and then takes one Adam step for every coordinate.
void optimise_sgd(const FuzzyGraph& graph, const OptimiseSettings& settings, std::vector<double>& layout);
void optimise_adam(const FuzzyGraph& graph, const OptimiseSettings& settings, std::vector<double>& layout);

}  // namespace vorlent::umap
