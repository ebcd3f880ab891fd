/*
 * Finds message boundaries in the raw input and puts the header before outgoing bodies. scan_frame
 * walks the header lines up to the empty one, with the helpers checking names and values, and then
 * compares the announced length with the bytes at hand. It keeps no state between calls: after
 * NeedMoreInput the caller reads more and scans again from the same start.
 */
#include "transport.hpp"

#include <charconv>
#include <optional>

namespace vorlent::lsp {

namespace {

constexpr std::size_t kMaxHeaderFields = 2;
// Two fields never need more; a longer block without its end is refused
// rather than buffered without bound.
constexpr std::size_t kMaxHeaderBlock = 8192;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The cast matters where char is signed: UTF-8 bytes would be negative there and be taken for
// control characters.
bool is_field_value(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

// The whole value must be digits that fit size_t: "12a" stops before the end, and too large a
// number sets `ec`.
std::optional<std::size_t> parse_length(std::string_view value) {
  std::size_t length = 0;
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

// The first "charset=" parameter after the media type decides.
bool has_accepted_charset(std::string_view content_type) {
  // For "a/b; charset=utf-8" the loop cuts at the semicolon and trims the blank. Without a charset
  // parameter the answer is false, and a quoted "utf-8" does not match either.
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    semicolon = content_type.find(';');
    std::string_view parameter = trim_blanks(content_type.substr(0, semicolon));
    if (parameter.starts_with("charset=")) {
      std::string_view charset = parameter.substr(8);
      return charset == "utf-8" || charset == "utf8";
    }
  }
  return false;
}

}  // namespace

FrameScan scan_frame(std::string_view input) {
  std::optional<std::size_t> length;
  std::size_t fields = 0;
  for (std::size_t pos = 0;;) {
    std::size_t newline = input.find('\n', pos);
    if (newline == std::string_view::npos)
      return input.size() > kMaxHeaderBlock ? FrameScan(MalformedFrame{"header block too long"})
                                            : FrameScan(NeedMoreInput{});
    if (newline > kMaxHeaderBlock) return MalformedFrame{"header block too long"};
    std::string_view line = input.substr(pos, newline - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = newline + 1;
    if (line.empty()) {
      if (!length) return MalformedFrame{"missing Content-Length"};
      // Subtracting cannot wrap, since `pos` is at most the input size; adding a huge length to
      // `pos` could.
      if (input.size() - pos < *length) return NeedMoreInput{};
      // "Content-Length: 2\r\n\r\n{}" gives offset 21 and size 2; with 22 bytes at hand it is
      // still incomplete.
      return Frame{pos, *length};
    }
    if (++fields > kMaxHeaderFields) return MalformedFrame{"more than two header fields"};
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty()) return MalformedFrame{"invalid header field"};
    for (char c : name)
      if (!is_token_char(c)) return MalformedFrame{"invalid header field name"};
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!is_field_value(value)) return MalformedFrame{"invalid header field value"};
    if (name == "Content-Length") {
      // If the field is repeated, the last value counts.
      length = parse_length(value);
      if (!length) return MalformedFrame{"invalid Content-Length"};
    } else if (name == "Content-Type" && !has_accepted_charset(value)) {
      return MalformedFrame{"unsupported Content-Type"};
    }
  }
}

std::string frame_message(std::string_view body) {
  std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::string out;
  out.reserve(header.size() + body.size());
  out += header;
  out += body;
  return out;
}

}  // namespace vorlent::lsp
