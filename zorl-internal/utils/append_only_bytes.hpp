#pragma once

// An append-only byte buffer and the shared slices it hands out.
//
// `AppendOnlyBytes` appends into a fixed-capacity block; when a block is full, the bytes are
// copied into a larger block and appending goes on there. Blocks are never changed below their
// used length, so a `SharedByteSlice` (a block, a start and an end byte) stays valid and its
// bytes stay the same for as long as it lives, whatever the buffer does afterwards. Slices of
// different blocks never merge, even where their bytes follow one another in the buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "zorl-common/bytes.hpp"

namespace zorl_internal::utils::append_only_bytes {

// One fixed-capacity block of a buffer. Only the bytes below the length its buffer has used
// are ever read; those never change.
class Block {
 public:
  explicit Block(std::size_t capacity)
      : data_(std::make_unique<std::uint8_t[]>(capacity)), capacity_(capacity) {}
  const std::uint8_t* data() const { return data_.get(); }
  std::uint8_t* data() { return data_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_;
};

class AppendOnlyBytes;

// A view of bytes [start, end) of one block. Copying shares the block.
class SharedByteSlice {
 public:
  // The empty slice of no block.
  SharedByteSlice() = default;

  // Byte offsets into the block the slice views.
  std::uint32_t start() const { return start_; }
  std::uint32_t end() const { return end_; }
  std::size_t size() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }

  std::span<const std::uint8_t> span() const {
    if (block_ == nullptr) return {};
    return {block_->data() + start_, size()};
  }
  std::string_view as_str() const {
    auto bytes = span();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  // The same bytes as the engine's shared `Bytes`, keeping the block alive.
  zorl_common::Bytes to_bytes() const;

  // The sub-slice [from, to) in bytes relative to this slice. Stops the program with
  // "assertion failed: start <= end" or "assertion failed: end <= max_len" when out of range.
  SharedByteSlice slice(std::size_t from, std::size_t to) const;

  // Keeps the first `len` bytes / drops the first `n` bytes, in place. Stops the program as
  // `slice` does when beyond the slice.
  void truncate(std::size_t len);
  void drop_front(std::size_t n);

  // Whether the two view the same block.
  bool same_block(const SharedByteSlice& other) const { return block_ == other.block_; }
  // Whether `next` views the same block and starts where this one ends.
  bool can_merge(const SharedByteSlice& next) const {
    return block_ == next.block_ && end_ == next.start_;
  }
  // Extends this slice over `next`. Stops the program when `can_merge` does not hold.
  void merge(const SharedByteSlice& next);

  // Byte-wise equality of the viewed bytes.
  friend bool operator==(const SharedByteSlice& a, const SharedByteSlice& b) {
    return a.as_str() == b.as_str();
  }

 private:
  friend class AppendOnlyBytes;
  // Stops the program unless start <= end <= max_len. Inline, with the failure out of line:
  // every typed character takes a slice.
  SharedByteSlice(std::shared_ptr<const Block> block, std::size_t start, std::size_t end,
                  std::size_t max_len)
      : block_(std::move(block)),
        start_(static_cast<std::uint32_t>(start)),
        end_(static_cast<std::uint32_t>(end)) {
    if (start > end || end > max_len) [[unlikely]]
      out_of_range(start, end);
  }
  // Stops the program with the message for a range that is not start <= end <= max_len.
  [[noreturn]] static void out_of_range(std::size_t start, std::size_t end);

  std::shared_ptr<const Block> block_;
  std::uint32_t start_ = 0;
  std::uint32_t end_ = 0;
};

// The growing buffer. Not synchronised: its owner serialises appends; the slices it hands out
// may be read from any thread.
class AppendOnlyBytes {
 public:
  AppendOnlyBytes() = default;
  // Two owners appending into one block would overwrite each other's bytes: move only.
  AppendOnlyBytes(const AppendOnlyBytes&) = delete;
  AppendOnlyBytes& operator=(const AppendOnlyBytes&) = delete;
  AppendOnlyBytes(AppendOnlyBytes&&) noexcept = default;
  AppendOnlyBytes& operator=(AppendOnlyBytes&&) noexcept = default;
  // A new buffer holding a copy of `bytes`.
  explicit AppendOnlyBytes(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  // The bytes appended so far (valid until the next append).
  std::span<const std::uint8_t> span() const;
  std::string_view as_str() const;

  // Inline while the block has room (typing appends a byte at a time); growing is out of line.
  void push_slice(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (block_ == nullptr || bytes.size() > block_->capacity() - len_) reserve(bytes.size());
    std::memcpy(block_->data() + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
  }
  void push_str(std::string_view text) {
    push_slice({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

  // A shared slice of bytes [start, end). Stops the program with "assertion failed: start <=
  // end" or "assertion failed: end <= max_len" when the range is not inside the buffer.
  SharedByteSlice slice(std::size_t start, std::size_t end) const {
    return SharedByteSlice(block_, start, end, len_);
  }

  // A new buffer holding a copy of the first `len` bytes; slices of this one are unaffected.
  AppendOnlyBytes copy_prefix(std::size_t len) const;

 private:
  void reserve(std::size_t additional);

  std::shared_ptr<Block> block_;
  std::size_t len_ = 0;
};

}  // namespace zorl_internal::utils::append_only_bytes
