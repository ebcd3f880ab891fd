// Fitting the low-dimensional similarity curve 1 / (1 + a d^(2b)).
#include <array>
#include <cmath>

#include "umap/embedding.hpp"

namespace vorlent::umap {
namespace {

// Tabulates a target similarity curve on an even grid, then refines a and b by damped
// least-squares steps. The grid is built once; each pass of the loop in fit_curve derives a step
// from it, and squared_error decides whether that step is kept. The stored error must therefore
// always belong to the current c.
constexpr int kSamples = 300;
constexpr int kMaxIterations = 200;

struct Sample {
  double x;
  double target;
};

std::array<Sample, kSamples> samples(double min_dist, double spread) {
  std::array<Sample, kSamples> s;
  double end = 3 * spread;
  for (int i = 0; i < kSamples; ++i) {
    // Both ends are included: with spread 1, i = 0 gives 0 and i = 299 gives 3.
    double x = end * i / (kSamples - 1);
    s[i] = {x, x < min_dist ? 1.0 : std::exp(-(x - min_dist) / spread)};
  }
  return s;
}

double squared_error(const std::array<Sample, kSamples>& s, Curve c) {
  double sum = 0;
  for (const Sample& p : s) {
    double r = 1 / (1 + c.a * std::pow(p.x, 2 * c.b)) - p.target;
    sum += r * r;
  }
  return sum;
}

}  // namespace

// Levenberg-Marquardt from a = b = 1 on the two parameters.
std::optional<Curve> fit_curve(double min_dist, double spread) {
  if (!std::isfinite(min_dist) || !std::isfinite(spread) || spread <= 0 || min_dist < 0) return std::nullopt;
  const auto s = samples(min_dist, spread);
  Curve c{1, 1};
  double error = squared_error(s, c);
  double damping = 1e-3;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    // Normal equations J^T J delta = -J^T r of the residuals r.
    double jaa = 0, jab = 0, jbb = 0, ga = 0, gb = 0;
    for (const Sample& p : s) {
      if (p.x <= 0) continue;  // the curve is 1 at 0 whatever a and b are
      double u = std::pow(p.x, 2 * c.b);
      double m = 1 / (1 + c.a * u);
      double r = m - p.target;
      // Partial derivatives of m by a and by b; the log comes from differentiating x^(2b).
      double da = -u * m * m;
      double db = -c.a * u * 2 * std::log(p.x) * m * m;
      jaa += da * da;
      jab += da * db;
      jbb += db * db;
      ga += da * r;
      gb += db * r;
    }
    bool improved = false;
    // A rejected step leaves c unchanged, so the sums above stay valid and only the damping grows,
    // which shortens the next step.
    while (damping < 1e12) {
      double aa = jaa * (1 + damping), bb = jbb * (1 + damping);
      double det = aa * bb - jab * jab;
      if (det <= 0 || !std::isfinite(det)) {
        damping *= 10;
        continue;
      }
      Curve next{c.a - (bb * ga - jab * gb) / det, c.b - (aa * gb - jab * ga) / det};
      // An infinite error makes the test below reject any step that leaves a, b > 0.
      double next_error = next.a > 0 && next.b > 0 ? squared_error(s, next) : INFINITY;
      if (next_error < error) {
        bool converged = error - next_error <= 1e-15 * error + 1e-30;
        c = next;
        error = next_error;
        // The floor keeps damping above zero, so multiplying by 10 can still raise it.
        damping = std::max(damping / 10, 1e-12);
        // A converged step is kept, but leaves improved false and so ends the outer loop.
        improved = !converged;
        break;
      }
      damping *= 10;
    }
    if (!improved) break;
  }
  if (!(c.a > 0) || !(c.b > 0) || !std::isfinite(c.a) || !std::isfinite(c.b)) return std::nullopt;
  return c;
}

}  // namespace vorlent::umap
