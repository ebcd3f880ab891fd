#include "allocator.hpp"

#include <algorithm>
#include <cstddef>

// jemalloc's control interface; absent (null) when the program is linked
// without jemalloc, as in sanitizer builds.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_size, void* new_value,
                       std::size_t new_size) __attribute__((weak));

namespace vorlent::engine {

// jemalloc creates an arena the first time more threads allocate at once than
// ever before in the process, and version 5.3 does not survive that creation
// being refused: out of address space (a `ulimit -v`), it dereferences the
// missing arena and the process dies of a segmentation fault where every
// other allocation would have failed cleanly with std::bad_alloc. The CSV
// loader starts its worker threads exactly when memory is filling up, so the
// arenas they need are made here, while memory is plentiful. Binding the
// calling thread to an arena creates it; the thread returns to its own.
void create_allocator_arenas(unsigned threads) {
  if (mallctl == nullptr) return;
  unsigned available = 0;
  std::size_t size = sizeof available;
  if (mallctl("arenas.narenas", &available, &size, nullptr, 0) != 0) return;
  unsigned own = 0;
  size = sizeof own;
  if (mallctl("thread.arena", &own, &size, nullptr, 0) != 0) return;
  for (unsigned index = 0; index < std::min(available, threads); ++index)
    if (mallctl("thread.arena", nullptr, nullptr, &index, sizeof index) != 0) break;
  mallctl("thread.arena", nullptr, nullptr, &own, sizeof own);
}

void drop_allocator_message(void*, const char*) {}

}  // namespace vorlent::engine
