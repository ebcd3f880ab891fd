#include "uri.hpp"

namespace vorlent::lsp {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Editors differ in what they escape, so escapes are brought into one form:
// an escaped unreserved character is decoded and the hex digits of the others
// are upper-cased, so "%7e", "%7E" and "~" agree. A "%" that starts no escape
// is written "%25", which decodes the same; left bare, it could join a decoded
// character into a new escape ("%%62" into "%b").
std::string with_canonical_escapes(std::string_view href) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(href.size());
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (href[i] != '%') {
      out += href[i];
    } else if (i + 2 < href.size() && is_hex(href[i + 1]) && is_hex(href[i + 2])) {
      auto byte = static_cast<unsigned char>(hex_value(href[i + 1]) * 16 + hex_value(href[i + 2]));
      if (is_unreserved(byte)) {
        out += static_cast<char>(byte);
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
      i += 2;
    } else {
      out += "%25";
    }
  }
  return out;
}

}  // namespace

Result<Uri> parse_uri(std::string_view input) {
  auto url = parse_url(input);
  if (!url) return fail(std::string(url_failure_message(url.error())));
  std::string text = with_canonical_escapes(url_href(*url));
  return Uri{std::move(text), std::move(*url)};
}

std::optional<std::string> file_path_from_uri(const Uri& uri) {
  const Url& url = uri.url;
  if (url.has_opaque_path || url.path.empty()) return std::nullopt;
  if (url.host && !url.host->text.empty() && url.host->text != "localhost") return std::nullopt;
  std::string path;
  for (const std::string& segment : url.path) {
    path += '/';
    path += percent_decode(segment);
  }
  // A path that ends in a drive letter names the drive's root.
  std::size_t n = path.size();
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (n > 2 && is_alpha(path[n - 2]) && (path[n - 1] == ':' || path[n - 1] == '|')) path += '/';
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace vorlent::lsp
