#include "uri.hpp"

#include <cstdint>
#include <vector>

namespace vorlent::lsp {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

enum class EncodeSet { Controls, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  switch (set) {
    case EncodeSet::Controls: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return query;
    case EncodeSet::SpecialQuery: return query || c == '\'';
    case EncodeSet::Path: return path;
    case EncodeSet::Userinfo:
      return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

bool is_unreserved(unsigned char c) {
  return is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Percent-encodes what the set requires and brings the escapes already there
// into one form: an escaped unreserved character is decoded and the hex
// digits of the others are upper-cased, so "%7e", "%7E" and "~" agree. A "%"
// that starts no escape is written "%25", which decodes the same; left bare,
// it could join a decoded character into a new escape ("%%62" into "%b").
void append_component(std::string& out, std::string_view text, EncodeSet set) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      auto byte = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      if (is_unreserved(byte))
        out += static_cast<char>(byte);
      else
        append_escape(out, byte);
      i += 2;
    } else if (c == '%' || needs_encoding(c, set)) {
      append_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

// ---- hosts ----

bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  if (last.size() < 2 || last[0] != '0' || lower(last[1]) != 'x') return false;
  for (char c : last.substr(2))
    if (!is_hex(c)) return false;
  return true;
}

// One dotted part: decimal, hexadecimal after "0x", or octal after a "0".
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = is_hex(c) ? hex_value(c) : 99;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: too large either way
  }
  return value;
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parts[i].empty() ? std::nullopt : ipv4_number(parts[i]);
    if (!n) return fail("invalid IPv4 address");
    if (i + 1 < parts.size()) {
      if (*n > 255) return fail("invalid IPv4 address");
      address = address * 256 + *n;
    } else {
      std::uint64_t room = 1ull << (8 * (5 - parts.size()));
      if (*n >= room) return fail("invalid IPv4 address");
      address = address * room + *n;
    }
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

Result<std::string> parse_ipv6(std::string_view host) {
  if (!host.ends_with(']') || host.size() < 3) return fail("invalid IPv6 address");
  std::string out = "[";
  for (char c : host.substr(1, host.size() - 2)) {
    if (!is_hex(c) && c != ':' && c != '.') return fail("invalid IPv6 address");
    out += lower(c);
  }
  return out + "]";
}

// The host of a special URI: decoded, lower-cased, checked, and an address
// in any IPv4 notation written in dotted decimal.
Result<std::string> parse_special_host(std::string_view input) {
  if (input.starts_with('[')) return parse_ipv6(input);
  std::string host = percent_decode(input);
  if (!is_valid_utf8(host)) return fail("invalid host");
  for (char& c : host) {
    auto u = static_cast<unsigned char>(c);
    if (is_forbidden_host_char(u) || u < 0x20 || u == '%' || u == 0x7F) return fail("invalid domain character");
    c = lower(c);
  }
  if (!host.empty() && ends_in_number(host)) return parse_ipv4(host);
  return host;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  if (input.starts_with('[')) return parse_ipv6(input);
  for (char c : input)
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return fail("invalid host");
  std::string host;
  append_component(host, input, EncodeSet::Controls);
  return host;
}

struct Authority {
  std::string userinfo;
  std::string host;
  std::string port;
};

Result<Authority> parse_authority(std::string_view input, std::string_view scheme, bool special) {
  Authority authority;
  std::size_t at = input.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = input.substr(0, at);
    std::size_t colon = userinfo.find(':');
    append_component(authority.userinfo, userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      authority.userinfo += ':';
      append_component(authority.userinfo, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    }
    input.remove_prefix(at + 1);
  }
  std::size_t bracket = input.rfind(']');
  std::size_t colon = input.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view port = input.substr(colon + 1);
    std::uint32_t number = 0;
    for (char c : port) {
      if (!is_digit(c)) return fail("invalid port number");
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
      if (number > 65535) return fail("invalid port number");
    }
    if (!port.empty()) authority.port = std::to_string(number);
    if (authority.port == default_port(scheme)) authority.port.clear();
    input = input.substr(0, colon);
  }
  auto host = special ? parse_special_host(input) : parse_opaque_host(input);
  if (!host) return fail(std::move(host.error()));
  if (special && host->empty()) return fail("empty host");
  authority.host = std::move(*host);
  return authority;
}

// ---- paths ----

std::string serialize_path(std::string_view input, bool special, bool file) {
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (!input.empty() && is_slash(input[0]))
    input.remove_prefix(1);
  else if (!special && input.empty())
    return {};
  std::vector<std::string> segments;
  for (std::size_t start = 0;;) {
    std::size_t end = start;
    while (end < input.size() && !is_slash(input[end])) ++end;
    std::string_view raw = input.substr(start, end - start);
    bool last = end == input.size();
    if (is_double_dot(raw)) {
      bool keeps_drive = file && segments.size() == 1 && is_drive_letter(segments[0]);
      if (!segments.empty() && !keeps_drive) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else if (file && segments.empty() && is_drive_letter(raw)) {
      segments.push_back({raw[0], ':'});
    } else {
      segments.emplace_back();
      append_component(segments.back(), raw, EncodeSet::Path);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string strip_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  return input;
}

}  // namespace

Result<Uri> parse_uri(std::string_view raw) {
  std::string input = strip_input(raw);
  std::size_t colon = 0;
  while (colon < input.size() && (is_alpha(input[colon]) || (colon > 0 && (is_digit(input[colon]) ||
                                                                          input[colon] == '+' ||
                                                                          input[colon] == '-' ||
                                                                          input[colon] == '.'))))
    ++colon;
  if (colon == 0 || colon == input.size() || input[colon] != ':') return fail("relative URL without a base");

  Uri uri;
  for (std::size_t i = 0; i < colon; ++i) uri.scheme += lower(input[i]);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  // "?" and "#" end every earlier part, so they can be split off first.
  std::optional<std::string_view> fragment, query;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }

  bool special = is_special_scheme(uri.scheme);
  bool file = uri.scheme == "file";
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  auto authority_end = [&](std::string_view s) {
    std::size_t end = 0;
    while (end < s.size() && !is_slash(s[end])) ++end;
    return end;
  };
  Authority authority;
  if (file) {
    uri.host.emplace();
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = authority_end(rest);
      // "file://c:/x" names a drive, not a host.
      if (!is_drive_letter(rest.substr(0, end))) {
        auto host = parse_special_host(rest.substr(0, end));
        if (!host) return fail(std::move(host.error()));
        if (*host != "localhost") uri.host = std::move(*host);
        rest.remove_prefix(end);
      }
    }
    uri.path = serialize_path(rest, true, true);
  } else if (special || rest.starts_with("//")) {
    if (special)
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    else
      rest.remove_prefix(2);
    std::size_t end = authority_end(rest);
    auto parsed = parse_authority(rest.substr(0, end), uri.scheme, special);
    if (!parsed) return fail(std::move(parsed.error()));
    authority = std::move(*parsed);
    uri.host = authority.host;
    uri.path = serialize_path(rest.substr(end), special, false);
  } else if (rest.starts_with('/')) {
    uri.path = serialize_path(rest, false, false);
  } else {
    append_component(uri.path, rest, EncodeSet::Controls);
  }

  uri.text = uri.scheme + ':';
  if (uri.host) {
    uri.text += "//";
    if (!authority.userinfo.empty()) uri.text += authority.userinfo + '@';
    uri.text += *uri.host;
    if (!authority.port.empty()) uri.text += ':' + authority.port;
  } else if (uri.path.starts_with("//")) {
    uri.text += "/.";  // keeps "//x" from reading back as a host
  }
  uri.text += uri.path;
  if (query) {
    uri.text += '?';
    append_component(uri.text, *query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  if (fragment) {
    uri.text += '#';
    append_component(uri.text, *fragment, EncodeSet::Fragment);
  }
  return uri;
}

std::optional<std::string> file_path_from_uri(const Uri& uri) {
  if (!uri.path.starts_with('/')) return std::nullopt;
  if (uri.host && !uri.host->empty() && *uri.host != "localhost") return std::nullopt;
  std::string path;
  std::string_view segments = std::string_view(uri.path).substr(1);
  for (std::size_t start = 0;;) {
    std::size_t slash = segments.find('/', start);
    path += '/';
    path += percent_decode(segments.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A path that ends in a drive letter names the drive's root.
  std::size_t n = path.size();
  if (n > 2 && is_alpha(path[n - 2]) && (path[n - 1] == ':' || path[n - 1] == '|')) path += '/';
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace vorlent::lsp
