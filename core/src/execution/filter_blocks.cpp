#include "execution/filter_blocks.hpp"

#include <iterator>
#include <utility>

#include "csv/load.hpp"
#include "execution/statements.hpp"
#include "json/json_file.hpp"
#include "vorlent/query.hpp"

namespace vorlent {

namespace {

using Rows = std::vector<Value>;

// The SOURCE's files, when the route is worth it: CSV files at any size,
// whose rows that fail the FILTERs are dropped by the thread that parsed
// them, in its cache, instead of all being held first; with JSON files
// among them, from the JSON bound on.
std::optional<std::vector<SourceFile>> source_files(const Statement::Source& source, const std::string& base_path,
                                                    SourceStack& source_stack, const BlockSettings& settings) {
  std::optional<std::vector<SourceFile>> files = local_source_files(source, base_path, source_stack);
  if (!files) return std::nullopt;
  std::uint64_t bytes = 0;
  bool any_json = false;
  for (const SourceFile& file : *files) {
    bytes += file.bytes;
    any_json |= file.is_json;
  }
  if (any_json && bytes < settings.min_json_bytes) return std::nullopt;
  return files;
}

void append(Rows& rows, Rows more) {
  if (rows.empty())
    rows = std::move(more);
  else
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::optional<Rows> filter_in_blocks(const Query& query, const BlockPlan& plan, const ColumnSelection& columns,
                                     const std::string& base_path, SourceStack& source_stack,
                                     const BlockSettings& settings) {
  if (plan.filtered == 0) return std::nullopt;
  const auto& source = std::get<Statement::Source>(query.statements.front().node);
  std::optional<std::vector<SourceFile>> files = source_files(source, base_path, source_stack, settings);
  if (!files) return std::nullopt;
  std::vector<const Expression*> conditions;
  for (std::size_t s = 1; s < plan.filtered; ++s)
    if (const auto* filter = std::get_if<Statement::Filter>(&query.statements[s].node))
      conditions.push_back(&filter->condition);
  const auto keep = [&](Rows& rows, SourceStack& stack, const RowParallelism& parallelism) {
    for (const Expression* condition : conditions) {
      if (rows.empty()) return;
      rows = filter_rows(std::move(rows), *condition, base_path, stack, parallelism);
    }
  };

  Rows kept;
  for (const SourceFile& file : *files) {
    if (file.is_json) {
      // Each block is filtered on the thread that read it, while its rows
      // are still in that core's cache.
      json::ElementBlockSizes sizes;
      sizes.block_bytes = settings.json_block_bytes;
      sizes.threads = settings.parallelism.threads;
      std::optional<Array> passed = json::read_array_file_kept(file.path, sizes, [&](Array& items) {
        SourceStack own_stack = source_stack;
        keep(items, own_stack, RowParallelism{1, 0});
      });
      if (!passed) return std::nullopt;
      append(kept, std::move(*passed));
    } else {
      // The same for each worker's chunk of a CSV block.
      std::vector<Rows> passed;
      const csv::ChunkTaker taker = keeping_chunks(passed, source_stack, [&](Rows& rows, SourceStack& stack) {
        keep(rows, stack, RowParallelism{1, 0});
      });
      Result<void> read = csv::read_csv_chunks(file.path, settings.csv, columns, taker, [&](std::size_t chunks) {
        for (std::size_t c = 0; c < chunks; ++c) append(kept, std::move(passed[c]));
        return true;
      });
      // A source that fails to load is a null row, which only the plain
      // route gives.
      if (!read) return std::nullopt;
    }
  }
  return kept;
}

}  // namespace vorlent
