#include "json/json_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "value/object_shape.hpp"
#include "vorlent/json.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent::json {

namespace {

// What one depth of nesting keeps from one value read there to the next.
struct DepthScratch {
  Array items;                  // elements of the arrays being read, collected before the exact-size array is made
  std::vector<Member> members;  // members of the objects being read
  ObjectShape shape;
};

// Member names are short: an inlined byte loop beats a call of memcmp.
bool same_bytes(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Flags the bytes that end a plain run inside a string: quote, backslash,
// controls and non-ASCII. A flag comes only from such a byte or from the
// borrow of one below it, so the lowest flag is always a true one.
std::uint64_t string_stop_bytes(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
  const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & high; };
  return zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\')) | ((word - ones * 0x20) & ~word & high) |
         (word & high);
}

class Reader {
 public:
  // Where an error lies is worked out from the start of the text, so only a
  // reader whose errors are shown describes them.
  Reader(std::string_view text, std::size_t from, std::size_t give_up, bool describe_errors)
      : p_(text.data() + from),
        begin_(text.data()),
        end_(text.data() + text.size()),
        give_up_(text.data() + std::min(give_up, text.size())),
        describe_errors_(describe_errors) {}

  Result<Value> read_document() {
    skip_space();
    Value v;
    if (!read_value(v, 0)) return fail(take_error());
    skip_space();
    if (p_ != end_) return fail(error_at("trailing characters", p_));
    return v;
  }

  // The top-level array's elements from p_ on; see read_elements.
  ElementRun read_elements(std::size_t until, const PassedText* passed) {
    ElementRun run;
    const char* unpassed = p_;
    bool read = read_elements_into(run, until, passed, unpassed);
    if (passed != nullptr && unpassed < p_) passed->passed(unpassed, p_);
    if (!read) {
      run.items.clear();
      (overran_ ? run.overran : run.failed) = true;
    }
    return run;
  }

 private:
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

  bool read_elements_into(ElementRun& run, std::size_t until, const PassedText* passed, const char*& unpassed) {
    const char* from = p_;
    for (;;) {
      run.items.emplace_back();
      if (!read_value(run.items.back(), 1) || past_give_up()) return false;
      if (run.items.size() == kSampledElements) reserve_for_the_rest(run.items, from, until);
      if (passed != nullptr && static_cast<std::size_t>(p_ - unpassed) >= passed->step) {
        passed->passed(unpassed, p_);
        unpassed = p_;
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == ']') return false;
        run.stop = offset();
        if (run.stop >= until) return true;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      run.closed = true;
      run.stop = offset();
      return true;
    }
  }

