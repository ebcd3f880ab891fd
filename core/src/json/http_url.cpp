/*
 * Checks and builds request URLs on top of libcurl's URL API. request_url brings the text into
 * browser shape, parses it and appends an optional query pair, while url_origin parses its text as
 * it stands and splits off scheme, host and port. Both go through parse, which accepts only http
 * and https.
 */
#include <curl/curl.h>

#include <memory>

#include "json/http_client.hpp"

namespace vorlent::http {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// Owns a string allocated by curl_url_get. curl_free accepts null, so a failed or skipped call
// needs no special case. It must not be copied, or the same text would be freed twice.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

constexpr char kHex[] = "0123456789ABCDEF";

// The high four bits give the first digit and the low four the second: 0xE9 becomes "%E9".
void append_percent_encoded(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

bool is_c0_or_beyond_ascii(unsigned char c) { return c < 0x20 || c >= 0x7F; }

// "%" is in none of the three sets, so escapes already present, such as "%20", are not encoded a
// second time.
bool needs_encoding_in_path(unsigned char c) {
  return is_c0_or_beyond_ascii(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}
bool needs_encoding_in_query(unsigned char c) {
  return is_c0_or_beyond_ascii(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\'';
}
bool needs_encoding_in_fragment(unsigned char c) {
  return is_c0_or_beyond_ascii(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

// Brings a URL text into the shape that browsers send, which libcurl's
// stricter parser accepts: outer blanks and control characters trimmed, tabs
// and line breaks dropped, "\" read as "/", and spaces, quotes and non-ASCII
// bytes after the host percent-encoded. The host itself is left to libcurl,
// which handles international names.
std::string browser_shaped(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  std::size_t scheme_end = text.find("://");
  std::size_t host_end = scheme_end == std::string_view::npos ? 0 : text.find_first_of("/\\?#", scheme_end + 3);
  if (host_end == std::string_view::npos) host_end = text.size();
  enum class Section { Head, Path, Query, Fragment } section = Section::Head;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (i == host_end) section = Section::Path;
    if (section == Section::Path && c == '?') section = Section::Query;
    if ((section == Section::Path || section == Section::Query) && c == '#') section = Section::Fragment;
    bool encode = false;
    switch (section) {
      case Section::Head: break;
      case Section::Path:
        if (c == '\\') c = '/';
        encode = needs_encoding_in_path(c);
        break;
      case Section::Query: encode = needs_encoding_in_query(c); break;
      case Section::Fragment: encode = needs_encoding_in_fragment(c); break;
    }
    if (encode)
      append_percent_encoded(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

Result<UrlHandle> parse(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url) return fail("out of memory parsing the URL");
  // No flags are set, so libcurl does not guess a missing scheme and such a text fails.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  CurlText scheme;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      (std::string_view(scheme.text) != "http" && std::string_view(scheme.text) != "https"))
    return fail("the URL scheme is not http or https");
  return url;
}

}  // namespace

// Here "%" and "&" are encoded as well, so the text cannot end its pair early: "a b&c" becomes
// "a+b%26c".
void append_form_urlencoded(std::string& out, std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                 c == '-' || c == '.' || c == '_';
    if (plain)
      out += ch;
    else if (c == ' ')
      out += '+';
    else
      append_percent_encoded(out, c);
  }
}

Result<std::string> request_url(std::string_view text, const QueryParameter* extra) {
  auto url = parse(browser_shaped(text));
  if (!url) return fail(std::move(url.error()));
  if (extra) {
    // The fragment is never sent; without it the new pair can go at the end.
    curl_url_set(url->get(), CURLUPART_FRAGMENT, nullptr, 0);
  }
  CurlText whole;
  if (CURLUcode rc = curl_url_get(url->get(), CURLUPART_URL, &whole.text, 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  std::string out(whole.text);
  if (extra) {
    // Earlier parameters stay exactly as written, in front of the new one.
    CurlText query;
    bool has_query = curl_url_get(url->get(), CURLUPART_QUERY, &query.text, 0) == CURLUE_OK && query.text &&
                     *query.text;
    if (has_query)
      out += '&';
    else if (!out.ends_with('?'))
      out += '?';
    append_form_urlencoded(out, extra->name);
    out += '=';
    append_form_urlencoded(out, extra->value);
  }
  return out;
}

std::optional<Origin> url_origin(const std::string& text) {
  auto url = parse(text);
  if (!url) return std::nullopt;
  CurlText scheme, host, port;
  if (curl_url_get(url->get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      curl_url_get(url->get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
      curl_url_get(url->get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK)
    return std::nullopt;
  return Origin{scheme.text, host.text, port.text};
}

}  // namespace vorlent::http
