// Layout optimisation: attraction along sampled edges, repulsion from
// negative samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "umap/embedding.hpp"
#include "umap/random.hpp"

namespace vorlent::umap {
namespace {

constexpr double kClip = 4.0;
// Keeps the repulsion finite for points that (nearly) coincide.
constexpr double kRepulsionFloor = 0.001;
constexpr std::uint64_t kSgdStream = 3;
// The per-point streams of the Adam epochs are numbered from 0 under a seed
// of their own, so they never repeat a stream of the layouts.
constexpr std::uint64_t kAdamSeedOffset = 0x5851f42d4c957f2dULL;

double clip(double g) { return std::clamp(g, -kClip, kClip); }

// When each edge is due: an edge of weight w is sampled every max_w / w
// epochs, its negative samples neg_sample_rate times as often. Edges too
// light to be sampled once in n_epochs are left out (sample interval 0).
struct Schedule {
  std::vector<double> interval;
  std::vector<double> next;
  std::vector<double> negative_interval;
  std::vector<double> next_negative;

  Schedule(const FuzzyGraph& g, const OptimiseSettings& s) {
    const std::size_t edges = g.weight.size();
    const double heaviest = edges ? *std::max_element(g.weight.begin(), g.weight.end()) : 0.0;
    interval.assign(edges, 0.0);
    for (std::size_t e = 0; e < edges; ++e)
      if (g.weight[e] * double(s.n_epochs) >= heaviest) interval[e] = heaviest / g.weight[e];
    next = interval;
    negative_interval.assign(edges, 0.0);
    if (s.neg_sample_rate > 0)
      for (std::size_t e = 0; e < edges; ++e) negative_interval[e] = interval[e] / double(s.neg_sample_rate);
    next_negative = negative_interval;
  }

  bool due(std::size_t e, double epoch) const { return interval[e] > 0 && next[e] <= epoch; }

