#include "execution/block_route.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>

#include "base/prefetch.hpp"
#include "csv/rows.hpp"
#include "execution/batch_lines.hpp"
#include "execution/group_blocks.hpp"
#include "execution/pure_expressions.hpp"
#include "execution/paths.hpp"
#include "execution/row_chunks.hpp"
#include "execution/sort_order.hpp"
#include "execution/statements.hpp"
#include "value/text_cache.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/query.hpp"
#include "vorlent/sources.hpp"

namespace vorlent {

namespace {

using Rows = std::vector<Value>;

const Value kNoRow;

bool is_lone_all_columns(const std::vector<MapExpr>& items) {
  return items.size() == 1 && std::holds_alternative<MapExpr::AllColumns>(items.front().item);
}

// A SORT_BY whose keys are plain column names: the values of a CSV row
// there are those of its columns.
bool sorts_by_columns(const Statement::SortBy& sort) {
  return !sort.keys.empty() && std::all_of(sort.keys.begin(), sort.keys.end(), [](const SortKey& key) {
    std::vector<std::string> segments = split_path(key.column);
    return segments.size() == 1 && !segments.front().empty();
  });
}

// A load whose first argument the route can evaluate ahead of the plain
// route without anyone seeing it twice.
bool is_pure_load(const Expression& source) {
  if (!source_call_method(source)) return false;
  const auto& call = std::get<Expression::Function>(source.node);
  return !call.args.empty() && std::all_of(call.args.begin(), call.args.end(),
                                           [](const Expression& arg) { return is_pure_expression(arg); });
}

// The SOURCE's CSV files, when every load names one and they hold at least
// `min_bytes` in all.
std::optional<std::vector<std::string>> csv_paths(const Statement::Source& source, const std::string& base_path,
                                                  SourceStack& source_stack, std::uint64_t min_bytes) {
  std::optional<std::vector<SourceFile>> files = local_source_files(source, base_path, source_stack);
  if (!files) return std::nullopt;
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  for (SourceFile& file : *files) {
    if (file.is_json) return std::nullopt;
    bytes += file.bytes;
    paths.push_back(std::move(file.path));
  }
  if (bytes < min_bytes) return std::nullopt;
  return paths;
}

// The plan's FILTERs and MAPs on one chunk of rows, in statement order, on
// the calling thread.
void run_on_chunk(Rows& rows, const Query& query, const BlockPlan& plan, const std::string& base_path,
                  SourceStack& source_stack) {
  const RowParallelism one_thread{};
  for (std::size_t s = 1; s < plan.end && !rows.empty(); ++s) {
    const auto& node = query.statements[s].node;
    if (const auto* filter = std::get_if<Statement::Filter>(&node)) {
      rows = filter_rows(std::move(rows), filter->condition, base_path, source_stack, one_thread);
    } else {
      const auto& map = std::get<Statement::Map>(node);
      if (!is_lone_all_columns(map.items)) rows = map_rows(std::move(rows), map.items, base_path, source_stack, one_thread);
    }
  }
}

// Writes rows first .. first + count - 1 of a result cut into batches of
// `per_batch` rows, each row's JSON by write_row(i) for i from 0: a row
// opens its batch line or follows a comma, and the last row of a batch
// closes the line. The result's last batch, when it is short, is closed
// once every row is written (BlockWriter::finish).
template <class Out, class WriteRow>
void write_in_batches(Out& out, std::uint64_t first, std::size_t count, std::size_t per_batch, WriteRow&& write_row) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t index = first + i;
    if (index % per_batch == 0)
      stream_lines::write_batch_head(out, index);
    else
      stream_lines::append(out, ',');
    write_row(i);
    if ((index + 1) % per_batch == 0) {
      stream_lines::append(out, stream_lines::kBatchTail);
      stream_lines::append(out, '\n');
    }
  }
}

// write_in_batches of `rows`, each destroyed once written.
template <class Out>
void write_rows_at(Out& out, std::span<Value> rows, std::uint64_t first, std::size_t per_batch) {
  write_in_batches(out, first, rows.size(), per_batch, [&](std::size_t i) {
    Value row = std::move(rows[i]);
    write_json(out, row);
  });
}

