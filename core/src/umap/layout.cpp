// Initial layouts: uniform random, or the spectral embedding of the graph.
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Spectra/SymEigsSolver.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "umap/embedding.hpp"
#include "umap/random.hpp"

namespace vorlent::umap {
namespace {

constexpr std::uint64_t kRandomLayoutStream = 1;
constexpr std::uint64_t kJitterStream = 2;
constexpr std::uint64_t kComponentStream = 16;  // and up, one per part
constexpr double kJitterShare = 1e-5;  // of the layout's range
constexpr double kEigenTolerance = 1e-6;
constexpr Eigen::Index kMaxRestarts = 1000;
// Placing the separate parts costs a dense eigenproblem of up to this size
// and a comparison of every two parts; beyond it a random layout is cheaper.
constexpr std::size_t kMaxParts = 1000;

std::vector<double> uniform_box(std::size_t n, std::size_t dim, double range, Rng rng) {
  std::vector<double> layout(n * dim);
  for (double& x : layout) x = (2 * rng.uniform() - 1) * range;
  return layout;
}

// Connected components, numbered in order of their first point.
struct Components {
  std::size_t count = 0;
  std::vector<std::uint32_t> label;
};

Components components(const FuzzyGraph& g) {
  std::vector<std::uint32_t> parent(g.n);
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (std::size_t i = 0; i < g.n; ++i)
    for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e) {
      std::uint32_t a = root(static_cast<std::uint32_t>(i)), b = root(g.column[e]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  Components c;
  c.label.resize(g.n);
  constexpr auto kUnnumbered = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> number(g.n, kUnnumbered);
  for (std::size_t i = 0; i < g.n; ++i) {
    std::uint32_t r = root(static_cast<std::uint32_t>(i));
    if (number[r] == kUnnumbered) number[r] = static_cast<std::uint32_t>(c.count++);
    c.label[i] = number[r];
  }
  return c;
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

// Writes the columns `first`.. of `vectors` as `dim` coordinates per row,
// each column's sign fixed so that its largest entry is positive (an
// eigenvector's sign is arbitrary; this makes every platform agree), and
// scaled so that the largest coordinate is 1. False when all are zero.
bool normalised_coordinates(const Eigen::MatrixXd& vectors, Eigen::Index first, std::size_t dim,
                            std::vector<double>& out) {
  const auto rows = std::size_t(vectors.rows());
  out.assign(rows * dim, 0.0);
  double largest = 0;
  for (std::size_t d = 0; d < dim && first + Eigen::Index(d) < vectors.cols(); ++d) {
    auto v = vectors.col(first + Eigen::Index(d));
    Eigen::Index peak;
    v.cwiseAbs().maxCoeff(&peak);
    double sign = v(peak) < 0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < rows; ++i) out[i * dim + d] = sign * v(Eigen::Index(i));
    largest = std::max(largest, std::abs(v(peak)));
  }
  if (!(largest > 0) || !std::isfinite(largest)) return false;
  for (double& x : out) x /= largest;
  return true;
}

// The spectral layout of a connected graph, largest coordinate 1.
Result<std::vector<double>> connected_layout(const FuzzyGraph& graph, std::size_t dim) {
  const std::size_t n = graph.n;
  const auto nev = Eigen::Index(dim + 1);  // the first eigenvector belongs to eigenvalue 0 and is dropped
  if (Eigen::Index(n) <= nev) return fail("Too few points for a spectral layout");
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
  std::vector<double> layout;
  if (!normalised_coordinates(solver.eigenvectors(), 1, dim, layout)) return fail("The spectral layout is degenerate");
  return layout;
}

FuzzyGraph subgraph(const FuzzyGraph& g, const std::vector<std::uint32_t>& members,
                    const std::vector<std::uint32_t>& local_index) {
  FuzzyGraph sub;
  sub.n = members.size();
  sub.row_start.reserve(sub.n + 1);
  sub.row_start.push_back(0);
  for (std::uint32_t i : members) {
    for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e) {
      sub.column.push_back(local_index[g.column[e]]);
      sub.weight.push_back(g.weight[e]);
    }
    sub.row_start.push_back(sub.column.size());
  }
  return sub;
}

// Where each part goes: the principal coordinates of the parts' centroids in
// the input space, largest coordinate 1. Parts that lie apart in the data
// lie apart in the layout.
Result<std::vector<double>> part_positions(const UmapMatrix& data, const Components& parts, std::size_t dim) {
  const std::size_t m = parts.count, c = data.cols;
  if (m > kMaxParts) return fail("Too many separate parts to place");
  Eigen::MatrixXd centroids = Eigen::MatrixXd::Zero(Eigen::Index(m), Eigen::Index(c));
  std::vector<double> sizes(m, 0.0);
  for (std::size_t i = 0; i < data.rows; ++i) {
    sizes[parts.label[i]] += 1;
    for (std::size_t d = 0; d < c; ++d) centroids(parts.label[i], Eigen::Index(d)) += data.at(i, d);
  }
  for (std::size_t p = 0; p < m; ++p) centroids.row(Eigen::Index(p)) /= sizes[p];
  centroids.rowwise() -= centroids.colwise().mean();

  // Principal coordinates through whichever of the two Gram matrices is smaller.
  Eigen::MatrixXd coordinates;
  if (m <= c) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(centroids * centroids.transpose());
    if (eig.info() != Eigen::Success) return fail("The placement of separate parts failed");
    coordinates = eig.eigenvectors().rowwise().reverse();
  } else {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(centroids.transpose() * centroids);
    if (eig.info() != Eigen::Success) return fail("The placement of separate parts failed");
    coordinates = centroids * eig.eigenvectors().rowwise().reverse();
  }
  std::vector<double> positions;
  if (!normalised_coordinates(coordinates, 0, dim, positions)) return fail("The separate parts coincide");
  return positions;
}

double squared_distance(const double* x, const double* y, std::size_t dim) {
  double sum = 0;
  for (std::size_t d = 0; d < dim; ++d) sum += (x[d] - y[d]) * (x[d] - y[d]);
  return sum;
}

// Each part gets its own spectral layout (a random one when it is too small),
// shrunk to fit around its position without reaching any other part.
Result<std::vector<double>> separated_layout(const FuzzyGraph& graph, const UmapMatrix& data, const Components& parts,
                                             std::size_t dim, std::uint64_t seed) {
  auto positions = part_positions(data, parts, dim);
  if (!positions) return fail(positions.error());
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t p = 0; p < parts.count; ++p)
    for (std::size_t q = p + 1; q < parts.count; ++q)
      nearest = std::min(nearest, squared_distance(&(*positions)[p * dim], &(*positions)[q * dim], dim));
  if (!(nearest > 0)) return fail("The separate parts coincide");
  // Within this many units of its position in every coordinate, a part stays
  // in a ball of less than a quarter of the nearest spacing: every part is
  // narrower than the gap to any other.
  const double reach = 0.9 * std::sqrt(nearest) / (4 * std::sqrt(double(dim)));

