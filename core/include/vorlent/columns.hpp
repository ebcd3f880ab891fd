// Which top-level members of its rows a source must build: the others can be
// seen by no later statement and no output line.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent {

struct ColumnSelection {
  // Sorted and unique; nullopt keeps every column.
  std::optional<std::vector<std::string>> names;

  static ColumnSelection all() { return {}; }
  static ColumnSelection only(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return ColumnSelection{std::move(names)};
  }

  bool is_all() const noexcept { return !names.has_value(); }
  bool keeps(std::string_view name) const noexcept {
    return !names || std::binary_search(names->begin(), names->end(), name, std::less<>());
  }
  friend bool operator==(const ColumnSelection&, const ColumnSelection&) = default;
};

}  // namespace vorlent
