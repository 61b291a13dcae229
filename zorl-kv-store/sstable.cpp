/*
 * Turns sorted entries into one contiguous table image, parses such an image back, and answers
 * lookups and range scans on it. The builder appends encoded blocks to a byte vector while
 * collecting a meta entry for each, then writes the meta and trailer in build(). Import works
 * backwards from the trailer: meta offset, count, entries, checksum, then block bounds. Lookups
 * and scans pick blocks by binary search over the meta keys and decode them through the table's
 * cache. A scan holds one or two block cursors that move towards each other and merge when they
 * reach the same block.
 */
#include "zorl-kv-store/sstable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "zorl-common/die.hpp"

namespace zorl_kv_store::sstable {
namespace {

using utils::compare;
using utils::decode_error;
using utils::invalid_bytes;

// Shares the flags byte with the compression type, which keeps the low seven bits; an LZ4 large
// block is 0x80 | 1 = 0x81.
constexpr std::uint8_t LARGE_FLAG = 0x80;
constexpr std::size_t HEADER_LEN = 5;  // magic and schema version

// Reads the meta entries front to back; every read checks the bytes left first.
class MetaReader {
 public:
  explicit MetaReader(ByteView bytes) : bytes_(bytes) {}

  // at_ never passes bytes_.size(), because each take advances it only after comparing with this,
  // so the subtraction cannot wrap.
  std::size_t left() const { return bytes_.size() - at_; }
  bool take_u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = utils::load_u32_le(bytes_, at_);
    at_ += 4;
    return true;
  }
  bool take_u16(std::uint16_t& v) {
    if (left() < 2) return false;
    v = utils::load_u16_le(bytes_, at_);
    at_ += 2;
    return true;
  }
  bool take_u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = bytes_[at_++];
    return true;
  }
  // The reader's position counts from the start of the meta entries, while the slice is cut from
  // the whole table, so whole_offset must be where the reader's view begins in it. With entries at
  // 100 and at_ at 6, a 3-byte key is the slice 106 to 109.
  bool take_bytes(const Bytes& whole, std::size_t whole_offset, std::size_t len, Bytes& out) {
    if (left() < len) return false;
    out = whole.slice(whole_offset + at_, whole_offset + at_ + len);
    at_ += len;
    return true;
  }

 private:
  ByteView bytes_;
  std::size_t at_ = 0;
};

// Masks off the large-block bit first, so 0x82 and 0x02 both give type 2, and the error message
// shows the masked value.
std::expected<CompressionType, ZorlError> compression_of(std::uint8_t flags) {
  const std::uint8_t value = flags & 0x7F;
  if (auto type = compress::compression_type_from_u8(value)) return *type;
  return std::unexpected(decode_error(fmt::format("Invalid compression type: {}", value)));
}

// Reads the block entries of the meta area: `table` is the whole table and the entries start at
// `entries_at`, with the bytes available to them running to `entries_end`.
std::expected<std::vector<BlockMeta>, ZorlError> read_meta_entries(const Bytes& table,
                                                                   std::size_t entries_at,
                                                                   std::size_t entries_end,
                                                                   std::uint32_t count,
                                                                   std::size_t& consumed) {
  MetaReader reader(table.span().subspan(entries_at, entries_end - entries_at));
  const std::size_t available = entries_end - entries_at;
  std::vector<BlockMeta> meta;
  meta.reserve(count);  // bounded: 7 bytes per entry were checked against the meta length
  for (std::uint32_t i = 0; i < count; ++i) {
    // Six bytes cover the u32 offset and the u16 key length, so the two takes below cannot fail
    // and their results are ignored.
    if (reader.left() < 6) return std::unexpected(invalid_bytes());
    BlockMeta entry;
    std::uint16_t first_len = 0;
    std::uint8_t flags = 0;
    reader.take_u32(entry.offset);
    reader.take_u16(first_len);
    if (!reader.take_bytes(table, entries_at, first_len, entry.first_key) ||
        !reader.take_u8(flags)) {
      return std::unexpected(invalid_bytes());
    }
    entry.is_large = (flags & LARGE_FLAG) != 0;
    // A large block stores no last key, so last_key stays empty as an optional; reading a length
    // here would swallow the next entry's offset.
    if (!entry.is_large) {
      std::uint16_t last_len = 0;
      Bytes last;
      if (!reader.take_u16(last_len) || !reader.take_bytes(table, entries_at, last_len, last)) {
        return std::unexpected(invalid_bytes());
      }
      entry.last_key = std::move(last);
    }
    // Checked after the keys, so an entry that is cut short reports invalid bytes even when its
    // compression type is also unknown.
    auto type = compression_of(flags);
    if (!type) return std::unexpected(std::move(type.error()));
    entry.compression_type = *type;
    meta.push_back(std::move(entry));
  }
  // Tells the caller where the entries stopped, which is where it looks for the stored checksum.
  consumed = available - reader.left();
  return meta;
}

