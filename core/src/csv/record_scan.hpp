// Splitting CSV bytes into records and fields: the innermost loop of every CSV
// load. Quoting follows the usual RFC 4180 reading: a quote opens a quoted
// field only as the first byte of a field, a doubled quote inside stands for
// one quote, text after the closing quote up to the delimiter is kept as it
// is, and a quote inside an unquoted field is an ordinary byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlent::csv {

// For the byte-at-a-time scan of targets without SSE2: the bytes that end a
// run of unquoted field text, the delimiter, CR, LF, and every byte of 0x80
// and above (they mark a field whose UTF-8 must be checked).
using StopTable = std::array<bool, 256>;

inline StopTable make_stop_table(char delimiter) {
  StopTable stop{};
  stop[static_cast<unsigned char>(delimiter)] = true;
  stop['\r'] = true;
  stop['\n'] = true;
  for (int b = 0x80; b < 0x100; ++b) stop[static_cast<std::size_t>(b)] = true;
  return stop;
}

// Bytes from `end` on that every buffer handed to a scan keeps readable: the
// sentinel and the rest of a 16-byte load that starts at or before it. What
// they hold past the sentinel never counts.
inline constexpr std::size_t kReadableAfterEnd = 16;

// The bytes a scan may look at. `end` is one past the last byte read so far
// and must point at a writable LF sentinel, which lets the unquoted loop run
// without a bounds check; whether that LF is data is decided by comparing with
// `end`. kReadableAfterEnd bytes from `end` on may be read.
struct ScanInput {
  const char* end;
  bool at_eof;  // nothing follows `end` in the file
  char delimiter;
  const StopTable* stop;
};

// A record is `Incomplete` when the bytes end before it does and more may
// follow; the caller then reads on and scans the record again from its start.
enum class ScanStatus : std::uint8_t { Complete, Incomplete };

struct ScanOutcome {
  ScanStatus status;
  std::size_t fields;
};

// Length of the longest valid UTF-8 prefix; equal to the size when all of it
// is valid.
std::size_t utf8_valid_prefix(std::string_view bytes) noexcept;

// Remembers the first field of a record that is not valid UTF-8.
struct Utf8Check {
  bool failed = false;
  std::size_t field = 0;
  std::size_t valid_bytes = 0;  // the field's valid prefix

  void check(std::size_t column, std::string_view text) noexcept {
    if (failed) return;
    std::size_t valid = utf8_valid_prefix(text);
    if (valid == text.size()) return;
    failed = true;
    field = column;
    valid_bytes = valid;
  }
};

inline bool is_line_break(char c) noexcept { return c == '\n' || c == '\r'; }

// Passes over unquoted field text; stops at the delimiter, CR or LF (the
// sentinel included). `high` is set when a byte of 0x80 or above was seen.
// Sixteen bytes at a time where SSE2 is there: the sentinel always lies
// within reach of the last load, and bytes read past the stop never count.
inline const char* skip_plain(const ScanInput& in, const char* p, bool& high) noexcept {
#if defined(__SSE2__)
  const __m128i delimiter = _mm_set1_epi8(in.delimiter), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (;;) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter),
                                 _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    auto stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stop_mask != 0) {
      unsigned at = static_cast<unsigned>(std::countr_zero(stop_mask));
      if ((high_mask & ((1u << at) - 1)) != 0) high = true;
      return p + at;
    }
    if (high_mask != 0) high = true;
    p += 16;
  }
#else
  const StopTable& stop = *in.stop;
  for (;;) {
    while (!stop[static_cast<unsigned char>(*p)]) ++p;
    if (static_cast<unsigned char>(*p) < 0x80) return p;
    high = true;
    ++p;
  }
#endif
}

// Reads the quoted field whose opening quote is at `p` and leaves `p` on the
// byte after the field. The text is a view of the input when no quote had to
// be undone, else of `scratch`. Returns false when the input ends before the
// field is known in full: an unclosed quote, or a closing quote as the last
// byte read so far (the next byte could double it). At the end of the file an
// unclosed field runs to the end.
inline bool scan_quoted(const ScanInput& in, const char*& p, std::string& scratch, std::string_view& text) {
  const char* const end = in.end;
  const char* from = p + 1;
  auto* close = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
  if (close == nullptr) {
    if (!in.at_eof) return false;
    text = {from, end};
    p = end;
    return true;
  }
  const char* after = close + 1;
  if (after == end) {
    if (!in.at_eof) return false;
    text = {from, close};
    p = end;
    return true;
  }
  if (*after == in.delimiter || is_line_break(*after)) {
    text = {from, close};
    p = after;
    return true;
  }
  scratch.assign(from, close);
  while (*after == '"') {
    scratch.push_back('"');
    from = after + 1;
    close = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
    if (close == nullptr) {
      if (!in.at_eof) return false;
      scratch.append(from, end);
      text = scratch;
      p = end;
      return true;
    }
    scratch.append(from, close);
    after = close + 1;
    if (after == end) {
      if (!in.at_eof) return false;
      text = scratch;
      p = end;
      return true;
    }
  }
  // Text after the closing quote belongs to the field as written.
  bool high = false;
  const char* literal_end = skip_plain(in, after, high);
  scratch.append(after, literal_end);
  text = scratch;
  p = literal_end;
  return true;
}

// Scans one record starting at `cursor`, which must not be on a line break
// (blank lines are skipped by the caller). Calls on_field(index, text,
// check_utf8) for every field in order; `text` is only valid during the call.
// On completion `cursor` is past the record's line end; when incomplete it is
// left unchanged.
template <class OnField>
ScanOutcome scan_record(const ScanInput& in, const char*& cursor, std::string& scratch, OnField&& on_field) {
  const char* p = cursor;
  const char* const end = in.end;
  std::size_t index = 0;
  for (;;) {
    std::string_view text;
    bool check_utf8 = true;
    if (p != end && *p == '"') {
      if (!scan_quoted(in, p, scratch, text)) return {ScanStatus::Incomplete, index};
    } else {
      const char* start = p;
      check_utf8 = false;
      p = skip_plain(in, p, check_utf8);
      text = {start, static_cast<std::size_t>(p - start)};
    }
    on_field(index, text, check_utf8);
    ++index;
    if (p == end) {
      if (!in.at_eof) return {ScanStatus::Incomplete, index};
      cursor = p;
      return {ScanStatus::Complete, index};
    }
    ++p;
    if (p[-1] != in.delimiter) {
      cursor = p;
      return {ScanStatus::Complete, index};
    }
  }
}

}  // namespace vorlent::csv
