// Runs a parsed query: its statements in order, from the first source to the
// result set.
#pragma once

#include <string>

#include "vorlent/error.hpp"
#include "vorlent/result.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent {

Result<QueryResult> execute_pipeline(const Query& query, const std::string& base_path);
Result<QueryResult> execute_pipeline_with_stack(const Query& query, const std::string& base_path,
                                                SourceStack& source_stack);
// Settings of a run that change how it gets its result, never the result.
struct PipelineOptions {
  // Sources build only the columns that a later statement or the output can
  // see (columns_seen_after).
  bool prune_columns = true;
};
Result<QueryResult> execute_pipeline_with_stack(const Query& query, const std::string& base_path,
                                                SourceStack& source_stack, const PipelineOptions& options);

}  // namespace vorlent
