// Host parsing: domains through domain to ASCII, IPv4 in all its notations,
// IPv6 with compression and embedded IPv4, opaque hosts.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "vorlent/url.hpp"

namespace vorlent {
namespace {

// Folds both outcomes of parse_host into one string, so a table row can hold either the serialized
// host or "failure: " plus the message. The kind of host is lost here; tests that care about it
// call parse_host themselves.
std::string host_of(std::string_view input, bool opaque = false) {
  auto host = parse_host(input, opaque);
  return host ? host->text : "failure: " + std::string(url_failure_message(host.error()));
}

TEST(UrlHost, Ipv4InEveryNotation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.1.", "127.0.0.1"},
      {"0x7F.0.0.1", "127.0.0.1"},
      {"0177.0.0.01", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},
      {"0x", "0.0.0.0"},
      {"0xffffffff", "255.255.255.255"},
      {"1.2.3.4.5", "failure: invalid IPv4 address: too many parts"},
      {"0x100000000", "failure: invalid IPv4 address: part out of range"},
      {"4294967296", "failure: invalid IPv4 address: part out of range"},
      {"1.256.0.0", "failure: invalid IPv4 address: part out of range"},
      {"1.2.65536", "failure: invalid IPv4 address: part out of range"},
      {"1.2.65535", "1.2.255.255"},
      {"99999999999999999999999", "failure: invalid IPv4 address: part out of range"},
      {"09.1", "failure: invalid IPv4 address: non-numeric part"},
      {"1..2", "failure: invalid IPv4 address: non-numeric part"},
      {"a.0x1g", "a.0x1g"},  // does not end in a number: a domain
      {"a.09", "failure: invalid IPv4 address: non-numeric part"},
  };
  for (const auto& [input, host] : cases) {
    EXPECT_EQ(host_of(input), host) << input;
    // Parsed a second time because host_of drops the kind. Failing rows have no host to inspect,
    // and their message is already compared above.
    auto parsed = parse_host(input);
    if (parsed) {
      EXPECT_EQ(parsed->kind, input == "a.0x1g" ? HostKind::Domain : HostKind::Ipv4) << input;
    }
  }
}

TEST(UrlHost, Ipv6CompressedAndWithEmbeddedIpv4) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},
      {"[1:2:3:4:5:6:7:0]", "[1:2:3:4:5:6:7:0]"},
      {"[::]", "[::]"},
      {"[ABCD::]", "[abcd::]"},
      {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
      {"[::1", "failure: invalid IPv6 address: no closing bracket"},
      {"[:1]", "failure: invalid IPv6 address: single colon at the start"},
      {"[1:2:3:4:5:6:7:8:9]", "failure: invalid IPv6 address: too many pieces"},
      {"[1::2::3]", "failure: invalid IPv6 address: more than one \"::\""},
      {"[1:2:3]", "failure: invalid IPv6 address: too few pieces"},
      {"[1:2:3:4:5:6:7:1.2.3.4]", "failure: invalid IPv6 address: embedded IPv4 after too many pieces"},
      {"[::1.2.3.04]", "failure: invalid IPv6 address: invalid character in embedded IPv4"},
      {"[::1.2.3.256]", "failure: invalid IPv6 address: embedded IPv4 part out of range"},
      {"[::1.2.3]", "failure: invalid IPv6 address: embedded IPv4 with too few parts"},
      {"[1:]", "failure: invalid IPv6 address: invalid character"},
      {"[12345::]", "failure: invalid IPv6 address: invalid character"},
  };
  for (const auto& [input, host] : cases) EXPECT_EQ(host_of(input), host) << input;
}

TEST(UrlHost, DomainsAndOpaqueHosts) {
  // Escapes are decoded before the mapping to ASCII, and forbidden characters are looked for after
  // it: %25 and the full-width percent sign both end up as a plain % and are refused. Some
  // literals are split in two because a hex escape would otherwise swallow a following letter such
  // as c.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EXAMPLE.com", "example.com"},
      {"%45xample.com", "example.com"},
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"B%C3%9C" "cher.example", "xn--bcher-kva.example"},
      {"xn--a", "xn--a"},                      // ASCII: lower-cased, not checked
      {"\xEF\xBC\xA1.com", "a.com"},           // full-width A maps to a
      {"-x.\xC3\x9F", "-x.xn--zca"},           // hyphens are not checked
      {"a\xE2\x80\x8D.com", "failure: invalid international domain name"},  // joiner without context
      {"\xD9\x8A" "a", "failure: invalid international domain name"},      // bidi rule
      {"%FF.com", "failure: invalid international domain name"},
      {"a b", "failure: invalid domain character"},
      {"a%25b", "failure: invalid domain character"},
      {"a<b", "failure: invalid domain character"},
      {"a\x7F" "b", "failure: invalid domain character"},
      {"\xEF\xBC\x85.com", "failure: invalid domain character"},  // full-width % maps to %
  };
  for (const auto& [input, host] : cases) EXPECT_EQ(host_of(input), host) << input;

  // An opaque host keeps its case and its existing escapes; only the two bytes of the accented
  // letter are escaped.
  EXPECT_EQ(host_of("EXa%4D\xC3\xA9!", true), "EXa%4D%C3%A9!");
  EXPECT_EQ(host_of("", true), "");
  // An empty opaque host is a success with a kind of its own, not a failure.
  EXPECT_EQ(parse_host("", true)->kind, HostKind::Empty);
  for (std::string_view bad : {"a b", "a#b", "a/b", "a:b", "a<b", "a>b", "a?b", "a@b", "a[b", "a\\b", "a]b", "a^b",
                               "a|b"})
    EXPECT_EQ(host_of(bad, true), "failure: invalid host character") << bad;
  // A percent sign that starts no valid escape is neither refused nor turned into %25.
  EXPECT_EQ(host_of("a%b", true), "a%b");
}

}  // namespace
}  // namespace vorlent
