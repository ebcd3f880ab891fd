// A small, fast generator for the embedding routine. Each stream is fixed by
// the seed and a stream number, so parallel work can draw from a stream of its
// own (one per epoch and point) and give the same numbers on any thread count.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vorlent::umap {

inline std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// splitmix64: one addition and one mix per draw.
struct Rng {
  std::uint64_t state;

  explicit Rng(std::uint64_t seed, std::uint64_t stream = 0) : state(mix64(seed) ^ mix64(~stream)) {}

  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ULL;
    return mix64(state);
  }
  // In [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // In [0, bound); the bias of the multiply-shift is far below anything the
  // sampling could notice.
  std::uint64_t below(std::uint64_t bound) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
  }
  // Standard normal (Box-Muller; the second value is dropped).
  double normal() {
    double u = 1.0 - uniform();  // in (0, 1]
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform());
  }
};

}  // namespace vorlent::umap
