// Syntax errors on arbitrary query text: whenever the grammar rejects a text,
// parse_query must report it under "Parsing Vorlent query" without evaluating
// anything, and the six-line report must agree with the error's fields and
// with the text: line and column recounted here, the shown line without line
// breaks of its own, the caret no further right than the shown line's end.
// Texts that the grammar accepts are converted too when they hold no MAP
// configuration (whose evaluation may open files or send requests); then the
// only possible failure is a MAP item that is not a field path. The lenient
// scan may only name sources written in the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/query.hpp"
#include "vorlent/utf8.hpp"

namespace {

using namespace vorlent;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    std::size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return lines;
    text.remove_prefix(lf + 1);
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t length = utf8_sequence_length(text.substr(i));
    i += length == 0 ? 1 : length;
  }
  return count;
}

bool is_char_boundary(std::string_view text, std::size_t position) {
  for (std::size_t i = 0; i < text.size();) {
    if (i == position) return true;
    if (i > position) return false;
    i += utf8_sequence_length(text.substr(i));
  }
  return position == text.size();
}

// Line and column counted the plain way: a CR LF pair whose LF lies before
// the position is one break, a lone CR one column.
void check_position(const SyntaxError& error, std::string_view text) {
  if (error.position > text.size() || !is_char_boundary(text, error.position)) std::abort();
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < error.position;) {
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if (!(text[i] == '\r' && i + 1 < error.position && text[i + 1] == '\n')) {
      ++column;
    }
    i += length;
  }
  if (error.line != line || error.column != column) std::abort();
}

void check_rules(const SyntaxError& error) {
  for (std::size_t i = 1; i < error.expected.size(); ++i)
    if (error.expected[i - 1] >= error.expected[i]) std::abort();
  // No rule of this grammar stands inside a negative lookahead.
  if (!error.unexpected.empty()) std::abort();
  // The one fixed message replaces the lists; otherwise something was expected.
  if (error.message ? *error.message != "call limit reached" : error.expected.empty()) std::abort();
}

void check_rendering(const SyntaxError& error) {
  const std::string report = error.render();
  const std::vector<std::string_view> lines = split_lines(report);
  if (lines.size() != 6) std::abort();
  const std::string number = std::to_string(error.line);
  const std::string gutter(number.size(), ' ');
  if (lines[0] != gutter + "--> " + number + ":" + std::to_string(error.column)) std::abort();
  if (lines[1] != gutter + " |" || lines[4] != gutter + " |") std::abort();
  if (lines[2] != number + " | " + error.line_text) std::abort();
  if (error.line_text.find_first_of("\r\n") != std::string::npos) std::abort();

  // The underline: one blank or tab per character before the column, but
  // never past the end of the shown line, then the caret.
  const std::string prefix = gutter + " | ";
  std::string_view underline = lines[3];
  if (!underline.starts_with(prefix) || !underline.ends_with("^---")) std::abort();
  underline = underline.substr(prefix.size(), underline.size() - prefix.size() - 4);
  const std::size_t shown = char_count(error.line_text);
  const std::size_t expected_width = error.column - 1 < shown ? error.column - 1 : shown;
  if (underline.size() != expected_width) std::abort();
  std::string_view line_text = error.line_text;
  for (char c : underline) {
    std::size_t length = utf8_sequence_length(line_text);
    if (c != (line_text.front() == '\t' ? '\t' : ' ')) std::abort();
    line_text.remove_prefix(length == 0 ? 1 : length);
  }

  const std::string_view message = lines[5].substr(lines[5].find(" = ") + 3);
  if (!lines[5].starts_with(gutter + " = ")) std::abort();
  if (error.message ? message != *error.message : !message.starts_with("expected ")) std::abort();
}

bool has_map_config(const std::vector<SyntaxNode>& nodes) {
  for (const SyntaxNode& node : nodes)
    if (node.rule == Rule::map_config || has_map_config(node.children)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = is_valid_utf8(text);
  auto tree = VlParser::parse(Rule::query, text);
  if (!tree) {
    const SyntaxError& error = tree.error();
    if (utf8) check_position(error, text);
    check_rules(error);
    check_rendering(error);
    // The whole query: the same report under the parser's context, and no
    // configuration evaluated (nothing here would tell, but nothing may run).
    auto query = parse_query(text);
    if (query || query.error().message() != "Parsing Vorlent query" || query.error().causes().size() != 1 ||
        query.error().causes()[0] != error.render())
      std::abort();
  } else if (!has_map_config(*tree)) {
    auto query = parse_query(text);
    if (!query && query.error().message() != "MAP item without assignment must be an identifier") std::abort();
  }

  for (const std::string& source : parse_query_lenient(text).sources)
    if (text.find(source) == std::string_view::npos) std::abort();
  return 0;
}