  std::vector<std::vector<std::uint32_t>> members(parts.count);
  std::vector<std::uint32_t> local_index(graph.n);
  for (std::size_t i = 0; i < graph.n; ++i) {
    local_index[i] = static_cast<std::uint32_t>(members[parts.label[i]].size());
    members[parts.label[i]].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<double> layout(graph.n * dim);
  for (std::size_t p = 0; p < parts.count; ++p) {
    auto own = connected_layout(subgraph(graph, members[p], local_index), dim);
    std::vector<double> local =
        own ? std::move(*own) : uniform_box(members[p].size(), dim, 1.0, Rng(seed, kComponentStream + p));
    for (std::size_t r = 0; r < members[p].size(); ++r)
      for (std::size_t d = 0; d < dim; ++d)
        layout[std::size_t{members[p][r]} * dim + d] = (*positions)[p * dim + d] + reach * local[r * dim + d];
  }
  return layout;
}

}  // namespace

std::vector<double> random_layout(std::size_t n, std::size_t dim, double range, std::uint64_t seed) {
  return uniform_box(n, dim, range, Rng(seed, kRandomLayoutStream));
}

Result<std::vector<double>> spectral_layout(const FuzzyGraph& graph, const UmapMatrix& data, std::size_t dim,
                                            double range, bool jitter, std::uint64_t seed) {
  Components parts = components(graph);
  auto layout = parts.count == 1 ? connected_layout(graph, dim) : separated_layout(graph, data, parts, dim, seed);
  if (!layout) return layout;
  double largest = 0;
  for (double x : *layout) largest = std::max(largest, std::abs(x));
  if (!(largest > 0) || !std::isfinite(largest)) return fail("The spectral layout is degenerate");
  for (double& x : *layout) x *= range / largest;
  if (jitter) {
    Rng rng(seed, kJitterStream);
    for (double& x : *layout) x += rng.normal() * range * kJitterShare;
  }
  return layout;
}

}  // namespace vorlent::umap
