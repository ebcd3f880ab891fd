/*
 * Implements the storage behind a JSON value. Short texts live inside the value, while longer
 * texts, arrays and objects sit in heap blocks whose atomic reference count starts at one. Mutable
 * access copies a block that has other owners, so they do not see the write. An object keeps its
 * values in one array and its sorted names in a separate counted block that several objects can
 * share. Lookups rely on that sorting, so insertions and removals must keep names and values in
 * step, index by index.
 */
#include "vorlent/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace vorlent {

namespace {

detail::TextRep* new_text_rep(std::string_view text) {
  // Header and bytes share one raw allocation, with one byte more for the terminator: a 20-byte
  // text takes the offset of `data` plus 21. Being raw memory, it is freed with ::operator delete
  // and not with delete.
  void* memory = ::operator new(offsetof(detail::TextRep, data) + text.size() + 1);
  auto* rep = static_cast<detail::TextRep*>(memory);
  new (&rep->refs) std::atomic<std::uint32_t>(1);
  rep->size = text.size();
  std::memcpy(rep->data, text.data(), text.size());
  rep->data[text.size()] = '\0';
  return rep;
}

template <class Rep>
bool drop_ref(Rep* rep) noexcept {
  // acq_rel so the last owner sees every write made through other owners.
  return rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

}  // namespace

Value::Value(double d) noexcept {
  // JSON has no way to write NaN or infinity, so both become Null.
  if (std::isfinite(d)) {
    tag_ = Tag::Float;
    payload_.d = d;
  } else {
    tag_ = Tag::Null;
  }
}

Value::Value(std::string_view text) {
  if (text.size() <= kInlineTextCapacity) {
    tag_ = Tag::SmallText;
    small_len_ = static_cast<std::uint8_t>(text.size());
    // The bytes past the text are zeroed: equal inline texts are then
    // equal in all their bytes, which a sort tests first.
    std::memset(small_data(), 0, kInlineTextCapacity);
    if (!text.empty()) std::memcpy(small_data(), text.data(), text.size());
  } else {
    tag_ = Tag::Text;
    payload_.text = new_text_rep(text);
  }
}

Value::Value(Array array) {
  tag_ = Tag::Array;
  payload_.array = new detail::ArrayRep{{1}, std::move(array)};
}

Value::Value(Object object) {
  tag_ = Tag::Object;
  payload_.object = new detail::ObjectRep{{1}, std::move(object)};
}

Value Value::empty_object() { return Value(Object{}); }

void Value::release() noexcept {
  switch (tag_) {
    case Tag::Text:
      if (drop_ref(payload_.text)) ::operator delete(payload_.text);
      break;
    case Tag::Array:
      if (drop_ref(payload_.array)) delete payload_.array;
      break;
    case Tag::Object:
      if (drop_ref(payload_.object)) delete payload_.object;
      break;
    default: break;
  }
  // The tag becomes Null so that a second release finds nothing to drop.
  tag_ = Tag::Null;
}

// The tag is not checked: the caller must know that this is an array. A count of one means no
// other owner can see the change, so only a shared block is copied.
Array& Value::array_mut() {
  if (payload_.array->refs.load(std::memory_order_acquire) != 1) {
    // The copy is made before the release, so a failed allocation leaves this value as it was. The
    // release sets the tag to Null, which is why the tag is set again.
    auto* copy = new detail::ArrayRep{{1}, payload_.array->items};
    release();
    tag_ = Tag::Array;
    payload_.array = copy;
  }
  return payload_.array->items;
}

Object& Value::object_mut() {
  // Works as array_mut does. The copied Object still shares its block of names, which own_keys
  // separates only when a name is added or removed.
  if (payload_.object->refs.load(std::memory_order_acquire) != 1) {
    auto* copy = new detail::ObjectRep{{1}, payload_.object->members};
    release();
    tag_ = Tag::Object;
    payload_.object = copy;
  }
  return payload_.object->members;
}

bool operator==(const Value& a, const Value& b) noexcept {
  using Tag = Value::Tag;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Boolean: return a.tag_ == b.tag_;
    case Kind::Number:
      // Numbers are compared within one representation: a Float never equals a number stored under
      // another tag, even where both stand for 1.
      if (a.tag_ != b.tag_) return false;
      if (a.tag_ == Tag::Float) return a.payload_.d == b.payload_.d;
      return a.payload_.u == b.payload_.u;
    case Kind::Text: return a.as_text() == b.as_text();
    case Kind::Array:
      // Two values sharing one block are equal without a walk through the items.
      return a.payload_.array == b.payload_.array || a.as_array() == b.as_array();
    case Kind::Object:
      return a.payload_.object == b.payload_.object || a.as_object() == b.as_object();
  }
  return false;
}

