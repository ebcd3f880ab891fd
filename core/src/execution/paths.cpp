// Column paths and the value ordering of SORT_BY.
#include "execution/paths.hpp"

#include <algorithm>

#include "base/dotted_path.hpp"

namespace vorlent {

// Walks rows member by member along a path split into segments, and ranks two values for sorting.
// A read gives up with nullptr at the first segment it can't follow, while a write creates or
// replaces whatever stands in its way. Both lookups return pointers into the row, so a result is
// valid only while that row stays alive and unchanged.
std::vector<std::string> split_path(std::string_view dotted) { return split_dotted_path(dotted); }

const Value* find_path(const Value& value, std::span<const std::string> path) noexcept {
  // With an empty path the loop never runs and the value itself is returned.
  const Value* current = &value;
  for (const std::string& segment : path) {
    if (!current->is_object()) return nullptr;
    current = current->as_object().find(segment);
    if (current == nullptr) return nullptr;
  }
  return current;
}

ColumnPath::ColumnPath(std::string_view dotted) : segments(split_path(dotted)), hints(segments.size(), 0) {}

// Updates `hints` as it reads, so threads must not share one ColumnPath without locking.
const Value* ColumnPath::find(const Value& row) noexcept {
  const Value* current = &row;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (!current->is_object()) return nullptr;
    const Object& object = current->as_object();
    std::span<const Key> keys = object.keys();
    std::size_t& hint = hints[s];
    // The hint may come from a row with more members, so its range is checked before the key is
    // read. With hint 2, a row of two members goes straight to the search.
    if (hint < keys.size() && keys[hint].view() == segments[s]) {
      current = &object.values()[hint];
      continue;
    }
    auto found = std::lower_bound(keys.begin(), keys.end(), std::string_view(segments[s]),
                                  [](const Key& key, std::string_view wanted) { return key.view() < wanted; });
    if (found == keys.end() || found->view() != segments[s]) return nullptr;
    // Reached only on a hit: a row lacking the member leaves the old hint for the next row.
    hint = static_cast<std::size_t>(found - keys.begin());
    current = &object.values()[hint];
  }
  return current;
}

namespace {

std::string_view segment_text(const std::string& segment) { return segment; }
std::string_view segment_text(const Key& segment) { return segment.view(); }

// Segments given as texts become keys here; given as keys they are shared.
template <class Segment>
void set_path_in(Object& members, std::span<const Segment> path, Value value) {
  if (path.empty()) return;
  Object* current = &members;
  for (const Segment& segment : path.first(path.size() - 1)) {
    Value* child = current->find(segment_text(segment));
    // Writing a.b into {"a": 1} drops the 1 and gives {"a": {"b": value}}; an existing object
    // keeps its other members.
    if (child == nullptr)
      child = &current->set(Key(segment), Value::empty_object());
    else if (!child->is_object())
      *child = Value::empty_object();
    current = &child->object_mut();
  }
  // Items and key columns mostly arrive in key order: append without a search.
  if (current->empty() || current->keys().back().view() < segment_text(path.back()))
    current->push_back_sorted(Key(path.back()), std::move(value));
  else
    current->set(Key(path.back()), std::move(value));
}

}  // namespace

void set_path(Object& members, std::span<const std::string> path, Value value) {
  set_path_in(members, path, std::move(value));
}

void set_path(Object& members, std::span<const Key> path, Value value) {
  set_path_in(members, path, std::move(value));
}

// Kinds are compared first, so the switch only sees two values of the same kind.
std::weak_ordering compare_values(const Value& a, const Value& b) noexcept {
  // Kind is declared in the order null, boolean, number, text, array, object.
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case Kind::Boolean: return a.as_bool() <=> b.as_bool();
    case Kind::Number: {
      // Values are finite, so the comparison of doubles is total here.
      double x = a.to_double(), y = b.to_double();
      return x < y ? std::weak_ordering::less : y < x ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    case Kind::Text: return a.as_text().compare(b.as_text()) <=> 0;
    // Two arrays, or two objects, tie whatever they contain, so their relative order is up to the
    // sorting algorithm.
    case Kind::Null:
    case Kind::Array:
    case Kind::Object: return std::weak_ordering::equivalent;
  }
  return std::weak_ordering::equivalent;
}

}  // namespace vorlent
