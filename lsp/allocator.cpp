#include "allocator.hpp"

#include <cstddef>

// jemalloc's control interface; absent (null) when the program is linked
// without jemalloc, as in sanitizer builds and the tests.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_size, void* new_value,
                       std::size_t new_size) __attribute__((weak));

namespace vorlent::lsp {

void release_idle_memory() {
  if (mallctl == nullptr) return;
  // The cached objects of this thread first, so that their pages can go too;
  // then every arena (MALLCTL_ARENAS_ALL).
  mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

void drop_allocator_message(void*, const char*) {}

}  // namespace vorlent::lsp
