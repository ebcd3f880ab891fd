// Local JSON files as data sources.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "json/json_file.hpp"
#include "temp_dir.hpp"
#include "vorlent/json.hpp"
#include "vorlent/json_source.hpp"

namespace vorlent {
namespace {

using testing::TempDir;

// `depth` objects, each the only member of the one around it.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

json::FileReadSizes read_not_mapped(json::FileReadSizes sizes) {
  sizes.map_files = false;
  return sizes;
}

// A mapped file parsed in chunks, whose readers give back what they passed
// every `give_back_step` bytes.
json::FileReadSizes mapped_in_chunks(std::size_t min_chunk, std::size_t give_back_step) {
  json::FileReadSizes sizes;
  sizes.min_chunk = min_chunk;
  sizes.give_back_step = give_back_step;
  return sizes;
}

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
      {"objects nested too deep", nested_objects(129), ""},
      {"objects nested to the limit", nested_objects(128), nested_objects(128)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file("source.json");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    // Mapped, and read in pieces of a few bytes on several threads; parsed
    // whole and in the smallest chunks.
    for (json::FileReadSizes sizes : {json::FileReadSizes{}, read_not_mapped({}), read_not_mapped({1, 1}),
                                      read_not_mapped({3, 2}), mapped_in_chunks(2, 1)}) {
      SCOPED_TRACE(c.name + (sizes.map_files ? ", mapped" : ", pieces of " + std::to_string(sizes.read_piece)));
      auto value = json::load_json_file(path, sizes);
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
}

// Rows enough for several read pieces and parse chunks.
std::string many_rows(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i)
    text += (i ? ",\n" : "") + std::string("{\"id\":") + std::to_string(i) + ",\"note\":\"row },{ number " +
            std::to_string(i % 7) + "\"}";
  return text + "]";
}

TEST(LoadJsonSource, FileReadInPiecesGivesTheWholeText) {
  TempDir dir;
  std::string text = many_rows(5000);
  std::string path = dir.write("rows.json", text);
  const std::string expected = to_json(*parse_json(text));
  for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, text.size() / 3, text.size() - 1, text.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    auto value = json::load_json_file(path, read_not_mapped({piece, 512}));
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(to_json(*value), expected);
  }
  // Mapped, with pages given back after every element or never: the pages a
  // chunk gave back are read again when the next chunk's guess was wrong.
  for (std::size_t step : {std::size_t{1}, std::size_t{4096}, text.size()}) {
    SCOPED_TRACE("mapped, given back every " + std::to_string(step));
    auto value = json::load_json_file(path, mapped_in_chunks(512, step));
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(to_json(*value), expected);
  }
  // The same faults, with the same line and column, on every path.
  std::string broken = text;
  broken[text.find(':', text.size() * 2 / 3)] = '#';
  std::string broken_path = dir.write("broken.json", broken);
  auto whole = parse_json(broken);
  ASSERT_FALSE(whole.has_value());
  for (json::FileReadSizes sizes : {json::FileReadSizes{}, read_not_mapped({}), read_not_mapped({1000, 512}),
                                    mapped_in_chunks(512, 1)}) {
    auto value = json::load_json_file(broken_path, sizes);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().chain(), (std::vector<std::string>{"Parsing JSON source", whole.error().message()}));
  }
}

TEST(LoadJsonSource, SourceWithoutASizeIsReadToItsEnd) {
  // A pipe announces no size; its text arrives in parts of any length.
  TempDir dir;
  std::string path = dir.file("pipe.json");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (std::size_t rows : {0u, 3u, 20000u}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    std::string text = rows == 0 ? "" : many_rows(rows);
    std::jthread writer([&] { std::ofstream(path, std::ios::binary) << text; });
    auto value = load_json_source(path);
    writer.join();
    if (rows == 0) {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().chain(),
                (std::vector<std::string>{"Parsing JSON source", "EOF while parsing a value at line 1 column 0"}));
    } else {
      ASSERT_TRUE(value.has_value()) << value.error().message();
      EXPECT_EQ(to_json(*value), to_json(*parse_json(text)));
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

TEST(LoadJsonSource, OnlyASourceOfUnknownSizeIsBounded) {
  // The bound lowered below the text: a regular file announces its size and
  // is read whole on every path, a pipe stops one byte past the bound.
  TempDir dir;
  const std::string text = many_rows(3000);
  const std::string expected = to_json(*parse_json(text));
  std::string file = dir.write("rows.json", text);
  for (json::FileReadSizes sizes : {json::FileReadSizes{}, read_not_mapped({}), read_not_mapped({1000, 512})}) {
    sizes.unannounced_bound = 100;
    auto value = json::load_json_file(file, sizes);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(to_json(*value), expected);
  }

  std::string pipe = dir.file("pipe.json");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The reader may close its end before the writer is done.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (std::size_t bound : {std::size_t{100}, text.size() - 1, text.size()}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    std::jthread writer([&] { std::ofstream(pipe, std::ios::binary) << text; });
    json::FileReadSizes sizes;
    sizes.unannounced_bound = bound;
    auto value = json::load_json_file(pipe, sizes);
    writer.join();
    if (bound == text.size()) {
      ASSERT_TRUE(value.has_value()) << value.error().message();
      EXPECT_EQ(to_json(*value), expected);
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().chain(), (std::vector<std::string>{"Parsing JSON source", "JSON source exceeds the limit of " +
                                                                                          std::to_string(bound) + " bytes"}));
    }
  }
  std::signal(SIGPIPE, previous);

  // A kernel table is a regular file that announces no size.
  json::FileReadSizes sizes;
  sizes.unannounced_bound = 10;
  auto table = json::load_json_file("/proc/self/status", sizes);
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().chain(),
            (std::vector<std::string>{"Parsing JSON source", "JSON source exceeds the limit of 10 bytes"}));
}

}  // namespace
}  // namespace vorlent
