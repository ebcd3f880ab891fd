#include "http/http_client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>

#include "vorlent/ascii.hpp"

namespace vorlent::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

CURLcode global_init() {
  // Loads start on several MAP workers at once; curl_global_init must run
  // exactly once before any of them creates a handle.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a response head line that starts with `name`, without its
// line end and surrounding blanks.
std::string_view header_value(std::string_view line, std::string_view name) {
  std::string_view value = line.substr(name.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  return trim_blanks(value);
}

// The body length that one Content-Length line declares, checked here
// because libcurl reads "+7", "7a" or "7, 8" as 7 and a length past its own
// 63-bit range as "until the connection closes", so a body cut short would
// pass as complete. A line may list one length several times; any other text
// gives nothing.
std::optional<std::uint64_t> declared_length(std::string_view value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  std::optional<std::uint64_t> length;
  for (;;) {
    std::size_t comma = value.find(',');
    std::string_view digits = trim_blanks(value.substr(0, comma));
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (kMax - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    if (length && *length != n) return std::nullopt;
    length = n;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

// State shared with the libcurl callbacks during one hop.
struct Transfer {
  CURL* handle = nullptr;
  std::chrono::milliseconds timeout{};
  std::uint64_t max_body = 0;
  Clock::time_point response_deadline{};  // covers every redirect hop
  Clock::time_point body_deadline{};      // set once the final head is in
  bool reading_body = false;
  bool location_seen = false;
  std::string location;  // as the response wrote it, resolved later
  bool timed_out = false;
  bool too_large = false;
  std::optional<std::uint64_t> length;  // declared by the head being read
  std::string bad_head;                 // why that head cannot frame a body
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (t.reading_body) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    t.location_seen = false;
    t.length.reset();
    return n;
  }
  if (starts_with_ascii_lower(line, "location:")) {
    t.location_seen = true;
    t.location.assign(header_value(line, "location:"));
  }
  if (starts_with_ascii_lower(line, "content-length:")) {
    std::string_view value = header_value(line, "content-length:");
    auto length = declared_length(value);
    if (!length) {
      t.bad_head = "invalid Content-Length in the response head: \"" + std::string(value) + "\"";
      return 0;
    }
    if (t.length && *t.length != *length) {
      t.bad_head = "two different Content-Length values in the response head: " + std::to_string(*t.length) +
                   " and " + std::to_string(*length);
      return 0;
    }
    t.length = length;
  }
  if (line != "\r\n" && line != "\n") return n;

  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return n;                                  // 100 Continue and friends
  if (is_redirect_status(status) && t.location_seen) return n;  // not the answer yet
  t.reading_body = true;
  t.body_deadline = Clock::now() + t.timeout;
  curl_off_t length = -1;
  curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > 0) {
    if (static_cast<std::uint64_t>(length) > t.max_body) {
      t.too_large = true;
      return 0;
    }
    t.body.reserve(static_cast<std::size_t>(length));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.reading_body) return n;  // the body of a redirect
  if (n > t.max_body - t.body.size()) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (Clock::now() < (t.reading_body ? t.body_deadline : t.response_deadline)) return 0;
  t.timed_out = true;
  return 1;
}

// Collects the first failing setopt, so that one check covers them all.
struct Options {
  CURL* handle;
  CURLcode result = CURLE_OK;
  template <class T>
  void set(CURLoption option, T value) {
    if (result == CURLE_OK) result = curl_easy_setopt(handle, option, value);
  }
};

bool is_framing_header(std::string_view lower_name) {
  return lower_name == "content-length" || lower_name == "transfer-encoding";
}

Slist header_lines(const Request& request) {
  const HeaderList& headers = *request.headers;
  std::vector<std::string> lines;
  lines.reserve(headers.size() + 3);
  for (const Header& h : headers) {
    // The body we send decides how the request is framed; a length or a
    // transfer coding given by the source would declare another body, and
    // the server would wait for bytes that never come or read ours wrongly.
    if (is_framing_header(h.name)) continue;
    // "name:" with nothing after it would make libcurl drop the header.
    lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (!has_header(headers, "accept")) lines.emplace_back("accept: */*");
  if (!has_header(headers, "content-type")) {
    // Without a body of ours libcurl would still label the empty POST/PUT
    // body as a form; the empty "Content-Type:" stops that.
    lines.emplace_back(request.body ? "content-type: application/json" : "Content-Type:");
  }
  if (!has_header(headers, "expect")) lines.emplace_back("Expect:");

  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return Slist(list);
}

void set_method_and_body(Options& o, const Request& request) {
  static constexpr char kEmpty[] = "";
  const char* data = request.body ? request.body->c_str() : kEmpty;
  curl_off_t size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
  switch (request.method) {
    case HttpMethod::Get:
      if (!request.body) {
        o.set(CURLOPT_HTTPGET, 1L);
        return;
      }
      // libcurl would say POST for a request with a body; the method text
      // keeps it a GET.
      o.set(CURLOPT_CUSTOMREQUEST, "GET");
      break;
    case HttpMethod::Post: o.set(CURLOPT_POST, 1L); break;
    case HttpMethod::Put: o.set(CURLOPT_CUSTOMREQUEST, "PUT"); break;
  }
  o.set(CURLOPT_POSTFIELDSIZE_LARGE, size);
  o.set(CURLOPT_POSTFIELDS, data);
}

struct Hop {
  long status = 0;
  std::string body;
  std::optional<std::string> location;  // a redirect, not yet resolved
};

std::expected<Hop, TransferError> perform_hop(Client& client, const Request& request,
                                              Clock::time_point response_deadline) {
  CURL* h = client.handle.get();
  // A reset keeps the open connections, so pages reuse them.
  curl_easy_reset(h);
  Transfer t;
  t.handle = h;
  t.timeout = client.limits.timeout;
  t.max_body = client.limits.max_body_bytes;
  t.response_deadline = response_deadline;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Slist headers = header_lines(request);
  if (!headers) return std::unexpected(TransferError{FailedAt::Response, "out of memory building the header list"});
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(response_deadline - Clock::now());
  auto proxy = proxy_for_url(client.proxies, request.url);
  if (!proxy) return std::unexpected(TransferError{FailedAt::Response, proxy.error().message()});
  std::string href = url_href(request.url, true);

  Options o{h};
  o.set(CURLOPT_URL, href.c_str());
  // The path is sent as the URL parser left it, dot segments resolved.
  o.set(CURLOPT_PATH_AS_IS, 1L);
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, see perform()
  o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_ERRORBUFFER, error_text.data());
  // NO_PROXY has been applied already: an empty proxy is a direct connection.
  o.set(CURLOPT_PROXY, proxy->c_str());
  o.set(CURLOPT_NOPROXY, "");
  o.set(CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);  // our headers never go to the proxy
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  o.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(remaining.count(), 1)));
  set_method_and_body(o, request);
  o.set(CURLOPT_HTTPHEADER, headers.get());
  o.set(CURLOPT_HEADERFUNCTION, on_header);
  o.set(CURLOPT_HEADERDATA, &t);
  o.set(CURLOPT_WRITEFUNCTION, on_body);
  o.set(CURLOPT_WRITEDATA, &t);
  o.set(CURLOPT_NOPROGRESS, 0L);
  o.set(CURLOPT_XFERINFOFUNCTION, on_progress);
  o.set(CURLOPT_XFERINFODATA, &t);
  if (o.result != CURLE_OK) {
    return std::unexpected(
        TransferError{FailedAt::Response, std::string("configuring the request: ") + curl_easy_strerror(o.result)});
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string cause;
    if (t.timed_out) {
      cause = "operation timed out after " + std::to_string(client.limits.timeout.count()) + " milliseconds";
    } else if (!t.bad_head.empty()) {
      cause = t.bad_head;
    } else if (t.too_large) {
      cause = "response body exceeds the limit of " + std::to_string(client.limits.max_body_bytes) + " bytes";
    } else {
      cause = error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(rc));
      while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    }
    return std::unexpected(TransferError{t.reading_body ? FailedAt::Body : FailedAt::Response, std::move(cause)});
  }

  Hop hop;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  if (!t.reading_body) hop.location = std::move(t.location);
  hop.body = std::move(t.body);
  return hop;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Redirects are followed the way browsers do: 301, 302 and 303 turn into a
// GET without body; credentials stay behind when the origin changes.
void follow(Request& request, HeaderList& kept, long status, Url target) {
  bool drops_body = status == 301 || status == 302 || status == 303;
  bool keeps_credentials = same_origin(request.url, target);
  HeaderList next;
  for (const Header& h : *request.headers) {
    if (drops_body && is_one_of(h.name, {"content-type", "content-length", "content-encoding", "transfer-encoding"}))
      continue;
    if (!keeps_credentials && is_one_of(h.name, {"authorization", "cookie", "proxy-authorization", "www-authenticate"}))
      continue;
    next.push_back(h);
  }
  kept = std::move(next);
  request.headers = &kept;
  if (drops_body) {
    request.body.reset();
    request.method = HttpMethod::Get;
  }
  request.url = std::move(target);
}

}  // namespace

Result<Client> build_client(const HttpLimits& limits) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("cannot create a libcurl handle");
  return Client{std::move(handle), limits, proxy_settings_from_environment()};
}

std::expected<std::string, TransferError> perform(Client& client, Request request) {
  auto response_deadline = Clock::now() + client.limits.timeout;
  HeaderList kept;
  for (int redirects = 0;; ++redirects) {
    auto hop = perform_hop(client, request, response_deadline);
    if (!hop) return forward_error(hop);
    if (!hop->location) return std::move(hop->body);
    // The Location is resolved against the URL that answered with it.
    auto target = parse_url(*hop->location, &request.url);
    if (!target) {
      return std::unexpected(TransferError{
          FailedAt::Response, "redirect location cannot be followed: " + std::string(url_failure_message(target.error()))});
    }
    if (target->scheme != "http" && target->scheme != "https") {
      return std::unexpected(TransferError{FailedAt::Response, "redirect to a URL that is not http or https"});
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected(
          TransferError{FailedAt::Response, "too many redirects (more than " + std::to_string(kMaxRedirects) + ")"});
    }
    follow(request, kept, hop->status, std::move(*target));
  }
}

}  // namespace vorlent::http
