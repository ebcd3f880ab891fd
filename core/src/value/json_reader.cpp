/*
 * Parses a complete JSON text into a Value by recursive descent. parse_json makes a Reader, whose
 * read_document asks read_value for one value; that picks a method by the first byte, and arrays
 * and objects call back into it one level deeper. They share the cursor p_ and return false once
 * set_error has stored a message, which read_document turns into the failure. Contents of open
 * containers wait in scratch lists, one per depth, and strings that cannot be viewed in the input
 * are built in one shared buffer.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "vorlent/json.hpp"

namespace vorlent {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

  // A document is exactly one value; whitespace may surround it, and other text after it is an
  // error.
  Result<Value> read_document() {
    skip_space();
    Value v;
    if (!read_value(v, 0)) return fail(take_error());
    skip_space();
    if (p_ != end_) return fail(error_at("trailing characters", p_));
    return v;
  }

 private:
  // Scalars do not add to the depth. Containers are entered at depth + 1, so the outermost one is
  // at depth 1.
  bool read_value(Value& out, int depth) {
    if (p_ == end_) return set_error("EOF while parsing a value", p_);
    switch (*p_) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string_view text;
        if (!read_string(text)) return false;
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

  bool read_word(std::string_view word, Value value, Value& out) {
    // Compares just the length of the word, so "truex" passes here and the x is rejected by
    // whichever method reads on.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return set_error("expected value", p_);
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  bool read_array(Value& out, int depth) {
    // Checked before the list is looked up, since depth is the index and the lists end at
    // kMaxJsonDepth; it also bounds the recursion.
    if (depth > kMaxJsonDepth) return set_error("recursion limit exceeded", p_);
    ++p_;
    // Elements collect in a scratch list kept per depth, so the final array
    // is allocated once at its exact size.
    Array& items = scratch_items(depth);
    std::size_t first = items.size();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = Value(Array{});
      return true;
    }
    for (;;) {
      skip_space();
      // The element is built in place. The reference from back() stays valid during read_value,
      // because nested arrays use the lists of greater depths.
      items.emplace_back();
      if (!read_value(items.back(), depth)) return false;
      skip_space();
      if (p_ == end_) return set_error("EOF while parsing a list", p_);
      if (*p_ == ',') {
        ++p_;
        skip_space();
        // Caught here so that "[1,]" gets this message rather than "expected value" from
        // read_value.
        if (p_ != end_ && *p_ == ']') return set_error("trailing comma", p_);
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        Array exact(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(first)),
                    std::make_move_iterator(items.end()));
        // Removes the moved-from elements while the list keeps its capacity for the next array at
        // this depth.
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
    std::vector<Member>& members = scratch_members(depth);
    std::size_t first = members.size();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Value(Object{});
      return true;
    }
    bool sorted = true;
    for (;;) {
      skip_space();
      if (p_ == end_) return set_error("EOF while parsing an object", p_);
      if (*p_ != '"') return set_error("key must be a string", p_);
      std::string_view key;
      if (!read_string(key)) return false;
      skip_space();
      if (p_ == end_) return set_error("EOF while parsing an object", p_);
      if (*p_ != ':') return set_error("expected `:`", p_);
      ++p_;
      skip_space();
      Value value;
      // The key view may point into scratch_, which read_value reuses.
      Key stored_key(key);
      if (!read_value(value, depth)) return false;
      // Keys must rise strictly for from_sorted_members. A repeated key clears the flag too, since
      // it is not less than itself, so duplicates are left to from_members.
      if (members.size() > first && !detail::key_less(members.back().key.view(), stored_key.view())) sorted = false;
      members.push_back(Member{std::move(stored_key), std::move(value)});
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
        std::vector<Member> exact(std::make_move_iterator(members.begin() + static_cast<std::ptrdiff_t>(first)),
                                  std::make_move_iterator(members.end()));
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(first), members.end());
        out = Value(sorted ? Object::from_sorted_members(std::move(exact)) : Object::from_members(std::move(exact)));
        return true;
      }
      return set_error("expected `,` or `}`", p_);
    }
  }

  // Reads a string at p_ (which is '"'). The result views the input when the
  // string has no escapes, otherwise scratch_.
  bool read_string(std::string_view& out) {
    const char* start = ++p_;
    // Fast scan: plain ASCII without escapes or controls.
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      // Non-ASCII bytes also end the fast scan, since their UTF-8 has to be checked. The slow loop
      // goes on from the same place, after the part already scanned is copied.
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    scratch_.assign(start, p_);
    while (p_ != end_) {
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
      if (c < 0x80) {
        scratch_.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      std::size_t len = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
      if (len == 0) return set_error("invalid unicode in string", p_);
      scratch_.append(p_, len);
      p_ += len;
    }
    return set_error("EOF while parsing a string", p_);
  }

  bool read_escape() {
    // Errors about the escape as a whole point at its backslash, though p_ has moved on by then.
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
    // The length is tested first, so the loop can index four bytes, and p_ moves once all four
    // digits are good.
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

  // Checks the grammar by hand before converting, since from_chars accepts forms that JSON
  // forbids, such as "01" or "1.". Integers that fit become 64-bit values, other numbers become
  // doubles.
  bool read_number(Value& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return set_error("invalid number", p_);
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return set_error("invalid number", p_);
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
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
      const char* digits = start + (negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits, int_end, magnitude);
      // An integer too large for 64 bits falls through to the double conversion, so
      // 18446744073709551616 is read as a double instead of failing.
      if (ec == std::errc() && ptr == int_end) {
        if (!negative) {
          out = Value(magnitude);
          return true;
        }
        // 2^63 is allowed because the lowest int64 is -9223372036854775808. Negating in unsigned
        // arithmetic avoids overflow: for 5 the wrapped value 2^64 - 5 converts to -5. "-0" is
        // stored as unsigned 0.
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
    // 1e400 becomes infinite in strtod and is refused; 1e-400 comes back finite, at or near zero,
    // and is accepted.
    if (!std::isfinite(d)) return set_error("number out of range", start);
    out = Value(d);
    return true;
  }

  // Needs a code point outside the surrogate range, which read_escape ensures. The first byte
  // shows the length and later ones carry six bits each: 0xE9 becomes C3 A9, and 0x1F600 becomes
  // F0 9F 98 80.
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

  // Fixed-size stacks: growing them would move the lists that outer levels
  // still hold references to.
  Array& scratch_items(int depth) { return item_scratch_[static_cast<std::size_t>(depth)]; }
  std::vector<Member>& scratch_members(int depth) { return member_scratch_[static_cast<std::size_t>(depth)]; }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  // Keeps the first message and drops later ones. It returns false so that callers can return its
  // result directly.
  bool set_error(const char* what, const char* at) {
    if (error_.empty()) error_ = error_at(what, at).message();
    return false;
  }

  // Columns count bytes from 1: in "[1,]" the ']' at offset 3 is column 4. At the end of the input
  // the column is that of the last byte, so "[1" gives 2. The text is rescanned from the start,
  // which costs time on failure alone.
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
  // Holds the latest string that left the fast scan; a view of it goes stale when read_string
  // fills it again.
  std::string scratch_;
  std::string error_;
  // One more than the depth limit, because containers start at depth 1 and index 0 stays unused.
  std::vector<Array> item_scratch_ = std::vector<Array>(kMaxJsonDepth + 1);
  std::vector<std::vector<Member>> member_scratch_ = std::vector<std::vector<Member>>(kMaxJsonDepth + 1);
};

}  // namespace

Result<Value> parse_json(std::string_view text) { return Reader(text).read_document(); }

}  // namespace vorlent