// Large pieces go to the writer as they are, smaller ones through its buffer.
void write_piece(OutputBuffer& out, std::string_view piece, std::size_t min_direct) {
  if (piece.size() >= min_direct)
    out.write_through(piece);
  else
    out.write_chunked(piece);
}

// Writes the rows of `chunk`, rows first, first + 1, ... of the result, in
// the batch lines write_in_batches gives them: a stretch of rows that stays in
// one batch goes out as it is, commas and all, and straight to the writer
// from `min_direct` bytes on.
void write_row_texts_at(OutputBuffer& out, const csv::TextChunk& chunk, std::uint64_t first, std::size_t per_batch,
                        std::size_t min_direct) {
  const std::size_t rows = chunk.row_ends.size();
  for (std::size_t r = 0; r < rows;) {
    const std::uint64_t index = first + r;
    const std::size_t in_batch = static_cast<std::size_t>(index % per_batch);
    if (in_batch == 0)
      stream_lines::write_batch_head(out, index);
    else
      stream_lines::append(out, ',');
    const std::size_t end = r + std::min(rows - r, per_batch - in_batch);
    write_piece(out, csv::rows_text(chunk, r, end), min_direct);
    if ((first + end) % per_batch == 0) {
      stream_lines::append(out, stream_lines::kBatchTail);
      stream_lines::append(out, '\n');
    }
    r = end;
  }
}

// What a row's JSON text holds besides its values, when a text holds the
// values alone or its record's place (as read_csv_chunks' ValueRows
// describes): every row of a CSV file has the same members, each a string.
struct RowFrame {
  std::vector<std::string> heads;  // before each value: `{"name":"`, then `","name":"`
  std::string tail;                // `"}`, or `{}` for a row of no member
  std::size_t bytes = 0;           // of the heads and the tail
  const csv::ValueRows* rows = nullptr;
};

RowFrame frame_of(const csv::ValueRows& rows) {
  RowFrame frame;
  for (const std::string& name : rows.members) {
    std::string head = frame.heads.empty() ? "{" : "\",";
    write_json_text(head, name);
    head += ":\"";
    frame.heads.push_back(std::move(head));
  }
  frame.tail = rows.members.empty() ? "{}" : "\"}";
  frame.bytes = frame.tail.size();
  for (const std::string& head : frame.heads) frame.bytes += head.size();
  frame.rows = &rows;
  return frame;
}

// Appends the JSON text of the row whose values are `values`, views of the
// mapped file. Their size is known first: they are copied into room made once.
void append_row_of(std::string& out, std::span<const std::string_view> values, const RowFrame& frame) {
  std::size_t size = frame.bytes;
  for (std::string_view value : values) size += value.size();
  const std::size_t at = out.size();
  out.resize(at + size);
  char* to = out.data() + at;
  for (std::size_t m = 0; m < values.size(); ++m) {
    std::memcpy(to, frame.heads[m].data(), frame.heads[m].size());
    to += frame.heads[m].size();
    std::memcpy(to, values[m].data(), values[m].size());
    to += values[m].size();
  }
  std::memcpy(to, frame.tail.data(), frame.tail.size());
}

// Appends the JSON text of the row whose text is `values`: its values, or
// its record in the file, whose values are put in `scratch`. Values are
// short: they are copied into room made once and their ends found byte by
// byte, which costs less than a call per value.
void append_row(std::string& out, std::string_view values, const RowFrame& frame,
                std::vector<std::string_view>& scratch) {
  if (csv::in_file(*frame.rows, values)) {
    csv::record_values(*frame.rows, values, scratch);
    append_row_of(out, scratch, frame);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + values.size() - frame.heads.size() + frame.bytes);
  char* to = out.data() + at;
  const char* value = values.data();
  for (const std::string& head : frame.heads) {
    std::memcpy(to, head.data(), head.size());
    to += head.size();
    const char* nul = value;
    while (*nul != '\0') ++nul;
    std::memcpy(to, value, static_cast<std::size_t>(nul - value));
    to += nul - value;
    value = nul + 1;
  }
  std::memcpy(to, frame.tail.data(), frame.tail.size());
}

