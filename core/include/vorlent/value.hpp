// The JSON value: the row and result model of the whole system.
//
// A Value is 16 bytes. Texts of up to 14 bytes live inline; longer texts,
// arrays and objects live in immutable, reference-counted payloads, so a copy
// never walks a tree. Mutable access to an array or object payload that is
// shared first detaches a private copy of that one level (copy-on-write).
// The counts are atomic because parallel MAP workers copy from shared rows.
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlent {

enum class Kind : std::uint8_t { Null, Boolean, Number, Text, Array, Object };
enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

class Value;
class Object;
using Array = std::vector<Value>;

namespace detail {
struct TextRep;
struct ArrayRep;
struct ObjectRep;
}  // namespace detail

class Value {
 public:
  Value() noexcept { tag_ = Tag::Null; }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept { tag_ = b ? Tag::True : Tag::False; }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T u) noexcept {
    tag_ = Tag::Unsigned;
    payload_.u = u;
  }
  template <std::signed_integral T>
  Value(T i) noexcept {
    if (i >= 0) {
      tag_ = Tag::Unsigned;
      payload_.u = static_cast<std::uint64_t>(i);
    } else {
      tag_ = Tag::Signed;
      payload_.i = i;
    }
  }
  // A non-finite double has no JSON form and becomes null.
  Value(double d) noexcept;
  Value(std::string_view text);
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(const std::string& text) : Value(std::string_view(text)) {}
  Value(Array array);
  Value(Object object);

  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value empty_array() { return Value(Array{}); }
  static Value empty_object();

  Kind kind() const noexcept;
  bool is_null() const noexcept { return tag_ == Tag::Null; }
  bool is_bool() const noexcept { return tag_ == Tag::False || tag_ == Tag::True; }
  bool is_number() const noexcept { return tag_ == Tag::Unsigned || tag_ == Tag::Signed || tag_ == Tag::Float; }
  bool is_text() const noexcept { return tag_ == Tag::SmallText || tag_ == Tag::Text; }
  bool is_array() const noexcept { return tag_ == Tag::Array; }
  bool is_object() const noexcept { return tag_ == Tag::Object; }

  bool as_bool() const noexcept { return tag_ == Tag::True; }

  // Number accessors; each is valid only for its own kind.
  NumberKind number_kind() const noexcept;
  bool is_unsigned() const noexcept { return tag_ == Tag::Unsigned; }
  bool is_signed() const noexcept { return tag_ == Tag::Signed; }
  bool is_float() const noexcept { return tag_ == Tag::Float; }
  std::uint64_t as_unsigned() const noexcept { return payload_.u; }
  std::int64_t as_signed() const noexcept { return payload_.i; }
  double as_float() const noexcept { return payload_.d; }
  // Any number as the nearest double.
  double to_double() const noexcept;

  std::string_view as_text() const noexcept;
  const Array& as_array() const noexcept;
  const Object& as_object() const noexcept;
  // Writable access; detaches the payload first when it is shared.
  Array& array_mut();
  Object& object_mut();

  // Equality of the query language: kinds must match (1 != 1.0), floats by
  // value (0.0 == -0.0), texts by bytes, arrays in order, objects by members.
  friend bool operator==(const Value& a, const Value& b) noexcept;

  static constexpr std::size_t kInlineTextCapacity = 14;

 private:
  enum class Tag : std::uint8_t { Null, False, True, Unsigned, Signed, Float, SmallText, Text, Array, Object };

  void release() noexcept;
  void retain() const noexcept;

  // Bytes 0..1 hold the tag and, for inline texts, the length; inline text
  // bytes follow from byte 2. Heap payloads and numbers use bytes 8..15.
  Tag tag_;
  std::uint8_t small_len_ = 0;
  char small_head_[6];
  union Payload {
    std::uint64_t u;
    std::int64_t i;
    double d;
    detail::TextRep* text;
    detail::ArrayRep* array;
    detail::ObjectRep* object;
    char small_tail[8];
  } payload_;

  // The inline text runs across small_head_ and the payload bytes, so it is
  // addressed through the object representation.
  const char* small_data() const noexcept { return reinterpret_cast<const char*>(this) + 2; }
  char* small_data() noexcept { return reinterpret_cast<char*>(this) + 2; }
};

static_assert(sizeof(Value) == 16);

// An object member name. It shares the text representation of Value, so
// copying a key (for example the header names of a CSV file into every row)
// is a 16-byte copy or a reference-count increment.
class Key {
 public:
  Key(std::string_view text) : text_(text) {}
  Key(const char* text) : text_(std::string_view(text)) {}
  Key(const std::string& text) : text_(std::string_view(text)) {}
  // Takes a text value as it is; the caller guarantees that it is a text.
  static Key from_text_value(Value text) {
    Key k;
    k.text_ = std::move(text);
    return k;
  }
  std::string_view view() const noexcept { return text_.as_text(); }
  const Value& as_value() const noexcept { return text_; }
  friend bool operator==(const Key& a, const Key& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }

