// Dotted paths ("a.b.c") name members of nested objects. A path splits at
// every dot, so "a..b" has an empty middle segment and "" one empty segment:
// a member may be named "" and still be reached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlent {

// Calls `visit(segment, is_last)` for every segment in order until it
// returns false or the last segment is visited.
template <class Visit>
void for_each_path_segment(std::string_view path, Visit&& visit) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    const bool last = dot == std::string_view::npos;
    if (!visit(path.substr(start, last ? std::string_view::npos : dot - start), last) || last) return;
    start = dot + 1;
  }
}

inline std::vector<std::string> split_dotted_path(std::string_view path) {
  std::vector<std::string> segments;
  for_each_path_segment(path, [&](std::string_view segment, bool) {
    segments.emplace_back(segment);
    return true;
  });
  return segments;
}

}  // namespace vorlent