// Writes rows begin .. end-1 of a sorted result, in the batch lines
// write_in_batches gives them: the row at position i is the one whose values
// (or record) are texts[order[i]]. The texts lie anywhere in memory, so
// those of the rows a few places on are fetched while a row is written.
void write_sorted_texts_at(std::string& out, std::span<const std::string_view> texts, const std::size_t* order,
                           const RowFrame& frame, std::size_t begin, std::size_t end, std::size_t per_batch) {
  constexpr std::size_t kPlacesAhead = 16, kTextsAhead = 8;
  std::vector<std::string_view> scratch;
  write_in_batches(out, begin, end - begin, per_batch, [&](std::size_t r) {
    const std::size_t i = begin + r;
    if (i + kPlacesAhead < end) prefetch(&texts[order[i + kPlacesAhead]]);
    if (i + kTextsAhead < end) {
      std::string_view ahead = texts[order[i + kTextsAhead]];
      for (std::size_t line = 0; line < ahead.size(); line += 64) prefetch(ahead.data() + line);
    }
    append_row(out, texts[order[i]], frame, scratch);
  });
}

// Writes the texts of one block to the sink on a thread of its own while
// the caller and the pool parse, filter and serialise the next block, so
// that no core waits for the writes. The sink is this thread's from a
// hand-over until wait() returns, and the caller's otherwise.
class BlockSinkThread {
 public:
  BlockSinkThread(OutputBuffer& sink, std::size_t call_bytes)
      : sink_(sink),
        staged_([this](std::string_view bytes) { return pass_on(bytes); }, std::max<std::size_t>(call_bytes, 1)) {}
  BlockSinkThread(const BlockSinkThread&) = delete;
  BlockSinkThread& operator=(const BlockSinkThread&) = delete;
  // Whatever ends the run, the texts handed over are written first, as
  // they would have been before the next block was read.
  ~BlockSinkThread() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !busy_; });
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Waits until the texts handed over last are written; raises on the
  // caller's thread what the writing could not finish with.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  // Has `job` write to the sink, through a buffer of the thread's own; what
  // it writes from must live until the next wait() returns. On the
  // caller's thread when no thread of its own can be had.
  void hand_over(std::function<void(OutputBuffer& out)> job) {
    if (!thread_.joinable()) {
      try {
        thread_ = EvaluationThread([this] { serve(); });
      } catch (const std::exception&) {
        write(job);  // out of threads (std::system_error) or of memory
        return;
      }
    }
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(job);
      busy_ = true;
    }
    changed_.notify_all();
  }

  // Whether the sink has failed, also while the texts are being written;
  // reading the sink's own error must wait for wait().
  bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

 private:
  // The texts go to the sink's writer through a buffer of their own, in
  // calls of call_bytes: a file takes a quarter megabyte per write for
  // about a third of the system time of buffer-sized writes, and copying
  // into a buffer the cache holds costs less than the kernel's copy from
  // texts serialised long ago on other cores. (Chunks written as text are
  // passed on in large pieces as they are: at 10M rows the copy made this
  // thread, which writes the whole stream, the slowest of the run.)
  void write(const std::function<void(OutputBuffer& out)>& job) {
    job(staged_);
    // The sink is the caller's again after this: nothing stays staged.
    (void)staged_.flush();
    if (sink_.failed()) failed_.store(true, std::memory_order_relaxed);
  }

  Result<void> pass_on(std::string_view bytes) {
    sink_.write(bytes);
    if (sink_.failed()) return fail(*sink_.error());
    return {};
  }

  void serve() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return busy_ || stopping_; });
      if (!busy_) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        write(pending_);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      busy_ = false;
      changed_.notify_all();
    }
  }

  OutputBuffer& sink_;
  OutputBuffer staged_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(OutputBuffer& out)> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
  EvaluationThread thread_;  // last: joined before the members above go
};

