// Placeholders until the HTTP source lands.
#include "vorlent/json_source.hpp"

namespace vorlent {

Result<Value> load_json_http_source(HttpMethod, std::string_view, HeaderMap, std::optional<Value>,
                                    std::optional<Value>) {
  return fail("not built yet");
}
Result<PagingLocation> parse_paging_location(const Value&) { return fail("not built yet"); }
// Replaces the accumulated value instead of adding to it: after pages [1] and [2] it holds [2]
// alone.
void merge_page(Value& accumulation, Value page) { accumulation = std::move(page); }
// Gives the empty string for every value, null included.
std::string value_to_cursor_string(const Value&) { return {}; }

}  // namespace vorlent
