/*
 * Counts the processors this process may be scheduled on, falling back to the hardware count, and
 * never returns zero.
 */
#include "vorlent/parallel.hpp"

#include <sched.h>

namespace vorlent {

std::size_t available_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vorlent
