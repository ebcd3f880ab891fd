// Finds the data source a query names without requiring the query to be
// valid: each line is tried on its own as a SOURCE statement.
#include "parsing/conversion.hpp"
#include "parsing/node_access.hpp"

namespace vorlent {
namespace {

const SyntaxNode* first_source_stmt(const std::vector<SyntaxNode>& nodes) {
  for (const SyntaxNode& node : nodes) {
    if (node.rule == Rule::source_stmt) return &node;
    if (const SyntaxNode* found = first_source_stmt(node.children)) return found;
  }
  return nullptr;
}

// The plain string literals the line names as sources, or nothing when the
// line is no convertible SOURCE statement.
std::optional<std::vector<std::string>> string_sources_of_line(std::string_view line) {
  auto tree = VlParser::parse(Rule::source_only, line);
  if (!tree) return std::nullopt;
  const SyntaxNode* source = first_source_stmt(*tree);
  if (source == nullptr) return std::nullopt;
  auto expressions = collect_value_list(*source);
  if (!expressions || expressions->empty()) return std::nullopt;
  std::vector<std::string> sources;
  for (const Expression& expression : *expressions) {
    const auto* literal = std::get_if<Expression::Literal>(&expression.node);
    if (literal != nullptr && literal->value.is_text()) sources.emplace_back(literal->value.as_text());
  }
  return sources;
}

}  // namespace

PartialQuery parse_query_lenient(std::string_view text) {
  PartialQuery partial;
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Only LF (with a CR right before it) ends a line here; a lone CR stays.
    const std::size_t lf = text.find('\n', begin);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(begin, end - begin);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto sources = string_sources_of_line(line)) partial.sources = std::move(*sources);
    begin = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return partial;
}

}  // namespace vorlent
