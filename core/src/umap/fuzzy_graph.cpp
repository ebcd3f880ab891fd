// The fuzzy simplicial set of the neighbour graph.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tbb/parallel_for.h>

#include "umap/embedding.hpp"

namespace vorlent::umap {
namespace {

constexpr int kWidthSearchSteps = 64;
// A point's width never falls below this share of its mean neighbour
// distance, so that one very near neighbour cannot make it vanish.
constexpr double kMinWidthScale = 1e-3;

// The distance at which membership starts to fall: the local_connectivity-th
// non-zero neighbour distance, interpolated between neighbours.
double nearest_distance(const double* distances, std::size_t k, double local_connectivity) {
  std::size_t first_nonzero = 0;
  while (first_nonzero < k && distances[first_nonzero] <= 0) ++first_nonzero;
  const double* nonzero = distances + first_nonzero;
  std::size_t count = k - first_nonzero;
  if (count == 0) return 0;
  if (double(count) < local_connectivity) return nonzero[count - 1];
  double whole = std::floor(local_connectivity);
  double fraction = local_connectivity - whole;
  auto index = static_cast<std::size_t>(whole);
  if (index == 0) return fraction * nonzero[0];
  double rho = nonzero[index - 1];
  if (fraction > 0 && index < count) rho += fraction * (nonzero[index] - nonzero[index - 1]);
  return rho;
}

double membership(double distance, double rho, double width) {
  double excess = distance - rho;
  return excess <= 0 ? 1.0 : std::exp(-excess / width);
}

// Bisection (doubling while there is no upper end) for the width whose
// memberships sum to the target. It starts from the point's own distance
// scale, so that data of any magnitude converges in the same few steps.
double kernel_width(const double* distances, std::size_t k, double rho, double target, double tolerance,
                    double scale) {
  double low = 0, high = std::numeric_limits<double>::infinity(), width = scale > 0 ? scale : 1;
  for (int step = 0; step < kWidthSearchSteps; ++step) {
    double sum = 0;
    for (std::size_t j = 0; j < k; ++j) sum += membership(distances[j], rho, width);
    if (std::abs(sum - target) < tolerance) break;
    if (sum > target) {
      high = width;
      width = (low + high) / 2;
    } else {
      low = width;
      width = std::isinf(high) ? width * 2 : (low + high) / 2;
    }
  }
  return width;
}

struct Directed {
  std::vector<std::size_t> row_start;
  std::vector<std::uint32_t> column;
  std::vector<double> weight;
};

// The entries (j, i) of every entry (i, j), grouped by j; within a row the
// columns ascend because the rows are walked in order.
Directed transpose(const Neighbours& nb, const std::vector<double>& weight) {
  Directed t;
  t.row_start.assign(nb.n + 1, 0);
  for (std::uint32_t j : nb.index) ++t.row_start[j + 1];
  std::partial_sum(t.row_start.begin(), t.row_start.end(), t.row_start.begin());
  t.column.resize(nb.index.size());
  t.weight.resize(nb.index.size());
  std::vector<std::size_t> fill(t.row_start.begin(), t.row_start.end() - 1);
  for (std::size_t i = 0; i < nb.n; ++i)
    for (std::size_t r = 0; r < nb.k; ++r) {
      std::size_t e = i * nb.k + r, slot = fill[nb.index[e]]++;
      t.column[slot] = static_cast<std::uint32_t>(i);
      t.weight[slot] = weight[e];
    }
  return t;
}

}  // namespace

FuzzyGraph fuzzy_graph(const Neighbours& nb, double local_connectivity, double tolerance, double mix_weight) {
  const std::size_t n = nb.n, k = nb.k;
  if (!(local_connectivity >= 0)) local_connectivity = 0;
  mix_weight = std::isnan(mix_weight) ? 1.0 : std::clamp(mix_weight, 0.0, 1.0);
  const double target = std::log2(double(k));
  double mean_all = 0;
  for (double d : nb.distance) mean_all += d;
  mean_all /= double(nb.distance.size());

  // Memberships of each point's own neighbours, in neighbour order.
  std::vector<double> directed(n * k);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
    const double* distances = &nb.distance[i * k];
    double rho = nearest_distance(distances, k, local_connectivity);
    double mean_own = std::accumulate(distances, distances + k, 0.0) / double(k);
    double width = kernel_width(distances, k, rho, target, tolerance, mean_own);
    width = std::max(width, kMinWidthScale * (rho > 0 ? mean_own : mean_all));
    for (std::size_t r = 0; r < k; ++r) directed[i * k + r] = membership(distances[r], rho, width);
  });

  Directed reverse = transpose(nb, directed);
  FuzzyGraph g;
  g.n = n;
  g.row_start.assign(n + 1, 0);
  std::vector<std::pair<std::uint32_t, double>> forward(k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t r = 0; r < k; ++r) forward[r] = {nb.index[i * k + r], directed[i * k + r]};
    std::sort(forward.begin(), forward.end());
    // Merge the two column-sorted lists; an edge missing in one direction has
    // membership 0 there.
    std::size_t f = 0, b = reverse.row_start[i], b_end = reverse.row_start[i + 1];
    while (f < k || b < b_end) {
      std::uint32_t column;
      double there = 0, back = 0;
      if (b == b_end || (f < k && forward[f].first < reverse.column[b])) {
        column = forward[f].first;
        there = forward[f++].second;
      } else if (f == k || reverse.column[b] < forward[f].first) {
        column = reverse.column[b];
        back = reverse.weight[b++];
      } else {
        column = forward[f].first;
        there = forward[f++].second;
        back = reverse.weight[b++];
      }
      double product = there * back;
      double w = mix_weight * (there + back - product) + (1 - mix_weight) * product;
      if (w > 0) {
        g.column.push_back(column);
        g.weight.push_back(w);
      }
    }
    g.row_start[i + 1] = g.column.size();
  }
  return g;
}

}  // namespace vorlent::umap
