/*
 * Implements a text value held as one of two alternatives, an owned string or a slice of a shared
 * buffer, and nearly every operation branches on which one it finds. Scalar offsets from callers
 * go through `byte_pos` before any text is cut or inserted. An owned text carries its own
 * `capacity` number, kept apart from the string's allocation and never below the text's byte size;
 * `can_merge` and `try_insert` decide by that number alone.
 */
#include "zorl-internal/utils/string_slice.hpp"

#include <algorithm>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::utils::string_slice {

namespace utf = zorl_common::utf;
using zorl_common::die;

namespace {
constexpr const char* kUnwrap = "called `Result::unwrap()` on an `Err` value";
}  // namespace

StringSlice::StringSlice() {
  std::string text;
  text.reserve(kDefaultCapacity);
  bytes_ = Owned{std::move(text), kDefaultCapacity};
}

StringSlice::StringSlice(SharedByteSlice bytes) : bytes_(std::move(bytes)) {
  if (!utf::is_valid_utf8(std::get<SharedByteSlice>(bytes_).as_str())) die(kUnwrap);
}

StringSlice::StringSlice(std::string text) {
  // Read before the move below, which leaves `text` with an unspecified size.
  std::size_t capacity = text.size();
  bytes_ = Owned{std::move(text), capacity};
}

StringSlice StringSlice::with_capacity(std::string text, std::size_t capacity) {
  capacity = std::max(capacity, text.size());
  return StringSlice(Bytes(Owned{std::move(text), capacity}));
}

StringSlice::StringSlice(const StringSlice& other) {
  if (const auto* owned = std::get_if<Owned>(&other.bytes_)) {
    // The copy's capacity is its size: copying 5 bytes with room for 32 gives capacity 5, so the
    // copy refuses any non-empty owned text in `can_merge`.
    bytes_ = Owned{owned->text, owned->text.size()};
  } else {
    bytes_ = other.bytes_;
  }
}

StringSlice& StringSlice::operator=(const StringSlice& other) {
  // The copy is complete before the move assignment replaces this value.
  if (this != &other) *this = StringSlice(other);
  return *this;
}

std::string_view StringSlice::as_str() const {
  if (const auto* owned = std::get_if<Owned>(&bytes_)) return owned->text;
  return std::get<SharedByteSlice>(bytes_).as_str();
}

std::size_t StringSlice::capacity() const {
  if (const auto* owned = std::get_if<Owned>(&bytes_)) return owned->capacity;
  return 0;
}

std::size_t StringSlice::rle_len() const { return utf::scalar_count(as_str()); }

bool StringSlice::can_merge(const StringSlice& right) const {
  const auto* a = std::get_if<Owned>(&bytes_);
  const auto* b = std::get_if<Owned>(&right.bytes_);
  // Counted in bytes, not scalars: 5 bytes with capacity 32 accept at most 27 more.
  if (a && b) return a->text.size() + b->text.size() <= a->capacity;
  if (a || b) return false;
  return std::get<SharedByteSlice>(bytes_).can_merge(std::get<SharedByteSlice>(right.bytes_));
}

void StringSlice::merge_right(const StringSlice& right) {
  // Past this check both sides hold the same alternative, which the `std::get` calls below rely
  // on.
  if (!can_merge(right)) die("StringSlice: merge_right of slices that cannot merge");
  if (auto* owned = std::get_if<Owned>(&bytes_)) {
    owned->text += right.as_str();
  } else {
    std::get<SharedByteSlice>(bytes_).merge(std::get<SharedByteSlice>(right.bytes_));
  }
}

void StringSlice::merge_left(const StringSlice& left) {
  if (auto* owned = std::get_if<Owned>(&bytes_)) {
    // `left` may be owned or shared here, and capacity is no limit: 5 bytes put before 30 with
    // capacity 32 raise it to 35.
    owned->text.insert(0, left.as_str());
    owned->capacity = std::max(owned->capacity, owned->text.size());
    return;
  }
  const auto* l = std::get_if<SharedByteSlice>(&left.bytes_);
  if (l == nullptr || !l->can_merge(std::get<SharedByteSlice>(bytes_))) die(kUnwrap);
  // `merge` extends a slice at its end, so a copy of `left` takes this slice on and then replaces
  // it.
  SharedByteSlice joined = *l;
  joined.merge(std::get<SharedByteSlice>(bytes_));
  bytes_ = std::move(joined);
}

// Offset 3 in "abc" gives position 3, the end; offset 5 is clamped to 3 as well, and only the
// scalar count tells them apart.
std::size_t StringSlice::byte_pos(std::size_t k, const char* message) const {
  std::string_view text = as_str();
  std::size_t pos = utf::byte_offset_of_scalar(text, k);
  // byte_offset_of_scalar clamps; a scalar offset past the end is the caller's fault.
  if (pos == text.size() && k > 0 && utf::scalar_count(text) < k) die(message);
  return pos;
}

StringSlice StringSlice::split(std::size_t k) {
  std::size_t at = byte_pos(k, "assertion failed: self.is_char_boundary(at)");
  if (auto* owned = std::get_if<Owned>(&bytes_)) {
    // The tail gets capacity equal to its length, while the front keeps the old capacity and so
    // gains room.
    StringSlice tail(owned->text.substr(at));
    owned->text.resize(at);
    return tail;
  }
  auto& shared = std::get<SharedByteSlice>(bytes_);
  // The tail must be cut before `shared` is shortened, which drops those bytes from it.
  StringSlice tail(Bytes(shared.slice(at, shared.size())));
  shared = shared.slice(0, at);
  return tail;
}

StringSlice StringSlice::_slice(std::size_t s, std::size_t e) const {
  if (s > e) die("assertion failed: range.start <= range.end");
  // In "aéb", scalars [1, 2) become bytes [1, 3), as "é" takes two bytes.
  std::size_t from = byte_pos(s, "assertion failed: self.is_char_boundary(idx)");
  std::size_t to = byte_pos(e, "assertion failed: self.is_char_boundary(idx)");
  if (const auto* owned = std::get_if<Owned>(&bytes_)) {
    return StringSlice(owned->text.substr(from, to - from));
  }
  return StringSlice(Bytes(std::get<SharedByteSlice>(bytes_).slice(from, to)));
}

bool StringSlice::try_insert(std::size_t k, const StringSlice& other) {
  auto* owned = std::get_if<Owned>(&bytes_);
  if (owned == nullptr) return false;
  std::string_view text = other.as_str();
  // Room is checked before `k`, so an offset past the end stops the program only when the text
  // would have fitted.
  if (owned->text.size() + text.size() > owned->capacity) return false;
  std::size_t at = byte_pos(k, "assertion failed: self.is_char_boundary(idx)");
  owned->text.insert(at, text);
  return true;
}

void fmt_display(std::string& out, const StringSlice& v) { out += v.as_str(); }

void fmt_debug(std::string& out, const StringSlice& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "StringSlice", alternate)
      .field("bytes", v.as_str())
      .finish();
}

}  // namespace zorl_internal::utils::string_slice
