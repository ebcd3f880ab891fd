/*
 * Loads one JSON value over HTTP, with a single request or page by page. The public entry builds
 * the client and validates the headers once, then calls send_json_request directly or hands over
 * to load_paged, which sends its pages through that same function. send_json_request puts the page
 * position into the query or the body, performs the request and parses the reply. The dotted-path
 * helpers reach members inside nested objects for this.
 */
#include "base/dotted_path.hpp"
#include "http/http_client.hpp"
#include "vorlent/json.hpp"

namespace vorlent {
namespace http {
namespace {

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
  }
  return "GET";
}

}  // namespace

// Descends one object member per segment and stops with null as soon as a segment is missing or
// the value reached is not an object. Arrays are not indexed, so "items.0" finds nothing when
// items is an array.
const Value* find_dotted(const Value& value, std::string_view path) {
  const Value* current = &value;
  for_each_path_segment(path, [&](std::string_view segment, bool) {
    current = current->is_object() ? current->as_object().find(segment) : nullptr;
    return current != nullptr;
  });
  return current;
}

// Builds whatever the path lacks and overwrites what is in the way: with the body {"a":1} and the
// path "a.b", the 1 is replaced by an empty object that then receives b. A body that is no object
// is itself replaced.
void place_at_dotted(Value& body, std::string_view path, Value value) {
  Value* current = &body;
  for_each_path_segment(path, [&](std::string_view segment, bool last) {
    if (!current->is_object()) *current = Value::empty_object();
    Object& members = current->object_mut();
    if (last) {
      members.set(Key(segment), std::move(value));
      return false;
    }
    Value* next = members.find(segment);
    current = next ? next : &members.set(Key(segment), Value::empty_object());
    return true;
  });
}

Result<Value> send_json_request(Client& client, HttpMethod method, std::string_view url, const HeaderList& headers,
                                const std::optional<Value>& body, const Position* position,
                                std::string_view method_name) {
  auto send_failed = [&](Error cause) {
    return fail(std::move(cause).context(std::string(method_name) + " JSON source " + std::string(url)));
  };
  auto read_failed = [&](Error cause) {
    return fail(std::move(cause).context("Parsing JSON response from " + std::string(url)));
  };

  bool in_query = position && !position->location.in_body;
  // The text needs a variable of its own because the parameter below may only view it.
  std::string cursor_text = in_query ? value_to_string(position->value) : std::string();
  QueryParameter parameter{in_query ? std::string_view(position->location.path) : std::string_view(), cursor_text};
  // A text that is no URL fails here, as the request is being sent.
  auto target = request_url(url, in_query ? &parameter : nullptr);
  if (!target) return send_failed(std::move(target.error()));

  Request request{.method = method, .url = std::move(*target), .headers = &headers, .body = std::nullopt};
  if (position && position->location.in_body) {
    // The position goes into a copy, since the caller's body is sent again for the next page with
    // another position.
    Value working = body ? *body : Value::empty_object();
    place_at_dotted(working, position->location.path, position->value);
    request.body = to_json(working);
  } else if (body) {
    request.body = to_json(*body);
  }

  auto response = perform(client, std::move(request));
  if (!response) {
    Error cause(std::move(response.error().cause));
    return response.error().where == FailedAt::Response ? send_failed(std::move(cause)) : read_failed(std::move(cause));
  }
  auto value = parse_json(*response);
  if (!value) return read_failed(std::move(value.error()));
  return std::move(*value);
}

}  // namespace http

Result<Value> load_json_http_source(HttpMethod method, std::string_view url, HeaderMap headers,
                                    std::optional<Value> body, std::optional<Value> paging,
                                    const HttpLimits& limits) {
  auto client = http::build_client(limits);
  // The client is checked before the headers, so its error is the one reported when both are bad.
  if (!client) return fail(std::move(client.error()).context("Building HTTP client"));
  std::string_view name = http::method_name(method);
  auto header_list = http::validate_headers(std::move(headers));
  if (!header_list) return forward_error(header_list);
  if (!paging) return http::send_json_request(*client, method, url, *header_list, body, nullptr, name);
  return http::load_paged(*client, method, url, *header_list, body, name, *paging);
}

Result<Value> load_json_http_source(HttpMethod method, std::string_view url, HeaderMap headers,
                                    std::optional<Value> body, std::optional<Value> paging) {
  return load_json_http_source(method, url, std::move(headers), std::move(body), std::move(paging), HttpLimits{});
}

}  // namespace vorlent
