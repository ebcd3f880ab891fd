// HTTP(S) JSON sources against a local recording server.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <tuple>

#include "http/test_server.hpp"
#include "vorlent/json.hpp"
#include "vorlent/json_source.hpp"

namespace vorlent {
namespace {

using testing::ScopedEnvironment;
using testing::TempDir;
using testing::TestServer;
using namespace std::chrono_literals;

// Throws on malformed text instead of returning an error, so a typing mistake in a test's own JSON
// ends that test at once and is not mistaken for a failure of the load under test.
Value J(std::string_view text) {
  auto value = parse_json(text);
  if (!value) throw std::runtime_error("bad JSON in test: " + std::string(text));
  return std::move(*value);
}

// The record must be an object. A key that is absent and a key whose value is not text both give
// the empty string, so a comparison with "" cannot tell these cases from a text that is really
// empty.
std::string text_of(const Value& record, std::string_view key) {
  const Value* v = record.as_object().find(key);
  return v && v->is_text() ? std::string(v->as_text()) : std::string();
}

// Returns a reference into the record, or to one shared null when the record is no object or lacks
// the key. The result must not outlive the record, so keep the record in a variable while the
// reference is in use.
const Value& member(const Value& record, std::string_view key) {
  static const Value null;
  const Value* v = record.is_object() ? record.as_object().find(key) : nullptr;
  return v ? *v : null;
}

// The values of every header line with this name (any letter case), in order.
std::vector<std::string> header_values(const Value& record, std::string_view lower_name) {
  std::vector<std::string> out;
  for (const Value& pair : member(record, "headers").as_array()) {
    // A recorded header is a two-element array of name and value. The name is copied because it is
    // lower-cased for the comparison, while the record keeps the spelling that arrived.
    std::string name(pair.as_array()[0].as_text());
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 0x7F have where char is signed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == lower_name) out.emplace_back(pair.as_array()[1].as_text());
  }
  return out;
}

// Keeps the letter case of the names as recorded, which header_values hides by folding it.
std::vector<std::string> header_names(const Value& record) {
  std::vector<std::string> out;
  for (const Value& pair : member(record, "headers").as_array()) out.emplace_back(pair.as_array()[0].as_text());
  return out;
}

// The message after the assertion is evaluated only when the assertion fails, that is, when there
// is a value to print. ASSERT_FALSE returns from this helper alone; the calling test carries on.
void expect_error(const Result<Value>& result, std::string_view message) {
  ASSERT_FALSE(result.has_value()) << to_json(*result);
  EXPECT_EQ(result.error().message(), message);
}

// Loads here are bounded by a short time-out so that a fault cannot hang the
// run; the client default is 300 seconds.
HttpLimits test_limits() { return HttpLimits{.timeout = 10s}; }

class HttpSourceTest : public ::testing::Test {
 protected:
  // One server is started on first use and shared by the tests of this fixture. Its request log
  // therefore grows from test to test, and a test has to look at its own part of it, through
  // sent() or a size taken beforehand.
  static TestServer& server() {
    static TestServer instance;
    return instance;
  }

  // Marks the end of the shared log before the test body runs; sent() starts reading from here.
  void SetUp() override { first_request_ = server().requests().size(); }

