/*
 * Turns the host part of a URL into a typed Host with normalised text, or into a UrlFailure that
 * says why it was refused. parse_host picks the path: brackets mean IPv6, an opaque host is only
 * checked and percent-encoded, and the rest is decoded, converted to ASCII and then either read as
 * IPv4 or kept as a domain. Addresses are parsed to integers and written out again, so different
 * spellings of one address end in the same text. The parsers share no state, and errors travel up
 * unchanged as the unexpected side of std::expected.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "url/percent_encoding.hpp"
#include "vorlent/url.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent {
namespace {

using url::hex_value;
using url::is_ascii_digit;
using url::is_ascii_hex;

// Converts to whichever std::expected the caller returns, as long as its error type is UrlFailure.
std::unexpected<UrlFailure> failure(UrlFailure f) { return std::unexpected(f); }

// Applied to opaque hosts only. "%" is not in the list, so existing percent escapes get through.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|': return true;
    default: return false;
  }
}

// Splits at every "." and keeps empty parts.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  // There is at least one part, even for empty text, so callers may use back() unchecked. "1.2."
  // gives "1", "2" and "".
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Values beyond 2^32 only need to be known as too large, so they stop there.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 33;

// One part of an IPv4 address: decimal, hexadecimal after "0x", octal after
// a leading "0". "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The size test leaves a lone "0" to the decimal branch; with the prefix removed it would also
  // be 0, but "0x" has to be tried before the octal rule, which would stumble over the "x".
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = radix == 16 ? (is_ascii_hex(c) ? hex_value(c) : -1) : (is_ascii_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Capping at each digit keeps the product far below 64 bits however long the input is, and the
    // cap is still above every limit parse_ipv4 tests against.
    value = std::min(value * radix + static_cast<std::uint64_t>(digit), kTooLarge);
  }
  return value;
}

// Decides whether a host must be an IPv4 address. Only the last part counts, after dropping one
// trailing empty part, so "1.2.3.4." qualifies.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last of which fills all the bytes the others leave. "127.1" has
// the parts 127 and 1, giving 127 * 2^24 + 1, which is 127.0.0.1.
std::expected<std::uint32_t, UrlFailure> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Has to precede the loop, which writes into an array of four.
  if (parts.size() > 4) return failure(UrlFailure::Ipv4TooManyParts);
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto number = parse_ipv4_number(parts[i]);
    if (!number) return failure(UrlFailure::Ipv4NonNumericPart);
    numbers[i] = *number;
  }
  std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return failure(UrlFailure::Ipv4OutOfRangePart);
  // With count parts, 5 - count bytes remain for the last one: below 2^8 for four parts, below
  // 2^32 for a single part. This bound also makes the final cast lossless.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return failure(UrlFailure::Ipv4OutOfRangePart);
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Fills eight 16-bit pieces from the left and remembers in `compress` where "::" stood; the pieces
// after it are moved to the right end at the finish. Expects the text without its brackets.
std::expected<Ipv6, UrlFailure> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Gives -1 past the end, so looking ahead needs no separate length check.
  auto at = [&](std::size_t i) { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure(UrlFailure::Ipv6InvalidCompression);
    p += 2;
    // "::" takes up one piece itself, so `compress` is the index of the first piece after it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Keeps the writes to address[piece] within the array.
    if (piece == 8) return failure(UrlFailure::Ipv6TooManyPieces);
    // The colon after a piece was consumed with that piece, so a colon here is the second one of a
    // "::".
    if (at(p) == ':') {
      if (compress != -1) return failure(UrlFailure::Ipv6MultipleCompression);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return failure(UrlFailure::Ipv4InIpv6InvalidCodePoint);
      // The digits just read as hex were the first decimal part of an embedded IPv4 address; go
      // back and read them again as decimal.
      p -= length;
      // The embedded address fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return failure(UrlFailure::Ipv4InIpv6TooManyPieces);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return failure(UrlFailure::Ipv4InIpv6InvalidCodePoint);
        }
        if (!is_ascii_digit(at(p))) return failure(UrlFailure::Ipv4InIpv6InvalidCodePoint);
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          // -1 means no digit yet. A part that is already 0 may not grow, which rules out leading
          // zeros such as "01".
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return failure(UrlFailure::Ipv4InIpv6InvalidCodePoint);
          else
            ipv4_piece = ipv4_piece * 10 + number;
          // Tested after each digit, so a long run of digits stops before the int can overflow.
          if (ipv4_piece > 255) return failure(UrlFailure::Ipv4InIpv6OutOfRangePart);
          ++p;
        }
        // Two decimal parts share one piece: 1 and then 2 give 0x0102. This relies on the piece
        // starting at zero.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure(UrlFailure::Ipv4InIpv6TooFewParts);
      // The inner loop ran to the end of the input, so an embedded address can only come last.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", promises a piece that never comes.
      if (at(p) == -1) return failure(UrlFailure::Ipv6InvalidCodePoint);
    } else if (at(p) != -1) {
      return failure(UrlFailure::Ipv6InvalidCodePoint);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    // Moves the pieces after "::" to the end, last one first, and swaps zeros into their place.
    // For "1::2", piece is 3 and compress is 2, so one swap takes the 2 from index 2 to index 7.
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) std::swap(address[piece], address[compress + swaps - 1]);
  } else if (piece != 8) {
    return failure(UrlFailure::Ipv6TooFewPieces);
  }
  return address;
}

// Shortest form: lower-case hex without leading zeros, the first longest run
// of two or more zero pieces as "::".
std::string serialize_ipv6(const Ipv6& address) {
  // Starting `best` at 1 means a single zero piece is never compressed, and the strict comparison
  // below keeps the first of equally long runs.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so one more completes "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (address[i] >> shift) & 0xF;
      // Skips leading zeros but not the last digit: 0x0a0b becomes "a0b" and 0 becomes "0".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Neither decodes nor lower-cases, and never looks for an IPv4 address, so "127.1" stays as it is.
std::expected<Host, UrlFailure> parse_opaque_host(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host_code_point(c)) return failure(UrlFailure::HostInvalidCodePoint);
    url::append_encoded(text, c, url::EncodeSet::C0Control);
  }
  // Braced initialisers are evaluated left to right, so the emptiness test sees the text before it
  // is moved away.
  return Host{text.empty() ? HostKind::Empty : HostKind::Opaque, std::move(text)};
}

}  // namespace

std::string_view url_failure_message(UrlFailure failure) {
  switch (failure) {
    case UrlFailure::MissingSchemeNonRelativeUrl: return "relative URL without a base";
    case UrlFailure::HostMissing: return "empty host";
    case UrlFailure::PortOutOfRange: return "port number out of range";
    case UrlFailure::PortInvalid: return "invalid port number";
    case UrlFailure::HostInvalidCodePoint: return "invalid host character";
    case UrlFailure::DomainInvalidCodePoint: return "invalid domain character";
    case UrlFailure::DomainToAscii: return "invalid international domain name";
    case UrlFailure::Ipv4TooManyParts: return "invalid IPv4 address: too many parts";
    case UrlFailure::Ipv4NonNumericPart: return "invalid IPv4 address: non-numeric part";
    case UrlFailure::Ipv4OutOfRangePart: return "invalid IPv4 address: part out of range";
    case UrlFailure::Ipv6Unclosed: return "invalid IPv6 address: no closing bracket";
    case UrlFailure::Ipv6InvalidCompression: return "invalid IPv6 address: single colon at the start";
    case UrlFailure::Ipv6TooManyPieces: return "invalid IPv6 address: too many pieces";
    case UrlFailure::Ipv6MultipleCompression: return "invalid IPv6 address: more than one \"::\"";
    case UrlFailure::Ipv6InvalidCodePoint: return "invalid IPv6 address: invalid character";
    case UrlFailure::Ipv6TooFewPieces: return "invalid IPv6 address: too few pieces";
    case UrlFailure::Ipv4InIpv6TooManyPieces: return "invalid IPv6 address: embedded IPv4 after too many pieces";
    case UrlFailure::Ipv4InIpv6InvalidCodePoint: return "invalid IPv6 address: invalid character in embedded IPv4";
    case UrlFailure::Ipv4InIpv6OutOfRangePart: return "invalid IPv6 address: embedded IPv4 part out of range";
    case UrlFailure::Ipv4InIpv6TooFewParts: return "invalid IPv6 address: embedded IPv4 with too few parts";
  }
  // Reached only by a value without a case above. With no default label, compilers can warn when a
  // new enumerator is left out.
  return "invalid URL";
}

// The order matters: brackets are recognised before is_opaque is looked at, so an opaque host can
// be IPv6 too.
std::expected<Host, UrlFailure> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return failure(UrlFailure::Ipv6Unclosed);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return failure(address.error());
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding comes before the IPv4 test, so "%3127.0.0.1" is recognised as 127.0.0.1.
  auto ascii = domain_to_ascii(utf8_with_replacements(percent_decode(input)));
  if (!ascii) return failure(ascii.error());
  // Once the host ends in a number there is no way back to a domain: "a.1" is an error.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return failure(address.error());
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace vorlent
