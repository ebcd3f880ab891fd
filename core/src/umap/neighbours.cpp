// Exact k-nearest-neighbour search over k-means groups (KMKNN).
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "umap/embedding.hpp"

namespace vorlent::umap {
namespace {

constexpr int kMeansIterations = 10;

double distance(const double* x, const double* y, std::size_t cols) {
  double sum = 0;
  for (std::size_t d = 0; d < cols; ++d) {
    double diff = x[d] - y[d];
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

// Members of each group stored together, ordered by distance to the group's
// centre, so that a query can bound the distances of a whole run of them.
struct Groups {
  std::size_t count = 0;
  std::vector<double> centres;             // count x cols
  std::vector<std::size_t> start;          // count + 1 offsets into the member arrays
  std::vector<std::uint32_t> member;       // original point index
  std::vector<double> member_radius;       // distance of the member to its centre
  std::vector<double> member_coordinates;  // the members' rows, in member order
};

std::uint32_t nearest_centre(const double* x, const std::vector<double>& centres, std::size_t count,
                             std::size_t cols) {
  std::uint32_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < count; ++c) {
    double d = distance(x, &centres[c * cols], cols);
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<std::uint32_t>(c);
    }
  }
  return best;
}

// Lloyd's k-means from evenly spaced points. The grouping only steers the
// search; the neighbours found do not depend on it.
Groups build_groups(const UmapMatrix& data) {
  const std::size_t n = data.rows, cols = data.cols;
  std::size_t count = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(double(n)))));
  std::vector<double> centres(count * cols);
  for (std::size_t c = 0; c < count; ++c) {
    std::size_t pick = c * n / count;
    std::copy_n(&data.values[pick * cols], cols, &centres[c * cols]);
  }

  std::vector<std::uint32_t> assignment(n);
  auto assign = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i)
        assignment[i] = nearest_centre(&data.values[i * cols], centres, count, cols);
    });
  };
  for (int iteration = 0; iteration < kMeansIterations; ++iteration) {
    assign();
    std::vector<double> sums(count * cols, 0.0);
    std::vector<std::size_t> sizes(count, 0);
    for (std::size_t i = 0; i < n; ++i) {
      ++sizes[assignment[i]];
      for (std::size_t d = 0; d < cols; ++d) sums[assignment[i] * cols + d] += data.values[i * cols + d];
    }
    // A centre that lost all its points keeps its place.
    for (std::size_t c = 0; c < count; ++c)
      if (sizes[c] > 0)
        for (std::size_t d = 0; d < cols; ++d) centres[c * cols + d] = sums[c * cols + d] / double(sizes[c]);
  }
  assign();

  Groups g;
  g.count = count;
  g.centres = std::move(centres);
  g.start.assign(count + 1, 0);
  for (std::uint32_t a : assignment) ++g.start[a + 1];
  std::partial_sum(g.start.begin(), g.start.end(), g.start.begin());
  g.member.resize(n);
  g.member_radius.resize(n);
  std::vector<std::size_t> fill(g.start.begin(), g.start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) g.member[fill[assignment[i]]++] = static_cast<std::uint32_t>(i);

  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t c) {
    const double* centre = &g.centres[c * cols];
    std::vector<std::pair<double, std::uint32_t>> order;
    for (std::size_t m = g.start[c]; m < g.start[c + 1]; ++m)
      order.emplace_back(distance(&data.values[std::size_t{g.member[m]} * cols], centre, cols), g.member[m]);
    std::sort(order.begin(), order.end());
    for (std::size_t m = g.start[c], o = 0; m < g.start[c + 1]; ++m, ++o) {
      g.member_radius[m] = order[o].first;
      g.member[m] = order[o].second;
    }
  });
  g.member_coordinates.resize(n * cols);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t m) {
    std::copy_n(&data.values[std::size_t{g.member[m]} * cols], cols, &g.member_coordinates[m * cols]);
  });
  return g;
}

// The k best candidates so far as a max-heap on (distance, index): ties go
// to the smaller index, so the result does not depend on the visiting order.
struct Candidates {
  std::size_t k;
  std::vector<std::pair<double, std::uint32_t>> heap;

  bool full() const { return heap.size() == k; }
  double bound() const { return full() ? heap.front().first : std::numeric_limits<double>::infinity(); }
  void offer(double d, std::uint32_t index) {
    std::pair<double, std::uint32_t> entry{d, index};
    if (!full()) {
      heap.push_back(entry);
      std::push_heap(heap.begin(), heap.end());
    } else if (entry < heap.front()) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = entry;
      std::push_heap(heap.begin(), heap.end());
    }
  }
};

// Rounding in the bounds must never skip a candidate that ties the k-th
// distance, so every pruning test allows this relative slack.
constexpr double kSlack = 1e-9;

void search_one(const Groups& g, const UmapMatrix& data, std::size_t query, Candidates& found,
                std::vector<std::pair<double, std::size_t>>& centre_order) {
  const std::size_t cols = data.cols;
  const double* q = &data.values[query * cols];
  centre_order.clear();
  for (std::size_t c = 0; c < g.count; ++c)
    if (g.start[c] < g.start[c + 1]) centre_order.emplace_back(distance(q, &g.centres[c * cols], cols), c);
  std::sort(centre_order.begin(), centre_order.end());

  for (auto [to_centre, c] : centre_order) {
    const std::size_t first = g.start[c], last = g.start[c + 1];
    double radius = g.member_radius[last - 1];
    double slack = kSlack * (to_centre + radius + found.bound());
    if (to_centre - radius > found.bound() + slack) continue;
    // |to_centre - radius of x| is a lower bound of the distance to x.
    double low = to_centre - found.bound() - slack;
    std::size_t m = std::lower_bound(g.member_radius.begin() + first, g.member_radius.begin() + last, low) -
                    g.member_radius.begin();
    for (; m < last; ++m) {
      if (g.member_radius[m] > to_centre + found.bound() + kSlack * (to_centre + g.member_radius[m])) break;
      std::uint32_t index = g.member[m];
      if (index == query) continue;
      found.offer(distance(q, &g.member_coordinates[m * cols], cols), index);
    }
  }
}

}  // namespace

Neighbours exact_neighbours(const UmapMatrix& data, std::size_t k) {
  Neighbours result;
  result.n = data.rows;
  result.k = k;
  result.index.resize(data.rows * k);
  result.distance.resize(data.rows * k);
  Groups groups = build_groups(data);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, data.rows, 16), [&](const tbb::blocked_range<std::size_t>& r) {
    Candidates found{k, {}};
    found.heap.reserve(k);
    std::vector<std::pair<double, std::size_t>> centre_order;
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      found.heap.clear();
      search_one(groups, data, i, found, centre_order);
      std::sort_heap(found.heap.begin(), found.heap.end());
      for (std::size_t j = 0; j < found.heap.size(); ++j) {
        result.index[i * k + j] = found.heap[j].second;
        result.distance[i * k + j] = found.heap[j].first;
      }
    }
  });
  return result;
}

}  // namespace vorlent::umap
