#pragma once

// SSTable blocks: the in-memory block, the builder that packs sorted entries into one, the
// block's stored form, and a two-ended cursor over one block.
//
// Stored block (inside a table; its length comes from the table's meta):
//   body      the body below, raw or as one LZ4 or Zstandard frame (see compress.hpp)
//   checksum  u32 LE, xxHash32 (seed 0x4C524F5A) of the body bytes as stored
//
// Body of a normal block:
//   entry data     d bytes (d <= 65,535): the entries back to back
//   entry offsets  u16 LE per entry: its start in the entry data; the first is 0
//   entry count    u16 LE, n >= 1
// Entry 0 is only the value of the block's first key (the key lives in the table's meta).
// Entry i >= 1 is: prefix length p (u8), suffix length s (u16 LE), the suffix, then the value up
// to the next entry's start (or the end of the entry data). Its key is the first p bytes of the
// block's first key followed by the suffix: prefixes are always taken from the first key, so
// any entry's key can be rebuilt on its own and a block can be searched by bisection.
//
// Body of a large block: the value bytes alone. It holds one entry whose key is the block's
// first key from the meta.
//
// A decoded block is refused unless: n >= 1; d >= 0 and < 65,536; the first offset is 0; the
// offsets ascend within the entry data; every entry i >= 1 holds its 3-byte header and suffix,
// with p no longer than the first key; and the rebuilt keys are non-empty and strictly ascend
// from the first key on. A normal block's frame is refused as soon as it has yielded more
// than the longest normal body (196,607 bytes), before the rest of it is decoded.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-kv-store/compress.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_kv_store::block {

using utils::ByteView;
using utils::ZorlError;
using zorl_common::Bytes;

// Most entries and most entry-data bytes a normal block may hold (u16 fields).
inline constexpr std::size_t MAX_BLOCK_ENTRIES = 65535;
inline constexpr std::size_t MAX_BLOCK_DATA = 65535;
// Longest shared prefix an entry can record (u8 field).
inline constexpr std::size_t MAX_PREFIX = 255;
// Longest body a normal block can have: full entry data, 65,535 offsets and the count.
inline constexpr std::size_t MAX_NORMAL_BODY = MAX_BLOCK_DATA + 2 * MAX_BLOCK_ENTRIES + 2;

// The exact stored bytes of a block read from a table (body as stored, then its checksum) and
// the compression they were stored with; lets an export copy the block unchanged.
struct StoredBlock {
  Bytes raw;
  CompressionType compression_type = CompressionType::None;
};

struct NormalBlock {
  Bytes data;                          // entry data
  std::vector<std::uint16_t> offsets;  // start of each entry in `data`
  Bytes first_key;
  std::optional<StoredBlock> stored;  // set only for a block decoded from a table

  std::size_t len() const { return offsets.size(); }
  // Rebuilds the key of entry `i` (< len()) into `out`.
  void key_at(std::size_t i, std::vector<std::uint8_t>& out) const;
  // The value of entry `i` (< len()) as [begin, end) within `data`.
  std::pair<std::size_t, std::size_t> value_range(std::size_t i) const;

  // Checks decoded entry data against its offsets and first key (rules at the top); every
  // fault is `DecodeError` "Invalid bytes".
  static std::expected<void, ZorlError> validate_decoded_data(
      ByteView data, std::span<const std::uint16_t> offsets, ByteView first_key);
};

struct LargeBlock {
  Bytes key;
  Bytes value;
  std::optional<StoredBlock> stored;  // set only for a block decoded from a table
};

// An immutable block, normal or large; shared by `std::shared_ptr<const Block>`.
class Block {
 public:
  explicit Block(NormalBlock block) : v_(std::move(block)) {}
  explicit Block(LargeBlock block) : v_(std::move(block)) {}

  // Decodes the stored bytes `raw` (body and checksum; the checksum is not verified here) of a
  // block whose meta gives `is_large`, `first_key` and `type`. Faults are `DecodeError`; a large
  // block whose value inflates past `max_large_len` bytes gives "Invalid bytes".
  static std::expected<Block, ZorlError> decode(
      const Bytes& raw, bool is_large, const Bytes& first_key, CompressionType type,
      std::size_t max_large_len = std::numeric_limits<std::size_t>::max());

  bool is_large() const { return std::holds_alternative<LargeBlock>(v_); }
  const NormalBlock* normal() const { return std::get_if<NormalBlock>(&v_); }
  const LargeBlock* large() const { return std::get_if<LargeBlock>(&v_); }