void check_fits_u32(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    zorl_common::die("SSTable would reach 4 GiB; offsets are 32-bit");
  }
}

void put_key(std::vector<std::uint8_t>& out, ByteView key) {
  // Stops before the cast below could cut the length to 16 bits and leave a key that no longer
  // matches its length field.
  if (key.size() > MAX_KEY_LEN) zorl_common::die("SSTable key longer than 65,535 bytes");
  utils::put_u16_le(out, static_cast<std::uint16_t>(key.size()));
  out.insert(out.end(), key.begin(), key.end());
}

}  // namespace

// ---- SsTable ----

SsTable::SsTable(Bytes data, std::vector<BlockMeta> meta, std::size_t meta_offset)
    : data_(std::move(data)),
      meta_(std::move(meta)),
      meta_offset_(meta_offset),
      reads_(std::make_unique<Reads>()) {
  // A table without blocks keeps both keys empty; get() therefore tests meta_ before it compares
  // with them.
  if (!meta_.empty()) {
    first_key_ = meta_.front().first_key;
    last_key_ = meta_.back().last_key_or_first();
  }
}

// Spelled out because Reads is held by unique_ptr and contains an atomic, neither of which can be
// copied.
SsTable::SsTable(const SsTable& other)
    : data_(other.data_),
      first_key_(other.first_key_),
      last_key_(other.last_key_),
      meta_(other.meta_),
      meta_offset_(other.meta_offset_),
      reads_(std::make_unique<Reads>()) {}

SsTable& SsTable::operator=(const SsTable& other) {
  // Builds the full copy first and then moves it in, so an exception while copying leaves this
  // table as it was. The old cache goes with the old contents, since its blocks belong to other
  // bytes.
  if (this != &other) *this = SsTable(other);
  return *this;
}

