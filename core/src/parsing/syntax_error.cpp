// Where a syntax error lies and how it reads: line and column in characters,
// the displayed source line and the six-line report with its caret.
#include <string>

#include "parsing/attempt_log.hpp"
#include "parsing/utf8_scan.hpp"

namespace vorlent {
namespace {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};

LineColumn line_column_of(std::string_view text, std::size_t position) {
  LineColumn at;
  std::size_t i = 0;
  while (i < position && i < text.size()) {
    const char c = text[i];
    const bool crlf_before_position = c == '\r' && i + 1 < position && text[i + 1] == '\n';
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if (!crlf_before_position) {
      // A CR ahead of an LF counts nothing: the LF makes the line break.
      ++at.column;
    }
    i += utf8_char_length(text.substr(i));
  }
  return at;
}

// The line around `position` up to and including its LF; only LF delimits it.
std::string display_line(std::string_view text, std::size_t position) {
  const std::size_t before = position == 0 ? std::string_view::npos : text.rfind('\n', position - 1);
  const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t after = text.find('\n', position);
  const std::size_t end = after == std::string_view::npos ? text.size() : after + 1;
  const std::string_view raw = text.substr(begin, end - begin);

  // When the error sits on a line break, the break is shown; otherwise line
  // breaks are dropped so the line prints as one.
  const bool at_break = position < text.size() && (text[position] == '\n' || text[position] == '\r');
  std::string shown;
  shown.reserve(raw.size() + 6);
  for (const char c : raw) {
    if (c == '\r' || c == '\n') {
      if (at_break) shown += c == '\r' ? "\u240D" : "\u240A";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Blanks under the first column - 1 characters, tabs kept so the caret lines
// up on a terminal, then the caret.
std::string underline(std::string_view line_text, std::size_t column) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t n = 1; n < column && i < line_text.size(); ++n) {
    out += line_text[i] == '\t' ? '\t' : ' ';
    i += utf8_char_length(line_text.substr(i));
  }
  out += "^---";
  return out;
}

std::string joined_names(const std::vector<Rule>& rules) {
  std::string out;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
    out += rule_name(rules[i]);
  }
  return out;
}

std::string error_message(const SyntaxError& error) {
  if (error.message) return *error.message;
  if (!error.unexpected.empty() && !error.expected.empty())
    return "unexpected " + joined_names(error.unexpected) + "; expected " + joined_names(error.expected);
  if (!error.unexpected.empty()) return "unexpected " + joined_names(error.unexpected);
  if (!error.expected.empty()) return "expected " + joined_names(error.expected);
  return "unknown parsing error";
}

}  // namespace

SyntaxError syntax_error_at(std::string_view text, std::size_t position) {
  const LineColumn at = line_column_of(text, position);
  SyntaxError error;
  error.position = position;
  error.line = at.line;
  error.column = at.column;
  error.line_text = display_line(text, position);
  return error;
}

std::string SyntaxError::render() const {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  std::string out;
  out += gutter + "--> " + number + ":" + std::to_string(column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + line_text + "\n";
  out += gutter + " | " + underline(line_text, column) + "\n";
  out += gutter + " |\n";
  out += gutter + " = " + error_message(*this);
  return out;
}

}  // namespace vorlent
