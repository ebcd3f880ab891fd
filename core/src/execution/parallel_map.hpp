// The parallel path of MAP and the thread engine behind it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// The parallel path of MAP: the same rows as the sequential path, in order.
Result<std::vector<Value>> apply_map_parallel(std::vector<Value> rows, std::span<const MapExpr> items,
                                              const std::string& base_path, const SourceStack& source_stack,
                                              std::size_t workers);

// The thread engine behind apply_map_parallel, open for any per-row function
// so that its failure handling can be exercised directly. `start_worker`
// starts one thread (it may throw std::system_error, as EvaluationThread does).
// A worker's std::bad_alloc is raised again on the caller's thread once the
// workers have joined; any other fault fails the statement.
using RowMapper = std::function<Value(const Value& row, SourceStack& source_stack)>;
using WorkerStarter = std::function<EvaluationThread(std::function<void()> work)>;
EvaluationThread start_worker_thread(std::function<void()> work);
Result<std::vector<Value>> map_rows_parallel(std::vector<Value> rows, std::size_t workers,
                                             const SourceStack& source_stack, const RowMapper& map_one,
                                             const WorkerStarter& start_worker = start_worker_thread);

}  // namespace vorlent
