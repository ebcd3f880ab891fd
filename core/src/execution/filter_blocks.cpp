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

// The SOURCE's files, when they are large enough to be worth the route. CSV
// files take the plain route below the block route's bound: the statement
// after the FILTERs would hold their rows anyway.
std::optional<std::vector<SourceFile>> source_files(const Statement::Source& source, const std::string& base_path,
                                                    SourceStack& source_stack, const BlockSettings& settings) {
  std::optional<std::vector<SourceFile>> files = local_source_files(source, base_path, source_stack);
  if (!files) return std::nullopt;
  std::uint64_t bytes = 0;
  bool any_csv = false;
  for (const SourceFile& file : *files) {
    bytes += file.bytes;
    any_csv |= !file.is_json;
  }
  if (bytes < (any_csv ? settings.min_source_bytes : settings.min_json_bytes)) return std::nullopt;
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
      Result<void> read = csv::read_csv_blocks(file.path, settings.csv, columns, [&](Array& block) {
        Rows rows = std::move(block);
        keep(rows, source_stack, settings.parallelism);
        append(kept, std::move(rows));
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
