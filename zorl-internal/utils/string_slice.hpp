#pragma once

// `StringSlice`: the text value that text event deltas and the rich-text readings carry.
//
// It is either a slice of a shared, append-only UTF-8 buffer (normally the text arena), which
// slicing, splitting and joining only re-point, or an owned string with a capacity of its own.
// All offsets it takes are Unicode scalar offsets; its length (`rle_len`) is its scalar count.
// Copying an owned slice gives a copy with no spare capacity, so that only the value an edit
// built with room to spare absorbs later insertions in place.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "zorl-common/debug_format.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::utils::string_slice {

using append_only_bytes::SharedByteSlice;

class StringSlice {
 public:
  // Bytes of room a default (empty) text has.
  static constexpr std::size_t kDefaultCapacity = 32;

  // An owned empty text with room for `kDefaultCapacity` bytes: the value of a pure delete in
  // a text delta, so that a short owned insert pushed after the delete joins its item.
  StringSlice();
  // A view of a shared slice; its bytes must be valid UTF-8 (otherwise the program stops with
  // "called `Result::unwrap()` on an `Err` value").
  explicit StringSlice(SharedByteSlice bytes);
  // An owned text whose capacity is its length.
  explicit StringSlice(std::string text);
  // An owned text with room for `capacity` bytes (at least its length).
  static StringSlice with_capacity(std::string text, std::size_t capacity);

  StringSlice(const StringSlice& other);
  StringSlice& operator=(const StringSlice& other);
  StringSlice(StringSlice&&) noexcept = default;
  StringSlice& operator=(StringSlice&&) noexcept = default;

  bool is_shared() const { return std::holds_alternative<SharedByteSlice>(bytes_); }
  std::string_view as_str() const;
  // Byte length of the text.
  std::size_t byte_len() const { return as_str().size(); }
  // Bytes an owned text may hold without growing; 0 for a shared slice.
  std::size_t capacity() const;

  // Number of Unicode scalar values.
  std::size_t rle_len() const;

  // Whether `right` may be appended: both owned and the joined bytes fit this one's capacity,
  // or both shared and adjacent in one buffer.
  bool can_merge(const StringSlice& right) const;
  // Appends `right` (only after `can_merge`).
  void merge_right(const StringSlice& right);
  // Puts `left` in front: an owned text grows when needed; a shared slice requires `left` to
  // end where this one starts.
  void merge_left(const StringSlice& left);
  // Keeps the first `k` scalars and returns the rest (owned, or the shared tail).
  StringSlice split(std::size_t k);
  // Scalars [s, e): an owned copy for an owned text, the shared sub-slice otherwise.
  StringSlice _slice(std::size_t s, std::size_t e) const;
  StringSlice slice(std::size_t s, std::size_t e) const { return _slice(s, e); }
  // Inserts `other`'s text at scalar `k` when this is owned and has room for it; never grows.
  // Returns false, leaving both unchanged, otherwise.
  bool try_insert(std::size_t k, const StringSlice& other);

  friend bool operator==(const StringSlice& a, const StringSlice& b) {
    return a.as_str() == b.as_str();
  }

 private:
  struct Owned {
    std::string text;
    std::size_t capacity;
  };
  using Bytes = std::variant<Owned, SharedByteSlice>;
  // Takes `bytes` as they are: for slices cut at scalar boundaries of text already checked.
  explicit StringSlice(Bytes bytes) : bytes_(std::move(bytes)) {}
  // Byte position of scalar `k`; stops the program when `k` is beyond the text.
  std::size_t byte_pos(std::size_t k, const char* message) const;

  Bytes bytes_;
};

// Display: the text. Debug: StringSlice { bytes: "text" }.
void fmt_display(std::string& out, const StringSlice& v);
void fmt_debug(std::string& out, const StringSlice& v, bool alternate);

}  // namespace zorl_internal::utils::string_slice

template <>
struct fmt::formatter<zorl_internal::utils::string_slice::StringSlice>
    : zorl_common::debug_format::Formatter<zorl_internal::utils::string_slice::StringSlice> {};