std::expected<SsTable, ZorlError> SsTable::import_all_with(Bytes bytes, bool check) {
  const std::size_t len = bytes.size();
  const ByteView all = bytes.span();
  // Nine bytes are the 5-byte header plus the 4-byte trailer, which keeps the header reads and len
  // - 4 below in range.
  if (len < 9) return std::unexpected(decode_error("Invalid sstable bytes"));
  if (!std::equal(all.begin(), all.begin() + 4, std::begin(utils::MAGIC_BYTES))) {
    return std::unexpected(decode_error("Invalid magic number"));
  }
  if (all[4] != utils::CURRENT_SCHEMA_VERSION) {
    return std::unexpected(
        decode_error(fmt::format("Invalid schema version {}, current support max version is {}",
                                 all[4], utils::CURRENT_SCHEMA_VERSION)));
  }

  const std::size_t meta_offset = utils::load_u32_le(all, len - 4);
  // Must come before the subtraction on the next line, which would wrap for an offset past the
  // trailer.
  if (meta_offset >= len - 4) return std::unexpected(invalid_bytes());
  const std::size_t meta_len = len - 4 - meta_offset;  // count, entries and checksum
  if (meta_len <= 3) return std::unexpected(invalid_bytes());
  const std::uint32_t count = utils::load_u32_le(all, meta_offset);
  // An entry takes at least 7 bytes: offset 4, key length 2, flags 1. The other 8 are the count
  // and the checksum, so two blocks need a meta_len of at least 22. The test for less than 8 has
  // to precede meta_len - 8, and the product is 64-bit so that it cannot overflow. Passing this
  // also bounds the reserve made from count.
  if (count > MAX_BLOCK_COUNT || meta_len < 8 || std::uint64_t{7} * count > meta_len - 8) {
    return std::unexpected(invalid_bytes());
  }
  // Skips the 4-byte count in front and the 4-byte checksum behind, matching the range build()
  // hashes. The comparison waits until the entries are parsed, so malformed entries are reported
  // before a mismatch.
  const std::uint32_t expected_checksum =
      utils::xxhash32(all.subspan(meta_offset + 4, meta_len - 8));

  if (count > 0 && meta_len < 10) return std::unexpected(invalid_bytes());
  std::size_t consumed = 0;
  // The range given to the entries includes the stored checksum's four bytes. Entries that run
  // into them leave fewer than four for the checksum read below.
  auto meta = read_meta_entries(bytes, meta_offset + 4, len - 4, count, consumed);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // The stored checksum sits where the entries end, which for a well-formed table is exactly 8
  // bytes before the end.
  const std::size_t checksum_at = meta_offset + 4 + consumed;
  auto stored_checksum = utils::get_u32_le(all.subspan(checksum_at, len - 4 - checksum_at));
  if (!stored_checksum) return std::unexpected(std::move(stored_checksum.error()));
  if (stored_checksum->first != expected_checksum) {
    return std::unexpected(utils::checksum_mismatch());
  }
  // The table built from no blocks gets this far: 5 header bytes, a zero count, a checksum over
  // nothing and the trailer make 17 bytes with a meta_len of 8. Import refuses it here.
  if (count == 0) return std::unexpected(invalid_bytes());

  for (std::size_t i = 0; i < meta->size(); ++i) {
    const std::size_t start = (*meta)[i].offset;
    const std::size_t end = i + 1 < meta->size() ? (*meta)[i + 1].offset : meta_offset;
    // With offsets 5 and 40 and the meta at 90, the blocks are [5, 40) and [40, 90). Testing end
    // <= start first keeps end - start from wrapping, and the minimum of 4 lets later code
    // subtract the block checksum's size without a check of its own.
    if (start < HEADER_LEN || end <= start || end - start < 4 || end > meta_offset) {
      return std::unexpected(invalid_bytes());
    }
  }

  SsTable table(std::move(bytes), std::move(*meta), meta_offset);
  if (check) {
    // Checksums go first, so damaged bytes are reported as a mismatch before any block is decoded.
    if (auto ok = table.check_block_checksum(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = table.validate_blocks(); !ok) return std::unexpected(std::move(ok.error()));
  }
  return table;
}

// Does not check the index; callers pass one below block_count(). The last block has no successor,
// so it ends at the meta offset.
Bytes SsTable::block_raw(std::size_t index) const {
  const std::size_t start = meta_[index].offset;
  const std::size_t end = index + 1 < meta_.size() ? meta_[index + 1].offset : meta_offset_;
  return data_.slice(start, end);
}

std::expected<void, ZorlError> SsTable::check_block_checksum() const {
  for (std::size_t i = 0; i < meta_.size(); ++i) {
    const Bytes raw = block_raw(i);
    const ByteView body = raw.span().first(raw.size() - 4);
    if (utils::xxhash32(body) != utils::load_u32_le(raw.span(), raw.size() - 4)) {
      return std::unexpected(utils::checksum_mismatch());
    }
  }
  return {};
}

// Decodes every block once and checks that keys ascend across blocks and match the meta, so
// that no later read of this table can fail or see keys out of order. Normal blocks stop at
// their format's longest body (Block::decode). All blocks share a budget proportional to the
// table's bytes: LZ4 lets a few megabytes stand for over 255 times as much, Zstandard for
// thousands of times, which would hold the import for seconds and as many bytes of memory. The
// floor keeps every table whose values total less than it, however well they compress, as the
// engine writes them.
std::expected<void, ZorlError> SsTable::validate_blocks() const {
  std::size_t budget = decoded_budget(data_.size());
  Bytes previous_last;
  for (std::size_t i = 0; i < meta_.size(); ++i) {
    // The remaining budget caps what a large block may decode to; ordinary reads call decode_block
    // without a cap.
    auto block = decode_block(i, budget);
    if (!block) return std::unexpected(std::move(block.error()));
    const Block& b = **block;
    // Normal blocks count against the budget too but are not limited by it, so one may exceed what
    // is left; the min stops at zero instead of wrapping.
    budget -= std::min(budget, b.data_len());
    // Equality is refused as well, so a key cannot end one block and start the next. The first
    // block has no predecessor, and previous_last is still empty then.
    if (i > 0 && compare(b.first_key().span(), previous_last.span()) <= 0) {
      return std::unexpected(invalid_bytes());
    }
    Bytes last = b.last_key();
    if (meta_[i].last_key && *meta_[i].last_key != last) return std::unexpected(invalid_bytes());
    previous_last = std::move(last);
    reads_->cache.insert(i, std::move(*block));
  }
  return {};
}

std::size_t SsTable::decoded_budget(std::size_t table_len) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Compares by division because the multiplication itself could overflow; the result saturates at
  // the maximum. A 1 MiB table gets 64 MiB + 64 * 1 MiB = 128 MiB.
  if (table_len > (kMax - DECODED_FLOOR) / DECODED_PER_BYTE) return kMax;
  return DECODED_FLOOR + DECODED_PER_BYTE * table_len;
}