  // The requests that this test made.
  std::vector<Value> sent() const {
    // The log is fetched once into a local, so that both iterators below belong to the same
    // vector.
    auto all = server().requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_request_), all.end()};
  }

  // The other helpers end here. Leaving out the body differs from passing a JSON null: nullopt
  // means no body at all, and likewise nullopt for paging means a single plain request, whereas a
  // null paging value is a bad configuration.
  static Result<Value> load(HttpMethod method, const std::string& url, HeaderMap headers = {},
                            std::optional<Value> body = std::nullopt, std::optional<Value> paging = std::nullopt,
                            HttpLimits limits = test_limits()) {
    return load_json_http_source(method, url, std::move(headers), std::move(body), std::move(paging), limits);
  }
  static Result<Value> get(const std::string& url) { return load(HttpMethod::Get, url); }
  // Sends a POST even where the position goes into the query, so that one helper serves both query
  // and body paging. The paging text goes through J and must be valid JSON, even in tests that
  // expect the configuration to be refused.
  static Result<Value> paged(const std::string& url, std::string_view paging,
                             std::optional<Value> body = std::nullopt) {
    return load(HttpMethod::Post, url, {}, std::move(body), J(paging));
  }

  // Whatever the machine running the tests has set must not reach a load.
  ScopedEnvironment environment_{{"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                                  "NO_PROXY", "no_proxy", "REQUEST_METHOD"}};
  // Length of the shared log when the test began.
  std::size_t first_request_ = 0;
};

// ---- what goes over the wire ----

struct WireCase {
  std::string name;
  HttpMethod method;
  HeaderMap headers;
  // JSON text that is parsed before the load. What is sent is the value written out again, so
  // spaces vanish and members come out in key order: {"b":1,"a":2} leaves as {"a":2,"b":1}.
  std::optional<std::string> body;
  std::string method_sent;
  // The values expected for this header, one per header line; an empty list means that the header
  // must be absent.
  std::vector<std::string> content_type;
  std::vector<std::string> accept;
  std::string raw_body;
};

TEST_F(HttpSourceTest, RequestsCarryMethodHeadersAndBody) {
  // The rows with their own framing headers show that these are replaced, not added to. A given
  // content-length of 5 on the 7-byte body {"a":1} must arrive as a single 7. A given Content-Type
  // or Accept, on the other hand, takes the place of the default, and two Accept headers stay two
  // lines.
  const std::vector<WireCase> cases = {
      {"plain GET", HttpMethod::Get, {}, std::nullopt, "GET", {}, {"*/*"}, ""},
      {"GET with body", HttpMethod::Get, {}, R"({"q": [1, 2]})", "GET", {"application/json"}, {"*/*"}, R"({"q":[1,2]})"},
      {"POST with body", HttpMethod::Post, {}, R"({"b":1,"a":2})", "POST", {"application/json"}, {"*/*"},
       R"({"a":2,"b":1})"},
      {"POST without body", HttpMethod::Post, {}, std::nullopt, "POST", {}, {"*/*"}, ""},
      {"PUT with body", HttpMethod::Put, {}, "[true,null]", "PUT", {"application/json"}, {"*/*"}, "[true,null]"},
      {"PUT without body", HttpMethod::Put, {}, std::nullopt, "PUT", {}, {"*/*"}, ""},
      {"own content type", HttpMethod::Post, {{"Content-Type", "text/plain"}}, R"({"a": [1]})", "POST",
       {"text/plain"}, {"*/*"}, R"({"a":[1]})"},
      {"two accept headers", HttpMethod::Get, {{"Accept", "application/json"}, {"accept", "text/plain"}},
       std::nullopt, "GET", {}, {"application/json", "text/plain"}, ""},
      // The request's own framing wins over framing headers that are given.
      {"own length on a GET", HttpMethod::Get, {{"Content-Length", "5"}}, std::nullopt, "GET", {}, {"*/*"}, ""},
      {"own length on a POST", HttpMethod::Post, {{"content-length", "5"}}, R"({"a":1})", "POST",
       {"application/json"}, {"*/*"}, R"({"a":1})"},
      {"own length on an empty PUT", HttpMethod::Put, {{"CONTENT-LENGTH", "3"}}, std::nullopt, "PUT", {}, {"*/*"}, ""},
      {"chunked on a PUT", HttpMethod::Put, {{"Transfer-Encoding", "chunked"}}, "[1]", "PUT", {"application/json"},
       {"*/*"}, "[1]"},
      {"chunked on a GET", HttpMethod::Get, {{"transfer-encoding", "chunked"}, {"Content-Length", "0"}}, R"({"q":1})",
       "GET", {"application/json"}, {"*/*"}, R"({"q":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value> body;
    // Without body text the optional stays empty, which the load treats as no body and not as a
    // JSON null.
    if (c.body) body = J(*c.body);
    auto echo = load(c.method, server().http("/echo"), c.headers, body);
    ASSERT_TRUE(echo.has_value()) << echo.error().message();
    EXPECT_EQ(text_of(*echo, "method"), c.method_sent);
    EXPECT_EQ(text_of(*echo, "version"), "HTTP/1.1");
    EXPECT_EQ(header_values(*echo, "content-type"), c.content_type);
    EXPECT_EQ(header_values(*echo, "accept"), c.accept);
    EXPECT_EQ(text_of(*echo, "raw_body"), c.raw_body);
    // A GET without body has no length; empty POST and PUT bodies have 0.
    bool has_length = c.method != HttpMethod::Get || c.body;
    // Comparing the whole list also catches a second Content-Length line next to the right one,
    // which a look at the first value would miss.
    EXPECT_EQ(header_values(*echo, "content-length"),
              has_length ? std::vector<std::string>{std::to_string(c.raw_body.size())} : std::vector<std::string>{});
    // None of these three may reach the server. For transfer-encoding this includes the rows that
    // pass it in: the header is dropped and the body goes out with a length.
    EXPECT_TRUE(header_values(*echo, "accept-encoding").empty());
    EXPECT_TRUE(header_values(*echo, "expect").empty());
    EXPECT_TRUE(header_values(*echo, "transfer-encoding").empty());
  }
}

TEST_F(HttpSourceTest, HeaderNamesAreLowerCasedAndValuesSentAsBytes) {
  auto echo = load(HttpMethod::Get, server().http("/echo"),
                   {{"X-Mixed-Case", "café"}, {"x-empty", ""}, {"x-tab", "a\tb"}});
  ASSERT_TRUE(echo.has_value()) << echo.error().message();
  auto names = header_names(*echo);
  // Searches the names as recorded, since header_values ignores case and would also pass if the
  // name had been sent as X-Mixed-Case.
  EXPECT_NE(std::find(names.begin(), names.end(), "x-mixed-case"), names.end());
  EXPECT_EQ(header_values(*echo, "x-mixed-case"), std::vector<std::string>{"café"});
  // A header with an empty value is still sent: the result is one empty string, not an empty list.
  EXPECT_EQ(header_values(*echo, "x-empty"), std::vector<std::string>{""});
  EXPECT_EQ(header_values(*echo, "x-tab"), std::vector<std::string>{"a\tb"});
}

// A bad name is quoted as it was written and carries an underlying cause. A bad value is reported
// under the lower-cased name, without the value itself and without a cause, so X-Test becomes
// x-test in the message.
struct HeaderErrorCase {
  std::string name;
  HeaderMap headers;
  std::string message;
  bool has_cause;
};

TEST_F(HttpSourceTest, InvalidHeadersEndTheLoadBeforeAnyRequest) {
  // Headers are checked in the order given. In the last row the bad value of A comes before the
  // bad name "B C", so the error speaks of a.
  const std::vector<HeaderErrorCase> cases = {
      {"space in name", {{"X Name", "1"}}, "Invalid HTTP header name X Name", true},
      {"colon in name", {{"a:b", "1"}}, "Invalid HTTP header name a:b", true},
      {"empty name", {{"", "1"}}, "Invalid HTTP header name ", true},
      {"non-ASCII name", {{"é", "1"}}, "Invalid HTTP header name é", true},
      {"name beyond 65535 bytes", {{std::string(65536, 'a'), "1"}}, "Invalid HTTP header name " + std::string(65536, 'a'),
       true},
      {"line feed in value", {{"X-Test", "a\nb"}}, "Invalid HTTP header value for x-test", false},
      {"carriage return in value", {{"X-Test", "a\rb"}}, "Invalid HTTP header value for x-test", false},
      {"DEL in value", {{"X-Test", "a\x7f"}}, "Invalid HTTP header value for x-test", false},
      {"NUL in value", {{"X-Test", std::string("a\0b", 3)}}, "Invalid HTTP header value for x-test", false},
      {"first bad header wins", {{"A", "\x01"}, {"B C", "x"}}, "Invalid HTTP header value for a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad paging configuration is reported only after the headers.
    auto result = load(HttpMethod::Get, server().http("/echo"), c.headers, std::nullopt, J("null"));
    expect_error(result, c.message);
    // Causes are expected exactly in the rows with a bad name.
    EXPECT_EQ(result.error().causes().empty(), !c.has_cause);
  }
  // Looks at the whole test, so a single request sent by one of the rows would show up here.
  EXPECT_TRUE(sent().empty());
}

TEST_F(HttpSourceTest, HeaderListBeyondTheClientLimitFailsWithoutRequest) {
  // The value alone is 300 * 1024 = 307200 bytes. The name and value are valid in themselves; it
  // is the size of the list that is refused, before anything is sent. The message goes on with a
  // size, so only its start is compared.
  auto result = load(HttpMethod::Get, server().http("/echo"), {{"x-big", std::string(300 * 1024, 'a')}});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("HTTP header list of ")) << result.error().message();
  EXPECT_TRUE(sent().empty());
}

// ---- URLs ----

TEST_F(HttpSourceTest, UrlTextIsSentInItsEncodedForm) {
  // Pairs of URL text and the request target that must arrive. A space and non-ASCII bytes are
  // percent-encoded, the fragment stays behind, and a backslash counts as a slash. Tabs and line
  // feeds are removed wherever they stand and the space at the end is trimmed, so the last row
  // arrives as /echo?a=1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/echo?q=a b", "/echo?q=a%20b"},
      {"/echo/caf\xc3\xa9", "/echo/caf%C3%A9"},
      {"/echo?x=1#fragment", "/echo?x=1"},
      {"/echo\\sub", "/echo/sub"},
      {"/ec\tho?a=\n1 ", "/echo?a=1"},
  };
  for (const auto& [written, target] : cases) {
    SCOPED_TRACE(written);
    auto echo = get(server().http(written));
    ASSERT_TRUE(echo.has_value()) << echo.error().message();
    EXPECT_EQ(text_of(*echo, "target"), target);
  }
}

TEST_F(HttpSourceTest, UrlThatDoesNotParseFailsWithTheMethodContext) {
  struct Case {
    HttpMethod method;
    std::string url;
    std::string cause;
  };
  // The cause names the rule that was broken: 99999 is above the highest port 65535, and 256 does
  // not fit into the last part of an IPv4 address. The ftp URL is well formed but is refused for
  // its scheme, in the same form as the parse errors.
  const std::vector<Case> cases = {
      {HttpMethod::Get, "http://", "empty host"},
      {HttpMethod::Get, "http://exa mple.com/", "invalid domain character"},
      {HttpMethod::Post, "http://[::1/x", "invalid IPv6 address: no closing bracket"},
      {HttpMethod::Put, "http://127.0.0.1:99999/", "port number out of range"},
      {HttpMethod::Get, "http://h:8o/", "invalid port number"},
      {HttpMethod::Get, "http://1.2.3.256/", "invalid IPv4 address: part out of range"},
      {HttpMethod::Get, "http://\xE2\x80\x8D.example/", "invalid international domain name"},
      {HttpMethod::Get, "/echo", "relative URL without a base"},
      {HttpMethod::Get, "ftp://127.0.0.1/", "the URL scheme is not http or https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = load(c.method, c.url);
    std::string name = c.method == HttpMethod::Get ? "GET" : c.method == HttpMethod::Post ? "POST" : "PUT";
    // The message repeats the URL as it was written, since there is no parsed form to show.
    expect_error(result, name + " JSON source " + c.url);
    // The causes are copied into a vector so that the comparison covers their number as well as
    // the text: exactly one is expected.
    EXPECT_EQ(std::vector<std::string>(result.error().causes().begin(), result.error().causes().end()),
              std::vector<std::string>{c.cause});
  }
  EXPECT_TRUE(sent().empty());
}

// What a recording proxy receives: the request target in absolute form and
// the Host header, both from the parsed URL.
TEST_F(HttpSourceTest, RequestsGoToTheParsedUrl) {
  struct Case {
    std::string written;
    std::string target;
    std::string host;
  };
  // Equal hosts written differently come out alike: 2130706433 is 127 * 16777216 + 1 and so
  // becomes 127.0.0.1. Port 80 is the default for http and is dropped, while 8080 and 81 are kept.
  // Dot segments are resolved even when percent-encoded, so /a/%2e%2E/b becomes /b.
  const std::vector<Case> cases = {
      {"http://LOCALHOST:8080/up", "http://localhost:8080/up", "localhost:8080"},
      {"http://h/a/%2e%2E/b", "http://h/b", "h"},
      {"http://h/a/%2e/b", "http://h/a/b", "h"},
      {"http://h/a/.%2E/c", "http://h/c", "h"},
      {"http://127.0.0.1.:8080/x", "http://127.0.0.1:8080/x", "127.0.0.1:8080"},
      {"http://b\xC3\xBC" "cher.example.invalid/y", "http://xn--bcher-kva.example.invalid/y",
       "xn--bcher-kva.example.invalid"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://2130706433:80/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://[0:0:0:0:0:ffff:7f00:1]:81/", "http://[::ffff:7f00:1]:81/", "[::ffff:7f00:1]:81"},
      {"http://%48.example/q?x=1#top", "http://h.example/q?x=1", "h.example"},
      {"  http:\\\\h\\a b\t/c?d e'  ", "http://h/a%20b/c?d%20e%27", "h"},
  };
  // With a proxy set, the client connects to the local server whatever host the URL names. Hosts
  // such as h therefore need no name lookup, and the server records what would have gone out.
  environment_.set("HTTP_PROXY", server().http(""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto proxied = get(c.written);
    ASSERT_TRUE(proxied.has_value()) << proxied.error().message();
    EXPECT_EQ(text_of(*proxied, "proxied"), c.target);
    // The Host header is read from the recorded request and not from the reply. It carries the
    // port only where the target does.
    EXPECT_EQ(header_values(sent().back(), "host"), std::vector<std::string>{c.host});
  }
}

TEST_F(HttpSourceTest, HostsInEveryNotationReachTheServer) {
  std::string port = std::to_string(server().port());
  for (std::string host : {"127.0.0.1.", "0x7F.0.0.1", "0177.0.0.1", "127.1", "LOCALHOST"}) {
    SCOPED_TRACE(host);
    auto echo = get("http://" + host + ":" + port + "/echo");
    ASSERT_TRUE(echo.has_value()) << echo.error().message();
    EXPECT_EQ(text_of(*echo, "target"), "/echo");
    EXPECT_EQ(header_values(*echo, "host"),
              std::vector<std::string>{(host == "LOCALHOST" ? "localhost:" : "127.0.0.1:") + port});
  }
}

TEST_F(HttpSourceTest, ConnectionFailureNamesMethodAndUrl) {
  // Port 1 on the loopback address has no listener.
  expect_error(load(HttpMethod::Put, "http://127.0.0.1:1/x"), "PUT JSON source http://127.0.0.1:1/x");
}

// ---- responses ----

TEST_F(HttpSourceTest, ResponsesOfAnyStatusAreReadAsJson) {
  // The status alone does not make a load fail. The error object in the body is returned as an
  // ordinary value, so callers have to look at the content themselves.
  for (std::string_view status : {"200", "404", "500"}) {
    auto result = get(server().http("/status/" + std::string(status)));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, J(R"({"error":"gone"})"));
  }
}

TEST_F(HttpSourceTest, ResponseThatIsNotJsonFailsWithTheUrl) {
  // An empty body is not valid JSON either, so it fails in the same way as an HTML page and does
  // not load as null.
  for (std::string_view target : {"/html", "/empty"}) {
    std::string url = server().http(target);
    auto result = get(url);
    expect_error(result, "Parsing JSON response from " + url);
    EXPECT_FALSE(result.error().causes().empty());
  }
}

struct LimitCase {
  std::string target;
  // The time-out and the body size limit for this row; a row that leaves out the size limit keeps
  // the default of HttpLimits.
  HttpLimits limits;
  std::string context;  // empty: the load succeeds
};

TEST_F(HttpSourceTest, SlowAndOversizedResponsesFailInTheirPhase) {
  // The message tells how far the load got. A time-out before the response head has arrived gives
  // the GET context; once the body is being read, a time-out or a body above the limit gives the
  // parsing context. With a limit of 1000 bytes, 5000 fail and 900 load. The slow rows ask for
  // 5000 ms against a limit of 300 ms, which leaves a wide margin on a busy machine.
  const std::vector<LimitCase> cases = {
      {"/slow-head?ms=5000", {.timeout = 300ms}, "GET JSON source "},
      {"/slow-body?ms=5000", {.timeout = 300ms}, "Parsing JSON response from "},
      {"/big?bytes=5000", {.timeout = 10s, .max_body_bytes = 1000}, "Parsing JSON response from "},
      {"/big?bytes=5000&close=1", {.timeout = 10s, .max_body_bytes = 1000}, "Parsing JSON response from "},
      {"/big?bytes=900", {.timeout = 10s, .max_body_bytes = 1000}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string url = server().http(c.target);
    auto result = load(HttpMethod::Get, url, {}, std::nullopt, std::nullopt, c.limits);
    if (c.context.empty()) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    // The expected context is only the part before the URL, which is known once the server has its
    // port.
    expect_error(result, c.context + url);
    ASSERT_EQ(result.error().causes().size(), 1u);
  }
}

struct FramingCase {
  std::string query;    // the Content-Length lines over a 7-byte body, then the close
  std::string context;  // empty: the load succeeds
};

TEST_F(HttpSourceTest, ResponseMustCarryTheBodyItsHeadDeclares) {
  const std::string head = "GET JSON source ", body = "Parsing JSON response from ";
  // The body is 7 bytes long. A valid length above 7 is found out only when the connection closes
  // too soon, so it fails while the body is read. A length that is malformed, contradictory or too
  // large fails with the head. The border for size is 9223372036854775807, the largest signed
  // 64-bit number: it is still accepted as a length, and one more is not. Repeated lengths pass if
  // they agree, whether on two lines or in one list.
  const std::vector<FramingCase> cases = {
      {"", ""},  // no length: the body runs to the close
      {"length=7", ""},
      {"length=7%20", ""},
      {"length=7&length=7", ""},
      {"length=7,%207", ""},
      {"early=5&length=7", ""},  // an interim head's length is its own
      {"length=8", body},
      {"length=100", body},
      {"length=9223372036854775807", body},
      // Declared lengths past any 64-bit count.
      {"length=9223372036854775808", head},
      {"length=18446744073709551615", head},
      {"length=18446744073709551616", head},
      {"length=100000000000000000000000", head},
      // Signs, other bytes, and two different lengths.
      {"length=%2B7", head},
      {"length=-7", head},
      {"length=7a", head},
      {"length=0x7", head},
      {"length=7.0", head},
      {"length=", head},
      {"length=7,%208", head},
      {"length=7&length=8", head},
      {"length=8&length=7", head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The query is percent-decoded on its way into the header line: %20 stands for a space and %2B
    // for a plus sign, which could not be written as a bare + here.
    std::string url = server().http("/framing?" + c.query);
    auto result = get(url);
    if (c.context.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, J(R"({"a":1})"));
      continue;
    }
    // Records the failure and goes on with the next row. An assertion would end the test here and
    // hide the results of the remaining rows.
    if (result.has_value()) {
      ADD_FAILURE() << "loaded " << to_json(*result);
      continue;
    }
    EXPECT_EQ(result.error().message(), c.context + url);
    EXPECT_EQ(result.error().causes().size(), 1u);
  }
}

TEST_F(HttpSourceTest, SelfSignedCertificateIsRefused) {
  TempDir dir;
  std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                        key + " -out " + cert + " >/dev/null 2>&1";
  // Needs the openssl program on the search path. Its output is discarded, so the exit status is
  // the one sign that the two files were written.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // A separate server, because the shared one speaks plain HTTP. It has its own request log, so
  // the check at the end does not depend on other tests.
  TestServer tls({cert, key});
  std::string url = tls.url("https", "/echo");
  auto result = get(url);
  expect_error(result, "GET JSON source " + url);
  // The handshake fails before the client sends its request, so neither the target nor the headers
  // reach a server that it cannot verify.
  EXPECT_TRUE(tls.requests().empty());
}

// ---- redirects ----

struct RedirectCase {
  std::string name;
  HttpMethod method;
  std::string target;
  std::string method_sent;
  // Tells whether the second request still has its JSON body; the Content-Type header goes or
  // stays together with it.
  bool body_kept;
  bool credentials_kept;
};

TEST_F(HttpSourceTest, RedirectsAreFollowedLikeABrowser) {
  std::string other_origin = "http://localhost:" + std::to_string(server().port()) + "/echo";
  const std::vector<RedirectCase> cases = {
      {"302 keeps a GET", HttpMethod::Get, "/redirect?code=302&to=/echo", "GET", false, true},
      {"303 turns POST into GET", HttpMethod::Post, "/redirect?code=303&to=/echo", "GET", false, true},
      {"301 turns PUT into GET", HttpMethod::Put, "/redirect?code=301&to=/echo", "GET", false, true},
      {"307 keeps POST and body", HttpMethod::Post, "/redirect?code=307&to=/echo", "POST", true, true},
      {"308 keeps PUT and body", HttpMethod::Put, "/redirect?code=308&to=/echo", "PUT", true, true},
      {"other origin drops credentials", HttpMethod::Get, "/redirect?code=307&to=" + other_origin, "GET", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value> body;
    // A GET row starts without a body, so there is none to keep and body_kept is false for it even
    // when the method stays the same.
    if (c.method != HttpMethod::Get) body = J(R"({"a":1})");
    auto echo = load(c.method, server().http(c.target), {{"Authorization", "secret"}, {"X-Keep", "1"}}, body);
    ASSERT_TRUE(echo.has_value()) << echo.error().message();
    EXPECT_EQ(text_of(*echo, "method"), c.method_sent);
    // A dropped body is recorded as null, which equals a default-constructed Value.
    EXPECT_EQ(member(*echo, "body"), c.body_kept ? J(R"({"a":1})") : Value());
    EXPECT_EQ(header_values(*echo, "content-type").empty(), !c.body_kept);
    // The other header survives every redirect in the table, also the one to the other origin.
    // Dropping is thus specific to Authorization and does not empty the header list.
    EXPECT_EQ(header_values(*echo, "x-keep"), std::vector<std::string>{"1"});
    EXPECT_EQ(header_values(*echo, "authorization").empty(), !c.credentials_kept);
  }
}

TEST_F(HttpSourceTest, RedirectLocationIsResolvedAgainstTheAnsweringUrl) {
  const std::string hostport = "127.0.0.1:" + std::to_string(server().port());
  // The server decodes the "to" value once and sends it as the Location. In the first row ../echo
  // is resolved from the directory of /redirect/deeper, which gives /echo, and the fragment is
  // left off. In the second, %252e becomes %2e, which still counts as a dot, so echo/x/../y ends
  // as /echo/y. The others leave out the scheme, use backslashes, or give a scheme without a host;
  // the missing parts come from the answering URL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/redirect/deeper?code=302&to=../echo%3Fa%3D1%23frag", "/echo?a=1"},
      {"/redirect?code=302&to=echo/x/%252e%252E/y", "/echo/y"},
      {"/redirect?code=307&to=%2F%2F" + hostport + "%2Fecho", "/echo"},
      {"/redirect?code=308&to=%5Cecho%5Cz", "/echo/z"},
      {"/redirect?code=301&to=http:echo", "/echo"},
  };
  for (const auto& [target, arrived] : cases) {
    SCOPED_TRACE(target);
    auto echo = get(server().http(target));
    ASSERT_TRUE(echo.has_value()) << echo.error().message();
    EXPECT_EQ(text_of(*echo, "target"), arrived);
  }
}

TEST_F(HttpSourceTest, RedirectsThatCannotBeFollowedFail) {

  // The first target is given up after one request because file is not a scheme that is followed.
  // The second has no "to" and leads into the endless loop. Together they account for the 1 + 11
  // requests below.
  for (std::string target : {"/redirect?code=302&to=file:///etc/passwd", "/redirect?code=302"}) {
    SCOPED_TRACE(target);
    std::string url = server().http(target);
    // The error names the URL that the caller gave, not the address at which the redirects
    // stopped.
    expect_error(get(url), "GET JSON source " + url);
  }
  // The endless loop stops after the first request and ten redirects.
  EXPECT_EQ(sent().size(), 1u + 11u);
  // A Location that is no URL names the parser's failure.
  std::string url = server().http("/redirect?code=302&to=http%3A%2F%2F%5B%3A%3A1%2Fx");
  auto result = get(url);
  expect_error(result, "GET JSON source " + url);
  EXPECT_EQ(result.error().causes()[0], "redirect location cannot be followed: invalid IPv6 address: no closing bracket");
}

// ---- proxies ----

enum class Route { Direct, Proxied, Tunnelled, NotTunnelled };

// Which variables are set and how the request then has to travel. NotTunnelled is the direct route
// for https, which needs its own value because here it shows as a failed load.
struct ProxyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string scheme;
  Route route;
};

TEST_F(HttpSourceTest, ProxiesComeFromTheEnvironment) {
  // The same server plays the proxy and the destination. A request arrives in the log by either
  // route, so the cases are told apart by the form of the target and the "proxied" member, not by
  // who received it.
  std::string proxy = server().http("");
  // A proxy variable with an empty value counts as unset, so the next candidate is tried.
  // REQUEST_METHOD differs: its mere presence turns the proxies off, even with an empty value.
  const std::vector<ProxyCase> cases = {
      {"no variables", {}, "http", Route::Direct},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy}}, "http", Route::Proxied},
      {"http_proxy", {{"http_proxy", proxy}}, "http", Route::Proxied},
      {"empty HTTP_PROXY counts as unset", {{"HTTP_PROXY", ""}, {"http_proxy", proxy}}, "http", Route::Proxied},
      {"ALL_PROXY", {{"ALL_PROXY", proxy}}, "http", Route::Proxied},
      {"all_proxy", {{"all_proxy", proxy}}, "http", Route::Proxied},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", proxy}}, "http", Route::Direct},
      {"NO_PROXY", {{"HTTP_PROXY", proxy}, {"NO_PROXY", "127.0.0.1"}}, "http", Route::Direct},
      {"no_proxy", {{"ALL_PROXY", proxy}, {"no_proxy", "localhost,127.0.0.1"}}, "http", Route::Direct},
      {"REQUEST_METHOD turns HTTP_PROXY off", {{"HTTP_PROXY", proxy}, {"REQUEST_METHOD", "GET"}}, "http",
       Route::Direct},
      {"REQUEST_METHOD turns all_proxy off", {{"all_proxy", proxy}, {"REQUEST_METHOD", ""}}, "http", Route::Direct},
      {"HTTPS_PROXY tunnels https", {{"HTTPS_PROXY", proxy}}, "https", Route::Tunnelled},
      {"https_proxy tunnels https", {{"https_proxy", proxy}}, "https", Route::Tunnelled},
      {"ALL_PROXY tunnels https", {{"ALL_PROXY", proxy}}, "https", Route::Tunnelled},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", proxy}}, "https", Route::NotTunnelled},
      {"REQUEST_METHOD turns HTTPS_PROXY off", {{"HTTPS_PROXY", proxy}, {"REQUEST_METHOD", "GET"}}, "https",
       Route::NotTunnelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scope for each row keeps the variables of one row from reaching the next. Without it
    // the rows that expect a direct route would depend on what ran before them.
    ScopedEnvironment scoped({"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                              "NO_PROXY", "no_proxy", "REQUEST_METHOD"});
    for (const auto& [name, value] : c.environment) scoped.set(name, value);
    std::size_t before = server().requests().size();
    // An https URL also points at the port of the plain HTTP server. A direct attempt must fail in
    // the handshake, and a proxied one must first show a CONNECT.
    std::string url = server().url(c.scheme, "/echo");
    auto result = get(url);
    auto log = server().requests();
    // The requests of this row alone; the log also holds those of earlier rows and tests.
    std::vector<Value> made(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    switch (c.route) {
      case Route::Direct:
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(text_of(*result, "target"), "/echo");
        break;
      case Route::Proxied:
        ASSERT_TRUE(result.has_value()) << result.error().message();
        // The proxy receives the complete URL, scheme and host included, where a direct request
        // sends just the path.
        EXPECT_EQ(text_of(*result, "proxied"), url);
        break;
      case Route::Tunnelled:
        // The recording proxy refuses the tunnel, so the load fails.
        EXPECT_FALSE(result.has_value());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(text_of(made[0], "method"), "CONNECT");
        EXPECT_EQ(text_of(made[0], "target"), "127.0.0.1:" + std::to_string(server().port()));
        break;
      case Route::NotTunnelled:
        // TLS spoken straight to a plain HTTP server fails.
        EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(made.empty());
        break;
    }
  }
}

TEST_F(HttpSourceTest, UpperCaseProxyVariableWinsOverLowerCase) {
  environment_.set("HTTP_PROXY", server().http(""));
  // Nothing listens on port 1, so if the lower-case variable were used the load would fail instead
  // of arriving by the wrong route unnoticed.
  environment_.set("http_proxy", "http://127.0.0.1:1");
  auto result = get(server().http("/echo"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(member(*result, "proxied").is_text());
}

// ---- positions, offsets and cursors ----

TEST_F(HttpSourceTest, QueryPositionIsAppendedFormEncoded) {
  struct Case {
    std::string target;
    std::string paging;
    std::string sent;
  };
  // The position is added after whatever query the URL already has, and that part is left
  // untouched: an offset=9 stays and offset=0 follows it. The name and value are form-encoded, so
  // a space becomes + and & becomes %26. In a query the path is one plain name, so page.at is not
  // split at its dot.
  const std::vector<Case> cases = {
      {"/echo?a=1", R"({"type":"offset","in":{"location":"query","path":"offset"},"path":"items","pagesize":5})",
       "/echo?a=1&offset=0"},
      {"/echo?", R"({"type":"offset","in":{"location":"query","path":"offset"},"path":"items","pagesize":5})",
       "/echo?offset=0"},
      {"/echo", R"({"type":"offset","in":{"location":"query","path":"page.at"},"path":"items","pagesize":5})",
       "/echo?page.at=0"},
      {"/echo", R"({"type":"offset","in":{"location":"query","path":"offset "},"path":"items","pagesize":5})",
       "/echo?offset+=0"},
      {"/echo?offset=9", R"({"type":"offset","in":{"location":"query","path":"offset"},"path":"items","pagesize":5})",
       "/echo?offset=9&offset=0"},
      {"/echo?next=%22a%20b%26c%22",
       R"({"type":"cursor","in":{"location":"query","path":"c[ü]"},"from":{"location":"body","path":"next"}})",
       "/echo?next=%22a%20b%26c%22&c%5B%C3%BC%5D=a+b%26c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::size_t before = server().requests().size();
    // Only success matters here, because the check below reads the target that the server logged.
    ASSERT_TRUE(paged(server().http(c.target), c.paging).has_value());
    auto log = server().requests();
    EXPECT_EQ(text_of(log.back(), "target"), c.sent);
    // The offset rows end after one page since the echo has no items to count. The cursor row
    // needs a second request, as the first one has no cursor to send yet; the repeated cursor then
    // ends it.
    EXPECT_LE(log.size() - before, 2u);
  }
}

TEST_F(HttpSourceTest, BodyPositionIsPlacedAtItsPath) {
  struct Case {
    std::optional<std::string> body;
    std::string path;
    std::string sent;
  };
  // In a body the path is split at its dots and the objects on the way are created as needed. A
  // value that is not an object is replaced, so the list in {"a":[1]} gives way to {"b":0}, while
  // other members stay. An empty part between two dots is a key of its own: a..b puts the position
  // under the key "".
  const std::vector<Case> cases = {
      {R"({"page":5,"q":"x"})", "page.offset", R"({"page":{"offset":0},"q":"x"})"},
      {std::nullopt, "page.offset", R"({"page":{"offset":0}})"},
      {"[1,2]", "page.offset", R"({"page":{"offset":0}})"},
      {R"("text")", "offset", R"({"offset":0})"},
      {R"({"a":{"c":1}})", "a.b", R"({"a":{"b":0,"c":1}})"},
      {R"({"x":1})", "a..b", R"({"a":{"":{"b":0}},"x":1})"},
      {R"({"a":[1]})", "a.b", R"({"a":{"b":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " on " + c.body.value_or("no body"));
    std::string paging =
        R"({"type":"offset","in":{"location":"body","path":")" + c.path + R"("},"path":"items","pagesize":5})";
    auto echo = paged(server().http("/echo"), paging, c.body ? std::optional(J(*c.body)) : std::nullopt);
    ASSERT_TRUE(echo.has_value()) << echo.error().message();
    EXPECT_EQ(text_of(*echo, "raw_body"), c.sent);
    // Holds for the row without a body too: placing the position creates one, and it is sent as
    // JSON.
    EXPECT_EQ(header_values(*echo, "content-type"), std::vector<std::string>{"application/json"});
  }
}

TEST_F(HttpSourceTest, BodyCursorKeepsItsJsonType) {
  // Numbers, booleans, lists and objects must come back as they were, not as text: 7 is sent as 7
  // and "s" with its quotes.
  for (std::string cursor : {"7", "-2.5", R"({"k":[1]})", R"("s")", "true", "[true]"}) {
    SCOPED_TRACE(cursor);
    std::size_t before = server().requests().size();
    std::string url = server().http("/echo?next=" + cursor);
    auto result = paged(url, R"({"type":"cursor","in":{"location":"body","path":"cursor"},
                                 "from":{"location":"body","path":"next"}})");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    auto log = server().requests();
    ASSERT_EQ(log.size() - before, 2u) << "the echoed cursor repeats, so the second page is the last";
    // The second request is the one that carries the cursor taken from the first page.
    EXPECT_EQ(member(log.back(), "body"), J(R"({"cursor":)" + cursor + "}"));
  }
}

TEST_F(HttpSourceTest, OffsetPagingConcatenatesPagesUntilAShortOne) {
  // The offset grows by the page size: 0, 100 and 200. The third page holds 237 - 200 = 37 items,
  // fewer than 100, so no fourth request follows.
  auto result = paged(server().http("/offset?total=237&size=100"),
                      R"({"type":"Offset","in":{"location":"query","path":"offset"},"path":"items","pagesize":100})");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(text_of(requests[0], "target"), "/offset?total=237&size=100&offset=0");
  EXPECT_EQ(text_of(requests[1], "target"), "/offset?total=237&size=100&offset=100");
  EXPECT_EQ(text_of(requests[2], "target"), "/offset?total=237&size=100&offset=200");
  const Array& items = member(*result, "items").as_array();
  ASSERT_EQ(items.size(), 237u);
  // Each item equals its index, so a lost, repeated or misplaced page would show and not just a
  // wrong count.
  for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i], Value(i));
  // Scalars are taken over from the latest page and are not added up, so the total remains 237
  // after three pages.
  EXPECT_EQ(member(*result, "total"), Value(237));
}

TEST_F(HttpSourceTest, OffsetPagingOverAWholeNumberOfPagesEndsOnAnEmptyOne) {
  // Each request starts from the given body: earlier offsets do not pile up.
  auto result = paged(server().http("/offset?total=200&size=100&body_at=page.offset"),
                      R"({"type":"offset","in":{"location":"BODY","path":"page.offset"},"path":"items",
                          "pagesize":100})",
                      J(R"({"filter":"x"})"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  auto requests = sent();
  // The second page is full, and a full page never ends the paging. A third request at offset 200
  // is needed to get the empty page that does.
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(member(requests[i], "body"),
              J(R"({"filter":"x","page":{"offset":)" + std::to_string(i * 100) + "}}"));
  }
  EXPECT_EQ(member(*result, "items").as_array().size(), 200u);
}

TEST_F(HttpSourceTest, OffsetPagingStopsAfterOnePageWithoutCountedItems) {
  // Where nothing can be counted the page counts as having 0 items. That is fewer than the page
  // size of 10, so the paging ends without an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/offset?total=50&size=10", "missing"},                    // counted path absent
      {"/offset?total=50&size=10", "items.x"},                    // not an object on the way
      {"/offset?total=50&size=10&shape=array", "items"},          // top-level array
      {"/offset?total=50&size=10", "total"},                      // a number counts 0
  };
  for (const auto& [target, path] : cases) {
    SCOPED_TRACE(target + " " + path);
    std::size_t before = server().requests().size();
    auto result = paged(server().http(target), R"({"type":"offset","in":{"location":"query","path":"offset"},
                                                   "path":")" + path + R"(","pagesize":10})");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(server().requests().size() - before, 1u);
    // The page itself is still returned with its 10 items; a bad path affects the counting and not
    // the result. One row answers with a bare list, which has no items member.
    const Value& items = result->is_array() ? *result : member(*result, "items");
    EXPECT_EQ(items.as_array().size(), 10u);
  }
}

TEST_F(HttpSourceTest, OffsetPagingStopsAtOneThousandPages) {
  const std::string paging = R"({"type":"offset","in":{"location":"query","path":"offset"},"path":"items",
                                 "pagesize":2})";
  // 999 full pages and a short one: the 1000th page ends it.
  auto fits = paged(server().http("/offset?total=1999&size=2"), paging);
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(member(*fits, "items").as_array().size(), 1999u);
  // Has to be read before the second load, which adds its requests to the same count.
  EXPECT_EQ(sent().size(), 1000u);

  // 1000 full pages: a further one would be needed.
  std::string url = server().http("/offset?total=2000&size=2");
  auto result = paged(url, paging);
  expect_error(result, "HTTP JSON source " + url + " exceeded pagination limit of 1000 pages");
  EXPECT_TRUE(result.error().causes().empty());
  auto requests = sent();
  EXPECT_EQ(requests.size(), 2000u);
  // The last request is the 1000th, at offset 999 * 2 = 1998. The limit is applied before a
  // further page is asked for.
  EXPECT_EQ(text_of(requests.back(), "target"), "/offset?total=2000&size=2&offset=1998");
}

