// The one data-parallel thread pool that every UMAP call shares.
#pragma once

#include <tbb/task_arena.h>

namespace vorlent::umap {

// Created on first use with VORLENT_UMAP_THREADS threads when that variable
// holds a positive integer, else with one per hardware thread. Any number of
// threads may run work in it at once.
tbb::task_arena& umap_arena();

}  // namespace vorlent::umap