std::expected<BlockPtr, ZorlError> SsTable::decode_block(std::size_t index,
                                                         std::size_t max_large_len) const {
  // Relaxed order is enough because this is a bare counter and no other data is published through
  // it.
  reads_->decoded.fetch_add(1, std::memory_order_relaxed);
  const BlockMeta& m = meta_[index];
  auto block =
      Block::decode(block_raw(index), m.is_large, m.first_key, m.compression_type, max_large_len);
  if (!block) return std::unexpected(std::move(block.error()));
  return std::make_shared<const Block>(std::move(*block));
}

BlockPtr SsTable::read_block_cached(std::size_t index) const {
  if (index >= meta_.size()) zorl_common::die("SSTable block index out of range");
  return reads_->cache.get_or_insert_with(index, [this, index] {
    auto block = decode_block(index);
    if (!block) {
      zorl_common::die("validated SSTable block should decode: " + block.error().message());
    }
    return std::move(*block);
  });
}

// Counts the blocks whose first key is at or below the key and steps back one. With first keys b,
// f and m, the key g counts 2 and gives block 1, while a counts 0 and gives block 0. The chosen
// block may still lack the key, so callers have to check what the seek lands on.
std::size_t SsTable::find_block_idx(ByteView key) const {
  auto it = std::partition_point(meta_.begin(), meta_.end(), [&](const BlockMeta& m) {
    return compare(m.first_key.span(), key) <= 0;
  });
  const auto count = static_cast<std::size_t>(it - meta_.begin());
  return count == 0 ? 0 : count - 1;
}

std::optional<Bytes> SsTable::get(ByteView key) const {
  // Answers keys outside the table's range without decoding a block.
  if (meta_.empty() || compare(key, first_key_.span()) < 0 || compare(key, last_key_.span()) > 0) {
    return std::nullopt;
  }
  auto it = BlockIter::new_seek_to_key(read_block_cached(find_block_idx(key)), key);
  // A seek for a missing key can rest on a neighbouring entry or on none, so both cases have to
  // count as a miss.
  if (!it.is_next_valid() || compare(it.next_curr_key(), key) != 0) return std::nullopt;
  return it.peek_next_curr_value();
}

bool SsTable::contains_key(ByteView key) const { return get(key).has_value(); }

// ---- SsTableBuilder ----

SsTableBuilder::SsTableBuilder(std::size_t block_size, CompressionType compression_type,
                               bool should_encode_none)
    : block_builder_(block_size),
      block_size_(block_size),
      compression_type_(compression_type),
      should_encode_none_(should_encode_none) {
  // These five bytes place the first block at offset 5, the lowest start import accepts.
  data_.assign({utils::MAGIC_BYTES[0], utils::MAGIC_BYTES[1], utils::MAGIC_BYTES[2],
                utils::MAGIC_BYTES[3], utils::CURRENT_SCHEMA_VERSION});
}

void SsTableBuilder::add(ByteView key, ByteView value) {
  if (key.empty() || (value.empty() && !should_encode_none_)) return;
  if (key.size() > MAX_KEY_LEN) zorl_common::die("SSTable key longer than 65,535 bytes");
  // An empty first_key_ means no block is open, which works because empty keys are dropped above.
  if (first_key_.empty()) first_key_.assign(key.begin(), key.end());
  if (!block_builder_.add(key, value)) {
    // Closing the block uses first_key_ and last_key_, so both must still describe the old entries
    // here. If a and b fill a block and c is refused, the block is written as a to b, and only
    // then do both become c.
    finish_current_block();
    if (!block_builder_.add(key, value)) {
      zorl_common::die("an empty SSTable block builder refused an entry");
    }
    first_key_.assign(key.begin(), key.end());
  }
  last_key_.assign(key.begin(), key.end());
}

// Without a shared pointer there is nothing to put in the new cache, so the result is dropped.
void SsTableBuilder::add_new_block(const Block& block) { (void)add_whole_or_by_entry(block); }