TEST_F(HttpSourceTest, FailingPageEndsTheLoadWithItsError) {
  // The pages at 0 and 100 load and the one at 200 fails, which makes three requests. The two good
  // pages are not returned in part.
  std::string url = server().http("/offset?total=500&size=100&fail_at=200");
  auto result = paged(url, R"({"type":"offset","in":{"location":"query","path":"offset"},"path":"items",
                              "pagesize":100})");
  // The message gives the URL as configured, without the offset of the page that failed.
  expect_error(result, "Parsing JSON response from " + url);
  EXPECT_EQ(sent().size(), 3u);
}

struct CursorCase {
  std::string chain;
  std::string result;
  // The cursors after the first request, which has none. The number of requests is therefore one
  // more than this list holds.
  std::vector<std::string> cursors_sent;
};

TEST_F(HttpSourceTest, CursorPagingFollowsTheChainUntilItEnds) {
  // The chain ends when the next cursor is null, empty, absent or one that was already sent. In
  // "b,c,b" the last b differs from the c just used but was sent earlier, so the comparison covers
  // the whole chain and a loop of any length stops. Where a page has no next member, the merged
  // result keeps the earlier value.
  const std::vector<CursorCase> cases = {
      {"b,null", R"({"items":[1,2],"next":null})", {"b"}},
      {"b,", R"({"items":[1,2],"next":""})", {"b"}},
      {"b,-", R"({"items":[1,2],"next":"b"})", {"b"}},
      {"b,c,b", R"({"items":[1,2,3],"next":"b"})", {"b", "c"}},
      {"~2,2", R"({"items":[1,2],"next":"2"})", {"2"}},  // 2 and "2" are one cursor
      {"null", R"({"items":[1],"next":null})", {}},
      {"", R"({"items":[1],"next":""})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    std::size_t before = server().requests().size();
    auto result = paged(server().http("/cursor?chain=" + c.chain),
                        R"({"type":"CURSOR","in":{"location":"query","path":"cursor"},
                            "from":{"location":"body","path":"next"}})");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, J(c.result));
    auto log = server().requests();
    std::vector<std::string> cursors;
    // Starts one past the first request of this row, because that request has no cursor to cut
    // out.
    for (std::size_t i = before + 1; i < log.size(); ++i) {
      std::string target = text_of(log[i], "target");
      // The cursor is the last query parameter, so the rest of the target after "cursor=", 7
      // characters long, is its value.
      cursors.push_back(target.substr(target.rfind("cursor=") + 7));
    }
    EXPECT_EQ(cursors, c.cursors_sent);
    EXPECT_EQ(log.size() - before, c.cursors_sent.size() + 1);
  }
}

