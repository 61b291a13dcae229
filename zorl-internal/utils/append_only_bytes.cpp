/*
 * Carries out the checked range operations on slices and the growth of the buffer. Slice
 * operations only move offsets within a shared block, while appending past a block's capacity goes
 * through `reserve`, which copies the used bytes into a new block. Range errors stop the program
 * before any offset changes.
 */
#include "zorl-internal/utils/append_only_bytes.hpp"

#include <algorithm>
#include <cstring>

#include "zorl-common/die.hpp"

namespace zorl_internal::utils::append_only_bytes {

namespace {

// A first block big enough for a few chunks of typed text.
constexpr std::size_t kMinCapacity = 256;

// Slices carry 32-bit offsets, so a buffer never grows past 4 GiB.
constexpr std::size_t kMaxLen = UINT32_MAX;

}  // namespace

void SharedByteSlice::out_of_range(std::size_t start, std::size_t end) {
  // Tested first, so a range failing both rules, such as [9, 3) of 5 bytes, reports this message.
  if (start > end) zorl_common::die("assertion failed: start <= end");
  zorl_common::die("assertion failed: end <= max_len");
}

zorl_common::Bytes SharedByteSlice::to_bytes() const {
  if (block_ == nullptr) return {};
  return zorl_common::Bytes(block_, block_->data() + start_, size());
}

SharedByteSlice SharedByteSlice::slice(std::size_t from, std::size_t to) const {
  // Both checks run on the relative offsets, before `start_` is added, so a huge `to` cannot wrap
  // around. On a slice of [10, 20), slice(2, 5) views [12, 15).
  if (from > to) zorl_common::die("assertion failed: start <= end");
  if (to > size()) zorl_common::die("assertion failed: end <= max_len");
  return SharedByteSlice(block_, start_ + from, start_ + to, end_);
}

void SharedByteSlice::truncate(std::size_t len) {
  if (len > size()) zorl_common::die("assertion failed: end <= max_len");
  end_ = start_ + static_cast<std::uint32_t>(len);
}

void SharedByteSlice::drop_front(std::size_t n) {
  if (n > size()) zorl_common::die("assertion failed: start <= end");
  start_ += static_cast<std::uint32_t>(n);
}

void SharedByteSlice::merge(const SharedByteSlice& next) {
  if (!can_merge(next)) {
    zorl_common::die("called `Result::unwrap()` on an `Err` value: MergeFailed");
  }
  end_ = next.end_;
}

AppendOnlyBytes::AppendOnlyBytes(std::span<const std::uint8_t> bytes) { push_slice(bytes); }

std::span<const std::uint8_t> AppendOnlyBytes::span() const {
  if (block_ == nullptr) return {};
  return {block_->data(), len_};
}

std::string_view AppendOnlyBytes::as_str() const {
  auto bytes = span();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void AppendOnlyBytes::reserve(std::size_t additional) {
  // Subtracting keeps the test free of overflow, since `len_` never exceeds `kMaxLen`.
  if (additional > kMaxLen - len_) zorl_common::die("append-only buffer beyond 4 GiB");
  std::size_t needed = len_ + additional;
  if (block_ != nullptr && needed <= block_->capacity()) return;
  std::size_t capacity = block_ == nullptr ? kMinCapacity : block_->capacity() * 2;
  // Doubling keeps repeated small appends cheap, and a larger request gets exactly what it needs.
  // With 250 of 256 bytes used, 10 more give 512, but 600 more give 850.
  capacity = std::min(std::max(capacity, needed), kMaxLen);
  // A new block rather than a reallocation: slices of the old block keep it alive unchanged.
  auto grown = std::make_shared<Block>(capacity);
  if (len_ > 0) std::memcpy(grown->data(), block_->data(), len_);
  block_ = std::move(grown);
}

AppendOnlyBytes AppendOnlyBytes::copy_prefix(std::size_t len) const {
  if (len > len_) zorl_common::die("assertion failed: end <= max_len");
  return AppendOnlyBytes(span().first(len));
}

}  // namespace zorl_internal::utils::append_only_bytes