void SsTableBuilder::add_new_block(const BlockPtr& block) {
  if (!add_whole_or_by_entry(*block)) return;
  const auto& stored = block->stored();
  // Carrying requires stored bytes whose compression matches the builder's, because build() pairs
  // the decoded block with the bytes written at that index. The index is the last meta entry, just
  // pushed by the whole-block path.
  if (stored && stored->compression_type == compression_type_) {
    carried_.emplace_back(meta_.size() - 1, block);
  }
}

bool SsTableBuilder::add_whole_or_by_entry(const Block& block) {
  const std::size_t per_entry = block.is_large() ? 8 : 8 * block.len();
  // With a block size of 4096, an open block at 1000 and an incoming block of 500 bytes and 10
  // entries, the estimate is 1000 + 500 + 80 = 1580, so the entries join the open block.
  const std::size_t estimate = block_builder_.estimated_size() + block.data_len() + per_entry;
  bool one_by_one = estimate < block_size_;
  // A block copied whole would keep its empty values; sending it through add() drops them one at a
  // time.
  if (!one_by_one && !should_encode_none_) {
    for (std::size_t i = 0; i < block.len() && !one_by_one; ++i) {
      one_by_one = block.value_at(i).empty();
    }
  }
  if (one_by_one) {
    for (std::size_t i = 0; i < block.len(); ++i) add(block.key_at(i), block.value_at(i));
    return false;
  }
  // The order matters: closing the open block consumes the key members, which are then set for the
  // incoming block, and add_new_block_inner reads them from there.
  finish_current_block();
  const Bytes& first = block.first_key();
  first_key_.assign(first.begin(), first.end());
  const Bytes last = block.last_key();
  last_key_.assign(last.begin(), last.end());
  add_new_block_inner(block);
  return true;
}

void SsTableBuilder::finish_current_block() {
  if (block_builder_.is_empty()) return;
  // Swaps in an empty builder before writing, since add_new_block_inner stops the program when the
  // open block still holds entries.
  block::BlockBuilder full = std::exchange(block_builder_, block::BlockBuilder(block_size_));
  add_new_block_inner(std::move(full).build());
}

// Takes the meta keys from first_key_ and last_key_, not from the block, so callers must set both
// beforehand.
void SsTableBuilder::add_new_block_inner(const Block& block) {
  if (!block_builder_.is_empty()) {
    zorl_common::die("SSTable block builder should be empty when a block is written");
  }
  // Read before encode appends to data_, so it marks where this block begins.
  const std::size_t offset = data_.size();
  check_fits_u32(offset);
  // The meta records the type encode returns rather than the one requested, because readers decode
  // by the recorded type.
  const CompressionType used = block.encode(data_, compression_type_);
  BlockMeta meta;
  meta.offset = static_cast<std::uint32_t>(offset);
  meta.is_large = block.is_large();
  meta.compression_type = used;
  // The exchange empties first_key_, which tells add() that the next entry opens a new block.
  meta.first_key = Bytes(std::exchange(first_key_, {}));
  if (!block.is_large()) meta.last_key = Bytes(last_key_);
  last_key_.clear();
  meta_.push_back(std::move(meta));
}