TEST_F(HttpSourceTest, ListCursorIsSentAsTheLastPageGaveIt) {
  // Merged pages concatenate lists; the cursor must not be read from them.
  auto result = paged(server().http("/cursor?endless=1&shape=list&until=3"),
                      R"({"type":"cursor","in":{"location":"body","path":"cursor"},
                          "from":{"location":"body","path":"next"}})");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, J(R"({"items":[1,2,3],"next":null})"));
  auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  // Had the cursor been read from the merged pages, the second one would be ["after",1,"after",2],
  // since merging joins lists.
  EXPECT_EQ(member(requests[1], "body"), J(R"({"cursor":["after",1]})"));
  EXPECT_EQ(member(requests[2], "body"), J(R"({"cursor":["after",2]})"));
}

TEST_F(HttpSourceTest, CursorPagingStopsAtOneThousandPages) {
  const std::string paging = R"({"type":"cursor","in":{"location":"query","path":"cursor"},
                                 "from":{"location":"body","path":"next"}})";
  // The 1000th page is the last one allowed and it ends the chain, so the limit is not reached by
  // a load that just fits.
  auto fits = paged(server().http("/cursor?endless=1&until=1000"), paging);
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(member(*fits, "items").as_array().size(), 1000u);
  EXPECT_EQ(sent().size(), 1000u);

  std::string url = server().http("/cursor?endless=1");
  expect_error(paged(url, paging), "HTTP JSON source " + url + " exceeded pagination limit of 1000 pages");
  auto requests = sent();
  EXPECT_EQ(requests.size(), 2000u);
  // The first request has no cursor, so the 1000th carries 999. The cursor for the next page is
  // received but not used.
  EXPECT_EQ(text_of(requests.back(), "target"), "/cursor?endless=1&cursor=999");
}

