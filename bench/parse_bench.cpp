// Parsing query texts: the grammar alone and the whole conversion, on large
// single lines and on many lines, plus the lenient scan.
#include <benchmark/benchmark.h>
#include <string>

#include "vorlent/parsing.hpp"
#include "vorlent/query.hpp"

namespace {

using namespace vorlent;

// Builds three texts of about one megabyte by repeating an element, and keeps each in a
// function-local static so that the benchmarks share it. The grammar benchmark stops at the parse
// tree, while the query benchmark goes on to the finished query. Throughput is the text size times
// the iterations. Parse results are kept from being optimised away but are not checked for
// success.
std::string repeated(std::string head, std::string_view element, std::string_view tail, std::size_t bytes) {
  while (head.size() < bytes) head += element;
  // The loop stops at the first size not below the limit, so the text overshoots by less than one
  // element, plus the tail.
  head += tail;
  return head;
}

const std::string& long_value_list() {
  // The head has 10 bytes and the element 18, so 58254 elements give 1048582 bytes, 6 past the
  // limit.
  static const std::string text = repeated("SOURCE 'x'", ", 'abc', 12.5, a.b", "", 1 << 20);
  return text;
}

const std::string& long_call() {
  // The tail closes the call opened in the head. The repeated calls are siblings, so nesting stays
  // shallow however long the text grows.
  static const std::string text = repeated("MAP a = f(1", ", g(x.y, [1, 2.5, {k: 'v'}])", ")", 1 << 20);
  return text;
}

const std::string& many_lines() {
  static const std::string text =
      repeated("SOURCE 'a.csv'\n", "MAP a = CONCAT(b, 'x') -- note\nFILTER EQ(a, 1)\n", "", 1 << 20);
  return text;
}

void BM_Grammar(benchmark::State& state, const std::string& (*text)()) {
  for (auto _ : state) {
    auto tree = VlParser::parse(Rule::query, text());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_ParseQuery(benchmark::State& state, const std::string& (*text)()) {
  for (auto _ : state) {
    auto query = parse_query(text());
    benchmark::DoNotOptimize(query);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_SyntaxErrorAtTheEnd(benchmark::State& state) {
  // Nothing follows the added comma, so the error shows only after the whole list is read. The
  // text is a copy, which leaves the shared one unchanged.
  const std::string text = long_value_list() + ",";
  for (auto _ : state) {
    auto tree = VlParser::parse(Rule::query, text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LenientScan(benchmark::State& state) {
  for (auto _ : state) {
    auto partial = parse_query_lenient(many_lines());
    benchmark::DoNotOptimize(partial);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * many_lines().size()));
}

// The last argument is the function that returns the text, not the text itself.
BENCHMARK_CAPTURE(BM_Grammar, value_list_1MB, long_value_list)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Grammar, nested_calls_1MB, long_call)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Grammar, lines_1MB, many_lines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseQuery, value_list_1MB, long_value_list)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseQuery, nested_calls_1MB, long_call)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseQuery, lines_1MB, many_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyntaxErrorAtTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
