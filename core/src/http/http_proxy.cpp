#include <arpa/inet.h>
#include <array>
#include <cstdlib>

#include "http/http_client.hpp"

namespace vorlent::http {
namespace {

// The upper-case name wins over the lower-case one; an empty value counts
// as unset.
std::string first_set(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An address as bytes, for matching networks: 4 for IPv4, 16 for IPv6.
std::optional<std::vector<unsigned char>> address_bytes(const Host& host) {
  std::array<unsigned char, 16> bytes{};
  if (host.kind == HostKind::Ipv4 && ::inet_pton(AF_INET, host.text.c_str(), bytes.data()) == 1)
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4);
  if (host.kind == HostKind::Ipv6) {
    std::string bare = host.text.substr(1, host.text.size() - 2);
    if (::inet_pton(AF_INET6, bare.c_str(), bytes.data()) == 1) return std::vector<unsigned char>(bytes.begin(), bytes.end());
  }
  return std::nullopt;
}

bool in_network(const Host& host, const Host& network, unsigned bits) {
  auto address = address_bytes(host), prefix = address_bytes(network);
  if (!address || !prefix || address->size() != prefix->size() || bits > 8 * address->size()) return false;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if (((*address)[i / 8] & mask) != ((*prefix)[i / 8] & mask)) return false;
  }
  return true;
}

// One NO_PROXY entry, read with the URL's host parser so that it compares
// with hosts in their serialized form ("LOCALHOST", "0x7f.1" and
// "bücher.example" mean what they mean in a URL).
bool entry_matches(std::string_view entry, const Host& host) {
  if (entry == "*") return true;
  if (entry.starts_with('.')) entry.remove_prefix(1);
  std::optional<unsigned> bits;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    unsigned n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    bits = n;
    entry = entry.substr(0, slash);
  }
  if (entry.empty()) return false;
  std::string text(entry);
  if (text.find(':') != std::string::npos && !text.starts_with('[')) text = "[" + text + "]";
  auto parsed = parse_host(text);
  if (!parsed) return false;
  if (bits) return in_network(host, *parsed, *bits);
  if (parsed->text == host.text) return true;
  if (parsed->kind != HostKind::Domain || host.kind != HostKind::Domain) return false;
  // "example.com." is the same name as "example.com".
  std::string_view name = host.text, suffix = parsed->text;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (suffix.ends_with('.')) suffix.remove_suffix(1);
  return name == suffix || (name.ends_with(suffix) && name[name.size() - suffix.size() - 1] == '.');
}

}  // namespace

bool bypasses_proxy(std::string_view no_proxy, const Host& host) {
  for (std::size_t start = 0; start < no_proxy.size();) {
    while (start < no_proxy.size() && (is_blank(no_proxy[start]) || no_proxy[start] == ',')) ++start;
    std::size_t end = start;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    if (end > start && entry_matches(no_proxy.substr(start, end - start), host)) return true;
    start = end;
  }
  return false;
}

Result<std::string> proxy_for_url(const ProxySettings& proxies, const Url& target) {
  const std::string& proxy = target.scheme == "https" ? proxies.https : proxies.http;
  if (proxy.empty() || !target.host || bypasses_proxy(proxies.no_proxy, *target.host)) return std::string();
  // A proxy written without a scheme, as "host:3128", is an HTTP proxy.
  std::string text = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  auto url = parse_url(text);
  if (!url) return fail(Error(std::string(url_failure_message(url.error()))).context("Invalid proxy URL " + proxy));
  return url_href(*url, true);
}

// libcurl would read some of these by itself (and ignores upper-case
// HTTP_PROXY); reading them here makes the rules ours.
ProxySettings proxy_settings_from_environment() {
  // Under CGI, HTTP_PROXY can be set by a client through a "Proxy:" request
  // header, so no proxy variable is trusted there.
  if (std::getenv("REQUEST_METHOD")) return {};
  ProxySettings proxies;
  std::string all = first_set("ALL_PROXY", "all_proxy");
  proxies.http = first_set("HTTP_PROXY", "http_proxy");
  if (proxies.http.empty()) proxies.http = all;
  proxies.https = first_set("HTTPS_PROXY", "https_proxy");
  if (proxies.https.empty()) proxies.https = all;
  proxies.no_proxy = first_set("NO_PROXY", "no_proxy");
  return proxies;
}

}  // namespace vorlent::http