// The result stream of rows that arrive block after block: the meta line
// before the first row, whose columns are those of every row (they all come
// from one CSV file, whose rows have the same names and only texts).
//
// A large block of rows is serialised in pieces on the threads into texts
// that the sink thread then writes while the next block is parsed. One set
// of texts is enough there: the writing of a block takes about as long as
// the parsing of the next, and a second set would hold a whole block's text
// more. Blocks parsed straight into text need two sets, one written while
// the next block's chunks fill the other.
struct BlockWriter {
  OutputBuffer& sink;
  std::string_view source;
  std::size_t per_batch;
  const BlockSettings& settings;
  std::uint64_t written = 0;
  bool meta_written = false;
  std::vector<std::string> texts{};  // one per piece of a block, reused
  // The two sets of chunks parsed straight into text, and the one the
  // block at hand fills.
  std::array<std::vector<csv::TextChunk>, 2> text_sets{};
  std::size_t filling = 0;
  // The two sets of pieces of a sorted result, gathered on the threads.
  std::array<std::vector<std::string>, 2> sorted_sets{};
  // Last: on every way out it finishes writing the texts before they go.
  BlockSinkThread sink_thread{sink, settings.sink_call_bytes};

  void write_meta(std::span<const std::string> columns) {
    write_stream_message(sink, {StreamMessage::Meta{columns, source}});
    meta_written = true;
  }

  // The meta line of rows shaped like `row`, or like the row whose JSON
  // text is `row_text`.
  void write_meta_of(Value row) {
    QueryResult first = QueryResult::make(Rows{std::move(row)});
    write_meta(columns_from_descriptor(first.keys));
  }
  void write_meta_of_text(std::string_view row_text) {
    Result<Value> row = parse_json(row_text);
    write_meta_of(row ? std::move(*row) : Value());
  }

  // Whether to read on: false once the sink has failed.
  bool write(Rows& rows) {
    if (rows.empty()) return !sink_thread.failed();
    if (!meta_written) {
      // Nothing is handed over before the meta line: the sink is idle.
      write_meta_of(rows.front());
      if (sink.failed()) return false;
    }
    const std::size_t threads = settings.parallelism.threads;
    if (threads < 2 || rows.size() < std::max<std::size_t>(settings.min_parallel_write_rows, 2)) {
      sink_thread.wait();
      if (sink.failed()) return false;
      write_rows_at(sink, rows, written, per_batch);
      if (sink.failed()) return false;
    } else {
      // Pieces serialised on the threads, written in order: the same bytes.
      sink_thread.wait();
      if (sink.failed()) return false;
      RowChunks pieces{rows.size(), std::min(rows.size(), 2 * threads)};
      texts.resize(pieces.count);
      run_indexed(pieces.count, threads, [&](std::size_t p) {
        texts[p].clear();
        std::span<Value> piece = std::span<Value>(rows).subspan(pieces.begin(p), pieces.end(p) - pieces.begin(p));
        // Through a small buffer rather than straight into the text: as
        // fast, and measured at 10M rows, a peak about 13 MB lower.
        OutputBuffer out(string_writer(texts[p]), 16384);
        write_rows_at(out, piece, written + pieces.begin(p), per_batch);
        (void)out.flush();  // appending to a string cannot fail
      });
      sink_thread.hand_over([this](OutputBuffer& out) {
        for (const std::string& text : texts) out.write_chunked(text);
      });
    }
    written += rows.size();
    rows.clear();
    return true;
  }

  // Where the block at hand's chunks are written as text.
  std::span<csv::TextChunk> text_slots(std::size_t chunks) {
    if (text_sets[filling].size() < chunks) text_sets[filling].resize(chunks);
    return std::span(text_sets[filling]).first(chunks);
  }

  // The block's first `chunk_count` chunks, already written as text on the
  // threads that parsed them: only the batch lines are laid out around
  // them, on the sink thread. They must stay as they are until the next
  // hand-over, so they are written while the next block fills the other
  // set.
  bool write_text_block(std::size_t chunk_count) {
    std::span<const csv::TextChunk> chunks = std::span(text_sets[filling]).first(chunk_count);
    // The set filled next is the one handed over last: it must be written
    // before anything else happens, also when this block has no row.
    sink_thread.wait();
    filling ^= 1;
    if (sink.failed()) return false;
    std::size_t rows = 0;
    for (const csv::TextChunk& chunk : chunks) rows += chunk.row_ends.size();
    if (rows == 0) return true;
    if (!meta_written) {
      const csv::TextChunk& first = *std::find_if(chunks.begin(), chunks.end(),
                                                 [](const csv::TextChunk& chunk) { return !chunk.row_ends.empty(); });
      write_meta_of_text(std::string_view(first.text).substr(0, first.row_ends.front()));
      if (sink.failed()) return false;
    }
    sink_thread.hand_over([chunks, first = written, per_batch = per_batch,
                           min_direct = settings.min_direct_write](OutputBuffer& out) {
      std::uint64_t index = first;
      for (const csv::TextChunk& chunk : chunks) {
        write_row_texts_at(out, chunk, index, per_batch, min_direct);
        index += chunk.row_ends.size();
      }
    });
    written += rows;
    return true;
  }

