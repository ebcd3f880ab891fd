#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vorlent/json.hpp"

namespace vorlent {

namespace {

// The writers below put bytes straight at `at`, after make_room(n) promised
// n bytes up to `limit`: one comparison per token instead of one per byte,
// and a text's bytes copied eight at a time. A piece larger than a target
// promises at once goes through write_large.

// Appends to a string, grown without filling the new room first.
class StringTarget {
 public:
  explicit StringTarget(std::string& text) : text_(text) {
    std::size_t used = text_.size();
    open(std::max(text_.capacity(), used + 64));
    at = text_.data() + used;
  }
  // On every way out, also when an allocation failed on the way: the string
  // then holds what was written so far.
  ~StringTarget() { text_.resize(static_cast<std::size_t>(at - text_.data())); }
  StringTarget(const StringTarget&) = delete;
  StringTarget& operator=(const StringTarget&) = delete;

  void make_room(std::size_t n) {
    if (static_cast<std::size_t>(limit - at) < n) grow(n);
  }
  void write_large(const char* bytes, std::size_t n) {
    make_room(n);
    std::memcpy(at, bytes, n);
    at += n;
  }

  char* at = nullptr;
  char* limit = nullptr;

 private:
  void open(std::size_t size) {
    text_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    limit = text_.data() + text_.size();
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t used = static_cast<std::size_t>(at - text_.data());
    open(std::max(2 * text_.size(), used + n));
    at = text_.data() + used;
  }

  std::string& text_;
};

// Collects a value's bytes in a stack buffer and hands them on in pieces,
// so that the buffer's own checks are paid per piece, not per token.
class BufferTarget {
 public:
  static constexpr std::size_t kRoom = 2048;

  explicit BufferTarget(OutputBuffer& out) : out_(out) {}
  BufferTarget(const BufferTarget&) = delete;
  BufferTarget& operator=(const BufferTarget&) = delete;

  // n is at most kRoom.
  void make_room(std::size_t n) {
    if (static_cast<std::size_t>(limit - at) < n) finish();
  }
  void write_large(const char* bytes, std::size_t n) {
    finish();
    out_.write(std::string_view(bytes, n));
  }
  // Hands on what was written; not done when an exception leaves the value
  // half written.
  void finish() {
    out_.write(std::string_view(stage_, static_cast<std::size_t>(at - stage_)));
    at = stage_;
  }

  char* at = stage_;
  char* limit = stage_ + kRoom;

