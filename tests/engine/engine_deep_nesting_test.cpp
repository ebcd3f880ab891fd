// The built vl-engine over the deepest chain of nested query files the bounds
// allow, under a stack limit far below what the chain needs (`ulimit -s 256`,
// which is also the default stack of new threads): the run and the parallel
// MAP workers must run on stacks of their own size and give the whole result.
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>

#include "engine/engine_child_run.hpp"
#include "vorlent/parsing.hpp"

namespace vorlent::engine {
namespace {

using testing::LimitedRun;
using testing::TempDir;

constexpr rlim_t kSmallStack = rlim_t{256} << 10;
// The top query takes one entry of the source stack; the chain fills the rest.
constexpr int kChainFiles = 31;

// `inner` wrapped in calls, arrays or objects so that its own argument
// stands at the value nesting limit.
std::string nest(char kind, const std::string& inner) {
  std::string open, close;
  for (std::size_t level = 2; level < kValueNestingLimit; ++level) {
    open += kind == 'c' ? "COUNT(" : kind == 'a' ? "[" : "{a: ";
    close += kind == 'c' ? ")" : kind == 'a' ? "]" : "}";
  }
  return open + inner + close;
}

// n1.vl .. nN.vl, each loading the next from the bottom of its nesting; the
// last gives the row 7.
void write_chain(const TempDir& dir, char kind) {
  for (int i = 1; i <= kChainFiles; ++i) {
    std::string next = i < kChainFiles ? nest(kind, "OPEN('n" + std::to_string(i + 1) + ".vl')") : "7";
    dir.write("n" + std::to_string(i) + ".vl", "SOURCE " + next + "\n");
  }
}

// The value the chain gives: 7 wrapped once per level of every file. A
// nested file's rows come back as an array; SOURCE takes the elements of an
// array as its rows, which takes that level off again, but an object is one
// row and keeps it.
std::string chain_value(char kind) {
  if (kind == 'c') return "1";  // COUNT of one value
  std::string open, close;
  for (int file = 1; file < kChainFiles; ++file) {
    for (std::size_t level = 2; level < kValueNestingLimit; ++level) {
      open += kind == 'a' ? "[" : "{\"a\":";
      close.insert(0, kind == 'a' ? "]" : "}");
    }
    if (kind == 'o') {
      open += "[";
      close.insert(0, "]");
    }
  }
  return open + "7" + close;
}

std::string rows_of(const std::string& out) {
  auto start = out.find("\"rows\":[");
  auto end = out.rfind("]}\n{\"type\":\"done\"");
  if (start == std::string::npos || end == std::string::npos) return "no rows in: " + out.substr(0, 200);
  start += 8;
  return out.substr(start, end - start);
}

TEST(EngineDeepNesting, TheDeepestChainRunsOnASmallStack) {
  for (char kind : {'c', 'a', 'o'}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    write_chain(dir, kind);
    std::string query = dir.write("q.vl", "SOURCE OPEN('n1.vl')\n");
    LimitedRun run = testing::run_engine_limited(dir, RLIM_INFINITY, {"stream", "--query", query}, kSmallStack);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(rows_of(run.out), chain_value(kind));
  }
}

TEST(EngineDeepNesting, ParallelMapWorkersRunTheChainOnASmallStack) {
  TempDir dir;
  write_chain(dir, 'c');
  std::string query = dir.write("q.vl", "SOURCE 1, 2, 3, 4\nMAP <{parallel: 4}> n = OPEN('n1.vl')\n");
  LimitedRun run = testing::run_engine_limited(dir, RLIM_INFINITY, {"stream", "--query", query}, kSmallStack);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(rows_of(run.out), R"({"n":[1]},{"n":[1]},{"n":[1]},{"n":[1]})");
}

}  // namespace
}  // namespace vorlent::engine
