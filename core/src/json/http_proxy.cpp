#include <cstdlib>

#include "json/http_client.hpp"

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

}  // namespace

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

const std::string& proxy_for_scheme(const ProxySettings& proxies, std::string_view scheme) {
  return scheme == "https" ? proxies.https : proxies.http;
}

}  // namespace vorlent::http
