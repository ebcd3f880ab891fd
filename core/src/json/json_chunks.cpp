// A large top-level array, the usual shape of a JSON data file, is read in
// chunks on several threads. Each chunk starts at a guessed element start;
// the guesses are checked in file order, so the outcome is always that of
// one reading of the whole text.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include "json/json_reader.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parallel.hpp"

namespace vorlent {
namespace json {

namespace {

constexpr std::size_t kNoGuess = std::string_view::npos;

bool is_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The `{` of the first `}` `,` `{` (with blanks between) that starts at or
// after `from` and before `limit`: most likely the start of an object
// element. It is wrong when the three stand inside a string or a nested
// array, which the stitching detects.
std::size_t guess_element_start(std::string_view text, std::size_t from, std::size_t limit) noexcept {
  while (from < limit) {
    const void* brace = std::memchr(text.data() + from, '}', limit - from);
    if (brace == nullptr) return kNoGuess;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(brace) - text.data());
    std::size_t comma = skip_space(text, at + 1);
    if (comma < text.size() && text[comma] == ',') {
      std::size_t open = skip_space(text, comma + 1);
      if (open < text.size() && text[open] == '{') return open;
    }
    from = at + 1;
  }
  return kNoGuess;
}

// Chunk i is right when it began where the true reading of chunk i-1
// stopped; otherwise, or when it gave up, it is read again from there on
// this thread. Chunks are
// bounded by `starts`, whose last entry is the end of the text. Nothing comes
// back when the text breaks a rule anywhere, or holds more than the array.
std::optional<Array> stitch(std::string_view text, const std::vector<std::size_t>& starts,
                            std::vector<ElementRun>& runs, const PassedText* passed) {
  std::size_t position = starts[0];
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ElementRun& run = runs[i];
    if (i > 0 && starts[i] != position && position >= starts[i + 1]) {
      run.items.clear();  // an element of an earlier chunk covers this one
      continue;
    }
    if ((i > 0 && starts[i] != position) || run.overran) run = read_elements(text, position, starts[i + 1], std::string_view::npos, passed);
    if (run.failed) return std::nullopt;
    position = run.stop;
    if (!run.closed) continue;
    if (i + 1 != runs.size() || skip_space(text, position) != text.size()) return std::nullopt;
    std::size_t total = 0;
    for (const auto& r : runs) total += r.items.size();
    Array all;
    all.reserve(total);
    for (auto& r : runs) all.insert(all.end(), std::make_move_iterator(r.items.begin()), std::make_move_iterator(r.items.end()));
    return all;
  }
  return std::nullopt;
}

// The elements of the array whose first element starts at `first`, read in
// `chunk_count` chunks on up to `workers` threads. Nothing comes back when
// the text is to be read whole instead; every value read is gone by then.
std::optional<Array> read_in_chunks(std::string_view text, std::size_t first, std::size_t chunk_count,
                                    std::size_t workers, const PassedText* passed) {
  std::vector<std::size_t> starts{first};
  std::size_t step = (text.size() - first) / chunk_count;
  for (std::size_t i = 1; i < chunk_count; ++i) {
    std::size_t guess = guess_element_start(text, std::max(first + step * i, starts.back() + 1), first + step * (i + 1));
    if (guess != kNoGuess) starts.push_back(guess);
  }
  if (starts.size() < 2) return std::nullopt;
  starts.push_back(text.size());

  std::vector<ElementRun> runs(starts.size() - 1);
  run_indexed(runs.size(), workers, [&](std::size_t i) {
    // Out of memory on a worker is left to the reading of the whole text on
    // the caller's thread, which meets it where it always has.
    try {
      // A chunk may run past its end by its own length: any more is most
      // likely a wrong guess, or else read again on the caller's thread.
      runs[i] = read_elements(text, starts[i], starts[i + 1], 2 * starts[i + 1] - starts[i], passed);
    } catch (const std::bad_alloc&) {
      runs[i] = ElementRun{};
      runs[i].failed = true;
    }
  });
  return stitch(text, starts, runs, passed);
}

// How far around a block its reading may have brought in pages of the
// blocks beside it.
constexpr std::size_t kFaultAround = std::size_t{64} << 10;

// Where the reading of one block stopped, its elements gone to `keep`.
struct BlockStop {
  std::size_t stop = 0;
  bool closed = false;
  bool failed = false;
  bool overran = false;
};

}  // namespace

