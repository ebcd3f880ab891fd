// The grammar, the value conversion and the lenient scan on arbitrary bytes:
// each must answer without crashing, trees must be consistent slices of the
// text, and syntax errors must point into it. MAP configurations are not
// converted here: their evaluation may open files or send requests.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parsing/conversion.hpp"
#include "vorlent/parsing.hpp"

namespace {

using namespace vorlent;

void check_node(const SyntaxNode& node, std::string_view text) {
  if (node.start > node.end || node.end > text.size()) std::abort();
  if (node.text != text.substr(node.start, node.end - node.start)) std::abort();
  std::size_t at = node.start;
  for (const SyntaxNode& child : node.children) {
    if (child.start < at || child.end > node.end) std::abort();
    at = child.end;
    check_node(child, text);
  }
  if (node.rule == Rule::value && !parse_value(node)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = VlParser::parse(Rule::query, text);
  if (tree) {
    if (tree->size() != 1 || tree->front().end != text.size()) std::abort();
    check_node(tree->front(), text);
  } else {
    const SyntaxError& error = tree.error();
    if (error.position > text.size() || error.line == 0 || error.column == 0) std::abort();
    if (error.line_text.find_first_of("\r\n") != std::string::npos) std::abort();
    if (error.render().empty()) std::abort();
  }
  (void)parse_query_lenient(text);
  return 0;
}