// ---- paging configuration ----

TEST_F(HttpSourceTest, BadPagingConfigurationSendsNoRequest) {
  const std::string query_in = R"("in":{"location":"query","path":"offset"})";
  // The order of the checks decides the message. The row with location Header also has an empty
  // path but is refused for its location, which comes first. The type ignores letter case but is
  // not trimmed, so " offset" is unknown. The page size must be written as a non-negative integer:
  // 10.0, -5 and "10" count as missing, while 0 has a message of its own. A path of Unicode spaces
  // counts as empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "HTTP paging config must be an object"},
      {"[]", "HTTP paging config must be an object"},
      {"{}", "HTTP paging config requires type"},
      {R"({"type":5})", "HTTP paging config requires type"},
      {R"({"type":"pages"})", "Unsupported HTTP paging type pages"},
      {R"({"type":" offset"})", "Unsupported HTTP paging type  offset"},
      {R"({"type":"OFFSET"})", "HTTP offset paging config requires in"},
      {R"({"type":"offset","in":{"location":"Header","path":"x"},"path":""})",
       "Unsupported HTTP paging location header"},
      {R"({"type":"offset",)" + query_in + "}", "HTTP offset paging config requires path"},
      {R"({"type":"offset",)" + query_in + R"(,"path":5})", "HTTP offset paging config requires path"},
      {R"({"type":"offset",)" + query_in + R"(,"path":"  "})", "HTTP offset paging path cannot be empty"},
      {R"({"type":"offset",)" + query_in + R"(,"path":"\u00a0\u3000\n"})", "HTTP offset paging path cannot be empty"},
      {R"({"type":"offset",)" + query_in + R"(,"path":"items"})", "HTTP offset paging config requires pagesize"},
      {R"({"type":"offset",)" + query_in + R"(,"path":"items","pagesize":10.0})",
       "HTTP offset paging config requires pagesize"},
      {R"({"type":"offset",)" + query_in + R"(,"path":"items","pagesize":-5})",
       "HTTP offset paging config requires pagesize"},
      {R"({"type":"offset",)" + query_in + R"(,"path":"items","pagesize":"10"})",
       "HTTP offset paging config requires pagesize"},
      {R"({"type":"offset",)" + query_in + R"(,"path":"items","pagesize":0})",
       "HTTP offset paging pagesize must be greater than zero"},
      {R"({"type":"cursor"})", "HTTP cursor paging config requires in"},
      {R"({"type":"cursor","in":null})", "HTTP paging location must be an object"},
      {R"({"type":"cursor",)" + query_in + "}", "HTTP cursor paging config requires from"},
      {R"({"type":"cursor",)" + query_in + R"(,"from":{"location":"body"}})", "HTTP paging location requires path"},
      {R"({"type":"cursor",)" + query_in + R"(,"from":{"location":"query","path":"next"}})",
       "HTTP cursor paging from.location currently only supports body"},
  };
  for (const auto& [paging, message] : cases) {
    SCOPED_TRACE(paging);
    auto result = paged(server().http("/echo"), paging);
    expect_error(result, message);
    // These messages stand alone, with no cause below them, and do not name the URL either.
    EXPECT_TRUE(result.error().causes().empty());
  }
  EXPECT_TRUE(sent().empty());
}

