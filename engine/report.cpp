/*
 * Formats an error and its causes as one string, sending each cause through the same helper so
 * that its further lines align under its first.
 */
#include "report.hpp"

#include <string_view>

namespace vorlent::engine {
namespace {

// Writes `text` with `indent` after each of its line breaks.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  for (std::size_t start = 0;;) {
    auto end = text.find('\n', start);
    // For the last piece `end` is npos, and substr cuts the oversized count short.
    out.append(text.substr(start, end - start));
    if (end == std::string_view::npos) return;
    out += '\n';
    out.append(indent);
    start = end + 1;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: " + error.message();
  auto causes = error.causes();
  if (!causes.empty()) out += "\n\nCaused by:";
  if (causes.size() == 1) {
    out += "\n    ";
    append_indented(out, causes[0], "    ");
  } else {
    for (std::size_t i = 0; i < causes.size(); ++i) {
      std::string number = std::to_string(i);
      out += '\n';
      // Index 0 gets 4 blanks, then "0: ", which makes 7 columns, the width of the indent below;
      // the check keeps longer numbers from wrapping.
      out.append(number.size() < 5 ? 5 - number.size() : 0, ' ');
      out += number + ": ";
      append_indented(out, causes[i], "       ");
    }
  }
  out += '\n';
  return out;
}

}  // namespace vorlent::engine
