// Value operations shared by the evaluator and the built-ins.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// OPEN, POST and PUT: loads the source named by a text or a source object.
// `arg` is null when the call has no argument. Every failure yields null.
using SourceLoader = Value (*)(const Value* arg, const std::string& base_path, SourceStack& source_stack,
                               HttpMethod method);

// What an evaluation reads besides its row: the path that relative source
// names resolve against, the query files being executed, and the loader that
// OPEN, POST and PUT call. Loading belongs to the execution layer, which
// hands its loader in here (pipeline_context in query.hpp).
struct EvalContext {
  const std::string& base_path;
  SourceStack& source_stack;
  SourceLoader load_source;
};

// The value of `expression` for `row`. Never fails: whatever cannot be
// computed is null. Safe to call from several threads at once, each with its
// own source stack.
Value evaluate(const Expression& expression, const Value& row, const EvalContext& context);

// null never; a boolean its value; a number unless zero; a text, array or
// object unless empty.
bool is_truthy(const Value& value) noexcept;

}  // namespace vorlent
