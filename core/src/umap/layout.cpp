// Initial layouts: uniform random, or the spectral embedding of the graph.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include <Eigen/Core>
#include <Spectra/SymEigsSolver.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "umap/embedding.hpp"
#include "umap/random.hpp"

namespace vorlent::umap {
namespace {

constexpr std::uint64_t kRandomLayoutStream = 1;
constexpr std::uint64_t kJitterStream = 2;
constexpr double kJitterShare = 1e-5;  // of the layout's range
constexpr double kEigenTolerance = 1e-6;
constexpr Eigen::Index kMaxRestarts = 1000;

std::size_t component_count(const FuzzyGraph& g) {
  std::vector<std::uint32_t> parent(g.n);
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::size_t count = g.n;
  for (std::size_t i = 0; i < g.n; ++i)
    for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e) {
      std::uint32_t a = root(static_cast<std::uint32_t>(i)), b = root(g.column[e]);
      if (a != b) {
        parent[std::max(a, b)] = std::min(a, b);
        --count;
      }
    }
  return count;
}

// x -> (I + D^-1/2 W D^-1/2) x, which is 2I minus the normalised Laplacian:
// its largest eigenvalues are the Laplacian's smallest, and Lanczos finds
// the largest ones far more readily.
struct ShiftedAdjacency {
  using Scalar = double;
  const FuzzyGraph& graph;
  std::vector<double> inverse_sqrt_degree;

  Eigen::Index rows() const { return Eigen::Index(graph.n); }
  Eigen::Index cols() const { return Eigen::Index(graph.n); }
  void perform_op(const double* x, double* y) const {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, graph.n, 512), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        double sum = 0;
        for (std::size_t e = graph.row_start[i]; e < graph.row_start[i + 1]; ++e)
          sum += graph.weight[e] * inverse_sqrt_degree[graph.column[e]] * x[graph.column[e]];
        y[i] = x[i] + inverse_sqrt_degree[i] * sum;
      }
    });
  }
};

}  // namespace

std::vector<double> random_layout(std::size_t n, std::size_t dim, double range, std::uint64_t seed) {
  Rng rng(seed, kRandomLayoutStream);
  std::vector<double> layout(n * dim);
  for (double& x : layout) x = (2 * rng.uniform() - 1) * range;
  return layout;
}

Result<std::vector<double>> spectral_layout(const FuzzyGraph& graph, std::size_t dim, double range, bool jitter,
                                            std::uint64_t seed) {
  const std::size_t n = graph.n;
  const auto nev = Eigen::Index(dim + 1);  // the first eigenvector is constant on a connected graph
  if (Eigen::Index(n) <= nev) return fail("Too few points for a spectral layout");
  if (std::size_t parts = component_count(graph); parts > 1)
    return fail("The neighbour graph has " + std::to_string(parts) + " separate parts");

  ShiftedAdjacency op{graph, std::vector<double>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    double degree = std::accumulate(graph.weight.begin() + graph.row_start[i],
                                    graph.weight.begin() + graph.row_start[i + 1], 0.0);
    op.inverse_sqrt_degree[i] = 1 / std::sqrt(degree);
  }
  const Eigen::Index ncv = std::min(Eigen::Index(n), std::max(2 * nev + 1, Eigen::Index(20)));
  Spectra::SymEigsSolver<ShiftedAdjacency> solver(op, nev, ncv);
  solver.init();
  solver.compute(Spectra::SortRule::LargestAlge, kMaxRestarts, kEigenTolerance);
  if (solver.info() != Spectra::CompInfo::Successful) return fail("The eigen solver did not converge");
  Eigen::MatrixXd vectors = solver.eigenvectors();

  std::vector<double> layout(n * dim);
  double largest = 0;
  for (std::size_t d = 0; d < dim; ++d) {
    auto v = vectors.col(Eigen::Index(d + 1));
    // An eigenvector's sign is arbitrary; fix it so that every platform and
    // solver start gives the same layout.
    Eigen::Index peak;
    v.cwiseAbs().maxCoeff(&peak);
    double sign = v(peak) < 0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < n; ++i) layout[i * dim + d] = sign * v(Eigen::Index(i));
    largest = std::max(largest, std::abs(v(peak)));
  }
  if (!(largest > 0) || !std::isfinite(largest)) return fail("The spectral layout is degenerate");
  double scale = range / largest;
  for (double& x : layout) x *= scale;
  if (jitter) {
    Rng rng(seed, kJitterStream);
    for (double& x : layout) x += rng.normal() * range * kJitterShare;
  }
  return layout;
}

}  // namespace vorlent::umap
