/*
 * Checks how a dotted path is cut into segments, by a function that returns them all and by one
 * that hands them to a callback. Empty segments are kept, so a path with n dots gives n + 1 of
 * them, and the empty path gives one.
 */
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "base/dotted_path.hpp"

namespace vorlent {
namespace {

using Segments = std::vector<std::string>;

TEST(BaseDottedPath, SplitsAtEveryDot) {
  struct Case {
    std::string_view path;
    Segments segments;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a.b.c", {"a", "b", "c"}},
      {"a..b", {"a", "", "b"}},
      {".a", {"", "a"}},
      {"a.", {"a", ""}},
      {".", {"", ""}},
      {"$.x", {"$", "x"}},
      {"\xC3\xA9.\xE2\x82\xAC", {"\xC3\xA9", "\xE2\x82\xAC"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_dotted_path(c.path), c.segments) << c.path;
}

TEST(BaseDottedPath, VisitsUntilTheVisitorStops) {
  struct Case {
    std::string_view path;
    std::size_t stop_after;  // segments visited before the visitor says stop
    Segments visited;
    std::vector<bool> last;
  };
  const Case cases[] = {
      {"a.b.c", 99, {"a", "b", "c"}, {false, false, true}},
      {"a.b.c", 1, {"a"}, {false}},
      {"a.b.c", 2, {"a", "b"}, {false, false}},
      {"a", 1, {"a"}, {true}},
  };
  for (const Case& c : cases) {
    Segments visited;
    std::vector<bool> last;
    for_each_path_segment(c.path, [&](std::string_view segment, bool is_last) {
      visited.emplace_back(segment);
      last.push_back(is_last);
      // With stop_after 2, the call for "b" makes the size 2 and returns false, so "c" is not
      // visited. The flag for "b" stays false because it marks the path's end, not the visit's.
      return visited.size() < c.stop_after;
    });
    EXPECT_EQ(visited, c.visited) << c.path << " " << c.stop_after;
    EXPECT_EQ(last, c.last) << c.path << " " << c.stop_after;
  }
}

}  // namespace
}  // namespace vorlent
