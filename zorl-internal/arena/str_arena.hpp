#pragma once

// The text arena: every text ever inserted into a document's text containers, stored once.
//
// `bytes` is an append-only UTF-8 buffer; operations, states and events keep shared slices of
// it instead of copies. `index` records the running (bytes, UTF-16, Unicode) totals at least
// every 129 bytes, so a Unicode position is turned into a byte position by a binary search and a
// scan of at most one chunk. Long texts are appended in chunks of 129 to 132 bytes (a chunk is
// cut once it reaches 129 bytes, the character just read included), so each full chunk adds one
// index entry. All counts are 32-bit: the arena holds at most 4 GiB of text.
//
// Not synchronised: the shared arena keeps it behind its text mutex.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::arena::str_arena {

using utils::append_only_bytes::AppendOnlyBytes;
using utils::append_only_bytes::SharedByteSlice;

// Running lengths of a text in the three units.
struct StrPosition {
  std::uint32_t bytes = 0;    // UTF-8 bytes
  std::uint32_t utf16 = 0;    // UTF-16 code units
  std::uint32_t unicode = 0;  // Unicode scalar values

  friend bool operator==(const StrPosition&, const StrPosition&) = default;
};

// What appending a text gives back: its slice and the arena's Unicode length before and after.
struct AllocatedStr {
  SharedByteSlice slice;
  std::uint32_t unicode_start = 0;
  std::uint32_t unicode_end = 0;
};

class StrArena {
 public:
  StrArena() = default;

  // Appends UTF-8 `text` chunk by chunk. An empty text appends nothing and returns an empty
  // slice at the current end with both positions equal.
  AllocatedStr alloc_str(std::string_view text);

  // Appends one chunk whose UTF-16 and Unicode lengths the caller has counted, and keeps the
  // index.
  void _alloc(std::string_view text, std::uint32_t utf16_len, std::uint32_t unicode_len);

  // The shared slice between two Unicode positions. An empty arena gives an empty slice
  // whatever the positions. Stops the program for a position beyond the text,
  // "assertion failed: start <= end" and "assertion failed: end <= max_len".
  SharedByteSlice slice_by_unicode(std::uint32_t start, std::uint32_t end) const;

  const AppendOnlyBytes& bytes() const { return bytes_; }
  const std::vector<StrPosition>& index() const { return index_; }
  const StrPosition& len() const { return len_; }

  // Returns to an earlier size: keeps `byte_len` bytes (in a new buffer, so slices handed out
  // keep viewing the old one), the first `index_len` index entries and the totals `len`.
  void truncate(std::size_t byte_len, std::size_t index_len, StrPosition len);

 private:
  AppendOnlyBytes bytes_;
  std::vector<StrPosition> index_;
  StrPosition len_;
};

// The byte position in `bytes` of Unicode position `pos`, found from the last index entry at or
// before it. `pos` equal to the total Unicode length gives the buffer's length. Stops the
// program for a position beyond the text.
std::uint32_t unicode_to_byte_index(std::span<const StrPosition> index, std::uint32_t pos,
                                    std::string_view bytes);

}  // namespace zorl_internal::arena::str_arena