std::optional<Array> read_array_kept(std::string_view text, std::size_t block_bytes, std::size_t threads,
                                     const PassedText* passed, const std::function<void(Array& items)>& keep) {
  std::size_t open = skip_space(text, 0);
  if (open == text.size() || text[open] != '[') return std::nullopt;
  const std::size_t first = skip_space(text, open + 1);
  if (first == text.size() || text[first] == ']') return std::nullopt;
  // Stretch i of the elements' text is [first + i * step, first + (i + 1) * step);
  // its block begins at the first guess in it (the first block at the first
  // element), and a stretch without a guess has no block.
  const std::size_t step = std::max<std::size_t>(block_bytes, 1);
  const std::size_t count = (text.size() - first + step - 1) / step;
  const auto guess = [&](std::size_t i) {
    if (i == 0) return first;
    std::size_t from = first + i * step;
    return guess_element_start(text, from, from + std::min(step, text.size() - from));
  };
  // Each block guesses its own start and that of the block after it when it
  // is read, so that a mapped file's pages come in only as the blocks do.
  std::vector<std::size_t> starts(count, kNoGuess);
  std::vector<std::size_t> ends(count, text.size());
  std::vector<Array> kept(count);
  std::vector<BlockStop> stops(count);
  const auto read_block = [&](std::size_t i, std::size_t from, std::size_t give_up) {
    // A run that may not go far gives back what it passed once, at its end:
    // every call costs the other threads a flush of their address caches.
    const bool bounded = give_up != std::string_view::npos;
    ElementRun run = read_elements(text, from, ends[i], give_up, bounded ? nullptr : passed);
    stops[i] = BlockStop{run.stop, run.closed, run.failed, run.overran};
    // A fault on a mapped file maps the pages around it too (64 KiB by
    // default), some of them in the blocks on either side, which may have
    // given theirs back already: those go back with this block's.
    if (passed != nullptr) {
      std::size_t reached = run.failed || run.overran ? std::min(give_up, text.size()) : std::max(run.stop, from);
      passed->passed(text.data() + (from - std::min(from, kFaultAround)),
                     text.data() + reached + std::min(text.size() - reached, kFaultAround));
    }
    kept[i] = Array();
    if (run.failed || run.overran) return;
    keep(run.items);
    // A block's list was sized for every element it read; most may be gone.
    if (run.items.size() < run.items.capacity() / 2) run.items.shrink_to_fit();
    kept[i] = std::move(run.items);
  };
  run_indexed(count, threads, [&](std::size_t i) {
    starts[i] = guess(i);
    if (starts[i] == kNoGuess) return;
    for (std::size_t next = i + 1; next < count; ++next) {
      if (std::size_t at = guess(next); at != kNoGuess) {
        ends[i] = at;
        break;
      }
    }
    // A block may run past its end by its own length: any more is most
    // likely a wrong guess, or else read again on the caller's thread.
    read_block(i, starts[i], 2 * ends[i] - starts[i]);
  });

  // Block i is right when it began where the true reading of the block
  // before stopped; otherwise, or when it gave up, it is read again from
  // there.
  std::size_t position = first;
  for (std::size_t i = 0; i < count; ++i) {
    if (starts[i] == kNoGuess) continue;
    if (starts[i] != position) {
      kept[i] = Array();
      if (position >= ends[i]) continue;  // an element of an earlier block covers this one
      read_block(i, position, std::string_view::npos);
    } else if (stops[i].overran) {
      read_block(i, position, std::string_view::npos);
    }
    if (stops[i].failed) return std::nullopt;
    position = stops[i].stop;
    if (!stops[i].closed) continue;
    // Blocks after this one began at wrong guesses inside its elements (no
    // guess can lie in the blanks that must follow the array): their
    // elements go.
    if (skip_space(text, position) != text.size()) return std::nullopt;
    kept.resize(i + 1);
    std::size_t total = 0;
    for (const Array& block : kept) total += block.size();
    Array all;
    all.reserve(total);
    for (Array& block : kept) {
      all.insert(all.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
      block = Array();
    }
    return all;
  }
  return std::nullopt;
}

Result<Value> parse_json(std::string_view text, std::size_t min_chunk, const PassedText* passed) {
  std::size_t open = skip_space(text, 0);
  if (open == text.size() || text[open] != '[') return parse_document(text);
  std::size_t first = skip_space(text, open + 1);
  if (first == text.size() || text[first] == ']') return parse_document(text);
  std::size_t chunks_by_size = (text.size() - first) / std::max<std::size_t>(min_chunk, 1);
  if (chunks_by_size < 2) return parse_document(text);
  std::size_t workers = available_cores();
  std::optional<Array> items = read_in_chunks(text, first, std::min(chunks_by_size, 4 * workers), workers, passed);
  // Whatever went wrong is named, with its line and column, by the reading
  // of the whole text.
  if (!items) return parse_document(text);
  return Value(std::move(*items));
}

}  // namespace json

Result<Value> parse_json(std::string_view text) { return json::parse_json(text, json::kMinParallelChunk); }

}  // namespace vorlent
