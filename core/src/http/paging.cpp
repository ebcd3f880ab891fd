/*
 * Fetches a paged JSON source and merges its pages into one value. load_paged reads the paging
 * configuration into one of two variants and runs the matching loop. The offset loop advances by
 * the page size until a page comes back short; the cursor loop follows a value found in each page
 * until it is missing, null, empty or repeated. Both send through PageRequest and fold pages
 * together with merge_page, which works with merge_objects recursively on nested objects.
 */
#include <absl/container/flat_hash_set.h>
#include <variant>

#include "base/white_space.hpp"
#include "http/http_client.hpp"
#include "vorlent/ascii.hpp"
#include "vorlent/json.hpp"

namespace vorlent {
namespace {

// When the last page allowed does not end the chain, the loops return an error and drop the pages
// gathered so far.
constexpr std::uint64_t kMaxPages = 1000;

struct OffsetPaging {
  PagingLocation in;
  std::string path;  // of the counted array or object in each page
  std::uint64_t pagesize;
};
struct CursorPaging {
  // `in` is where the cursor goes in the next request, `from` where it is found in a response.
  PagingLocation in;
  PagingLocation from;
};
using PagingConfig = std::variant<OffsetPaging, CursorPaging>;

// `object` must be an object; the readers below check that before they ask for members.
const Value* member(const Value& object, std::string_view key) { return object.as_object().find(key); }

// A member of another type counts as missing, so "path": 5 is reported as a path that is required.
const Value* text_member(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  return value && value->is_text() ? value : nullptr;
}

// The location object under `key`, which must be present.
Result<PagingLocation> location_member(const Value& config, std::string_view kind, std::string_view key) {
  const Value* value = member(config, key);
  if (!value) return fail("HTTP " + std::string(kind) + " paging config requires " + std::string(key));
  return parse_paging_location(*value);
}

Result<OffsetPaging> read_offset_paging(const Value& config) {
  auto location = location_member(config, "offset", "in");
  if (!location) return forward_error(location);
  const Value* path = text_member(config, "path");
  if (!path) return fail("HTTP offset paging config requires path");
  if (is_white_space_only(path->as_text())) return fail("HTTP offset paging path cannot be empty");
  const Value* pagesize = member(config, "pagesize");
  if (!pagesize || !pagesize->is_unsigned()) return fail("HTTP offset paging config requires pagesize");
  // With zero, no count could be below the page size and the offset would stay at 0, so the loop
  // would fetch the same page until the limit.
  if (pagesize->as_unsigned() == 0) return fail("HTTP offset paging pagesize must be greater than zero");
  return OffsetPaging{std::move(*location), std::string(path->as_text()), pagesize->as_unsigned()};
}

Result<CursorPaging> read_cursor_paging(const Value& config) {
  auto in_location = location_member(config, "cursor", "in");
  if (!in_location) return forward_error(in_location);
  auto from_location = location_member(config, "cursor", "from");
  if (!from_location) return forward_error(from_location);
  // cursor_loop looks for the cursor only in the parsed JSON of the response.
  if (!from_location->in_body) return fail("HTTP cursor paging from.location currently only supports body");
  return CursorPaging{std::move(*in_location), std::move(*from_location)};
}

// Read in full before the first request, so a bad configuration sends none.
Result<PagingConfig> read_paging_config(const Value& config) {
  if (!config.is_object()) return fail("HTTP paging config must be an object");
  const Value* type = text_member(config, "type");
  if (!type) return fail("HTTP paging config requires type");
  std::string kind = to_ascii_lower(type->as_text());
  if (kind == "offset") return read_offset_paging(config);
  if (kind == "cursor") return read_cursor_paging(config);
  return fail("Unsupported HTTP paging type " + std::string(type->as_text()));
}

// A missing path, or a value that is neither array nor object, counts as 0 items. That ends the
// paging, because the page size is at least 1.
std::uint64_t count_items(const Value& page, std::string_view path) {
  const Value* found = http::find_dotted(page, path);
  if (!found) return 0;
  if (found->is_array()) return found->as_array().size();
  if (found->is_object()) return found->as_object().size();
  return 0;
}

Error page_limit_error(std::string_view url) {
  return Error("HTTP JSON source " + std::string(url) + " exceeded pagination limit of " + std::to_string(kMaxPages) +
               " pages");
}

// Everything a page request needs besides its position.
struct PageRequest {
  // The references point at the arguments of load_paged, which outlive both loops.
  http::Client& client;
  HttpMethod method;
  std::string_view url;
  const http::HeaderList& headers;
  const std::optional<Value>& body;
  std::string_view method_name;

