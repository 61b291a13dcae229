#pragma once

// SSTables: an immutable, sorted run of key-value entries in one byte string, as the engine's
// stores export and import them.
//
// Layout (all integers little-endian, unsigned; every checksum xxHash32 with seed 0x4C524F5A,
// the magic read as a u32):
//   magic            4 bytes  "ZORL" (5A 4F 52 4C)
//   schema version   1 byte   0
//   blocks                    stored blocks back to back (block.hpp); the first at offset 5
//   meta                      starts at the meta offset:
//     block count    u32
//     block entries           one per block, in block order:
//       offset         u32      absolute offset of the block
//       first key len  u16, then the first key
//       flags          u8       0x80: large block; low 7 bits: compression (0 None, 1 LZ4,
//                                2 Zstd)
//       last key len   u16, then the last key   (normal blocks only)
//     meta checksum  u32      over the block entries (not the block count)
//   meta offset      u32      absolute offset of the block count
// Block i runs from its offset to the next block's offset (the meta offset for the last one)
// and ends with its own checksum. Keys are non-empty, unique and strictly ascending in byte
// order; a key is at most 65,535 bytes and a table smaller than 4 GiB.
//
// Import refuses, in this order: fewer than 9 bytes ("Invalid sstable bytes"); a wrong magic
// ("Invalid magic number"); a schema other than 0 ("Invalid schema version {}, current support
// max version is {}"); a meta offset, block count (at most 10,000,000, at least 7 bytes each) or
// meta entry that does not fit the bytes ("Invalid bytes"); a compression type above 2 ("Invalid
// compression type: {}"); a meta checksum mismatch; no blocks ("Invalid bytes"); blocks that are
// not ascending, contiguous, inside [5, meta offset) and at least 4 bytes long ("Invalid
// bytes"). With the check flag it also verifies every block checksum, decodes every block and
// checks that block keys ascend across blocks and match the meta ("Invalid bytes").

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-kv-store/block.hpp"
#include "zorl-kv-store/block_cache.hpp"
#include "zorl-kv-store/compress.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_kv_store::sstable {

using block::Block;
using block::BlockIter;
using block_cache::BlockPtr;
using utils::ByteView;
using utils::ZorlError;
using zorl_common::Bytes;

// Longest key the u16 length fields hold.
inline constexpr std::size_t MAX_KEY_LEN = 65535;
// Most blocks an imported table may declare.
inline constexpr std::uint32_t MAX_BLOCK_COUNT = 10'000'000;

// The meta entry of one block.
struct BlockMeta {
  std::uint32_t offset = 0;  // absolute offset of the stored block in the table
  bool is_large = false;
  CompressionType compression_type = CompressionType::None;
  Bytes first_key;
  std::optional<Bytes> last_key;  // absent for a large block

  // The last key, or the first key of a large block.
  const Bytes& last_key_or_first() const { return last_key ? *last_key : first_key; }
  friend bool operator==(const BlockMeta&, const BlockMeta&) = default;
};

// One table in memory. Immutable; may be read from several threads at once (its block cache is
// internally synchronised). A copy shares the bytes and starts with an empty cache.
class SsTable {
 public:
  SsTable(const SsTable& other);
  SsTable& operator=(const SsTable& other);
  SsTable(SsTable&&) noexcept = default;
  SsTable& operator=(SsTable&&) noexcept = default;
  ~SsTable() = default;

  // Checks `bytes` as a table (rules at the top) and keeps them without copying. `check`
  // verifies the block checksums and decodes every block once, filling the cache; the values
  // of its large blocks may then total at most `decoded_budget` of the table's length, past
  // which the table is refused as "Invalid bytes".
  static std::expected<SsTable, ZorlError> import_all_with(Bytes bytes, bool check);

  // What a checked import lets the large blocks of a `table_len`-byte table decode to.
  static constexpr std::size_t DECODED_FLOOR = std::size_t{64} << 20;
  static constexpr std::size_t DECODED_PER_BYTE = 64;
  static std::size_t decoded_budget(std::size_t table_len);

  // The whole table, exactly as imported or built.
  const Bytes& data() const { return data_; }
  const Bytes& first_key() const { return first_key_; }
  const Bytes& last_key() const { return last_key_; }
  const std::vector<BlockMeta>& meta() const { return meta_; }
  std::size_t meta_offset() const { return meta_offset_; }
  std::size_t block_count() const { return meta_.size(); }

  // The stored bytes of block `index` (body and checksum).
  Bytes block_raw(std::size_t index) const;

  // Decoded block `index` (< block_count()), from the cache or decoded once. A block that fails
  // to decode (possible only after an unchecked import) stops the program.
  BlockPtr read_block_cached(std::size_t index) const;

  // The value stored under `key` (sharing the decoded block), or nothing.
  std::optional<Bytes> get(ByteView key) const;
  bool contains_key(ByteView key) const;

  // The block that would hold `key`: the last whose first key <= key, or 0.
  std::size_t find_block_idx(ByteView key) const;

  const BlockCache& block_cache() const { return reads_->cache; }
  // Blocks this table has decoded so far (cache misses), for tests and benchmarks.
  std::size_t decoded_block_count() const {
    return reads_->decoded.load(std::memory_order_relaxed);
  }

 private:
  friend class SsTableBuilder;
  struct Reads {
    BlockCache cache;
    std::atomic<std::size_t> decoded{0};
  };

