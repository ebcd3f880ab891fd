/*
 * Writes a Url back to text, with url_href joining what url_host_and_port and url_pathname return,
 * and copies the components as stored, so encoding happens just in append_query_parameter.
 */
#include "vorlent/url.hpp"

namespace vorlent {

std::string url_pathname(const Url& url) {
  if (url.has_opaque_path) return url.path.empty() ? std::string() : url.path[0];
  std::string out;
  for (const std::string& segment : url.path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string url_host_and_port(const Url& url) {
  std::string out = url.host ? url.host->text : std::string();
  if (url.port) out += ':' + std::to_string(*url.port);
  return out;
}

std::string url_href(const Url& url, bool exclude_fragment) {
  std::string out = url.scheme + ':';
  if (url.host) {
    out += "//";
    // A password without a username still needs its ':' and '@', as in "//:p@h".
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ':' + url.password;
      out += '@';
    }
    out += url_host_and_port(url);
  } else if (!url.has_opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // Keeps "//x" at the start of the path from reading back as a host.
    out += "/.";
  }
  out += url_pathname(url);
  if (url.query) out += '?' + *url.query;
  if (!exclude_fragment && url.fragment) out += '#' + *url.fragment;
  return out;
}

void append_query_parameter(Url& url, std::string_view name, std::string_view value) {
  std::string& query = url.query ? *url.query : url.query.emplace();
  // An empty query, new or already there, gets no '&', so "?" becomes "?a=1" and then "?a=1&b=2".
  if (!query.empty()) query += '&';
  append_form_urlencoded(query, name);
  query += '=';
  append_form_urlencoded(query, value);
}

}  // namespace vorlent
