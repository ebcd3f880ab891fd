// The HTTP client behind HTTP(S) JSON sources: one libcurl easy handle per
// load, the request helpers around it, and the paging loops.
#pragma once

#include <curl/curl.h>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlent/json_source.hpp"
#include "vorlent/url.hpp"

namespace vorlent::http {

struct CurlCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// Proxies from the environment, read once per load. Empty texts mean "none".
struct ProxySettings {
  std::string http;
  std::string https;
  std::string no_proxy;
};
ProxySettings proxy_settings_from_environment();
// The proxy URL to reach `target` through, or an empty text for a direct
// connection: the scheme's proxy unless the target's host is in NO_PROXY.
// Fails when the proxy setting is not a URL.
Result<std::string> proxy_for_url(const ProxySettings& proxies, const Url& target);
// NO_PROXY: hosts separated by commas or blanks. "*" names every host, a
// domain names itself and its subdomains (a leading "." is dropped), an
// address names itself, and "address/bits" a network.
bool bypasses_proxy(std::string_view no_proxy, const Host& host);

struct Client {
  CurlHandle handle;
  HttpLimits limits;
  ProxySettings proxies;
};
Result<Client> build_client(const HttpLimits& limits);

// Validated headers: lower-case names, in the order of the header map.
struct Header {
  std::string name;
  std::string value;
};
using HeaderList = std::vector<Header>;
Result<HeaderList> validate_headers(HeaderMap headers);
bool has_header(const HeaderList& headers, std::string_view lower_name);

struct Request {
  HttpMethod method = HttpMethod::Get;
  Url url;  // the fragment is never sent
  const HeaderList* headers = nullptr;
  std::optional<std::string> body;  // compact JSON
};

// Where a transfer failed: before the final response head had arrived, or
// while its body was being read. The two get different error contexts.
enum class FailedAt { Response, Body };
struct TransferError {
  FailedAt where;
  std::string cause;
};
// Sends the request, follows redirects, and returns the final response body
// whatever its status.
std::expected<std::string, TransferError> perform(Client& client, Request request);

// A paging position for one request.
struct Position {
  const PagingLocation& location;
  const Value& value;
};
Result<Value> send_json_request(Client& client, HttpMethod method, std::string_view url, const HeaderList& headers,
                                const std::optional<Value>& body, const Position* position,
                                std::string_view method_name);

Result<Value> load_paged(Client& client, HttpMethod method, std::string_view url, const HeaderList& headers,
                         const std::optional<Value>& body, std::string_view method_name, const Value& paging);

// ---- URLs ----

struct QueryParameter {
  std::string_view name;
  std::string_view value;
};
// An http or https URL, resolved against `base` when given. Fails with the
// URL parser's message.
Result<Url> parse_http_url(std::string_view text, const Url* base);
// Parses a source URL text and appends `extra` to its query string; the
// result is the URL to send.
Result<Url> request_url(std::string_view text, const QueryParameter* extra);
bool same_origin(const Url& a, const Url& b);

// ---- dotted paths in JSON bodies ----

// Splits at every "." (empty segments kept) and follows object members only.
const Value* find_dotted(const Value& value, std::string_view path);
// Sets the member at the dotted path, turning whatever is not an object on the
// way into one.
void place_at_dotted(Value& body, std::string_view path, Value value);

}  // namespace vorlent::http