// The keys must already be sorted and distinct, as nothing here checks them. An empty list gives
// the default Shape and not a counted block without keys.
Shape Shape::from_sorted_keys(std::vector<Key> keys) {
  if (keys.empty()) return Shape();
  return Shape(new detail::ShapeRep{{1}, std::move(keys)});
}

void Shape::release(detail::ShapeRep* rep) noexcept {
  if (rep != nullptr && drop_ref(rep)) delete rep;
}

bool operator==(const Shape& a, const Shape& b) noexcept {
  return a.rep_ == b.rep_ || std::ranges::equal(a.keys(), b.keys());
}

// Takes over the reference held by `shape`, so the count does not change. Each name gets a default
// value at once, which the caller then fills through its index.
Object::Object(Shape shape) : shape_(std::exchange(shape.rep_, nullptr)) {
  std::size_t n = shape_ == nullptr ? 0 : shape_->keys.size();
  if (n == 0) return;
  grow_values(n);
  std::uninitialized_value_construct_n(values_, n);
  size_ = static_cast<std::uint32_t>(n);
}

Object::Object(const Object& other) : shape_(other.shape_) {
  // Relaxed order is enough, because `other` keeps the block alive while the count rises.
  if (shape_ != nullptr) shape_->refs.fetch_add(1, std::memory_order_relaxed);
  if (other.size_ == 0) return;
  grow_values(other.size_);
  std::uninitialized_copy_n(other.values_, other.size_, values_);
  size_ = other.size_;
}