  // Number of entries (1 for a large block).
  std::size_t len() const;
  const Bytes& first_key() const;
  // A large block's key; otherwise the key of the last entry.
  Bytes last_key() const;
  // Length of the decoded data: the entry data of a normal block, the value of a large one.
  std::size_t data_len() const;
  const std::optional<StoredBlock>& stored() const;

  // Key and value of entry `i` (< len()); the value shares the block's bytes.
  Bytes key_at(std::size_t i) const;
  Bytes value_at(std::size_t i) const;

  // Appends the stored block (body and checksum) to `out`, compressed with `requested` unless
  // the LZ4 frame would be longer than the body; returns the compression actually used. A
  // block read from a table with the same compression is copied byte for byte.
  CompressionType encode(std::vector<std::uint8_t>& out, CompressionType requested) const;

 private:
  std::variant<NormalBlock, LargeBlock> v_;
};

// Packs ascending entries into one block of about `block_size` bytes. A first value longer than
// 65,535 bytes or than the block size makes a large block that takes nothing more.
class BlockBuilder {
 public:
  explicit BlockBuilder(std::size_t block_size) : block_size_(block_size) {}

  // Appends the entry if it fits; false leaves the builder unchanged. An empty key is refused;
  // the first entry is always taken. Keys must ascend (not checked).
  bool add(ByteView key, ByteView value);

  // No entry taken yet.
  bool is_empty() const { return !is_large_ && offsets_.empty(); }
  bool is_large() const { return is_large_; }
  std::size_t block_size() const { return block_size_; }
  // Bytes the block is expected to take when stored uncompressed: the data, plus for a normal
  // block its offsets, count and checksum.
  std::size_t estimated_size() const;

  // The block of the entries added; its stored form is empty.
  Block build() &&;

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::uint16_t> offsets_;
  std::vector<std::uint8_t> first_key_;
  std::size_t block_size_;
  bool is_large_ = false;
};

// A cursor with two ends over one block: the front end moves up from the first entry, the back
// end down from the last, and the two never cross, so each entry is yielded at most once. An
// end is valid while it rests on an entry and front index <= back index.
class BlockIter {
 public:
  // Front on the first entry, back on the last.
  explicit BlockIter(std::shared_ptr<const Block> block);
  // Front on the first entry >= key (or past the end), back on the last entry.
  static BlockIter new_seek_to_key(std::shared_ptr<const Block> block, ByteView key);
  // Front on the first entry, back on the last entry <= key (or before the front).
  static BlockIter new_back_to_key(std::shared_ptr<const Block> block, ByteView key);

  // Put the front end on entry `index`; an index past the entries leaves it invalid.
  void seek_to_idx(std::size_t index);
  // Put the front end on the first entry >= key, or past the end.
  void seek_to_key(ByteView key);
  // Put the back end on entry `index`; a negative index or one past the entries leaves it
  // invalid.
  void back_to_idx(std::int64_t index);
  // Put the back end on the last entry <= key among those from the front index on, or just
  // before the front index.
  void back_to_key(ByteView key);

  bool is_next_valid() const;
  bool is_prev_valid() const;
  // Key and value at the front or back end; only meaningful while that end is valid.
  ByteView next_curr_key() const { return front_key_; }
  ByteView prev_curr_key() const { return back_key_; }
  std::optional<Bytes> peek_next_curr_value() const;
  std::optional<Bytes> peek_back_curr_value() const;

  // Yields the entry at the front end (a fresh key, the value sharing the block) and moves it
  // up; nothing when the front end is invalid.
  std::optional<std::pair<Bytes, Bytes>> next();
  // The same from the back end, moving it down.
  std::optional<std::pair<Bytes, Bytes>> next_back();
  // Moves an end one entry on without yielding.
  void advance_front();
  void advance_back();
  // Invalidates both ends.
  void clear();

  const std::shared_ptr<const Block>& block() const { return block_; }
  std::size_t front_index() const { return front_idx_; }
  std::int64_t back_index() const { return back_idx_; }

 private:
  Bytes value_slice(std::pair<std::size_t, std::size_t> range) const;
  std::int64_t last_index() const { return static_cast<std::int64_t>(block_->len()) - 1; }

  std::shared_ptr<const Block> block_;
  std::vector<std::uint8_t> front_key_;  // empty when the front end is not on an entry
  std::pair<std::size_t, std::size_t> front_value_{0, 0};
  std::size_t front_idx_ = 0;
  std::vector<std::uint8_t> back_key_;  // empty when the back end is not on an entry
  std::pair<std::size_t, std::size_t> back_value_{0, 0};
  std::int64_t back_idx_ = -1;  // -1: before the first entry
};

}  // namespace zorl_kv_store::block

namespace zorl_kv_store {
using block::Block;
using block::BlockBuilder;
using block::BlockIter;
}  // namespace zorl_kv_store