  bool read_value(Value& out, int depth) {
    if (p_ == end_) return set_error("EOF while parsing a value", p_);
    switch (*p_) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string_view text;
        if (!read_string(text)) return false;
        if (text.size() <= Value::kInlineTextCapacity)
          set_small_text(out, text);
        else
          out = Value(text);
        return true;
      }
      case 't': return read_word("true", Value(true), out);
      case 'f': return read_word("false", Value(false), out);
      case 'n': return read_word("null", Value(), out);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return read_number(out);
        return set_error("expected value", p_);
    }
  }

  // A member's value. A text of a known member goes through that member's
  // cache, so repeated values share one copy.
  bool read_member_value(Value& out, int depth, TextCache* texts) {
    if (texts == nullptr || p_ == end_ || *p_ != '"') return read_value(out, depth);
    std::string_view text;
    if (!read_string(text)) return false;
    if (text.size() <= Value::kInlineTextCapacity)
      set_small_text(out, text);
    else
      out = texts->get(text);
    return true;
  }

  // Builds an inline text (which cannot fail) in the place where it stays. A
  // value moved right after it was built costs a stall: its bytes were stored
  // piece by piece and are loaded back as one.
  static void set_small_text(Value& out, std::string_view text) noexcept {
    std::destroy_at(&out);
    std::construct_at(&out, text);
  }

  bool read_word(std::string_view word, Value value, Value& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || !same_bytes(std::string_view(p_, word.size()), word))
      return set_error("expected value", p_);
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  bool read_array(Value& out, int depth) {
    if (depth > kMaxJsonDepth) return set_error("recursion limit exceeded", p_);
    ++p_;
    // Elements collect in a scratch list kept per depth, so the final array
    // is allocated once at its exact size.
    Array& items = at_depth(depth).items;
    std::size_t first = items.size();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = Value(Array{});
      return true;
    }
    for (;;) {
      skip_space();
      items.emplace_back();
      if (!read_value(items.back(), depth) || past_give_up()) return false;
      skip_space();
      if (p_ == end_) return set_error("EOF while parsing a list", p_);
      if (*p_ == ',') {
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == ']') return set_error("trailing comma", p_);
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        Array exact(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(first)),
                    std::make_move_iterator(items.end()));
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(first), items.end());
        out = Value(std::move(exact));
        return true;
      }
      return set_error("expected `,` or `]`", p_);
    }
  }

  bool read_object(Value& out, int depth) {
    if (depth > kMaxJsonDepth) return set_error("recursion limit exceeded", p_);
    ++p_;
    DepthScratch& scratch = at_depth(depth);
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Value(Object{});
      return true;
    }
    std::size_t first = scratch.members.size();
    if (scratch.shape.confirmed) {
      switch (read_known_shape(out, depth, scratch)) {
        case Known::Read: return true;
        case Known::Failed: return false;
        case Known::Other: break;
      }
    }
    return read_members(out, depth, scratch, first);
  }

  // Once a few elements are read, a run's list is made about as large as its
  // stretch of text needs, rather than doubling its way there: every doubling
  // leaves fresh memory behind that the kernel has zeroed.
  static constexpr std::size_t kSampledElements = 64;

  void reserve_for_the_rest(Array& items, const char* from, std::size_t until) {
    std::size_t here = offset();
    if (until == std::string_view::npos || until <= here) return;
    std::size_t left = until - here;
    std::size_t per_element = std::max<std::size_t>(static_cast<std::size_t>(p_ - from) / items.size(), 1);
    // No element is shorter than two bytes ("1,"), whatever the sample says.
    std::size_t more = std::min(left / per_element + left / per_element / 8 + 1, left / 2 + 1);
    items.reserve(items.size() + more);
  }

  enum class Known { Read, Failed, Other };

  Known failed(const char* what, const char* at) {
    set_error(what, at);
    return Known::Failed;
  }

  // An object read while it carries the names of its depth's confirmed
  // shape in the same order: each value goes straight to its place in an
  // object of that shape, with no member list between. At the first name
  // that differs the members read so far go to the scratch list, in the
  // state that read_members would have left them, and it carries on (Other).
  Known read_known_shape(Value& out, int depth, DepthScratch& scratch) {
    ObjectShape& shape = scratch.shape;
    const std::size_t count = shape.keys.size();
    Object object(shape.names);
    std::span<Value> values = object.values_mut();
    std::size_t index = 0;
    const auto hand_over = [&](std::size_t read) {
      for (std::size_t i = 0; i < read; ++i)
        scratch.members.push_back(Member{shape.keys[i], std::move(values[shape.place[i]])});
    };
    for (;;) {
      skip_space();
      if (index == count || !shape.plain[index] || !skip_literal(shape.keys[index].view())) {
        hand_over(index);
        return Known::Other;
      }
      skip_space();
      if (p_ == end_) return failed("EOF while parsing an object", p_);
      if (*p_ != ':') return failed("expected `:`", p_);
      ++p_;
      skip_space();
      if (!read_member_value(values[shape.place[index]], depth, &shape.texts[index]) || past_give_up())
        return Known::Failed;
      ++index;
      skip_space();
      if (p_ == end_) return failed("EOF while parsing an object", p_);
      if (*p_ == ',') {
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') return failed("trailing comma", p_);
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        if (index == count) {
          shape.met();
          out = Value(std::move(object));
        } else {
          std::size_t first = scratch.members.size();
          hand_over(index);
          out = Value(take_object(scratch.members, first, shape, false));
        }
        return Known::Read;
      }
      return failed("expected `,` or `}`", p_);
    }
  }

  // The members of an object from the next name on, after those already in
  // the scratch list from `first` on; they carry the shape's first names.
  bool read_members(Value& out, int depth, DepthScratch& scratch, std::size_t first) {
    std::vector<Member>& members = scratch.members;
    ObjectShape& shape = scratch.shape;
    // Every name so far is the shape's name at the same index.
    bool same_shape = true;
    for (;;) {
      skip_space();
      std::size_t index = members.size() - first;
      same_shape = same_shape && index < shape.keys.size();
      bool known = same_shape && shape.plain[index] && skip_literal(shape.keys[index].view());
      if (!known) {
        if (p_ == end_) return set_error("EOF while parsing an object", p_);
        if (*p_ != '"') return set_error("key must be a string", p_);
        std::string_view key;
        if (!read_string(key)) return false;
        known = same_shape = same_shape && same_bytes(shape.keys[index].view(), key);
        // The key view may point into scratch_, which reading the value reuses.
        if (!known) members.emplace_back(Key(key));
      }
      // The value starts as null in its place (no temporary to move from).
      if (known) members.emplace_back(shape.keys[index]);
      skip_space();
      if (p_ == end_) return set_error("EOF while parsing an object", p_);
      if (*p_ != ':') return set_error("expected `:`", p_);
      ++p_;
      skip_space();
      // Read in place: nested values use the scratch lists of deeper levels,
      // so this one stays where it is meanwhile.
      if (!read_member_value(members.back().value, depth, same_shape && shape.confirmed ? &shape.texts[index] : nullptr) ||
          past_give_up())
        return false;
      skip_space();
      if (p_ == end_) return set_error("EOF while parsing an object", p_);
      if (*p_ == ',') {
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') return set_error("trailing comma", p_);
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        same_shape = same_shape && members.size() - first == shape.keys.size();
        out = Value(take_object(members, first, shape, same_shape));
        return true;
      }
      return set_error("expected `,` or `}`", p_);
    }
  }

  // Moves p_ over a string whose text is `plain`, written without escapes.
  bool skip_literal(std::string_view plain) noexcept {
    std::size_t size = plain.size();
    if (static_cast<std::size_t>(end_ - p_) < size + 2 || p_[0] != '"' || p_[size + 1] != '"' ||
        !same_bytes(std::string_view(p_ + 1, size), plain))
      return false;
    p_ += size + 2;
    return true;
  }

  // Reads a string at p_ (which is '"'). The result views the input when the
  // string has no escapes, otherwise scratch_.
  bool read_string(std::string_view& out) {
    const char* start = ++p_;
    for (;;) {
      skip_plain();
      if (p_ == end_) return set_error("EOF while parsing a string", p_);
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return set_error("control character (\\u0000-\\u001F) found while parsing a string", p_);
      if (!skip_utf8()) return false;
    }
    scratch_.assign(start, p_);
    while (p_ != end_) {
      const char* run = p_;
      skip_plain();
      scratch_.append(run, p_);
      if (p_ == end_) break;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        out = scratch_;
        return true;
      }
      if (c < 0x20) return set_error("control character (\\u0000-\\u001F) found while parsing a string", p_);
      if (c == '\\') {
        if (!read_escape()) return false;
        continue;
      }
      run = p_;
      if (!skip_utf8()) return false;
      scratch_.append(run, p_);
    }
    return set_error("EOF while parsing a string", p_);
  }

  // Moves p_ over bytes that need no attention inside a string, sixteen or
  // eight at a time where the input allows.
  void skip_plain() noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Compared as signed, the bytes below a space are the controls and
      // every byte of a non-ASCII sequence.
      __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                   _mm_cmplt_epi8(bytes, space));
      if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0) {
        p_ += std::countr_zero(mask);
        return;
      }
      p_ += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        if (std::uint64_t stops = string_stop_bytes(word); stops != 0) {
          p_ += std::countr_zero(stops) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return;
      ++p_;
    }
  }

  // Moves p_ over the UTF-8 sequence that starts there.
  bool skip_utf8() {
    std::size_t len = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
    if (len == 0) return set_error("invalid unicode in string", p_);
    p_ += len;
    return true;
  }

  bool read_escape() {
    const char* at = p_;
    ++p_;
    if (p_ == end_) return set_error("EOF while parsing a string", p_);
    char c = *p_++;
    switch (c) {
      case '"': scratch_.push_back('"'); return true;
      case '\\': scratch_.push_back('\\'); return true;
      case '/': scratch_.push_back('/'); return true;
      case 'b': scratch_.push_back('\b'); return true;
      case 'f': scratch_.push_back('\f'); return true;
      case 'n': scratch_.push_back('\n'); return true;
      case 'r': scratch_.push_back('\r'); return true;
      case 't': scratch_.push_back('\t'); return true;
      case 'u': {
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) return false;
        std::uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
            return set_error("lone leading surrogate in hex escape", at);
          p_ += 2;
          std::uint32_t low = 0;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return set_error("lone leading surrogate in hex escape", at);
          code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return set_error("lone trailing surrogate in hex escape", at);
        }
        append_utf8(scratch_, code);
        return true;
      }
      default: return set_error("invalid escape", at);
    }
  }

  bool read_hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return set_error("EOF while parsing a string", end_);
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = p_[i];
      std::uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return set_error("invalid escape", p_ + i);
      out = out * 16 + digit;
    }
    p_ += 4;
    return true;
  }

  bool read_number(Value& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return set_error("invalid number", p_);
    const char* digits = p_;
    // Up to 19 digits cannot overflow; longer runs are read again below.
    std::uint64_t magnitude = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return set_error("invalid number", p_);
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') magnitude = magnitude * 10 + static_cast<unsigned>(*p_++ - '0');
    }
    const char* int_end = p_;
    bool is_integer = true;
    if (p_ != end_ && *p_ == '.') {
      is_integer = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return set_error("invalid number", p_);
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return set_error("invalid number", p_);
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (is_integer) {
      bool fits = int_end - digits <= 19;
      if (!fits) {
        auto [ptr, ec] = std::from_chars(digits, int_end, magnitude);
        fits = ec == std::errc() && ptr == int_end;
      }
      if (fits) {
        if (!negative) {
          out = Value(magnitude);
          return true;
        }
        if (magnitude <= (std::uint64_t{1} << 63)) {
          out = magnitude == 0 ? Value(std::uint64_t{0}) : Value(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports underflow too; only overflow is an error.
      std::string copy(start, p_);
      d = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || ptr != p_) {
      return set_error("invalid number", start);
    }
    if (!std::isfinite(d)) return set_error("number out of range", start);
    out = Value(d);
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  DepthScratch& at_depth(int depth) {
    std::unique_ptr<DepthScratch>& scratch = depths_[static_cast<std::size_t>(depth)];
    if (!scratch) scratch = std::make_unique<DepthScratch>();
    return *scratch;
  }

  bool past_give_up() noexcept {
    if (p_ > give_up_) overran_ = true;
    return overran_;
  }

  bool set_error(const char* what, const char* at) {
    if (describe_errors_ && error_.empty()) error_ = error_at(what, at).message();
    return false;
  }

  Error error_at(const char* what, const char* at) const {
    std::size_t line = 1, column = 0;
    for (const char* q = begin_; q < at && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    if (at < end_) ++column;
    return Error(std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  Error take_error() { return Error(std::move(error_)); }

  const char* p_;
  const char* begin_;
  const char* end_;
  const char* give_up_;
  bool describe_errors_;
  bool overran_ = false;
  std::string scratch_;
  std::string error_;
  // One entry per depth, made when a value first goes that deep: a small
  // document pays for little.
  std::array<std::unique_ptr<DepthScratch>, kMaxJsonDepth + 1> depths_;
};

}  // namespace

ElementRun read_elements(std::string_view text, std::size_t from, std::size_t until, std::size_t give_up,
                         const PassedText* passed) {
  return Reader(text, from, give_up, false).read_elements(until, passed);
}

Result<Value> parse_document(std::string_view text) {
  return Reader(text, 0, std::string_view::npos, true).read_document();
}

}  // namespace vorlent::json
