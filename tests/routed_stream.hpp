// The stream of a query file run with given block settings, without its
// elapsed time, so that the routes' streams compare byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>

#include "execution/block_route.hpp"
#include "vorlent/output.hpp"

namespace vorlent::testing {

// The route a plan sends a query on.
enum class Route { Plain, Writer, GroupBy, Rows, Sorted };

inline Route route_of(const std::optional<BlockPlan>& plan) {
  if (!plan) return Route::Plain;
  switch (plan->into) {
    case BlockEnd::Writer: return Route::Writer;
    case BlockEnd::GroupBy: return Route::GroupBy;
    case BlockEnd::Rows: return Route::Rows;
    case BlockEnd::SortedText: return Route::Sorted;
  }
  return Route::Plain;
}

inline std::string without_elapsed(std::string stream) {
  return std::regex_replace(stream, std::regex(R"("elapsedMs":[^}]*)"), "");
}

inline std::string routed_stream(const std::string& query_path, const BlockSettings& settings,
                                 std::size_t batch_size = 7) {
  std::string out;
  OutputBuffer sink(string_writer(out));
  Result<void> done = stream_query_routed(query_path, sink, batch_size, settings);
  EXPECT_TRUE(done.has_value());
  return without_elapsed(out);
}

}  // namespace vorlent::testing
