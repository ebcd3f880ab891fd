#include "execution/filter_blocks.hpp"

#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "csv/load.hpp"
#include "execution/statements.hpp"
#include "json/json_file.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/query.hpp"
#include "vorlent/sources.hpp"

namespace vorlent {

namespace {

using Rows = std::vector<Value>;

const Value kNoRow;

struct SourceFile {
  std::string path;
  bool is_json = false;
};

// The files of the SOURCE's loads, or nullopt unless every one is a local
// CSV or JSON file named by a text, which load_query_source would read with
// load_csv_source or load_json_source, and a regular file: a route that
// declines reads it again, which a pipe would not allow. Evaluating the
// plan's pure arguments here shows nothing.
std::optional<std::vector<SourceFile>> source_files(const Statement::Source& source, const std::string& base_path,
                                                    SourceStack& source_stack, const BlockSettings& settings) {
  std::vector<SourceFile> files;
  std::uint64_t bytes = 0;
  bool any_csv = false;
  for (const Expression& load : source.sources) {
    const auto& call = std::get<Expression::Function>(load.node);
    Value arg = evaluate(call.args.front(), kNoRow, pipeline_context(base_path, source_stack));
    if (!arg.is_text()) return std::nullopt;
    std::string_view named = arg.as_text();
    if (named.starts_with("http://") || named.starts_with("https://")) return std::nullopt;
    std::string path = resolve_source(base_path, named);
    std::string extension = source_extension(path);
    std::error_code error;
    if ((extension != "csv" && extension != "json") || !std::filesystem::is_regular_file(path, error))
      return std::nullopt;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    bytes += size;
    any_csv |= extension == "csv";
    files.push_back(SourceFile{std::move(path), extension == "json"});
  }
  // CSV files take the plain route below the block route's bound: the
  // statement after the FILTERs would hold their rows anyway.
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
