// URLs as browsers read them: the basic URL parser, host parsing with
// international domain names, and the serializer. Source URLs, paging
// parameters, proxies, redirects and document URIs all go through here, so a
// URL means the same thing wherever it is used.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent {

// Why a text is no URL. Each value is one of the parser's failures; the
// comment gives the name under which browsers report it.
enum class UrlFailure : std::uint8_t {
  MissingSchemeNonRelativeUrl,  // missing-scheme-non-relative-URL
  HostMissing,                  // host-missing
  PortOutOfRange,               // port-out-of-range
  PortInvalid,                  // port-invalid
  HostInvalidCodePoint,         // host-invalid-code-point (opaque hosts)
  DomainInvalidCodePoint,       // domain-invalid-code-point
  DomainToAscii,                // domain-to-ASCII
  Ipv4TooManyParts,             // IPv4-too-many-parts
  Ipv4NonNumericPart,           // IPv4-non-numeric-part
  Ipv4OutOfRangePart,           // IPv4-out-of-range-part
  Ipv6Unclosed,                 // IPv6-unclosed
  Ipv6InvalidCompression,       // IPv6-invalid-compression
  Ipv6TooManyPieces,            // IPv6-too-many-pieces
  Ipv6MultipleCompression,      // IPv6-multiple-compression
  Ipv6InvalidCodePoint,         // IPv6-invalid-code-point
  Ipv6TooFewPieces,             // IPv6-too-few-pieces
  Ipv4InIpv6TooManyPieces,      // IPv4-in-IPv6-too-many-pieces
  Ipv4InIpv6InvalidCodePoint,   // IPv4-in-IPv6-invalid-code-point
  Ipv4InIpv6OutOfRangePart,     // IPv4-in-IPv6-out-of-range-part
  Ipv4InIpv6TooFewParts,        // IPv4-in-IPv6-too-few-parts
};

// A short English sentence, e.g. "relative URL without a base".
std::string_view url_failure_message(UrlFailure failure);

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  // The serialized host: a lower-case ASCII domain, dotted-decimal IPv4,
  // "[...]" IPv6 in its shortest form, or an opaque host as percent-encoded.
  std::string text;
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // absent also when it is the scheme's default
  // Either the segments of a hierarchical path, or (has_opaque_path) one
  // opaque text held in path[0], as in "mailto:x@y".
  std::vector<std::string> path;
  bool has_opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
};

// The basic URL parser, resolving against `base` when one is given. The
// input may hold any bytes; invalid UTF-8 reads as U+FFFD.
std::expected<Url, UrlFailure> parse_url(std::string_view input, const Url* base = nullptr);

// The host parser on its own (as for a special URL, or opaque).
std::expected<Host, UrlFailure> parse_host(std::string_view input, bool is_opaque = false);

// Domain to ASCII with the processing browsers use: ASCII names are only
// lower-cased, others get UTS #46 ToASCII (non-transitional, CheckBidi and
// CheckJoiners on, hyphens and lengths unchecked).
std::expected<std::string, UrlFailure> domain_to_ascii(std::string_view domain);

bool is_special_scheme(std::string_view scheme);

// The URL serializer (href); without the fragment for what goes on the wire.
std::string url_href(const Url& url, bool exclude_fragment = false);
std::string url_pathname(const Url& url);
// "host" or "host:port", as a Host header or a proxy request carries it.
std::string url_host_and_port(const Url& url);
// The port, or the scheme's default port when it has one.
std::optional<std::uint16_t> url_port_or_default(const Url& url);

// The application/x-www-form-urlencoded serializer for one name or value:
// ASCII alphanumerics and *-._ stay, space becomes "+", every other byte %XX.
void append_form_urlencoded(std::string& out, std::string_view text);
// Appends "name=value" to the query, after an "&" when it already holds
// parameters; what is there stays as it is.
void append_query_parameter(Url& url, std::string_view name, std::string_view value);

// The bytes that a percent-encoded text stands for ("%41" -> "A"; a "%" that
// starts no escape stays).
std::string percent_decode(std::string_view text);

}  // namespace vorlent
