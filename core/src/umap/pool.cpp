#include "umap/pool.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vorlent::umap {
namespace {

int threads_from_environment() {
  const char* text = std::getenv("VORLENT_UMAP_THREADS");
  if (!text) return tbb::task_arena::automatic;
  int threads = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, threads);
  if (ec != std::errc() || ptr != end || threads < 1) return tbb::task_arena::automatic;
  return threads;
}

}  // namespace

tbb::task_arena& umap_arena() {
  // initialize() runs once even when several threads race to it.
  static tbb::task_arena arena(threads_from_environment());
  arena.initialize();
  return arena;
}

}  // namespace vorlent::umap
