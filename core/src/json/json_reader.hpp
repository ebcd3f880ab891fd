// The JSON reader's internal paths: the whole text on one thread, and the
// elements of a large top-level array read in chunks on several threads. The
// chunk size is open to choice so that tests can force the chunked path on
// small documents.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent::json {

// Below two chunks of this size a text is read on the caller's thread alone.
inline constexpr std::size_t kMinParallelChunk = std::size_t{1} << 20;

// Text that a reading of the top-level array has gone past: each run of
// elements tells it, every `step` bytes, of the stretch it read since. The
// text must stay readable after that (it may be read again, more slowly);
// a mapped file gives those pages back to the system.
struct PassedText {
  std::size_t step = std::size_t{4} << 20;
  void (*passed)(const char* begin, const char* end) noexcept = nullptr;
};

// Elements of the top-level array, read from one element start on.
struct ElementRun {
  Array items;
  // Where the element after the last one read starts, or just past the
  // closing bracket when `closed`.
  std::size_t stop = 0;
  bool closed = false;
  // The text broke a rule; the run says nothing about where or why.
  bool failed = false;
  // Reading went past `give_up` and stopped there.
  bool overran = false;
};

// Reads the elements of the top-level array from `from`, which must be where
// one begins, until the next would begin at or after `until` or the closing
// bracket is read. It reads at least one element. A run that begins at a
// wrong guess may take long stretches of text for one element; `give_up`
// bounds that waste.
ElementRun read_elements(std::string_view text, std::size_t from, std::size_t until,
                         std::size_t give_up = std::string_view::npos, const PassedText* passed = nullptr);

// Exactly one value on the caller's thread, with the errors of parse_json.
Result<Value> parse_document(std::string_view text);

// parse_json, with a top-level array of at least two chunks of `min_chunk`
// bytes read in chunks on several threads, which tell `passed` of the text
// they went past.
Result<Value> parse_json(std::string_view text, std::size_t min_chunk, const PassedText* passed = nullptr);

// The elements of a top-level array of at least one element, read in blocks
// of about `block_bytes` of text on up to `threads` threads, every block
// handed to `keep` on the thread that read it, in any order; `keep` may drop
// elements (what it leaves stays in order) and must judge each one alone: a
// block that began at a wrong guess is read, and kept, again. Nothing when
// the text is anything else (an empty array, another value, a text that
// breaks a rule anywhere), which parse_json is left to name.
std::optional<Array> read_array_kept(std::string_view text, std::size_t block_bytes, std::size_t threads,
                                     const PassedText* passed, const std::function<void(Array& items)>& keep);

}  // namespace vorlent::json