  // The whole of a sorted result, whose rows' values were written as text
  // where they were parsed: the row at position i is the one whose values
  // are texts[order[i]]. Pieces of rows are gathered on the threads into
  // one set of texts while the sink thread writes the other.
  bool write_sorted(std::span<const std::string_view> texts, const std::size_t* order, const RowFrame& frame) {
    const std::size_t count = texts.size();
    if (count == 0) return true;
    if (!meta_written) {
      std::string first;
      std::vector<std::string_view> scratch;
      append_row(first, texts[order[0]], frame, scratch);
      write_meta_of_text(first);
      if (sink.failed()) return false;
    }
    const std::size_t threads = std::max<std::size_t>(settings.parallelism.threads, 1);
    const std::size_t piece_rows = std::max<std::size_t>(settings.sorted_piece_rows, 1);
    for (std::size_t first = 0; first < count;) {
      const std::size_t rows = std::min(count - first, piece_rows * 2 * threads);
      std::vector<std::string>& set = sorted_sets[filling];
      set.resize((rows + piece_rows - 1) / piece_rows);
      run_indexed(set.size(), threads, [&](std::size_t p) {
        set[p].clear();
        const std::size_t begin = first + p * piece_rows;
        write_sorted_texts_at(set[p], texts, order, frame, begin, std::min(begin + piece_rows, first + rows),
                              per_batch);
      });
      // The set filled next was handed over last time: it must be written.
      sink_thread.wait();
      filling ^= 1;
      if (sink.failed()) return false;
      sink_thread.hand_over([&set, min_direct = settings.min_direct_write](OutputBuffer& out) {
        for (const std::string& text : set) write_piece(out, text, min_direct);
      });
      first += rows;
      written += rows;
    }
    return true;
  }

  // Once every block is handed over: whether every byte reached the sink,
  // which is the caller's again.
  bool all_written() {
    sink_thread.wait();
    return !sink.failed();
  }

  void finish(std::chrono::steady_clock::time_point started) {
    if (!meta_written) write_meta({});
    if (written % per_batch != 0) {
      sink.write(stream_lines::kBatchTail);
      sink.put('\n');
    }
    write_stream_message(sink, {StreamMessage::Done{written, milliseconds_since(started)}});
  }

