/*
 * Parses URLs that must be http or https, adds a query parameter when one is given, and compares
 * the origins of two URLs.
 */
#include "http/http_client.hpp"

namespace vorlent::http {

Result<Url> parse_http_url(std::string_view text, const Url* base) {
  auto url = parse_url(text, base);
  if (!url) return fail(std::string(url_failure_message(url.error())));
  if (url->scheme != "http" && url->scheme != "https") return fail("the URL scheme is not http or https");
  return std::move(*url);
}

Result<Url> request_url(std::string_view text, const QueryParameter* extra) {
  auto url = parse_http_url(text, nullptr);
  if (!url) return forward_error(url);
  if (extra) append_query_parameter(*url, extra->name, extra->value);
  return url;
}

// A URL without a host has the same origin as no other, not even as an identical one.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host && b.host && a.host->text == b.host->text &&
         url_port_or_default(a) == url_port_or_default(b);
}

}  // namespace vorlent::http