  SsTable(Bytes data, std::vector<BlockMeta> meta, std::size_t meta_offset);
  std::expected<BlockPtr, ZorlError> decode_block(
      std::size_t index, std::size_t max_large_len = std::numeric_limits<std::size_t>::max()) const;
  std::expected<void, ZorlError> check_block_checksum() const;
  std::expected<void, ZorlError> validate_blocks() const;

  Bytes data_;
  Bytes first_key_;
  Bytes last_key_;
  std::vector<BlockMeta> meta_;
  std::size_t meta_offset_ = 0;
  std::unique_ptr<Reads> reads_;
};

// Writes ascending entries (or whole blocks of another table) into a new table.
class SsTableBuilder {
 public:
  // Output starts with the magic and schema version; blocks aim at `block_size` bytes, are
  // compressed with `compression_type`, and entries with an empty value are kept only when
  // `should_encode_none` is set.
  SsTableBuilder(std::size_t block_size, CompressionType compression_type, bool should_encode_none);

  // Adds the next entry; keys must strictly ascend (not checked). An empty key is dropped, as is
  // an empty value unless `should_encode_none`. A key over 65,535 bytes stops the program.
  void add(ByteView key, ByteView value);

  // Adds a block of another table whose keys all lie above those added so far: entry by entry
  // when it is small enough to join the open block or holds an empty value to drop, otherwise
  // whole (its stored bytes copied unchanged when their compression matches).
  void add_new_block(const Block& block);
  // As above; a block copied with its stored bytes starts decoded in the new table's cache, so a
  // table written again does not decode its untouched blocks a second time.
  void add_new_block(const BlockPtr& block);

  // Closes the open block, if it holds anything, and writes it.
  void finish_current_block();

  // Nothing written yet: no block finished and the open block empty.
  bool is_empty() const { return meta_.empty() && block_builder_.is_empty(); }
  // Reserves room in the output for `bytes` bytes.
  void reserve(std::size_t bytes) { data_.reserve(bytes); }

  // Closes the open block, writes the meta and returns the table, its cache holding only the
  // blocks carried over decoded (see `add_new_block`). With no blocks the table is 17 bytes and
  // its keys are empty.
  SsTable build() &&;

 private:
  void add_new_block_inner(const Block& block);
  // False when the block's entries joined the open block one by one.
  bool add_whole_or_by_entry(const Block& block);

  block::BlockBuilder block_builder_;
  // Blocks written with their stored bytes unchanged, by their index in the new table.
  std::vector<std::pair<std::size_t, BlockPtr>> carried_;
  std::vector<std::uint8_t> data_;
  std::vector<BlockMeta> meta_;
  std::vector<std::uint8_t> first_key_;  // of the open block; empty while none is open
  std::vector<std::uint8_t> last_key_;
  std::size_t block_size_;
  CompressionType compression_type_;
  bool should_encode_none_;
};

// A cursor over one block serving both ends of a scan, or a front and a back cursor on two
// different blocks.
class SsTableIterInner {
 public:
  explicit SsTableIterInner(BlockIter same) : front_(std::move(same)) {}
  SsTableIterInner(BlockIter front, BlockIter back)
      : front_(std::move(front)), back_(std::move(back)) {}

  bool is_same() const { return !back_.has_value(); }
  BlockIter& front() { return front_; }
  BlockIter& back() { return back_ ? *back_ : front_; }
  const BlockIter& front() const { return front_; }
  const BlockIter& back() const { return back_ ? *back_ : front_; }
  void set_front(BlockIter front) { front_ = std::move(front); }
  void set_back(BlockIter back) { back_ = std::move(back); }

  // The front has reached the back cursor's block: the back cursor (whose front end is still on
  // its block's first entry) becomes the single cursor.
  void convert_back_as_same();
  // The back has reached the front cursor's block: the front cursor (whose back end is still on
  // its block's last entry) becomes the single cursor.
  void convert_front_as_same() { back_.reset(); }

 private:
  BlockIter front_;
  std::optional<BlockIter> back_;
};

// A double-ended iterator over the entries of one table within a key range. Borrows the table.
class SsTableIter {
 public:
  static SsTableIter new_scan(const SsTable& table, KeyBound start, KeyBound end);

  // The next entry from the front or the back: a fresh key and a value sharing the block.
  std::optional<std::pair<Bytes, Bytes>> next();
  std::optional<std::pair<Bytes, Bytes>> next_back();

  // Moves the front to the first entry of the next block, skipping the rest of this one.
  void next_block();

  // Whether the front or back cursor rests on an entry, and that entry's key and value.
  bool is_next_valid() const;
  bool is_prev_valid() const;
  std::optional<ByteView> peek_next_curr_key() const;
  std::optional<Bytes> peek_next_curr_value() const;
  std::optional<ByteView> peek_back_curr_key() const;
  std::optional<Bytes> peek_back_curr_value() const;
  // The block under the front cursor, or null when the iterator is exhausted.
  BlockPtr peek_next_block() const;

  std::size_t front_block_index() const { return front_block_; }
  std::size_t back_block_index() const { return back_block_; }

 private:
  explicit SsTableIter(const SsTable& table) : table_(&table) {}
  void advance();
  void step_back();
  BlockIter open(std::size_t block_index) const;

  const SsTable* table_;
  std::optional<SsTableIterInner> inner_;  // empty: nothing to yield
  std::size_t front_block_ = 0;
  std::size_t back_block_ = 0;
};

}  // namespace zorl_kv_store::sstable

namespace zorl_kv_store {
using sstable::BlockMeta;
using sstable::SsTable;
using sstable::SsTableBuilder;
using sstable::SsTableIter;
}  // namespace zorl_kv_store
