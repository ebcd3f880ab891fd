#include <algorithm>
#include <cstddef>

#include "vorlent/csv.hpp"

namespace vorlent {

char detect_delimiter(std::string_view sample) noexcept {
  std::size_t tabs = 0, commas = 0, semicolons = 0;
  bool in_quotes = false;
  // Only the first line counts; line breaks inside quotes do not end it. The
  // quote toggles wherever it stands, so a stray quote hides the rest.
  for (std::size_t i = 0; i < sample.size(); ++i) {
    char c = sample[i];
    if (c == '"') {
      if (in_quotes && i + 1 < sample.size() && sample[i + 1] == '"')
        ++i;
      else
        in_quotes = !in_quotes;
    } else if (in_quotes) {
      continue;
    } else if (c == '\n' || c == '\r') {
      break;
    } else if (c == '\t') {
      ++tabs;
    } else if (c == ',') {
      ++commas;
    } else if (c == ';') {
      ++semicolons;
    }
  }
  if (tabs == 0 && commas == 0 && semicolons == 0) return ',';
  if (tabs >= std::max(commas, semicolons)) return '\t';
  return commas > semicolons ? ',' : ';';
}

}  // namespace vorlent
