/*
 * Turns the members read for one object into an Object with its names in byte order, reusing the
 * sort of an earlier object where it can. take_object relies on the caller's word that the names
 * match the stored shape, or learns the new names through learn_shape, or sorts this object by
 * itself. The members before `first` stay in the vector untouched.
 */
#include "value/object_shape.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace vorlent::json {

namespace {

// Makes the written names the shape of their depth. Names written twice
// make no shape: the object is sorted the general way, where the last one
// wins.
bool learn_shape(ObjectShape& shape, const Member* written, std::size_t count) {
  shape.sorted.resize(count);
  std::iota(shape.sorted.begin(), shape.sorted.end(), 0u);
  std::sort(shape.sorted.begin(), shape.sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
    return detail::key_less(written[a].key.view(), written[b].key.view());
  });
  shape.keys.clear();
  shape.names = Shape();
  shape.plain.clear();
  shape.texts.clear();
  shape.confirmed = false;
  for (std::size_t i = 1; i < count; ++i) {
    // Sorting has put equal names side by side, so comparing neighbours is enough to find a
    // duplicate.
    if (written[shape.sorted[i - 1]].key == written[shape.sorted[i]].key) {
      shape.sorted.clear();
      return false;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    shape.keys.push_back(written[i].key);
    std::string_view name = shape.keys.back().view();
    shape.plain.push_back(std::none_of(name.begin(), name.end(), [](char c) {
      return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    }));
  }
  shape.texts.resize(count);
  shape.place.resize(count);
  // `place` is the inverse of `sorted`: names written c, a, b give sorted {1, 2, 0} and place {2,
  // 0, 1}.
  for (std::size_t i = 0; i < count; ++i) shape.place[shape.sorted[i]] = static_cast<std::uint32_t>(i);
  std::vector<Key> names;
  names.reserve(count);
  for (std::uint32_t index : shape.sorted) names.push_back(shape.keys[index]);
  shape.names = Shape::from_sorted_keys(std::move(names));
  return true;
}

}  // namespace

Object take_object(std::vector<Member>& members, std::size_t first, ObjectShape& shape, bool same_shape) {
  auto written = members.begin() + static_cast<std::ptrdiff_t>(first);
  std::size_t count = members.size() - first;
  if (same_shape)
    shape.met();
  else
    same_shape = shape.learn_next() && learn_shape(shape, &*written, count);
  if (same_shape) {
    Object object(shape.names);
    std::span<Value> values = object.values_mut();
    // Only the values move; the names come from the shared shape, and the members' own keys go
    // with the erase.
    for (std::size_t i = 0; i < count; ++i) values[i] = std::move(written[shape.sorted[i]].value);
    members.erase(written, members.end());
    return object;
  }
  std::vector<Member> exact(std::make_move_iterator(written), std::make_move_iterator(members.end()));
  members.erase(written, members.end());
  return Object::from_members(std::move(exact));
}

}  // namespace vorlent::json