SsTable SsTableBuilder::build() && {
  finish_current_block();
  const std::size_t meta_offset = data_.size();
  check_fits_u32(meta_offset);
  utils::put_u32_le(data_, static_cast<std::uint32_t>(meta_.size()));
  // Taken after the count is written, which leaves the count out of the checksum as import
  // expects.
  const std::size_t entries_at = data_.size();
  for (const BlockMeta& m : meta_) {
    utils::put_u32_le(data_, m.offset);
    put_key(data_, m.first_key.span());
    data_.push_back(static_cast<std::uint8_t>((m.is_large ? LARGE_FLAG : 0) |
                                              static_cast<std::uint8_t>(m.compression_type)));
    // The dereference holds because add_new_block_inner sets last_key for every block that is not
    // large.
    if (!m.is_large) put_key(data_, m.last_key->span());
  }
  const std::uint32_t checksum = utils::xxhash32(ByteView(data_).subspan(entries_at));
  utils::put_u32_le(data_, checksum);
  utils::put_u32_le(data_, static_cast<std::uint32_t>(meta_offset));
  SsTable table(Bytes(std::move(data_)), std::move(meta_), meta_offset);
  // A carried block's stored bytes (and an uncompressed large value) are slices of the table it
  // was read from: re-pointed at the new table's bytes, so the old table is not kept alive.
  for (auto& [index, carried] : carried_) {
    // Carried indexes stay valid since meta entries are only appended, in block order.
    const Bytes raw = table.block_raw(index);
    const CompressionType type = carried->stored()->compression_type;
    std::shared_ptr<const Block> moved;
    if (const block::LargeBlock* l = carried->large()) {
      // An uncompressed value is the stored block without its 4-byte checksum, so it can be cut
      // from the new bytes; a compressed one keeps its already decoded buffer.
      Bytes value = type == CompressionType::None ? raw.slice(0, raw.size() - 4) : l->value;
      moved = std::make_shared<const Block>(
          block::LargeBlock{l->key, std::move(value), block::StoredBlock{raw, type}});
    } else {
      const block::NormalBlock& n = *carried->normal();
      moved = std::make_shared<const Block>(
          block::NormalBlock{n.data, n.offsets, n.first_key, block::StoredBlock{raw, type}});
    }
    table.reads_->cache.insert(index, std::move(moved));
  }
  return table;
}

// ---- SsTableIterInner ----

void SsTableIterInner::convert_back_as_same() {
  if (back_) {
    front_ = std::move(*back_);
    // The reset is needed after the move: a moved-from optional still holds a value, and is_same()
    // would go on reporting two cursors.
    back_.reset();
  }
}

// ---- SsTableIter ----

BlockIter SsTableIter::open(std::size_t block_index) const {
  return BlockIter(table_->read_block_cached(block_index));
}

// Picks the first and last block of the range, places a cursor at each bound, steps over blocks
// where a bound found no entry, and finally drops entries equal to an excluded bound. An empty
// table or a start block past the end block returns with inner_ unset, which the accessors treat
// as exhausted.
SsTableIter SsTableIter::new_scan(const SsTable& table, KeyBound start, KeyBound end) {
  SsTableIter iter(table);
  const auto& meta = table.meta();
  if (meta.empty()) return iter;

  std::size_t s = 0;
  std::optional<BlockIter> front;
  if (start.is_unbounded()) {
    front.emplace(table.read_block_cached(0));
  } else {
    s = table.find_block_idx(start.key);
    front.emplace(BlockIter::new_seek_to_key(table.read_block_cached(s), start.key));
  }

  std::size_t e = meta.size() - 1;
  if (!end.is_unbounded()) {
    // Finds the first block whose last key is above the end, or the last block if there is none.
    // With last keys d, k and r, the end k gives block 2; if that block holds nothing at or below
    // k, the step-back loop below moves to block 1.
    auto it = std::partition_point(meta.begin(), meta.end(), [&](const BlockMeta& m) {
      return compare(m.last_key_or_first().span(), end.key) <= 0;
    });
    e = std::min(static_cast<std::size_t>(it - meta.begin()), meta.size() - 1);
  }
  // A start beyond the end: nothing in range.
  if (s > e) return iter;

  // Within one block a single cursor serves both ends, so the end bound is applied to the cursor
  // already placed at the start.
  if (e == s) {
    if (!end.is_unbounded()) {
      front->back_to_key(end.key);
      if (!front->is_prev_valid()) front->advance_front();
    }
    iter.inner_.emplace(std::move(*front));
  } else {
    BlockIter back = end.is_unbounded()
                         ? BlockIter(table.read_block_cached(e))
                         : BlockIter::new_back_to_key(table.read_block_cached(e), end.key);
    iter.inner_.emplace(std::move(*front), std::move(back));
  }
  iter.front_block_ = s;
  iter.back_block_ = e;

  // A start in the gap between two blocks selects the earlier one, where the seek finds nothing.
  // With blocks a to d and f to k, the start e picks block 0 and this moves on to f.
  while (!iter.inner_->front().is_next_valid() && iter.front_block_ < iter.back_block_) {
    iter.advance();
  }
  // The mirror case: with the same blocks, the end e picks block 1, and this falls back to d.
  while (!iter.inner_->back().is_prev_valid() && iter.front_block_ < iter.back_block_) {
    iter.step_back();
  }
  // Both bounds were placed as inclusive. Keys are unique, so excluding one skips at most one
  // entry, and only if the cursor rests on exactly that key. This has to follow the loops above,
  // which settle the cursors on entries.
  if (start.kind == KeyBound::Kind::Excluded && iter.is_next_valid() &&
      compare(iter.inner_->front().next_curr_key(), start.key) == 0) {
    iter.advance();
  }
  if (end.kind == KeyBound::Kind::Excluded && iter.is_prev_valid() &&
      compare(iter.inner_->back().prev_curr_key(), end.key) == 0) {
    iter.step_back();
  }
  return iter;
}