  // Marks the edge sampled and says how many negative samples it owes.
  std::size_t take(std::size_t e, double epoch) {
    next[e] += interval[e];
    if (negative_interval[e] <= 0) return 0;
    // Bounded before the conversion: an absurd sample rate must not make it
    // undefined.
    double due = std::clamp((epoch - next_negative[e]) / negative_interval[e], 0.0, 0x1p53);
    auto owed = static_cast<std::size_t>(due);
    next_negative[e] += double(owed) * negative_interval[e];
    return owed;
  }
};

double squared_distance(const double* x, const double* y, std::size_t dim) {
  double sum = 0;
  for (std::size_t d = 0; d < dim; ++d) sum += (x[d] - y[d]) * (x[d] - y[d]);
  return sum;
}

// Gradient coefficients of the cross entropy under 1 / (1 + a d^(2b)).
double attraction(double d2, Curve c) {
  if (d2 <= 0) return 0;
  double power = std::pow(d2, c.b);  // d2^(b-1) is power / d2: one pow, not two
  return -2 * c.a * c.b * (power / d2) / (1 + c.a * power);
}
double repulsion(double d2, Curve c, double gamma) {
  return 2 * gamma * c.b / ((kRepulsionFloor + d2) * (1 + c.a * std::pow(d2, c.b)));
}

void report_epoch(const OptimiseSettings& s, std::size_t epoch) {
  if (s.verbose > 0 && s.n_epochs >= 10 && epoch % (s.n_epochs / 10) == 0)
    std::fprintf(stderr, "UMAP: epoch %zu of %zu\n", epoch, s.n_epochs);
}

// Adds the clipped attraction of point i towards point j, times `scale`, to
// `out_i`, and its opposite to `out_j` when given.
void pull(const double* yi, const double* yj, const OptimiseSettings& s, double scale, double* out_i, double* out_j) {
  double coefficient = attraction(squared_distance(yi, yj, s.dim), s.curve);
  for (std::size_t d = 0; d < s.dim; ++d) {
    double step = clip(coefficient * (yi[d] - yj[d])) * scale;
    out_i[d] += step;
    if (out_j) out_j[d] -= step;
  }
}

// Adds the clipped repulsion of point i from `negatives` random points, times
// `scale`, to `out` (which may be i's own coordinates).
void push(const double* layout, std::size_t n, std::size_t i, std::size_t negatives, const OptimiseSettings& s,
          Rng& rng, double scale, double* out) {
  const double* yi = layout + i * s.dim;
  for (std::size_t p = 0; p < negatives; ++p) {
    std::size_t other = rng.below(n);
    if (other == i) continue;
    const double* yk = layout + other * s.dim;
    double d2 = squared_distance(yi, yk, s.dim);
    double coefficient = d2 > 0 ? repulsion(d2, s.curve, s.gamma) : 0.0;
    // Distinct points on the same spot get the largest push there is.
    for (std::size_t d = 0; d < s.dim; ++d)
      out[d] += (coefficient > 0 ? clip(coefficient * (yi[d] - yk[d])) : kClip) * scale;
  }
}

double learning_rate_at(const OptimiseSettings& s, std::size_t epoch) {
  return s.learning_rate * (1 - double(epoch - 1) / double(s.n_epochs));
}

}  // namespace

void optimise_sgd(const FuzzyGraph& g, const OptimiseSettings& s, std::vector<double>& layout) {
  Schedule schedule(g, s);
  Rng rng(s.seed, kSgdStream);
  for (std::size_t epoch = 1; epoch <= s.n_epochs; ++epoch) {
    const double now = double(epoch), rate = learning_rate_at(s, epoch);
    for (std::size_t i = 0; i < g.n; ++i) {
      for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e) {
        if (!schedule.due(e, now)) continue;
        double* yi = &layout[i * s.dim];
        double* yj = &layout[std::size_t{g.column[e]} * s.dim];
        // The edge pulls both ends; its negative samples push only i.
        pull(yi, yj, s, rate, yi, yj);
        push(layout.data(), g.n, i, schedule.take(e, now), s, rng, rate, yi);
      }
    }
    report_epoch(s, epoch);
  }
}

void optimise_adam(const FuzzyGraph& g, const OptimiseSettings& s, std::vector<double>& layout) {
  Schedule schedule(g, s);
  const std::size_t n = g.n, dim = s.dim;
  std::vector<double> grad(n * dim), first(n * dim, 0.0), second(n * dim, 0.0);
  double beta1_power = 1, beta2_power = 1;
  for (std::size_t epoch = 1; epoch <= s.n_epochs; ++epoch) {
    const double now = double(epoch);
    // Each point gathers the gradient of its own edges from the layout as it
    // stood at the start of the epoch, with a random stream of its own.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        double* gi = &grad[i * dim];
        std::fill(gi, gi + dim, 0.0);
        Rng rng(s.seed + kAdamSeedOffset, epoch * n + i);
        for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e) {
          if (!schedule.due(e, now)) continue;
          const double* yi = &layout[i * dim];
          pull(yi, &layout[std::size_t{g.column[e]} * dim], s, 1.0, gi, nullptr);
          push(layout.data(), n, i, schedule.take(e, now), s, rng, 1.0, gi);
        }
      }
    });
    beta1_power *= s.beta1;
    beta2_power *= s.beta2;
    const double step = learning_rate_at(s, epoch) * std::sqrt(1 - beta2_power) / (1 - beta1_power);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n * dim, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t x = r.begin(); x < r.end(); ++x) {
        first[x] = s.beta1 * first[x] + (1 - s.beta1) * grad[x];
        second[x] = s.beta2 * second[x] + (1 - s.beta2) * grad[x] * grad[x];
        layout[x] += step * first[x] / (std::sqrt(second[x]) + s.eps);
      }
    });
    report_epoch(s, epoch);
  }
}

}  // namespace vorlent::umap
