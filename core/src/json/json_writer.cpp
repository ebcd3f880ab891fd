#include <array>
#include <charconv>
#include <cmath>

#include "vorlent/json.hpp"

namespace vorlent {

namespace {

struct StringOut {
  std::string& s;
  void write(std::string_view bytes) { s.append(bytes); }
  void put(char c) { s.push_back(c); }
};

struct BufferOut {
  OutputBuffer& b;
  void write(std::string_view bytes) { b.write(bytes); }
  void put(char c) { b.put(c); }
};

constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}
constexpr auto kNeedsEscape = make_escape_table();

template <class Out>
void write_text(Out& out, std::string_view text) {
  out.put('"');
  const char* data = text.data();
  std::size_t n = text.size();
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (!kNeedsEscape[c]) continue;
    if (i > run_start) out.write(std::string_view(data + run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"': out.write("\\\""); break;
      case '\\': out.write("\\\\"); break;
      case '\b': out.write("\\b"); break;
      case '\f': out.write("\\f"); break;
      case '\n': out.write("\\n"); break;
      case '\r': out.write("\\r"); break;
      case '\t': out.write("\\t"); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.write(std::string_view(escape, 6));
      }
    }
  }
  if (n > run_start) out.write(std::string_view(data + run_start, n - run_start));
  out.put('"');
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

template <class Out>
void write_value(Out& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out.write("null"); return;
    case Kind::Boolean: out.write(v.as_bool() ? "true" : "false"); return;
    case Kind::Number: {
      char buf[40];
      std::size_t len;
      if (v.is_unsigned())
        len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v.as_unsigned()).ptr - buf);
      else if (v.is_signed())
        len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v.as_signed()).ptr - buf);
      else
        len = format_double(buf, v.as_float());
      out.write(std::string_view(buf, len));
      return;
    }
    case Kind::Text: write_text(out, v.as_text()); return;
    case Kind::Array: {
      out.put('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out.put(',');
        first = false;
        write_value(out, item);
      }
      out.put(']');
      return;
    }
    case Kind::Object: {
      out.put('{');
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out.put(',');
        first = false;
        write_text(out, m.key.view());
        out.put(':');
        write_value(out, m.value);
      }
      out.put('}');
      return;
    }
  }
}

}  // namespace

void write_json(std::string& out, const Value& value) {
  StringOut o{out};
  write_value(o, value);
}

void write_json(OutputBuffer& out, const Value& value) {
  BufferOut o{out};
  write_value(o, value);
}

std::string to_json(const Value& value) {
  std::string s;
  write_json(s, value);
  return s;
}

void write_json_text(std::string& out, std::string_view text) {
  StringOut o{out};
  write_text(o, text);
}

void write_json_text(OutputBuffer& out, std::string_view text) {
  BufferOut o{out};
  write_text(o, text);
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
