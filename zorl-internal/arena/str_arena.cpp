/*
 * Appends UTF-8 text to one growing buffer and turns Unicode positions back into byte positions.
 * Both paths of alloc_str go through _alloc, which advances the running totals, pushes the bytes
 * and then decides whether the index gets an entry. slice_by_unicode resolves each end with
 * unicode_to_byte_index, which starts at an index entry and scans forward. Buffer, index and
 * totals must describe the same text, so truncate cuts all three together.
 */
#include "zorl-internal/arena/str_arena.hpp"

#include <algorithm>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::arena::str_arena {

namespace {

// Index entries (and so chunks) are at least this many bytes apart.
constexpr std::uint32_t kChunkBytes = 129;

}  // namespace

AllocatedStr StrArena::alloc_str(std::string_view text) {
  const std::uint32_t start_bytes = len_.bytes;
  const std::uint32_t unicode_start = len_.unicode;
  // Typing: a short ASCII run is one piece whose every byte is a scalar and a UTF-16 unit.
  if (text.size() < kChunkBytes &&
      std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    const auto n = static_cast<std::uint32_t>(text.size());
    if (n > 0) _alloc(text, n, n);
    return {bytes_.slice(start_bytes, bytes_.size()), unicode_start, len_.unicode};
  }
  std::size_t chunk_start = 0;
  std::size_t pos = 0;
  std::uint32_t utf16 = 0;
  std::uint32_t unicode = 0;
  while (pos < text.size()) {
    const std::size_t n = zorl_common::utf::byte_offset_of_scalar(text.substr(pos), 1);
    pos += n;
    // A scalar of four UTF-8 bytes lies above U+FFFF and needs a surrogate pair in UTF-16.
    utf16 += n == 4 ? 2 : 1;
    unicode += 1;
    if (pos - chunk_start >= kChunkBytes) {
      _alloc(text.substr(chunk_start, pos - chunk_start), utf16, unicode);
      chunk_start = pos;
      utf16 = 0;
      unicode = 0;
    }
  }
  // No tail remains when the last cut fell on the end: 258 ASCII bytes make two chunks of 129.
  if (pos > chunk_start) _alloc(text.substr(chunk_start, pos - chunk_start), utf16, unicode);
  return {bytes_.slice(start_bytes, bytes_.size()), unicode_start, len_.unicode};
}

void StrArena::_alloc(std::string_view text, std::uint32_t utf16_len, std::uint32_t unicode_len) {
  len_.bytes += static_cast<std::uint32_t>(text.size());
  len_.utf16 += utf16_len;
  len_.unicode += unicode_len;
  bytes_.push_str(text);
  // The zero entry gives back() a base to measure the first distance from.
  if (index_.empty()) index_.push_back({});
  // Small appends share an entry: after two of 100 bytes, 100 - 0 adds none, then 200 - 0 adds one
  // at 200.
  if (len_.bytes - index_.back().bytes >= kChunkBytes) index_.push_back(len_);
}

SharedByteSlice StrArena::slice_by_unicode(std::uint32_t start, std::uint32_t end) const {
  if (len_.bytes == 0) return {};
  std::uint32_t start_byte = unicode_to_byte_index(index_, start, bytes_.as_str());
  std::uint32_t end_byte = unicode_to_byte_index(index_, end, bytes_.as_str());
  return bytes_.slice(start_byte, end_byte);
}

void StrArena::truncate(std::size_t byte_len, std::size_t index_len, StrPosition len) {
  if (byte_len == 0) {
    *this = StrArena();
    return;
  }
  if (bytes_.size() > byte_len) bytes_ = bytes_.copy_prefix(byte_len);
  if (index_.size() > index_len) index_.resize(index_len);
  // Taken as given, not recounted: totals that don't match the kept bytes would make later appends
  // record wrong positions.
  len_ = len;
}

std::uint32_t unicode_to_byte_index(std::span<const StrPosition> index, std::uint32_t pos,
                                    std::string_view bytes) {
  // The last entry whose Unicode position is at most `pos`; entries are sorted by all three
  // counts at once.
  auto after =
      std::upper_bound(index.begin(), index.end(), pos,
                       [](std::uint32_t p, const StrPosition& e) { return p < e.unicode; });
  StrPosition from = after == index.begin() ? StrPosition{} : *(after - 1);
  std::size_t byte = from.bytes;
  std::uint32_t unicode = from.unicode;
  // From an entry at Unicode 200, position 205 takes five steps, each as wide as its scalar.
  while (unicode < pos) {
    if (byte >= bytes.size()) zorl_common::die("unicode position beyond the text arena");
    byte += zorl_common::utf::byte_offset_of_scalar(bytes.substr(byte), 1);
    unicode += 1;
  }
  return static_cast<std::uint32_t>(byte);
}

}  // namespace zorl_internal::arena::str_arena
