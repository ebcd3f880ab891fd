// Which proxy a request takes: the scheme's proxy, unless NO_PROXY names the
// URL's host. Hosts compare in their parsed form.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "http/http_client.hpp"

namespace vorlent::http {
namespace {

// One row: the list text, a URL, and whether a request for that URL skips the proxy. The URL is
// parsed before matching, so its host may be written in a different form from the list entry.
struct Case {
  std::string no_proxy;
  std::string url;
  bool bypasses;
};

TEST(NoProxy, MatchesParsedHosts) {
  const std::vector<Case> cases = {
      {"", "http://example.com/", false},
      {"*", "http://example.com/", true},
      {"example.com", "http://example.com/", true},
      {"example.com", "http://www.EXAMPLE.com./", true},
      {"example.com.", "http://example.com/", true},
      {"example.com", "http://www.example.com/", true},
      {".example.com", "http://example.com/", true},
      {"example.com", "http://notexample.com/", false},
      {"ample.com", "http://example.com/", false},
      {"www.example.com", "http://example.com/", false},
      {"EXAMPLE.COM", "http://example.com/", true},
      {"b\xC3\xBC" "cher.example", "http://B%C3%BC" "cher.example/", true},
      {"other, example.com", "http://example.com/", true},
      {"other example.com", "http://example.com/", true},
      {"other,,  ,", "http://example.com/", false},
      {"127.0.0.1", "http://0x7f.1/", true},
      {"0177.0.0.1", "http://127.0.0.1:8080/", true},
      {"127.0.0.1", "http://127.0.0.2/", false},
      {"127.0.0.0/8", "http://127.1.2.3/", true},
      {"127.0.0.0/8", "http://128.0.0.1/", false},
      {"10.1.0.0/17", "http://10.1.127.255/", true},
      {"10.1.0.0/17", "http://10.1.128.0/", false},
      {"0.0.0.0/0", "http://1.2.3.4/", true},
      {"127.0.0.1/33", "http://127.0.0.1/", false},
      {"::1", "http://[::1]/", true},
      {"[0:0::1]", "http://[::1]:81/", true},
      {"fe80::/10", "http://[fe80::1]/", true},
      {"fe80::/10", "http://[fec0::1]/", false},
      {"127.0.0.0/8", "http://[::1]/", false},
      {"localhost", "http://LOCALHOST/", true},
  };
  for (const auto& c : cases) {
    Url url = parse_url(c.url).value();
    EXPECT_EQ(bypasses_proxy(c.no_proxy, *url.host), c.bypasses) << c.no_proxy << " / " << c.url;
  }
}

TEST(NoProxy, ProxyForUrl) {
  ProxySettings proxies{.http = "Proxy.Example:3128", .https = "http://[::1]:8443", .no_proxy = "skip.example"};
  // Captures the settings by reference, so that the change to the http proxy below reaches later
  // lookups.
  auto proxy_for = [&](std::string_view url) { return proxy_for_url(proxies, parse_url(url).value()); };
  EXPECT_EQ(proxy_for("http://a.example/").value(), "http://proxy.example:3128/");
  EXPECT_EQ(proxy_for("https://a.example/").value(), "http://[::1]:8443/");
  // An empty proxy string is a success that stands for a direct connection, unlike the error
  // below.
  EXPECT_EQ(proxy_for("http://skip.example/").value(), "");
  proxies.http = "http://[::1/";
  auto bad = proxy_for("http://a.example/");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid proxy URL http://[::1/");
}

}  // namespace
}  // namespace vorlent::http
