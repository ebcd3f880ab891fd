// Rows for comparing the threaded paths of the statements with the plain
// sequential one: few distinct values per member, so that ties and shared
// groups abound, of every kind, with members missing or null, texts that
// differ only after their first bytes, nested objects, and some rows that are
// no objects at all.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vorlent/json.hpp"
#include "vorlent/value.hpp"

namespace vorlent::testing {

inline std::vector<Value> varied_rows(std::size_t count, std::uint32_t seed) {
  const Array values = parse_json(R"([null,true,false,0,1,1.0,-1,2.5,-0.0,"","a","b","abcdefgh1","abcdefgh2",
      "abcdefgh1 and long enough to leave the value",[1],[2],{"x":1},{"x":2}])")
                           ->as_array();
  std::mt19937 random(seed);
  auto any_value = [&] { return values[random() % values.size()]; };
  std::vector<Value> rows;
  for (std::size_t i = 0; i < count; ++i) {
    if (random() % 16 == 0) {
      rows.push_back(any_value());
      continue;
    }
    Object row;
    for (const char* name : {"a", "b", "c", "d"})
      if (random() % 6 != 0) row.set(name, any_value());
    if (random() % 3 != 0) {
      Object nested;
      nested.set("x", random() % 4 == 0 ? any_value() : Value(random() % 3));
      row.set("n", Value(std::move(nested)));
    }
    row.set("i", Value(i));  // tells equal rows apart
    rows.emplace_back(std::move(row));
  }
  return rows;
}

}  // namespace vorlent::testing
