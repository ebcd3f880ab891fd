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

}  // namespace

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
