// Merging fetched pages into the accumulated result. The cost per page must
// not grow with the pages already merged: lists are appended in place.
#include <benchmark/benchmark.h>
#include <vector>

#include "vorlent/json_source.hpp"

namespace {

using vorlent::Array;
using vorlent::Object;
using vorlent::Value;

// Times merge_page on lists of synthetic pages, each an object with an items array of this many
// rows and a small meta object. The first page is moved out to become the accumulation and the
// later ones are merged into it in order. Pages are built and freed with the clock stopped.
constexpr int kItemsPerPage = 100;

std::vector<Value> make_pages(int count) {
  std::vector<Value> pages;
  pages.reserve(static_cast<std::size_t>(count));
  for (int p = 0; p < count; ++p) {
    Array items;
    items.reserve(kItemsPerPage);
    for (int i = 0; i < kItemsPerPage; ++i) {
      Object row;
      // Keys are appended in ascending order, id before name; page 2, row 5 gets id 205.
      row.push_back_sorted("id", Value(p * kItemsPerPage + i));
      row.push_back_sorted("name", Value("row name that does not fit inline"));
      items.emplace_back(std::move(row));
    }
    Object page;
    page.push_back_sorted("items", Value(std::move(items)));
    page.push_back_sorted("meta", Value(Object::from_sorted_members({{"next", Value(p + 1)}, {"total", Value(1)}})));
    pages.emplace_back(std::move(page));
  }
  return pages;
}

void BM_MergePages(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Merging moves the pages away, so each iteration needs a new set.
    std::vector<Value> pages = make_pages(count);
    state.ResumeTiming();
    Value accumulation = std::move(pages[0]);
    // Starts at 1 because page 0 is already the accumulation; the argument must therefore be at
    // least 1.
    for (int p = 1; p < count; ++p) vorlent::merge_page(accumulation, std::move(pages[static_cast<std::size_t>(p)]));
    benchmark::DoNotOptimize(accumulation);
    state.PauseTiming();
    accumulation = Value();
    pages.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count * kItemsPerPage);
}
BENCHMARK(BM_MergePages)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