  static double milliseconds_since(std::chrono::steady_clock::time_point started) {
    using namespace std::chrono;
    auto elapsed = steady_clock::now() - started;
    auto whole_seconds = duration_cast<seconds>(elapsed);
    auto nanos = duration_cast<nanoseconds>(elapsed - whole_seconds);
    return (static_cast<double>(whole_seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
  }
};

// The end of a Writer plan's stream once the reading is over.
Result<bool> finish_stream(BlockWriter& writer, Result<void> read, const std::string& query_path, OutputBuffer& sink,
                           std::chrono::steady_clock::time_point started) {
  if (!writer.all_written()) return fail(*sink.error());
  // Only a file changed between the check and the reading gets here.
  if (!read) return fail(std::move(read.error()).context("Executing pipeline " + query_path));
  writer.finish(started);
  if (sink.failed()) return fail(*sink.error());
  if (auto flushed = sink.flush(); !flushed) return forward_error(flushed);
  return true;
}

// A SortedText plan's stream. Each chunk of the file is parsed into the
// texts of its rows and the values of the key columns, and kept; once the
// whole file is read, the rows are sorted by those values and their texts
// written in sorted order. A file that fails to load writes nothing: the
// plain route gives its null row.
Result<bool> stream_sorted_texts(const Query& query, const std::string& path, const std::string& query_path,
                                 OutputBuffer& sink, std::size_t batch_size,
                                 std::chrono::steady_clock::time_point started, const BlockSettings& settings) {
  const auto& sort = std::get<Statement::SortBy>(query.statements[1].node);
  // A column named again as a key decides nothing: rows that it would
  // order differ already where it was named first.
  std::vector<std::string> key_columns;
  std::vector<bool> descending;
  for (const SortKey& key : sort.keys) {
    std::string column = split_path(key.column).front();
    if (std::find(key_columns.begin(), key_columns.end(), column) != key_columns.end()) continue;
    key_columns.push_back(std::move(column));
    descending.push_back(key.descending);
  }
  // Each row is kept as its values alone: its members' names, the same in
  // every row, would be about half of its text, and a sorted file is kept
  // whole until its first row can be written. Most records are kept as
  // their places in the file, which takes no memory of the run's own; the
  // key values are read from the rows as the sort fills its entries.
  csv::ValueRows value_rows;
  value_rows.keep_places = true;
  std::vector<csv::TextChunk> chunks;  // the rows so far, in file order
  std::vector<csv::TextChunk> block;   // the block at hand's
  Result<void> read = csv::read_csv_chunks(
      path, settings.csv, ColumnSelection::all(),
      [&](std::size_t count) {
        block.resize(count);
        return std::span(block);
      },
      [&](std::size_t count) {
        for (std::size_t c = 0; c < count; ++c)
          if (!block[c].row_ends.empty()) chunks.push_back(std::move(block[c]));
        block.clear();
        return true;
      },
      &value_rows);
  if (!read) return false;
  block.clear();
  // The member each key reads, kDropped where the file has no such column,
  // and how many of a record's columns hold them all.
  const std::vector<std::uint32_t> key_members = csv::members_named(value_rows.members, key_columns);
  std::size_t key_record_columns = 0;
  for (std::size_t column = 0; column < value_rows.member_of_column.size(); ++column) {
    const std::uint32_t member = value_rows.member_of_column[column];
    if (member != csv::RowShape::kDropped && std::find(key_members.begin(), key_members.end(), member) != key_members.end())
      key_record_columns = column + 1;
  }

  // Where each chunk's rows begin among all rows.
  std::vector<std::size_t> firsts{0};
  for (const csv::TextChunk& chunk : chunks) firsts.push_back(firsts.back() + chunk.row_ends.size());
  const std::size_t count = firsts.back();
  std::unique_ptr<std::size_t[]> order;
  if (count != 0) {
    order = sorted_positions(
        count, descending,
        [&]() -> SortKeyReader {
          // Rows are read in order, each key of a row after the other: the
          // chunk of the last row is tried first, and its values are split
          // once for all its keys.
          struct Reading {
            std::size_t chunk = 0;
            std::size_t last = 0;
            bool as_written = false;
            std::vector<std::string_view> values;
            std::vector<TextCache> repeated;  // per key
          };
          auto at = std::make_shared<Reading>();
          at->last = count;
          at->repeated.resize(key_members.size());
          return [&, at](std::size_t row, std::size_t key) {
            if (key_members[key] == csv::RowShape::kDropped) return Value();
            std::size_t& chunk = at->chunk;
            if (row != at->last) {
              if (row < firsts[chunk] || row >= firsts[chunk + 1])
                chunk = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), row) - firsts.begin()) - 1;
              const std::size_t r = row - firsts[chunk];
              at->as_written = csv::row_values(value_rows, csv::rows_text(chunks[chunk], r, r + 1), at->values,
                                               key_record_columns);
              at->last = row;
            }
            return csv::text_value(at->values[key_members[key]], at->as_written, at->repeated[key]);
          };
        },
        settings.parallelism);
  }
  // Where each row's text (or record) lies, made once the sort has freed
  // its memory; only the texts are left to write.
  std::vector<std::string_view> texts(count);
  run_indexed(chunks.size(), settings.parallelism.threads, [&](std::size_t c) {
    csv::TextChunk& chunk = chunks[c];
    for (std::size_t r = 0; r < chunk.row_ends.size(); ++r) {
      std::string_view text = csv::rows_text(chunk, r, r + 1);
      if (auto place = csv::record_place(text)) text = csv::record_text(value_rows, *place);
      texts[firsts[c] + r] = text;
    }
    std::vector<std::size_t>().swap(chunk.row_ends);
  });
  BlockWriter writer{.sink = sink, .source = query_path, .per_batch = std::max<std::size_t>(batch_size, 1),
                     .settings = settings};
  (void)writer.write_sorted(texts, order.get(), frame_of(value_rows));  // a failed sink is found by finish_stream
  return finish_stream(writer, Result<void>{}, query_path, sink, started);
}

}  // namespace

