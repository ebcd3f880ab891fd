// Asking for memory ahead of its use, where rows are read out of the order
// in which they lie in memory.
#pragma once

namespace vorlent {

// GCC drops a loop whose only effect is prefetching (it assumes the loop
// ends and finds nothing done); the empty asm is an effect it keeps.
inline void prefetch(const void* address) noexcept {
  __builtin_prefetch(address);
  asm volatile("" : : "r"(address));
}

}  // namespace vorlent