  Result<Value> send(const http::Position* position) const {
    return http::send_json_request(client, method, url, headers, body, position, method_name);
  }
};

// With a page size of 100 and 250 items, the offsets 0, 100 and 200 are sent, and the 50 items of
// the third page end the loop. With exactly 200 items the third request is still needed: only its
// empty page shows that there is no more.
Result<Value> offset_loop(const PageRequest& request, const OffsetPaging& paging) {
  Value accumulation;
  std::uint64_t offset = 0;
  for (std::uint64_t pages = 1;; ++pages) {
    Value position_value(offset);
    http::Position position{paging.in, position_value};
    auto page = request.send(&position);
    if (!page) return forward_error(page);
    // Counted before the page is moved into the accumulation, and on this page alone, since the
    // merged array would soon exceed any page size.
    std::uint64_t count = count_items(*page, paging.path);
    if (pages == 1)
      accumulation = std::move(*page);
    else
      merge_page(accumulation, std::move(*page));
    // Tested before the limit, so a short page number 1000 still succeeds.
    if (count < paging.pagesize) return accumulation;
    if (pages == kMaxPages) return fail(page_limit_error(request.url));
    offset += paging.pagesize;
  }
}

// The first request carries no position, since only a response can supply a cursor.
Result<Value> cursor_loop(const PageRequest& request, const CursorPaging& paging) {
  auto page = request.send(nullptr);
  if (!page) return forward_error(page);
  Value accumulation;
  absl::flat_hash_set<std::string> seen;
  for (std::uint64_t pages = 1;; ++pages) {
    // The cursor is read from the page just fetched, not from the merged
    // pages: merging would put every earlier list cursor in front of the new
    // one. For texts and numbers both readings agree, and a page without the
    // cursor ends the chain either way (the merged pages would still hold the
    // previous cursor, which has been sent already).
    const Value* found = http::find_dotted(*page, paging.from.path);
    // A copy, because the page that holds the cursor is moved from just below.
    Value cursor = found ? *found : Value();
    if (pages == 1)
      accumulation = std::move(*page);
    else
      merge_page(accumulation, std::move(*page));
    if (cursor.is_null()) return accumulation;
    std::string cursor_text = value_to_string(cursor);
    // insert reports false for a cursor met before. Without this stop, a server handing out
    // cursors in a circle would be asked until the page limit. The page that brought the repeated
    // cursor is already merged by now.
    if (cursor_text.empty() || !seen.insert(std::move(cursor_text)).second) return accumulation;
    if (pages == kMaxPages) return fail(page_limit_error(request.url));
    http::Position position{paging.in, cursor};
    page = request.send(&position);
    if (!page) return forward_error(page);
  }
}

// Moves the page's members into `into`, which is sorted by key like the page.
void merge_objects(Object& into, Object& page) {
  // Members that both objects have are merged in place; the others are collected here in page
  // order, so they are sorted too. For the keys a, c and a page with b, c, the c values are
  // merged, b is collected, and the pass below yields a, b, c.
  std::vector<Member> added;
  for (auto m : page) {
    if (Value* existing = into.find(m.key.view()))
      merge_page(*existing, std::move(m.value));
    else
      added.push_back(Member{m.key, std::move(m.value)});
  }
  if (added.empty()) return;
  std::vector<Member> merged;
  merged.reserve(into.size() + added.size());
  auto a = into.begin();
  auto b = added.begin();
  while (a != into.end() || b != added.end()) {
    // Equal keys cannot meet here, as `added` holds only keys that `into` lacks.
    bool take_a = b == added.end() || (a != into.end() && a->key < b->key);
    if (take_a) {
      merged.push_back(Member{a->key, std::move(a->value)});
      ++a;
    } else {
      merged.push_back(std::move(*b++));
    }
  }
  into = Object::from_sorted_members(std::move(merged));
}

}  // namespace

Result<PagingLocation> parse_paging_location(const Value& value) {
  if (!value.is_object()) return fail("HTTP paging location must be an object");
  const Value* location = text_member(value, "location");
  if (!location) return fail("HTTP paging location requires location");
  std::string where = to_ascii_lower(location->as_text());
  if (where != "query" && where != "body") return fail("Unsupported HTTP paging location " + where);
  const Value* path = text_member(value, "path");
  if (!path) return fail("HTTP paging location requires path");
  if (is_white_space_only(path->as_text())) return fail("HTTP paging location path cannot be empty");
  // Only a blank path is rejected; any other is kept exactly as written, including white space
  // around it.
  return PagingLocation{std::string(path->as_text()), where == "body"};
}

// Arrays are joined, objects are merged member by member, and for anything else the later page
// wins: {"items":[1],"total":2} followed by {"items":[3],"total":5} gives
// {"items":[1,3],"total":5}.
void merge_page(Value& accumulation, Value page) {
  if (accumulation.is_array() && page.is_array()) {
    Array& items = accumulation.array_mut();
    Array& more = page.array_mut();
    items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  } else if (accumulation.is_object() && page.is_object()) {
    merge_objects(accumulation.object_mut(), page.object_mut());
  } else {
    accumulation = std::move(page);
  }
}

namespace http {

Result<Value> load_paged(Client& client, HttpMethod method, std::string_view url, const HeaderList& headers,
                         const std::optional<Value>& body, std::string_view method_name, const Value& paging) {
  auto config = read_paging_config(paging);
  if (!config) return forward_error(config);
  PageRequest request{client, method, url, headers, body, method_name};
  if (const auto* offset = std::get_if<OffsetPaging>(&*config)) return offset_loop(request, *offset);
  return cursor_loop(request, std::get<CursorPaging>(*config));
}

}  // namespace http
}  // namespace vorlent