std::optional<std::vector<SourceFile>> local_source_files(const Statement::Source& source,
                                                          const std::string& base_path, SourceStack& source_stack) {
  std::vector<SourceFile> files;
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
    files.push_back(SourceFile{std::move(path), extension == "json", size});
  }
  return files;
}

csv::ChunkTaker keeping_chunks(std::vector<std::vector<Value>>& kept, const SourceStack& source_stack,
                               std::function<void(std::vector<Value>& rows, SourceStack& stack)> use) {
  return csv::ChunkTaker{
      .prepare = [&kept](std::size_t chunks) { kept.resize(chunks); },
      .take =
          [&kept, &source_stack, use = std::move(use)](std::size_t chunk, Array& rows) {
            SourceStack own_stack = source_stack;
            use(rows, own_stack);
            kept[chunk] = std::move(rows);
          },
  };
}

std::optional<BlockPlan> plan_block_route(const Query& query) {
  if (query.statements.empty()) return std::nullopt;
  const auto* source = std::get_if<Statement::Source>(&query.statements.front().node);
  if (source == nullptr || source->sources.empty() || !std::all_of(source->sources.begin(), source->sources.end(), is_pure_load))
    return std::nullopt;
  if (query.statements.size() == 2 && source->sources.size() == 1) {
    const auto* sort = std::get_if<Statement::SortBy>(&query.statements[1].node);
    if (sort != nullptr && sorts_by_columns(*sort)) return BlockPlan{1, BlockEnd::SortedText, 0};
  }
  // The leading FILTERs, which the rows of any file may pass block by block.
  std::size_t filtered = 1;
  bool filters = false;
  for (; filtered < query.statements.size(); ++filtered) {
    const auto& node = query.statements[filtered].node;
    if (const auto* filter = std::get_if<Statement::Filter>(&node); filter != nullptr && is_pure_expression(filter->condition))
      filters = true;
    else if (const auto* map = std::get_if<Statement::Map>(&node); map == nullptr || !is_lone_all_columns(map->items))
      break;
  }
  if (!filters) filtered = 0;
  bool only_filters = true;
  std::size_t s = 1;
  for (; s < query.statements.size(); ++s) {
    const auto& node = query.statements[s].node;
    if (const auto* filter = std::get_if<Statement::Filter>(&node)) {
      if (!is_pure_expression(filter->condition)) break;
    } else if (const auto* map = std::get_if<Statement::Map>(&node)) {
      if (!are_pure_items(map->items)) break;
      only_filters &= is_lone_all_columns(map->items);
    } else {
      break;
    }
  }
  if (s < query.statements.size()) {
    const auto* group_by = std::get_if<Statement::GroupBy>(&query.statements[s].node);
    if (group_by != nullptr && groups_in_blocks(*group_by)) return BlockPlan{s, BlockEnd::GroupBy, filtered};
  } else if (only_filters && source->sources.size() == 1) {
    return BlockPlan{s, BlockEnd::Writer, filtered};
  }
  if (filtered != 0) return BlockPlan{filtered, BlockEnd::Rows, filtered};
  return std::nullopt;
}

