// A query text made ready to run, and the context in which the pipeline
// evaluates expressions: where parsing and evaluation meet the execution
// layer, which alone loads sources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vorlent/error.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// How many MAP configurations may be under evaluation at once on one thread.
// A configuration can load a query file whose own configuration loads the
// first one again; parse_query refuses to start at this depth, which turns the
// innermost load into null. Kept small: a file with n configurations that
// each load it again costs n^limit parses, and every level stacks another
// evaluation on the thread's stack.
inline constexpr std::size_t kConfigEvaluationDepthLimit = 4;

// The whole text of a query file as a Query: parse_query_syntax, then each
// MAP configuration evaluated in document order, as if while converting it.
// A configuration sees a null row, an empty base path (relative source names
// resolve against the working directory) and a fresh source stack. After a
// conversion failure, the configurations converted before it have still been
// evaluated, with all that they load; a syntax error evaluates none.
Result<Query> parse_query(std::string_view text);

// OPEN / POST / PUT: loads the source named by a text or a source object.
// `arg` is null when the call has no argument. Every failure yields null.
Value open_source(const Value* arg, const std::string& base_path, SourceStack& source_stack, HttpMethod method);

// Evaluation as the pipeline runs it: sources load through open_source.
inline EvalContext pipeline_context(const std::string& base_path, SourceStack& source_stack) noexcept {
  return EvalContext{base_path, source_stack, &open_source};
}

}  // namespace vorlent