// ---- loads side by side ----

TEST_F(HttpSourceTest, LoadsRunOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 8, kLoads = 5;
  // Each thread writes to its own element, so no lock is needed. The elements are int because
  // those of a vector<bool> may share a byte, and writes to them from several threads would
  // collide.
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  // Building the URL here also starts the shared server before the threads do. 30 items at 10 a
  // page take four requests, the last one for the empty page.
  std::string url = server().http("/offset?total=30&size=10");
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    // The rest is captured by reference and lives until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLoads; ++i) {
        auto result = paged(url, R"({"type":"offset","in":{"location":"query","path":"offset"},"path":"items",
                                     "pagesize":10})");
        if (result && member(*result, "items").as_array().size() == 30) ++ok[t];
      }
    });
  }
  // The counts may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok, std::vector<int>(kThreads, kLoads));
}

// ---- pure helpers ----

TEST(ParsePagingLocation, ReadsLocationAndUntrimmedPath) {
  struct Case {
    std::string value;
    std::string error;  // empty: succeeds with `path` and `in_body`
    std::string path;
    bool in_body;
  };
  // The path is returned with the spaces it was written with, so "items " keeps its last one. It
  // is trimmed only to decide whether it is empty, and the Unicode spaces count for that. The
  // location is checked first: {"location":"Header"} has no path either but is refused for its
  // location. Unknown members are ignored.
  const std::vector<Case> cases = {
      {R"({"location":"BODY","path":"a.b"})", "", "a.b", true},
      {R"({"location":"Query","path":"items "})", "", "items ", false},
      {R"({"location":"body","path":" x ","other":1})", "", " x ", true},
      {"5", "HTTP paging location must be an object", "", false},
      {"{}", "HTTP paging location requires location", "", false},
      {R"({"location":1,"path":"x"})", "HTTP paging location requires location", "", false},
      {R"({"location":"Header"})", "Unsupported HTTP paging location header", "", false},
      {R"({"location":"query"})", "HTTP paging location requires path", "", false},
      {R"({"location":"query","path":null})", "HTTP paging location requires path", "", false},
      {R"({"location":"query","path":"\t\u2028\u205f"})", "HTTP paging location path cannot be empty", "", false},
      {R"({"location":"query","path":""})", "HTTP paging location path cannot be empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto location = parse_paging_location(J(c.value));
    if (!c.error.empty()) {
      ASSERT_FALSE(location.has_value());
      EXPECT_EQ(location.error().message(), c.error);
      // On an error there is no location to compare, so the row's path and in_body are not used.
      continue;
    }
    ASSERT_TRUE(location.has_value()) << location.error().message();
    EXPECT_EQ(location->path, c.path);
    EXPECT_EQ(location->in_body, c.in_body);
  }
}

TEST(MergePage, GrowsListsAndTakesTheLastScalars) {
  // Rows of accumulation, page and result. Lists are joined, objects are merged member by member,
  // and in the remaining pairs the page's value replaces the old one, also when the kinds differ
  // or it is null. An empty list adds nothing and so leaves [1] as it is.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({"a":[1],"n":1})", R"({"a":[2],"m":true,"n":2})", R"({"a":[1,2],"m":true,"n":2})"},
      {"[1]", R"({"x":1})", R"({"x":1})"},
      {R"({"a":{"b":[1]}})", R"({"a":{"b":[2]}})", R"({"a":{"b":[1,2]}})"},
      {R"({"a":[1]})", R"({"a":null})", R"({"a":null})"},
      {"[1,2]", "[3]", "[1,2,3]"},
      {"[1]", "[]", "[1]"},
      {R"({"b":1,"d":2})", R"({"a":0,"c":3,"e":4})", R"({"a":0,"b":1,"c":3,"d":2,"e":4})"},
      {R"({"x":"s"})", R"({"x":{"y":1}})", R"({"x":{"y":1}})"},
      {"null", "[1]", "[1]"},
  };
  for (const auto& [accumulation, page, merged] : cases) {
    SCOPED_TRACE(accumulation + " + " + page);
    Value into = J(accumulation);
    merge_page(into, J(page));
    // Compared as JSON text, so the row that merges a, c and e into b and d also checks that new
    // members are written out in key order.
    EXPECT_EQ(to_json(into), to_json(J(merged)));
  }
}

