// The rows of CSV files and large JSON files that only FILTERs see: read
// block by block, each piece of a block filtered by the thread that read
// it, so that only the rows that pass are ever held together. The plain
// route goes on from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "execution/block_route.hpp"
#include "vorlent/columns.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// The rows that the FILTERs of statements [1, plan.filtered) leave of the
// SOURCE's loads, in the plain route's order, each CSV source built with the
// columns in `columns`. Nullopt when the route declines, and the query must
// run on the plain route from its start: a plan without such FILTERs, a
// load of anything but a local regular CSV or JSON file, sources with a
// JSON file that are smaller than the settings' JSON bound, a JSON file
// that is no array of at least one element or fails to parse anywhere, a
// CSV file that fails to load.
std::optional<std::vector<Value>> filter_in_blocks(const Query& query, const BlockPlan& plan,
                                                   const ColumnSelection& columns, const std::string& base_path,
                                                   SourceStack& source_stack, const BlockSettings& settings);

}  // namespace vorlent
