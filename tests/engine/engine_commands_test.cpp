// The stream and fields subcommands run in process: what reaches standard
// output and standard error, in which order, and the exit status.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_run_helper.hpp"
#include "fifo_writer.hpp"
#include "vorlent/error.hpp"

namespace vorlent::engine {
namespace {

namespace fs = std::filesystem;
using test::run_vl;

class EngineCommands : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("vl-engine-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_file(const std::string& name, std::string_view content) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

// Both channels into one log, so the order of output and report shows.
struct Transcript {
  std::string log;
  int out_writes = 0;
  int fail_out_after = -1;  // fail every stdout write past this many; -1: never

  EngineIo io() {
    return {[this](std::string_view bytes) -> Result<void> {
              if (fail_out_after >= 0 && out_writes >= fail_out_after) return fail(os_error(EPIPE));
              ++out_writes;
              log += "out:" + std::string(bytes);
              return {};
            },
            [this](std::string_view bytes) -> Result<void> {
              log += "err:" + std::string(bytes);
              return {};
            }};
  }
};

TEST_F(EngineCommands, FieldsReportsAnUnreadableQueryFileWithoutContext) {
  write_file("latin1.vl", "SOURCE 'caf\xe9.csv'\n");
  struct Case {
    std::string query;
    std::string report;
  };
  const std::vector<Case> cases = {
      {(dir_ / "missing.vl").string(), "Error: No such file or directory (os error 2)\n"},
      {(dir_ / "latin1.vl").string(), "Error: stream did not contain valid UTF-8\n"},
      {dir_.string(), "Error: Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    auto run = run_vl({"fields", "--query", c.query});
    EXPECT_EQ(run.err, c.report) << c.query;
    EXPECT_EQ(run.out, "") << c.query;
    EXPECT_EQ(run.status, 1) << c.query;
  }
}

TEST_F(EngineCommands, FieldsWithoutASourcePrintsAnEmptyArray) {
  for (std::string_view text : {"", "-- nothing here\n", "FILTER a\nMAP b = 1\n", "SOURCE OPEN('data.csv')\n"}) {
    auto run = run_vl({"fields", "--query", write_file("q.vl", text)});
    EXPECT_EQ(run.out, "[]\n") << text;
    EXPECT_EQ(run.err, "") << text;
    EXPECT_EQ(run.status, 0) << text;
  }
}

// A CSV source that is a pipe is read once, and its delimiter sample waits
// for a writer that pauses: cut at the pause, the sample would choose the
// semicolon.
TEST_F(EngineCommands, ACsvSourceFromAPipeKeepsItsRows) {
  const std::vector<std::string> pieces = {"a;b", ",c,d\n1;2,3,4\n5,6,7\n"};
  struct Case {
    std::string command;
    std::string query;
    std::string out;  // all of it, or for "stream" its batch line
  };
  const Case cases[] = {
      {"stream", "SOURCE OPEN('d.csv')\n",
       R"({"type":"batch","start":0,"rows":[{"a;b":"1;2","c":"3","d":"4"},{"a;b":"5","c":"6","d":"7"}]})" "\n"},
      {"fields", "SOURCE 'd.csv'\n", R"(["a;b","c","d"])" "\n"},
  };
  for (const auto& c : cases) {
    std::string query = write_file("q.vl", c.query);
    fs::remove(dir_ / "d.csv");
    test_support::PausingFifoWriter fifo((dir_ / "d.csv").string(), pieces);
    auto run = run_vl({c.command, "--query", query});
    if (c.command == "stream")
      EXPECT_THAT(run.out, testing::HasSubstr(c.out));
    else
      EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "") << c.command;
    EXPECT_EQ(run.status, 0) << c.command;
  }
}

TEST_F(EngineCommands, FieldsReportsAFailedWriteToStandardOutput) {
  Transcript transcript;
  transcript.fail_out_after = 0;
  std::vector<std::string> args = {"vl-engine", "fields", "--query", write_file("q.vl", "MAP a = 1\n")};
  EXPECT_EQ(run_engine(args, transcript.io()), 1);
  EXPECT_EQ(transcript.log, "err:Error: Broken pipe (os error 32)\n");
}

TEST_F(EngineCommands, HelpThatCannotBeWrittenIsReported) {
  Transcript transcript;
  transcript.fail_out_after = 0;
  std::vector<std::string> args = {"vl-engine", "help", "stream"};
  EXPECT_EQ(run_engine(args, transcript.io()), 1);
  EXPECT_EQ(transcript.log, "err:Error: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace vorlent::engine
