// Placeholders until the parsing module lands.
#include "vorlent/parsing.hpp"

namespace vorlent {

// The same text is returned for every rule, so a message built by with_rule_name ends in "?" here.
std::string_view rule_name(Rule) noexcept { return "?"; }
// Only an explicit message is shown; the position, line and expected rules play no part in the
// text.
std::string SyntaxError::render() const { return message.value_or("unknown parsing error"); }
// The result is an error for every start rule and text, so callers take their failure branch and
// never receive a tree.
std::expected<std::vector<SyntaxNode>, SyntaxError> VlParser::parse(Rule, std::string_view) {
  return std::unexpected(SyntaxError{});
}
Result<Query> parse_query(std::string_view) { return fail("parse_query is not built yet"); }
Result<SubQuery> parse_statement(const SyntaxNode&) { return fail("not built yet"); }
Result<SubQuery> parse_group_by_stmt(const SyntaxNode&) { return fail("not built yet"); }
Result<SortKey> parse_sort_key(const SyntaxNode&) { return fail("not built yet"); }
Result<std::vector<CaluculatedValue>> collect_value_list(const SyntaxNode&) { return fail("not built yet"); }
Result<std::vector<MapExpr>> collect_map_items(const SyntaxNode&) { return fail("not built yet"); }
Result<MapExpr> parse_map_item(const SyntaxNode&) { return fail("not built yet"); }
Result<CaluculatedValue> parse_value(const SyntaxNode&) { return fail("not built yet"); }
Result<CaluculatedValue> parse_json_array(const SyntaxNode&) { return fail("not built yet"); }
Result<CaluculatedValue> parse_json_object(const SyntaxNode&) { return fail("not built yet"); }
// The node text is copied whole, including the quotes of a string node.
std::string pair_text(const SyntaxNode& node) { return std::string(node.text); }
// The result is a default PartialQuery whatever the text, with no error to tell the caller so.
PartialQuery parse_query_lenient(std::string_view) { return {}; }

}  // namespace vorlent
