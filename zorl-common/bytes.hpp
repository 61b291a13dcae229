#pragma once

// `Bytes`: the engine's one shared, immutable, sliceable byte buffer.
//
// A `Bytes` is a view (pointer and length) plus a shared owner that keeps the viewed bytes
// alive. Copying and slicing are constant time and never copy the bytes; the bytes are never
// changed while any `Bytes` refers to them. The owner is type-erased, so a buffer that grows by
// appending (the text arena) can hand out slices of a chunk it never moves.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorl_common {

class Bytes {
 public:
  // The empty buffer; owns nothing.
  Bytes() = default;

  // Takes ownership of `bytes`.
  explicit Bytes(std::vector<std::uint8_t> bytes);

  // Views `size` bytes at `data`, kept alive by `owner` (which must outlive nothing else).
  Bytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  // Copies the given bytes into a new buffer.
  static Bytes copy_from(std::span<const std::uint8_t> bytes);
  static Bytes copy_from(std::string_view text);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

  // The bytes as a borrowed span or string view, valid while this buffer (or a copy) lives.
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view as_string_view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }

  // The bytes [begin, end), sharing this buffer's owner. Stops the program when the range is
  // not inside the buffer.
  Bytes slice(std::size_t begin, std::size_t end) const;

  // Bytes [begin, size()).
  Bytes slice_from(std::size_t begin) const { return slice(begin, size_); }

  // A copy of the bytes in a vector of its own.
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  // Byte-wise comparison (shorter first on a common prefix), as keys sort in the stores.
  friend bool operator==(const Bytes& a, const Bytes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend std::strong_ordering operator<=>(const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zorl_common
