/*
 * Decides which bytes are escaped in each part of a URL and converts text to and from %XX.
 * in_encode_set is the test behind append_encoded, while append_form_urlencoded has its own short
 * list of plain characters. percent_decode undoes the escapes but leaves '+' alone.
 */
#include "url/percent_encoding.hpp"

#include "vorlent/error.hpp"
#include "vorlent/url.hpp"

namespace vorlent {
namespace url {

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_encode_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      // Builds on Query rather than SpecialQuery, so an apostrophe stays plain in a path.
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

}  // namespace url

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is. "%41" gives 4 * 16 + 1 = 65, 'A';
    // the decoded bytes need not be valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && url::is_ascii_hex(text[i + 1]) && url::is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(url::hex_value(text[i + 1]) * 16 + url::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void append_form_urlencoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (url::is_ascii_alpha(c) || url::is_ascii_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace vorlent
