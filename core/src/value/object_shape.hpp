// The names of the objects read at one depth of a JSON text, kept so that
// the next object with the same names in the same order is built without
// sorting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/text_cache.hpp"
#include "vorlent/value.hpp"

namespace vorlent::json {

// The member names of an object read at one depth, in the order they were
// written, and where each goes in byte order. The rows of a data set nearly
// always share their names and order, so the next object at that depth is
// placed without sorting and shares the stored names. Once a shape has been
// met again its members share their repeated texts.
struct ObjectShape {
  std::vector<Key> keys;              // as written
  std::vector<std::uint32_t> sorted;  // the written index of each key, in byte order
  std::vector<std::uint32_t> place;   // the place in byte order of each written index
  Shape names;                        // the keys in byte order, shared by every object of this shape
  std::vector<TextCache> texts;       // one per written index
  // Names whose bytes stand for themselves in JSON text (no quote, backslash
  // or control), so that they can be matched in the input as written.
  std::vector<bool> plain;
  bool confirmed = false;     // met again since it was learnt
  std::uint32_t misses = 0;   // objects of other shapes since it was last met
  std::uint32_t backoff = 0;  // grows while learnt shapes are never met again
  // Objects still to pass before learning again. The first object of a depth
  // is not learnt: a document of one object would pay for nothing.
  std::uint32_t wait = 1;

  // Objects of other shapes that a shape met again outlives: optional members
  // or a second kind of row must not make the common shape relearnt.
  static constexpr std::uint32_t kKeptThroughMisses = 16;
  static constexpr std::uint32_t kMaxBackoff = 63;

  void met() noexcept {
    confirmed = true;
    misses = backoff = wait = 0;
  }

  // Whether an object of another shape is to be learnt. Where every object
  // differs, learning costs more than sorting, so it is tried less and less
  // often.
  bool learn_next() noexcept {
    if (confirmed && ++misses < kKeptThroughMisses) return false;
    if (wait > 0) {
      --wait;
      return false;
    }
    backoff = confirmed ? 0 : std::min(2 * backoff + 1, kMaxBackoff);
    wait = backoff;
    return true;
  }
};

// The members from `first` on, taken out of `members`, as an object in byte
// order of their names. `same_shape`: they carry the shape's names in its
// order. Otherwise they may become the new shape.
Object take_object(std::vector<Member>& members, std::size_t first, ObjectShape& shape, bool same_shape);

}  // namespace vorlent::json
