// Stack use of the deepest queries the bounds allow, which sizes
// kEvaluationStackBytes. Each case runs on a thread whose stack is painted
// with a pattern first; the counter `stack_KiB` is the depth of the deepest
// byte overwritten. Cases: a chain of nested query files, each nesting its
// next load to the value limit, as calls, arrays or objects; and chains that
// restart from MAP configurations evaluated at parse time.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "vorlent/parsing.hpp"
#include "vorlent/sources.hpp"

namespace {

using namespace vorlent;

constexpr std::size_t kPaintedBytes = std::size_t{64} << 20;
constexpr unsigned char kPaint = 0xA5;

// Runs `body` on a painted stack and returns the bytes it used.
std::size_t stack_used(const std::function<void()>& body) {
  static void* memory = [] {
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), kPaintedBytes) != 0) std::abort();
    return p;
  }();
  std::memset(memory, kPaint, kPaintedBytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, memory, kPaintedBytes);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  const auto* bytes = static_cast<const unsigned char*>(memory);
  std::size_t untouched = 0;
  while (untouched < kPaintedBytes && bytes[untouched] == kPaint) ++untouched;
  return kPaintedBytes - untouched;
}

// `inner` (a load, whose own argument takes one more level) wrapped so that
// the argument stands at the value limit; `outer` levels enclose the result.
std::string nest(const std::string& kind, const std::string& inner, std::size_t outer = 0) {
  const std::size_t levels = kValueNestingLimit - 2 - outer;
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += kind == "call" ? "COUNT(" : kind == "array" ? "[" : "{a: ";
    close += kind == "call" ? ")" : kind == "array" ? "]" : "}";
  }
  return open + inner + close;
}

// Writes `segments` chains of `files` nested query files; the last file of
// each chain starts the next chain from its MAP configuration. Returns the
// first file.
std::string write_chains(const std::string& kind, int segments, int files) {
  static int folder_number = 0;
  auto folder = std::filesystem::temp_directory_path() /
                ("vorlent-stack-" + std::to_string(::getpid()) + "-" + std::to_string(folder_number++));
  std::filesystem::create_directories(folder);
  auto name = [&](int s, int i) { return (folder / ("s" + std::to_string(s) + "_" + std::to_string(i) + ".vl")).string(); };
  for (int s = 0; s < segments; ++s) {
    for (int i = 0; i < files; ++i) {
      std::string text = "SOURCE " + (i + 1 < files ? nest(kind, "OPEN('" + name(s, i + 1) + "')") : "1") + "\n";
      if (i + 1 == files && s + 1 < segments)
        text += "MAP <{x: " + nest(kind, "OPEN('" + name(s + 1, 0) + "')", 1) + "}> a\n";
      std::ofstream(name(s, i)) << text;
    }
  }
  return name(0, 0);
}

void BM_NestedChainStack(benchmark::State& state, std::string kind, int segments) {
  const int files = static_cast<int>(state.range(0));
  const std::string first = write_chains(kind, segments, files);
  std::size_t used = 0;
  for (auto _ : state) {
    used = stack_used([&] {
      auto fields = fields_from_vl_source(first);
      if (!fields) {
        std::fprintf(stderr, "%s\n", fields.error().message().c_str());
        std::abort();
      }
    });
  }
  std::filesystem::remove_all(std::filesystem::path(first).parent_path());
  state.counters["stack_KiB"] = static_cast<double>(used) / 1024;
  state.counters["KiB_per_file"] = static_cast<double>(used) / 1024 / (files * segments);
}

BENCHMARK_CAPTURE(BM_NestedChainStack, calls, std::string("call"), 1)->Arg(1)->Arg(8)->Arg(32)->Iterations(1);
BENCHMARK_CAPTURE(BM_NestedChainStack, arrays, std::string("array"), 1)->Arg(1)->Arg(8)->Arg(32)->Iterations(1);
BENCHMARK_CAPTURE(BM_NestedChainStack, objects, std::string("object"), 1)->Arg(1)->Arg(8)->Arg(32)->Iterations(1);
// Chains restarted by configurations: the per-thread count keeps them to one chain's worth.
BENCHMARK_CAPTURE(BM_NestedChainStack, configuration_restarts, std::string("call"), 5)->Arg(32)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