Result<std::optional<Rows>> group_in_blocks(const Query& query, const BlockPlan& plan, const ColumnSelection& columns,
                                            const std::string& base_path, SourceStack& source_stack,
                                            const BlockSettings& settings) {
  const auto& source = std::get<Statement::Source>(query.statements.front().node);
  // Rows that no statement changes before GROUP_BY are grouped as columns,
  // faster than the plain route at any size and in a third of its memory;
  // rows that statements change first only pay from the size bound on.
  const bool as_columns = plan.end == 1;
  std::optional<std::vector<std::string>> paths =
      csv_paths(source, base_path, source_stack, as_columns ? 0 : settings.min_source_bytes);
  if (!paths) return std::optional<Rows>();
  GroupBlocks groups = start_group_blocks(std::get<Statement::GroupBy>(query.statements[plan.end].node));
  // Each worker's chunk of a block is filtered, mapped and grouped by the
  // thread that parsed it, while its rows are still in that core's cache,
  // and its rows are freed by the thread that made them.
  std::vector<GroupPiece> pieces;
  const auto prepare = [&](std::size_t chunks) { pieces.resize(chunks); };
  const csv::ChunkTaker row_taker{
      .prepare = prepare,
      .take =
          [&](std::size_t chunk, Array& chunk_rows) {
            Rows rows = std::move(chunk_rows);
            SourceStack own_stack = source_stack;
            run_on_chunk(rows, query, plan, base_path, own_stack);
            take_group_piece(groups, rows, pieces[chunk]);
          },
  };
  const csv::ColumnChunkTaker column_taker{
      .prepare = prepare,
      .take =
          [&](std::size_t chunk, csv::ColumnChunk& rows) {
            take_group_columns(groups, rows.names, rows.columns, rows.rows, pieces[chunk]);
          },
  };
  const auto end_block = [&](std::size_t chunks) {
    add_group_pieces(groups, std::span(pieces).first(chunks));
    return true;
  };
  for (const std::string& path : *paths) {
    Result<void> read = as_columns ? csv::read_csv_chunks(path, settings.csv, columns, column_taker, end_block)
                                      : csv::read_csv_chunks(path, settings.csv, columns, row_taker, end_block);
    // A source that fails to load is a null row, which only the plain route
    // gives.
    if (!read) return std::optional<Rows>();
  }
  return finish_group_blocks(groups, base_path, source_stack, settings.parallelism);
}

Result<bool> stream_in_blocks(const Query& query, const BlockPlan& plan, const std::string& query_path,
                              SourceStack& source_stack, OutputBuffer& sink, std::size_t batch_size,
                              std::chrono::steady_clock::time_point started, const BlockSettings& settings) {
  const auto& source = std::get<Statement::Source>(query.statements.front().node);
  std::optional<std::vector<std::string>> paths =
      csv_paths(source, query_path, source_stack, plan.end == 1 ? 0 : settings.min_source_bytes);
  if (!paths) return false;
  const std::string& path = paths->front();
  if (plan.into == BlockEnd::SortedText)
    return stream_sorted_texts(query, path, query_path, sink, batch_size, started, settings);
  // A file that fails to load anywhere, even in its last record, is a null
  // row, with a stream of its own: no line is written before the whole
  // file is known to load.
  if (!csv::check_csv_rows(path, settings.csv)) return false;
  BlockWriter writer{.sink = sink, .source = query_path, .per_batch = std::max<std::size_t>(batch_size, 1),
                     .settings = settings};
  if (plan.end == 1) {
    // Nothing changes the rows: each chunk is written as text where it is
    // parsed, and no row is made.
    Result<void> read = csv::read_csv_chunks(
        path, settings.csv, ColumnSelection::all(), [&](std::size_t chunks) { return writer.text_slots(chunks); },
        [&](std::size_t chunks) { return writer.write_text_block(chunks); });
    return finish_stream(writer, std::move(read), query_path, sink, started);
  }
  // Each worker's chunk is filtered by the thread that parsed it; the rows
  // that pass are written in file order once the block is parsed.
  std::vector<Rows> passed;
  const csv::ChunkTaker taker = keeping_chunks(passed, source_stack, [&](Rows& rows, SourceStack& stack) {
    run_on_chunk(rows, query, plan, query_path, stack);
  });
  Rows block;
  Result<void> read = csv::read_csv_chunks(path, settings.csv, ColumnSelection::all(), taker, [&](std::size_t chunks) {
    block.clear();
    for (std::size_t c = 0; c < chunks; ++c) {
      block.insert(block.end(), std::make_move_iterator(passed[c].begin()), std::make_move_iterator(passed[c].end()));
      passed[c].clear();
    }
    return writer.write(block);
  });
  return finish_stream(writer, std::move(read), query_path, sink, started);
}

}  // namespace vorlent
