#include "vorlent/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace vorlent {

namespace {

detail::TextRep* new_text_rep(std::string_view text) {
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
  tag_ = Tag::Null;
}

Array& Value::array_mut() {
  if (payload_.array->refs.load(std::memory_order_acquire) != 1) {
    auto* copy = new detail::ArrayRep{{1}, payload_.array->items};
    release();
    tag_ = Tag::Array;
    payload_.array = copy;
  }
  return payload_.array->items;
}

Object& Value::object_mut() {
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
      if (a.tag_ != b.tag_) return false;
      if (a.tag_ == Tag::Float) return a.payload_.d == b.payload_.d;
      return a.payload_.u == b.payload_.u;
    case Kind::Text: return a.as_text() == b.as_text();
    case Kind::Array:
      return a.payload_.array == b.payload_.array || a.as_array() == b.as_array();
    case Kind::Object:
      return a.payload_.object == b.payload_.object || a.as_object() == b.as_object();
  }
  return false;
}

Object Object::from_members(std::vector<Member> members) {
  if (members.size() <= 16) {
    // Stable insertion sort: rows are small and often nearly sorted.
    for (std::size_t i = 1; i < members.size(); ++i) {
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

Value& Object::set(Key key, Value value) {
  std::size_t i = lower_bound(key.view());
  if (i < members_.size() && members_[i].key.view() == key.view()) {
    members_[i].value = std::move(value);
    return members_[i].value;
  }
  auto it = members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(i), Member{std::move(key), std::move(value)});
  return it->value;
}

Value& Object::operator[](std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key.view() == key) return members_[i].value;
  auto it = members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(i), Member{Key(key), Value()});
  return it->value;
}

bool Object::erase(std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key.view() == key) {
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

void Object::push_back_sorted(Key key, Value value) {
#ifndef NDEBUG
  if (!members_.empty() && !(members_.back().key.view() < key.view())) std::abort();
#endif
  members_.push_back(Member{std::move(key), std::move(value)});
}

bool operator==(const Object& a, const Object& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.members_[i].key.view() != b.members_[i].key.view()) return false;
    if (!(a.members_[i].value == b.members_[i].value)) return false;
  }
  return true;
}

}  // namespace vorlent