 private:
  Key() = default;
  Value text_;
};

struct Member {
  Key key;
  Value value;
};

namespace detail {
struct ShapeRep {
  std::atomic<std::uint32_t> refs;
  std::vector<Key> keys;  // ascending, unique
};
}  // namespace detail

// The member names of an object, in ascending byte order, each once. Rows of
// one data set nearly always have the same names, so objects keep their
// names in a shape that many objects share and hold only their values. A
// shape is immutable while shared; an object that changes its names first
// takes a private copy.
class Shape {
 public:
  Shape() = default;
  // The caller guarantees ascending, unique keys.
  static Shape from_sorted_keys(std::vector<Key> keys);

  Shape(const Shape& other) noexcept : rep_(other.rep_) { retain(); }
  Shape(Shape&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  Shape& operator=(Shape other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~Shape() { release(rep_); }

  std::size_t size() const noexcept { return rep_ == nullptr ? 0 : rep_->keys.size(); }
  std::span<const Key> keys() const noexcept {
    return rep_ == nullptr ? std::span<const Key>() : std::span<const Key>(rep_->keys);
  }
  friend bool operator==(const Shape& a, const Shape& b) noexcept;

 private:
  friend class Object;
  explicit Shape(detail::ShapeRep* rep) noexcept : rep_(rep) {}
  void retain() const noexcept {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(detail::ShapeRep* rep) noexcept;
  detail::ShapeRep* rep_ = nullptr;
};

// One member seen through an object: its name and its value.
struct MemberView {
  const Key& key;
  const Value& value;
};
struct MemberRef {
  const Key& key;
  Value& value;
};

// Walks the names and values of an object side by side. Its reference is a
// small pair of references, so `const auto& m` and `auto [key, value]` work,
// but a `const Member&` would copy and is refused.
template <class ValueT>
class MemberIterator {
 public:
  using reference = std::conditional_t<std::is_const_v<ValueT>, MemberView, MemberRef>;
  using value_type = reference;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::random_access_iterator_tag;
  struct Arrow {
    reference ref;
    const reference* operator->() const noexcept { return &ref; }
  };

  MemberIterator() = default;
  MemberIterator(const Key* key, ValueT* value) noexcept : key_(key), value_(value) {}

  reference operator*() const noexcept { return {*key_, *value_}; }
  Arrow operator->() const noexcept { return Arrow{**this}; }
  reference operator[](difference_type n) const noexcept { return {key_[n], value_[n]}; }
  MemberIterator& operator++() noexcept { return ++key_, ++value_, *this; }
  MemberIterator operator++(int) noexcept { return MemberIterator(key_++, value_++); }
  MemberIterator& operator--() noexcept { return --key_, --value_, *this; }
  MemberIterator operator--(int) noexcept { return MemberIterator(key_--, value_--); }
  MemberIterator& operator+=(difference_type n) noexcept { return key_ += n, value_ += n, *this; }
  MemberIterator& operator-=(difference_type n) noexcept { return key_ -= n, value_ -= n, *this; }
  friend MemberIterator operator+(MemberIterator it, difference_type n) noexcept { return it += n; }
  friend MemberIterator operator+(difference_type n, MemberIterator it) noexcept { return it += n; }
  friend MemberIterator operator-(MemberIterator it, difference_type n) noexcept { return it -= n; }
  friend difference_type operator-(const MemberIterator& a, const MemberIterator& b) noexcept {
    return a.value_ - b.value_;
  }
  friend bool operator==(const MemberIterator& a, const MemberIterator& b) noexcept { return a.value_ == b.value_; }
  friend auto operator<=>(const MemberIterator& a, const MemberIterator& b) noexcept { return a.value_ <=> b.value_; }

 private:
  const Key* key_ = nullptr;
  ValueT* value_ = nullptr;
};

// Members unique and always in ascending byte order of their keys (a proper
// prefix first), as every object of the system is stored, iterated and written.
// The names live in a Shape, possibly shared with other objects; the object
// owns only its values, in the shape's order.
class Object {
 public:
  using iterator = MemberIterator<Value>;
  using const_iterator = MemberIterator<const Value>;

  Object() = default;
  // Every member null; fill them through values_mut().
  explicit Object(Shape shape);
  Object(const Object& other);
  Object(Object&& other) noexcept
      : shape_(std::exchange(other.shape_, nullptr)),
        values_(std::exchange(other.values_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  // Sorts by key; for a repeated key the last member wins.
  static Object from_members(std::vector<Member> members);
  // The caller guarantees ascending, unique keys.
  static Object from_sorted_members(std::vector<Member> members);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void reserve(std::size_t n);
  const_iterator begin() const noexcept { return {key_data(), values_}; }
  const_iterator end() const noexcept { return {key_data() + size_, values_ + size_}; }
  iterator begin() noexcept { return {key_data(), values_}; }
  iterator end() noexcept { return {key_data() + size_, values_ + size_}; }
  std::span<const Key> keys() const noexcept { return {key_data(), size_}; }
  std::span<const Value> values() const noexcept { return {values_, size_}; }
  // Values may change in place; the names stay as they are.
  std::span<Value> values_mut() noexcept { return {values_, size_}; }
  // The names, shared from now on with the object's later copies.
  Shape shape() const noexcept;
  // Whether both have the same names; quick when they share their shape.
  bool same_keys(const Object& other) const noexcept;
  // Objects built one by one with the same names (the rows of a statement)
  // come to share one shape: this object takes `names` in place of its own
  // when they are equal, else its own names become `names`.
  void share_names(Shape& names);

  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Stores the value under the key, replacing a previous value.
  Value& set(Key key, Value value);
  // The value under the key, inserted as null when missing.
  Value& operator[](std::string_view key);
  bool erase(std::string_view key);
  // Appends a member whose key is greater than every key present; checked only
  // in debug builds. The fast path for readers that produce sorted keys.
  void push_back_sorted(Key key, Value value);

  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  const Key* key_data() const noexcept { return shape_ == nullptr ? nullptr : shape_->keys.data(); }
  std::size_t lower_bound(std::string_view key) const noexcept;
  // The shape, made private to this object first when it is shared.
  std::vector<Key>& own_keys();
  Value& insert_at(std::size_t index, Key key, Value value);
  void grow_values(std::size_t at_least);
  void destroy() noexcept;

  detail::ShapeRep* shape_ = nullptr;  // null for an object that never had members
  Value* values_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

namespace detail {
struct TextRep {
  std::atomic<std::uint32_t> refs;
  std::size_t size;
  char data[1];
};
struct ArrayRep {
  std::atomic<std::uint32_t> refs;
  Array items;
};
struct ObjectRep {
  std::atomic<std::uint32_t> refs;
  Object members;
};
}  // namespace detail

// ---- inline definitions of the hot accessors ----

inline Kind Value::kind() const noexcept {
  switch (tag_) {
    case Tag::Null: return Kind::Null;
    case Tag::False:
    case Tag::True: return Kind::Boolean;
    case Tag::Unsigned:
    case Tag::Signed:
    case Tag::Float: return Kind::Number;
    case Tag::SmallText:
    case Tag::Text: return Kind::Text;
    case Tag::Array: return Kind::Array;
    case Tag::Object: return Kind::Object;
  }
  return Kind::Null;
}

inline NumberKind Value::number_kind() const noexcept {
  return tag_ == Tag::Unsigned ? NumberKind::Unsigned : tag_ == Tag::Signed ? NumberKind::Signed : NumberKind::Float;
}

inline double Value::to_double() const noexcept {
  switch (tag_) {
    case Tag::Unsigned: return static_cast<double>(payload_.u);
    case Tag::Signed: return static_cast<double>(payload_.i);
    case Tag::Float: return payload_.d;
    default: return 0.0;
  }
}

inline std::string_view Value::as_text() const noexcept {
  if (tag_ == Tag::SmallText) return {small_data(), small_len_};
  if (tag_ == Tag::Text) return {payload_.text->data, payload_.text->size};
  return {};
}

inline const Array& Value::as_array() const noexcept { return payload_.array->items; }
inline const Object& Value::as_object() const noexcept { return payload_.object->members; }

inline void Value::retain() const noexcept {
  switch (tag_) {
    case Tag::Text: payload_.text->refs.fetch_add(1, std::memory_order_relaxed); break;
    case Tag::Array: payload_.array->refs.fetch_add(1, std::memory_order_relaxed); break;
    case Tag::Object: payload_.object->refs.fetch_add(1, std::memory_order_relaxed); break;
    default: break;
  }
}

inline Value::Value(const Value& other) noexcept {
  std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
  retain();
}

inline Value::Value(Value&& other) noexcept {
  std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
  other.tag_ = Tag::Null;
}

inline Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    other.retain();
    release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
  }
  return *this;
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
    other.tag_ = Tag::Null;
  }
  return *this;
}

inline Value::~Value() {
  if (tag_ >= Tag::Text) release();
}

namespace detail {
// Member names are short: an inlined byte loop beats an out-of-line memcmp
// call on every path step and lookup.
inline bool key_less(std::string_view a, std::string_view b) noexcept {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}
}  // namespace detail

inline std::size_t Object::lower_bound(std::string_view key) const noexcept {
  const Key* keys = key_data();
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (detail::key_less(keys[mid].view(), key))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

inline const Value* Object::find(std::string_view key) const noexcept {
  std::size_t i = lower_bound(key);
  return i < size_ && key_data()[i].view() == key ? &values_[i] : nullptr;
}

inline Value* Object::find(std::string_view key) noexcept {
  std::size_t i = lower_bound(key);
  return i < size_ && key_data()[i].view() == key ? &values_[i] : nullptr;
}

}  // namespace vorlent
