// The built vl-engine under an address-space limit smaller than its input
// needs: it must end with an error report and status 1, whichever thread runs
// out (the CSV loader's workers, parallel MAP workers, UMAP's thread pool, the
// caller), and never abort or write a stream that looks complete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "engine/engine_child_run.hpp"

namespace vorlent::engine {
namespace {

using testing::LimitedRun;
using testing::run_engine_limited;
using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space up front.
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

constexpr rlim_t kMebibyte = rlim_t{1} << 20;

// 40 one-character columns: each row costs some 16 times its bytes once
// loaded, so 32 MB of CSV need far more than the limit.
std::string write_wide_csv(const TempDir& dir, std::size_t rows) {
  std::string header, row;
  for (int column = 0; column < 40; ++column) {
    header += (column ? ",c" : "c") + std::to_string(column);
    row += (column ? "," : "") + std::to_string(column % 10);
  }
  std::ofstream out(dir.file("wide.csv"), std::ios::binary);
  out << header << '\n';
  for (std::size_t i = 0; i < rows; ++i) out << row << '\n';
  return dir.file("wide.csv");
}

class EngineOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "an address-space limit does not work under a sanitizer";
  }
  TempDir dir_;
};

TEST_F(EngineOutOfMemory, EndsWithAReportAndStatusOne) {
  const std::string csv = write_wide_csv(dir_, 400'000);
  struct Case {
    const char* name;
    rlim_t address_space;
    const char* command;
    std::string query;
  };
  const std::vector<Case> cases = {
      // The SORT_BY holds every row, which a CSV source streamed to the
      // output would not; with a statement after it, the rows are made by
      // the loader (a CSV source that is only sorted keeps just the text of
      // its values, which fits).
      {"CSV rows parsed by the loader's worker threads", 256 * kMebibyte, "stream",
       "SOURCE OPEN('" + csv + "')\nSORT_BY c0\nMAP *\n"},
      // Here the memory runs out while the loader's first worker threads
      // start, which is when the allocator sets up their arenas. (The MAP
      // has the rows loaded: the SOURCE alone would be streamed as it is
      // read, and its stream would end part way instead.)
      {"CSV, out of memory as the workers start", 128 * kMebibyte, "stream", "SOURCE OPEN('" + csv + "')\nMAP *\n"},
      // 64 rows of 32 MB each: the MAP itself runs out.
      {"parallel MAP workers", 256 * kMebibyte, "stream",
       "SOURCE RANGE(0, 64)\nMAP <{\"parallel\": 4}> r = RANGE(0, 2000000)\n"},
      {"sequential MAP", 256 * kMebibyte, "stream", "SOURCE RANGE(0, 64)\nMAP r = RANGE(0, 2000000)\n"},
      // Some 1 GB of coordinates, within UMAP's own bounds; a failure there
      // would otherwise only make the embedding null.
      {"UMAP", 256 * kMebibyte, "stream", "SOURCE UMAP([[1], [2], [3]], {\"n_dim\": 40000000})\n"},
      // The nested file is executed in full to name its columns.
      {"fields of a nested query file", 256 * kMebibyte, "fields", "SOURCE 'inner.vl'\n"},
  };
  dir_.write("inner.vl", "SOURCE OPEN('" + csv + "')\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string query = dir_.write("q.vl", c.query);
    LimitedRun run = run_engine_limited(dir_, c.address_space, {c.command, "--query", query});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The context survives unless the report itself found no memory.
    std::vector<std::string> reports = {"Error: memory allocation failed\n"};
    if (std::string(c.command) == "stream")
      reports.push_back("Error: Executing pipeline " + query + "\n\nCaused by:\n    memory allocation failed\n");
    EXPECT_THAT(run.err, ::testing::AnyOfArray(reports));
  }
}

// The same limits leave room for an ordinary run, so the failures above are
// the input's doing.
TEST_F(EngineOutOfMemory, SmallInputsRunUnderTheSameLimit) {
  const std::string csv = write_wide_csv(dir_, 1000);
  for (const std::string& text : {"SOURCE OPEN('" + csv + "')\n",
                                  std::string("SOURCE RANGE(0, 64)\nMAP <{\"parallel\": 4}> r = RANGE(0, 1000)\n")}) {
    SCOPED_TRACE(text);
    LimitedRun run = run_engine_limited(dir_, 128 * kMebibyte, {"stream", "--query", dir_.write("q.vl", text)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, ::testing::HasSubstr(R"({"type":"done","rowCount":)"));
  }
}

// A default thread stack larger than the address space leaves no thread able
// to start; the run goes on without them, and neither it nor the allocator
// says anything about it.
TEST_F(EngineOutOfMemory, TheAllocatorWritesNothingWhenItsThreadsCannotStart) {
  const std::string csv = write_wide_csv(dir_, 20'000);
  for (const std::string& text : {"SOURCE OPEN('" + csv + "')\n",
                                  std::string("SOURCE RANGE(0, 64)\nMAP <{\"parallel\": 4}> r = RANGE(0, 1000)\n")}) {
    SCOPED_TRACE(text);
    LimitedRun run = run_engine_limited(dir_, 256 * kMebibyte, {"stream", "--query", dir_.write("q.vl", text)},
                                 1024 * kMebibyte);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, ::testing::HasSubstr(R"({"type":"done","rowCount":)"));
  }
}

}  // namespace
}  // namespace vorlent::engine