TEST(MergePage, LeavesValuesSharedWithTheAccumulationAlone) {
  Value first = J(R"({"items":[1],"meta":{"n":1}})");
  // A copy may share its storage with the original. Merging has to change the accumulation alone,
  // at the top and in nested values such as the items list and meta; otherwise a page that is
  // still held elsewhere would change too.
  Value accumulation = first;
  merge_page(accumulation, J(R"({"items":[2],"meta":{"n":2}})"));
  EXPECT_EQ(to_json(first), R"({"items":[1],"meta":{"n":1}})");
  EXPECT_EQ(to_json(accumulation), R"({"items":[1,2],"meta":{"n":2}})");
}

TEST(ValueToCursorString, TextsBareEverythingElseAsJson) {
  // Null and "" both give the empty string, and both end the chain in the cursor tests. The number
  // 2 and the text "2" both give 2, which is why the chain "~2,2" stops at the second page.
  // Numbers keep their kind, so 100.0 does not shrink to 100, and objects are written in key
  // order, so member order makes no difference to the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", ""},           {R"("abc")", "abc"},   {R"("")", ""},
      {R"("a\"b")", "a\"b"},  {"true", "true"},      {"false", "false"},
      {"2", "2"},             {"-3", "-3"},          {"1.5", "1.5"},
      {"100.0", "100.0"},     {"1e20", "1e+20"},     {R"([1,"a"])", R"([1,"a"])"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(value_to_string(J(value)), text);
  }
}

}  // namespace
}  // namespace vorlent