Object& Object::operator=(const Object& other) {
  // The copy is complete before anything here is destroyed, so a failed copy leaves the target
  // unchanged.
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    destroy();
    shape_ = std::exchange(other.shape_, nullptr);
    values_ = std::exchange(other.values_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Object::~Object() { destroy(); }

void Object::destroy() noexcept {
  std::destroy_n(values_, size_);
  ::operator delete(values_);
  Shape::release(shape_);
  shape_ = nullptr;
  values_ = nullptr;
  size_ = capacity_ = 0;
}

void Object::grow_values(std::size_t at_least) {
  if (at_least <= capacity_) return;
  // Size and capacity are stored in 32 bits, so a larger request must fail before the cast below
  // would cut it short.
  if (at_least > UINT32_MAX) throw std::bad_alloc();
  auto* grown = static_cast<Value*>(::operator new(at_least * sizeof(Value)));
  // A Value moves by its bytes alone, so the old slots need no destruction.
  if (size_ != 0) std::memcpy(static_cast<void*>(grown), static_cast<const void*>(values_), size_ * sizeof(Value));
  ::operator delete(values_);
  values_ = grown;
  capacity_ = static_cast<std::uint32_t>(at_least);
}

void Object::reserve(std::size_t n) {
  grow_values(n);
  // Names are touched only when more room is wanted, because own_keys would otherwise copy a
  // shared block for nothing.
  if (n > size_) own_keys().reserve(n);
}

// Names may belong to many objects, so they must be made private before a change. After this call
// shape_ is not null and has this object as its one owner.
std::vector<Key>& Object::own_keys() {
  if (shape_ == nullptr) {
    shape_ = new detail::ShapeRep{{1}, {}};
  } else if (shape_->refs.load(std::memory_order_acquire) != 1) {
    auto* copy = new detail::ShapeRep{{1}, shape_->keys};
    Shape::release(shape_);
    shape_ = copy;
  }
  return shape_->keys;
}

Shape Object::shape() const noexcept {
  Shape shared(shape_);
  shared.retain();
  return shared;
}

bool Object::same_keys(const Object& other) const noexcept {
  return size_ == other.size_ && (shape_ == other.shape_ || std::ranges::equal(keys(), other.keys()));
}

void Object::share_names(Shape& names) {
  // Lets a run of objects with equal names settle on one block. Where the names differ, `names`
  // takes this object's shape and becomes the candidate for the next call.
  if (names.rep_ == shape_) return;
  if (std::ranges::equal(names.keys(), keys())) {
    names.retain();
    Shape::release(shape_);
    shape_ = names.rep_;
  } else {
    names = shape();
  }
}

Object Object::from_sorted_members(std::vector<Member> members) {
  Object o;
  if (members.empty()) return o;
  std::vector<Key> keys;
  keys.reserve(members.size());
  for (Member& m : members) keys.push_back(std::move(m.key));
  o.shape_ = new detail::ShapeRep{{1}, std::move(keys)};
  o.grow_values(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) new (&o.values_[i]) Value(std::move(members[i].value));
  o.size_ = static_cast<std::uint32_t>(members.size());
  return o;
}

Object Object::from_members(std::vector<Member> members) {
  if (members.size() <= 16) {
    // Stable insertion sort: rows are small and often nearly sorted.
    for (std::size_t i = 1; i < members.size(); ++i) {
      // A member not less than its neighbour stays put, which keeps equal keys in written order
      // for the step below.
      if (!detail::key_less(members[i].key.view(), members[i - 1].key.view())) continue;
      Member moving = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && detail::key_less(moving.key.view(), members[j - 1].key.view()); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else {
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return detail::key_less(a.key.view(), b.key.view()); });
  }
  // Within a run of equal keys the last written one wins.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Written as b=1, a=2, b=3, the members sort to a=2, b=1, b=3. The last one meets an equal key
    // at out - 1 and hands over its value, leaving a=2, b=3.
    if (out > 0 && members[out - 1].key.view() == members[i].key.view())
      members[out - 1].value = std::move(members[i].value);
    else if (out != i)
      members[out++] = std::move(members[i]);
    else
      ++out;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
  return from_sorted_members(std::move(members));
}

// `index` must be the place that keeps the names sorted.
Value& Object::insert_at(std::size_t index, Key key, Value value) {
  std::vector<Key>& names = own_keys();
  // Doubling keeps repeated insertion cheap: from empty the capacity goes 4, 8, 16. This must come
  // before `at` is computed, as growing replaces the array.
  if (size_ == capacity_) grow_values(std::max<std::size_t>(4, 2 * std::size_t{capacity_}));
  names.insert(names.begin() + static_cast<std::ptrdiff_t>(index), std::move(key));
  Value* at = values_ + index;
  // Values shift as raw bytes, so the gap holds no live value and is filled by construction, not
  // by assignment.
  std::memmove(static_cast<void*>(at + 1), static_cast<const void*>(at), (size_ - index) * sizeof(Value));
  new (at) Value(std::move(value));
  ++size_;
  return *at;
}

Value& Object::set(Key key, Value value) {
  std::size_t i = lower_bound(key.view());
  if (i < size_ && key_data()[i].view() == key.view()) {
    values_[i] = std::move(value);
    return values_[i];
  }
  return insert_at(i, std::move(key), std::move(value));
}

Value& Object::operator[](std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < size_ && key_data()[i].view() == key) return values_[i];
  return insert_at(i, Key(key), Value());
}

bool Object::erase(std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i >= size_ || key_data()[i].view() != key) return false;
  // The shape is made private only once the key is known to exist, so a failed erase copies
  // nothing.
  std::vector<Key>& names = own_keys();
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
  // The removed value is destroyed first, then the later ones slide down over it: erasing index 1
  // of 4 moves two values.
  values_[i].~Value();
  std::memmove(static_cast<void*>(values_ + i), static_cast<const void*>(values_ + i + 1), (size_ - i - 1) * sizeof(Value));
  --size_;
  return true;
}

void Object::push_back_sorted(Key key, Value value) {
#ifndef NDEBUG
  if (size_ != 0 && !(key_data()[size_ - 1].view() < key.view())) std::abort();
#endif
  insert_at(size_, std::move(key), std::move(value));
}

bool operator==(const Object& a, const Object& b) noexcept {
  if (!a.same_keys(b)) return false;
  for (std::size_t i = 0; i < a.size_; ++i)
    if (!(a.values_[i] == b.values_[i])) return false;
  return true;
}

}  // namespace vorlent
