// The conversion of parse tree nodes into syntax: each function takes a node
// of the rule it is named after.
#pragma once

#include <string>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent {

Result<Statement> parse_statement(const SyntaxNode& statement);
Result<Statement> parse_group_by_stmt(const SyntaxNode& group_by_stmt);
Result<SortKey> parse_sort_key(const SyntaxNode& sort_key);
Result<std::vector<Expression>> collect_value_list(const SyntaxNode& statement);
Result<std::vector<MapExpr>> collect_map_items(const SyntaxNode& map_item_list);
Result<MapExpr> parse_map_item(const SyntaxNode& map_item);
Result<Expression> parse_value(const SyntaxNode& value);
Result<Expression> parse_json_array(const SyntaxNode& json_array);
Result<Expression> parse_json_object(const SyntaxNode& json_object);
// A string node's text without its two quotes; any other node's text.
std::string pair_text(const SyntaxNode& node);

}  // namespace vorlent
