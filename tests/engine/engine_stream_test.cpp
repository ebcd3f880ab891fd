// The stream subcommand run in process: its output goes out in 8 KiB pieces,
// and whatever was produced before a failure reaches standard output before
// the report reaches standard error.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_run_helper.hpp"
#include "vorlent/error.hpp"

namespace vorlent::engine {
namespace {

namespace fs = std::filesystem;

// Both channels in one log, in the order they were written.
struct Channel {
  std::string name;
  std::string bytes;
};

struct RecordingIo {
  std::vector<Channel> log;
  int fail_out_after = -1;  // standard output breaks after this many writes; -1: never

  EngineIo io() {
    return {[this](std::string_view bytes) -> Result<void> {
              int written = 0;
              for (const auto& entry : log) written += entry.name == "out";
              if (fail_out_after >= 0 && written >= fail_out_after) return fail(os_error(EPIPE));
              log.push_back({"out", std::string(bytes)});
              return {};
            },
            [this](std::string_view bytes) -> Result<void> {
              log.push_back({"err", std::string(bytes)});
              return {};
            }};
  }
};

// One file per test: ctest runs the tests of this file side by side.
std::string write_query(std::string_view text) {
  std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
  auto path = fs::path(testing::TempDir()) / ("vl-engine-stream-" + test_name + ".vl");
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

TEST(EngineStream, WritesInPiecesOfAtMostEightKibibytes) {
  RecordingIo recording;
  std::vector<std::string> args = {"vl-engine", "stream", "--query", write_query("SOURCE RANGE(1, 20000)\n"),
                                   "--batch-size", "1"};
  ASSERT_EQ(run_engine(args, recording.io()), 0);
  std::string out;
  for (const auto& entry : recording.log) {
    ASSERT_EQ(entry.name, "out");
    EXPECT_LE(entry.bytes.size(), 8192u);
    out += entry.bytes;
  }
  // 20000 batch lines in far fewer writes: the lines were collected first.
  EXPECT_LT(recording.log.size(), 200u);
  EXPECT_THAT(out, testing::StartsWith("{\"type\":\"meta\",\"columns\":[],\"source\":"));
  EXPECT_THAT(out, testing::HasSubstr("\n{\"type\":\"batch\",\"start\":19999,\"rows\":[20000]}\n{\"type\":\"done\",\"rowCount\":20000,"));
}

TEST(EngineStream, ABrokenOutputEndsTheRunWithTheReportAfterTheLinesWritten) {
  RecordingIo recording;
  recording.fail_out_after = 1;
  std::vector<std::string> args = {"vl-engine", "stream", "--query", write_query("SOURCE RANGE(1, 20000)\n"),
                                   "--batch-size", "1"};
  EXPECT_EQ(run_engine(args, recording.io()), 1);
  ASSERT_EQ(recording.log.size(), 2u);
  EXPECT_EQ(recording.log[0].name, "out");
  EXPECT_THAT(recording.log[0].bytes, testing::StartsWith("{\"type\":\"meta\""));
  EXPECT_EQ(recording.log[1].name, "err");
  EXPECT_EQ(recording.log[1].bytes, "Error: Broken pipe (os error 32)\n");
}

TEST(EngineStream, AFailureBeforeAnyRowWritesNothingToStandardOutput) {
  RecordingIo recording;
  std::vector<std::string> args = {"vl-engine", "stream", "--query", write_query("SOURCE {items: 'x'}\nMAP_MANY items\n")};
  EXPECT_EQ(run_engine(args, recording.io()), 1);
  ASSERT_EQ(recording.log.size(), 1u);
  EXPECT_EQ(recording.log[0].name, "err");
  EXPECT_THAT(recording.log[0].bytes, testing::StartsWith("Error: Executing pipeline "));
  EXPECT_THAT(recording.log[0].bytes,
              testing::EndsWith("\n\nCaused by:\n    MAP_MANY column 'items' must be an array, got \"x\"\n"));
}

}  // namespace
}  // namespace vorlent::engine