void SsTableIter::advance() {
  inner_->front().advance_front();
  while (!inner_->front().is_next_valid()) {
    ++front_block_;
    if (front_block_ > back_block_) return;  // exhausted
    // On reaching the back cursor's block, that cursor is taken over instead of opening the block
    // afresh, which would forget the end bound and return entries already taken from the back.
    if (!inner_->is_same() && front_block_ == back_block_) {
      inner_->convert_back_as_same();
    } else {
      inner_->set_front(open(front_block_));
    }
    // No block is left beyond this one, so the loop ends even if the merged cursor is spent.
    if (front_block_ >= back_block_) return;
  }
}

void SsTableIter::step_back() {
  inner_->back().advance_back();
  while (!inner_->back().is_prev_valid()) {
    // The back never moves below the front block: from there on both ends are spent.
    if (back_block_ <= front_block_) return;
    --back_block_;
    // The front cursor already stands in this block and knows what was consumed from the front, so
    // it serves both ends from here on.
    if (!inner_->is_same() && front_block_ == back_block_) {
      inner_->convert_front_as_same();
    } else {
      inner_->set_back(open(back_block_));
    }
    if (front_block_ >= back_block_) return;
  }
}

bool SsTableIter::is_next_valid() const { return inner_ && inner_->front().is_next_valid(); }
bool SsTableIter::is_prev_valid() const { return inner_ && inner_->back().is_prev_valid(); }

std::optional<std::pair<Bytes, Bytes>> SsTableIter::next() {
  if (!is_next_valid()) return std::nullopt;
  const BlockIter& front = inner_->front();
  std::pair<Bytes, Bytes> entry{Bytes::copy_from(front.next_curr_key()),
                                *front.peek_next_curr_value()};
  // Runs after the key was copied, because moving the cursor may replace the block the key view
  // came from.
  advance();
  return entry;
}

std::optional<std::pair<Bytes, Bytes>> SsTableIter::next_back() {
  if (!is_prev_valid()) return std::nullopt;
  const BlockIter& back = inner_->back();
  std::pair<Bytes, Bytes> entry{Bytes::copy_from(back.prev_curr_key()),
                                *back.peek_back_curr_value()};
  step_back();
  return entry;
}

void SsTableIter::next_block() {
  if (!inner_) return;
  ++front_block_;
  if (front_block_ > back_block_) {
    // Clearing both cursors ends the scan from the back as well, so entries still unread in the
    // last block are not returned by next_back().
    inner_->front().clear();
    inner_->back().clear();
    return;
  }
  // As in advance(), the back cursor is reused so that the end bound and entries already taken
  // from the back stay respected.
  if (!inner_->is_same() && front_block_ == back_block_) {
    inner_->convert_back_as_same();
  } else {
    inner_->set_front(open(front_block_));
  }
  while (!inner_->front().is_next_valid() && front_block_ < back_block_) advance();
}

std::optional<ByteView> SsTableIter::peek_next_curr_key() const {
  // The key comes back as a view, unlike the copy next() makes, so copy it before moving the
  // iterator if it must last.
  if (!is_next_valid()) return std::nullopt;
  return inner_->front().next_curr_key();
}

std::optional<Bytes> SsTableIter::peek_next_curr_value() const {
  if (!is_next_valid()) return std::nullopt;
  return inner_->front().peek_next_curr_value();
}

std::optional<ByteView> SsTableIter::peek_back_curr_key() const {
  if (!is_prev_valid()) return std::nullopt;
  return inner_->back().prev_curr_key();
}

std::optional<Bytes> SsTableIter::peek_back_curr_value() const {
  if (!is_prev_valid()) return std::nullopt;
  return inner_->back().peek_back_curr_value();
}

// Returns the whole block, which may include entries outside the scan's bounds or already
// consumed.
BlockPtr SsTableIter::peek_next_block() const {
  if (!is_next_valid()) return nullptr;
  return inner_->front().block();
}

}  // namespace zorl_kv_store::sstable