 private:
  OutputBuffer& out_;
  char stage_[kRoom];
};

// The most a target is asked to promise at once for a piece of known size.
constexpr std::size_t kMaxRoom = 512;

template <class Out>
void put(Out& out, char c) {
  out.make_room(1);
  *out.at++ = c;
}

template <class Out>
void put(Out& out, std::string_view bytes) {
  if (bytes.size() > kMaxRoom) {
    out.write_large(bytes.data(), bytes.size());
    return;
  }
  out.make_room(bytes.size());
  std::memcpy(out.at, bytes.data(), bytes.size());
  out.at += bytes.size();
}

constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}
constexpr auto kNeedsEscape = make_escape_table();

// Writes the escape of a byte that needs one.
template <class Out>
void put_escape(Out& out, unsigned char c) {
  out.make_room(6);
  char* p = out.at;
  p[0] = '\\';
  switch (c) {
    case '"': p[1] = '"'; break;
    case '\\': p[1] = '\\'; break;
    case '\b': p[1] = 'b'; break;
    case '\f': p[1] = 'f'; break;
    case '\n': p[1] = 'n'; break;
    case '\r': p[1] = 'r'; break;
    case '\t': p[1] = 't'; break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      p[1] = 'u';
      p[2] = '0';
      p[3] = '0';
      p[4] = kHex[c >> 4];
      p[5] = kHex[c & 0xF];
      out.at += 6;
      return;
    }
  }
  out.at += 2;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// A high bit in the byte of every control, quote and backslash of the
// eight bytes. Only the lowest flag is exact: a borrow may flag bytes after
// it, which are scanned again after its escape.
constexpr std::uint64_t escape_flags(std::uint64_t word) noexcept {
  std::uint64_t quote = word ^ (kOnes * '"');
  std::uint64_t backslash = word ^ (kOnes * '\\');
  std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
  std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  return (below_space | zero_quote | zero_backslash) & kHighs;
}

std::uint64_t load_word(const char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

void store_word(char* to, std::uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  std::memcpy(to, &word, 8);
}

// Writes the `count` (1 to 8) first bytes of `word`, in memory order,
// escaped. All eight are stored each time; those past the bytes kept are
// overwritten by what follows.
template <class Out>
void put_word(Out& out, std::uint64_t word, unsigned count) {
  for (;;) {
    std::uint64_t flags = escape_flags(word);
    if (count < 8) flags &= (std::uint64_t{1} << (8 * count)) - 1;
    out.make_room(8);
    store_word(out.at, word);
    if (flags == 0) {
      out.at += count;
      return;
    }
    unsigned before = static_cast<unsigned>(std::countr_zero(flags)) / 8;
    out.at += before;
    put_escape(out, static_cast<unsigned char>(word >> (8 * before)));
    count -= before + 1;
    if (count == 0) return;
    word >>= 8 * (before + 1);  // before + 1 < 8 here
  }
}

template <class Out>
void write_text(Out& out, std::string_view text) {
  put(out, '"');
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    const char* last = p + n - 8;
    for (; p <= last; p += 8) put_word(out, load_word(p), 8);
    // The last bytes come from the last eight, shifted past those done.
    if (unsigned rest = static_cast<unsigned>(last + 8 - p))
      put_word(out, load_word(last) >> (8 * (8 - rest)), rest);
  } else {
    out.make_room(8);
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (kNeedsEscape[c]) {
        put_escape(out, c);
        out.make_room(8);
      } else {
        *out.at++ = static_cast<char>(c);
      }
    }
  }
  put(out, '"');
}

// Shortest round-trip digits, laid out positionally for decimal exponents
// -5..15 and in scientific form ("1e+16", "1.5e-7") otherwise.
std::size_t format_double(char* out, double d) {
  char* p = out;
  if (d == 0.0) {
    if (std::signbit(d)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  (void)ec;
  // sci is [-]D[.DDD]e(+|-)XX
  const char* s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[20];
  int n = 0;
  const char* e = s;
  for (; *e != 'e'; ++e)
    if (*e != '.') digits[n++] = *e;
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exponent);

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      int int_digits = exponent + 1;
      for (int i = 0; i < int_digits; ++i) *p++ = i < n ? digits[i] : '0';
      *p++ = '.';
      if (n > int_digits) {
        for (int i = int_digits; i < n; ++i) *p++ = digits[i];
      } else {
        *p++ = '0';
      }
    } else {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -exponent - 1; ++i) *p++ = '0';
      for (int i = 0; i < n; ++i) *p++ = digits[i];
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      for (int i = 1; i < n; ++i) *p++ = digits[i];
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    auto r = std::to_chars(p, p + 8, exponent < 0 ? -exponent : exponent);
    p = r.ptr;
  }
  return static_cast<std::size_t>(p - out);
}

// The written names of a shape: for each member its "{" or "," and its
// quoted, escaped name with the colon, one after another. Rows share a few
// shapes, so each of their names is escaped once per thread, not per row.
struct ShapePrefixes {
  Shape shape;  // held: while it lives, no other shape has its key array
  const Key* keys = nullptr;
  std::size_t size = 0;
  std::string text;
  std::vector<std::size_t> ends;  // where each member's prefix ends in `text`
  std::size_t writers = 0;        // objects being written from it, further up the stack
};

// Marks an entry as being written from, so that the members' own shapes,
// learnt meanwhile, never take its place.
class PrefixesInUse {
 public:
  explicit PrefixesInUse(ShapePrefixes& entry) noexcept : entry_(entry) { ++entry_.writers; }
  PrefixesInUse(const PrefixesInUse&) = delete;
  PrefixesInUse& operator=(const PrefixesInUse&) = delete;
  ~PrefixesInUse() { --entry_.writers; }

 private:
  ShapePrefixes& entry_;
};

