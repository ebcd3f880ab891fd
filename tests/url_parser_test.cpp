// The basic URL parser and the serializer on the cases that matter to the
// engine and the language server; the shared conformance data covers the rest.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "vorlent/url.hpp"

namespace vorlent {
namespace {

std::string href_of(std::string_view input, std::string_view base = {}) {
  std::optional<Url> parsed_base;
  if (!base.empty()) parsed_base = parse_url(base).value();
  auto url = parse_url(input, parsed_base ? &*parsed_base : nullptr);
  return url ? url_href(*url) : "failure: " + std::string(url_failure_message(url.error()));
}

TEST(UrlParser, ReadsTextsAsBrowsersDo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Dot segments, written or escaped, are resolved in special URLs.
      {"http://LOCALHOST:8080/up", "http://localhost:8080/up"},
      {"http://h/a/%2e%2E/b", "http://h/b"},
      {"http://h/a/%2e/b", "http://h/a/b"},
      {"http://h/a/.%2E/c", "http://h/c"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/..%2f", "http://h/a/..%2f"},
      // Outer C0 controls and spaces go; tabs and line breaks go everywhere.
      {"\x01 \thttp://h/a\tb\nc\r?d#e \x1f", "http://h/abc?d#e"},
      {"ht\ntp://h/", "http://h/"},
      // Backslashes separate in special URLs only.
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"foo://h/a\\b", "foo://h/a\\b"},
      // Each part has its own percent-encode set.
      {"http://h/ \"<>`{}^?'#'", "http://h/%20%22%3C%3E%60%7B%7D%5E?%27#'"},
      {"foo://h/p?'`#`{", "foo://h/p?'`#%60{"},
      {"http://u s:p@ss@h/", "http://u%20s:p%40ss@h/"},
      {"http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://h/%C3%A9?%C3%A9#%C3%A9"},
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      // Default ports disappear; others stay.
      {"https://h:443/", "https://h/"},
      {"https://h:0080/", "https://h:80/"},
      {"http://h:/", "http://h/"},
      // file URLs: hosts, drive letters, "localhost".
      {"file://LOCALHOST/x", "file:///x"},
      {"file:c:\\a\\..\\..\\b", "file:///c:/b"},
      {"file://c|/x", "file:///c:/x"},
      {"file:/a", "file:///a"},
      // Opaque paths keep their text; spaces before "?" and "#" are escaped.
      {"mailto:a b  ", "mailto:a b"},
      {"mailto:a b ?q", "mailto:a b%20?q"},
      {"sc:\xC3\xA9 ", "sc:%C3%A9"},
      // A path that starts with "//" but has no host.
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
      // Failures, each named.
      {"", "failure: relative URL without a base"},
      {"http://", "failure: empty host"},
      {"http://u@/", "failure: empty host"},
      {"http://h:65536/", "failure: port number out of range"},
      {"http://h:1a/", "failure: invalid port number"},
      {"foo://h^/", "failure: invalid host character"},
      {"http://h%00/", "failure: invalid domain character"},
  };
  for (const auto& [input, href] : cases) EXPECT_EQ(href_of(input), href) << input;
}

TEST(UrlParser, ResolvesAgainstABase) {
  const std::string base = "http://u:p@h:81/a/b/c?q#f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "http://u:p@h:81/a/b/c?q"},
      {"#g", "http://u:p@h:81/a/b/c?q#g"},
      {"?r", "http://u:p@h:81/a/b/c?r"},
      {"d", "http://u:p@h:81/a/b/d"},
      {"../d", "http://u:p@h:81/a/d"},
      {"../../../../d", "http://u:p@h:81/d"},
      {"/d", "http://u:p@h:81/d"},
      {"\\d", "http://u:p@h:81/d"},
      {"//g/d", "http://g/d"},
      {"http:d", "http://u:p@h:81/a/b/d"},
      {"https:d", "https://d/"},
  };
  for (const auto& [input, href] : cases) EXPECT_EQ(href_of(input, base), href) << input;
  EXPECT_EQ(href_of("x", "mailto:a"), "failure: relative URL without a base");
  EXPECT_EQ(href_of("#x", "mailto:a"), "mailto:a#x");
  EXPECT_EQ(href_of("d", "file:///c:/a/b"), "file:///c:/a/d");
  EXPECT_EQ(href_of("/d", "file:///c:/a/b"), "file:///c:/d");
  EXPECT_EQ(href_of("..", "file:///c:/"), "file:///c:/");
}

TEST(UrlParser, ComponentsAndQueryParameters) {
  Url url = parse_url("HTTP://U@[::1]:8080/p/q?a=1#frag").value();
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.username, "U");
  EXPECT_EQ(url.host->kind, HostKind::Ipv6);
  EXPECT_EQ(url_host_and_port(url), "[::1]:8080");
  EXPECT_EQ(url_pathname(url), "/p/q");
  EXPECT_EQ(url_href(url, true), "http://U@[::1]:8080/p/q?a=1");
  EXPECT_EQ(url_port_or_default(parse_url("https://h/").value()), 443);
  EXPECT_EQ(url_port_or_default(parse_url("foo://h/").value()), std::nullopt);

  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> appends = {
      {"http://h/p?a=1#f", "offset", "20", "http://h/p?a=1&offset=20#f"},
      {"http://h/p", "offset", "0", "http://h/p?offset=0"},
      {"http://h/p?", "offset", "0", "http://h/p?offset=0"},
      {"http://h/p?offset=9", "offset", "0", "http://h/p?offset=9&offset=0"},
      {"http://h/p?x=a%20b", "c", "a b&c", "http://h/p?x=a%20b&c=a+b%26c"},
      {"http://h/", "page.at", "\xC3\xBC*-._~!'()", "http://h/?page.at=%C3%BC*-._%7E%21%27%28%29"},
  };
  for (const auto& [input, name, value, href] : appends) {
    Url with = parse_url(input).value();
    append_query_parameter(with, name, value);
    EXPECT_EQ(url_href(with), href) << input;
  }
}

}  // namespace
}  // namespace vorlent
