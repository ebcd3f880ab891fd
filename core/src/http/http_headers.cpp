/*
 * Turns a header map into the checked, lower-case list that requests carry, and looks names up in
 * it. The walk stops at the first bad name or value, while the total size is judged only after the
 * last header. Lookup compares bytes exactly, so it relies on that lower-casing and on a
 * lower-case argument.
 */
#include "http/http_client.hpp"
#include "vorlent/ascii.hpp"

namespace vorlent::http {
namespace {

// Far beyond any real request, well below what libcurl or a server accepts
// for a request head.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr std::size_t kMaxHeaderNameBytes = 65535;

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~': return true;
    default: return false;
  }
}

// CR, LF and NUL are refused, so a value cannot end its header line early; bytes from 0x80 up
// pass, which admits UTF-8.
bool is_valid_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

}  // namespace

Result<HeaderList> validate_headers(HeaderMap headers) {
  HeaderList list;
  list.reserve(headers.size());
  std::size_t total_bytes = 0;
  for (auto& [name, value] : headers) {
    bool name_ok = !name.empty() && name.size() <= kMaxHeaderNameBytes;
    std::string lower = name;
    for (char& ch : lower) {
      auto c = static_cast<unsigned char>(ch);
      name_ok = name_ok && is_token_char(c);
      ch = ascii_lower(ch);
    }
    if (!name_ok) return fail(Error("invalid HTTP header name").context("Invalid HTTP header name " + name));
    for (char ch : value) {
      if (!is_valid_value_byte(static_cast<unsigned char>(ch))) return fail("Invalid HTTP header value for " + lower);
    }
    total_bytes += lower.size() + value.size() + 4;  // ": " and CRLF
    list.push_back(Header{std::move(lower), std::move(value)});
  }
  if (total_bytes > kMaxHeaderBytes) {
    return fail("HTTP header list of " + std::to_string(total_bytes) + " bytes exceeds the limit of " +
                std::to_string(kMaxHeaderBytes) + " bytes");
  }
  return list;
}

bool has_header(const HeaderList& headers, std::string_view lower_name) {
  for (const Header& h : headers)
    if (h.name == lower_name) return true;
  return false;
}

}  // namespace vorlent::http