class ShapeCache {
 public:
  // The prefixes of the object's names, or null. A shape is learnt when it
  // is met twice in a row, so objects that each have names of their own
  // cost a comparison, not an escaping of names that are never met again.
  ShapePrefixes* find(const Object& object) {
    const Key* keys = object.keys().data();
    for (ShapePrefixes& entry : entries_)
      if (entry.keys == keys && entry.size == object.size()) return &entry;
    if (keys != candidate_) {
      candidate_ = keys;
      return nullptr;
    }
    candidate_ = nullptr;
    return learn(object);
  }

 private:
  static constexpr std::size_t kShapes = 8;

  // Null when every entry is being written from.
  ShapePrefixes* learn(const Object& object) {
    std::size_t tried = 0;
    while (entries_[next_].writers != 0) {
      next_ = (next_ + 1) % kShapes;
      if (++tried == kShapes) return nullptr;
    }
    ShapePrefixes& entry = entries_[next_];
    next_ = (next_ + 1) % kShapes;
    entry.keys = nullptr;  // unusable until complete
    entry.shape = object.shape();
    entry.text.clear();
    entry.ends.clear();
    for (const Key& key : entry.shape.keys()) {
      entry.text.push_back(entry.ends.empty() ? '{' : ',');
      StringTarget out(entry.text);
      write_text(out, key.view());
      put(out, ':');
      entry.ends.push_back(static_cast<std::size_t>(out.at - entry.text.data()));
    }
    entry.size = entry.shape.size();
    entry.keys = entry.shape.keys().data();
    return &entry;
  }

  std::array<ShapePrefixes, kShapes> entries_;
  std::size_t next_ = 0;
  const Key* candidate_ = nullptr;  // met once, not held
};

template <class Out>
void write_value(Out& out, const Value& v, ShapeCache& shapes) {
  switch (v.kind()) {
    case Kind::Null: put(out, "null"); return;
    case Kind::Boolean: put(out, v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
    case Kind::Number: {
      out.make_room(40);
      if (v.is_unsigned())
        out.at = std::to_chars(out.at, out.at + 40, v.as_unsigned()).ptr;
      else if (v.is_signed())
        out.at = std::to_chars(out.at, out.at + 40, v.as_signed()).ptr;
      else
        out.at += format_double(out.at, v.as_float());
      return;
    }
    case Kind::Text: write_text(out, v.as_text()); return;
    case Kind::Array: {
      put(out, '[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) put(out, ',');
        first = false;
        write_value(out, item, shapes);
      }
      put(out, ']');
      return;
    }
    case Kind::Object: {
      const Object& object = v.as_object();
      if (object.empty()) {
        put(out, "{}");
        return;
      }
      std::span<const Value> values = object.values();
      if (ShapePrefixes* names = shapes.find(object)) {
        PrefixesInUse in_use(*names);
        const char* text = names->text.data();
        std::size_t start = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
          put(out, std::string_view(text + start, names->ends[i] - start));
          start = names->ends[i];
          write_value(out, values[i], shapes);
        }
      } else {
        std::span<const Key> keys = object.keys();
        for (std::size_t i = 0; i < values.size(); ++i) {
          put(out, i == 0 ? '{' : ',');
          write_text(out, keys[i].view());
          put(out, ':');
          write_value(out, values[i], shapes);
        }
      }
      put(out, '}');
      return;
    }
  }
}

ShapeCache& thread_shapes() {
  thread_local ShapeCache shapes;
  return shapes;
}

}  // namespace

void write_json(std::string& out, const Value& value) {
  StringTarget target(out);
  write_value(target, value, thread_shapes());
}

void write_json(OutputBuffer& out, const Value& value) {
  BufferTarget target(out);
  write_value(target, value, thread_shapes());
  target.finish();
}

std::string to_json(const Value& value) {
  std::string s;
  write_json(s, value);
  return s;
}

void write_json_text(std::string& out, std::string_view text) {
  StringTarget target(out);
  write_text(target, text);
}

void write_json_text(OutputBuffer& out, std::string_view text) {
  BufferTarget target(out);
  write_text(target, text);
  target.finish();
}

void write_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[40];
  out.append(buf, format_double(buf, d));
}

}  // namespace vorlent
