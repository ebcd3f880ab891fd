// Local JSON files as data sources.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"
#include "vorlent/json.hpp"
#include "vorlent/json_source.hpp"

namespace vorlent {
namespace {

using testing::TempDir;

TEST(LoadJsonSource, ReadsExactlyOneValue) {
  struct Case {
    std::string name;
    std::string text;
    std::string value;  // empty: fails with "Parsing JSON source"
  };
  const std::vector<Case> cases = {
      {"array between blanks", " \r\n\t[1, 2]\n\n", "[1,2]"},
      {"scalar", "\"x\"", "\"x\""},
      {"object keys sorted", R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
      {"trailing text", "[1] x", ""},
      {"two values", "1 2", ""},
      {"empty file", "", ""},
      {"blank file", " \n", ""},
      {"nested too deep", std::string(129, '[') + std::string(129, ']'), ""},
      {"nested to the limit", std::string(128, '[') + std::string(128, ']'),
       std::string(128, '[') + std::string(128, ']')},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("source.json");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    auto value = load_json_source(path);
    if (c.value.empty()) {
      ASSERT_FALSE(value.has_value()) << to_json(*value);
      EXPECT_EQ(value.error().message(), "Parsing JSON source");
      EXPECT_EQ(value.error().causes().size(), 1u);
    } else {
      ASSERT_TRUE(value.has_value()) << value.error().message();
      EXPECT_EQ(to_json(*value), c.value);
    }
  }
}

TEST(LoadJsonSource, FileThatCannotBeReadNamesThePath) {
  TempDir dir;
  std::string missing = dir.file("missing.json");
  auto value = load_json_source(missing);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), "Opening JSON source " + missing);
  ASSERT_EQ(value.error().causes().size(), 1u);
  EXPECT_EQ(value.error().causes()[0], "No such file or directory (os error 2)");

  auto directory = load_json_source(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "Parsing JSON source");
}

TEST(LoadJsonSource, FileBeyondTheSizeLimitIsRefusedUnread) {
  TempDir dir;
  std::string path = dir.file("huge.json");
  // Sparse: the size is announced without any disk being used.
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxJsonSourceBytes + 1)), 0);
  ::close(fd);
  auto value = load_json_source(path);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), "Parsing JSON source");
  ASSERT_EQ(value.error().causes().size(), 1u);
  EXPECT_EQ(value.error().causes()[0], "JSON source exceeds the limit of 1073741824 bytes");
}

}  // namespace
}  // namespace vorlent
