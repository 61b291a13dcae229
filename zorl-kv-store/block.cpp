/*
 * Packs sorted key-value entries into blocks, converts blocks to and from their stored bytes, and
 * walks them from both ends. BlockBuilder collects entries and hands them over as a Block; encode
 * writes that block's body and checksum, and decode turns such bytes back into a Block. Decoding
 * checks the offsets, headers and key order once, and the accessors and BlockIter then index into
 * the data without checking again. Every key after the first is rebuilt from the first key plus a
 * suffix, so changing the entry layout means changing add, key_at, value_range and
 * validate_decoded_data together.
 */
#include "zorl-kv-store/block.hpp"

#include <algorithm>
#include <limits>

#include "zorl-common/die.hpp"

namespace zorl_kv_store::block {
namespace {

using utils::compare;
using utils::invalid_bytes;

// Length of the prefix an entry shares with the block's first key. When the shorter key ends
// without a difference the whole key is kept as suffix (p = 0), so that a reader never has to
// tell "prefix of the first key" apart from "equal up to the shorter length".
std::size_t shared_prefix(ByteView first_key, ByteView key) {
  const std::size_t shorter = std::min(first_key.size(), key.size());
  for (std::size_t i = 0;; ++i) {
    // This test comes before the cap, so two keys equal over a shorter length of exactly 255 give
    // 0, not 255. For example, "abc" and "abcd" give 0, while "abc" and "abd" give 2. A non-empty
    // key therefore never gets an empty suffix.
    if (i == shorter) return 0;
    if (i == MAX_PREFIX) return MAX_PREFIX;
    if (first_key[i] != key[i]) return i;
  }
}

void append(std::vector<std::uint8_t>& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// ---- NormalBlock ----

void NormalBlock::key_at(std::size_t i, std::vector<std::uint8_t>& out) const {
  out.clear();
  // Entry 0 has no header in the data, so reading one here would misread value bytes as lengths.
  if (i == 0) {
    append(out, first_key.span());
    return;
  }
  const std::size_t start = offsets[i];
  const std::size_t prefix = data[start];
  const std::size_t suffix = utils::load_u16_le(data.span(), start + 1);
  append(out, first_key.span().first(prefix));
  append(out, data.span().subspan(start + 3, suffix));
}

std::pair<std::size_t, std::size_t> NormalBlock::value_range(std::size_t i) const {
  // Values carry no length of their own; the next entry's start ends them. With offsets {0, 5}, 12
  // data bytes and a 2-byte suffix in entry 1, entry 0's value is [0, 5) and entry 1's is [5 + 3 +
  // 2, 12) = [10, 12).
  const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : data.size();
  if (i == 0) return {0, end};
  const std::size_t start = offsets[i];
  const std::size_t suffix = utils::load_u16_le(data.span(), start + 1);
  return {start + 3 + suffix, end};
}

std::expected<void, ZorlError> NormalBlock::validate_decoded_data(
    ByteView data, std::span<const std::uint16_t> offsets, ByteView first_key) {
  const std::size_t n = offsets.size();
  if (n == 0 || offsets[0] != 0) return std::unexpected(invalid_bytes());
  if (n >= 2 && offsets[1] > data.size()) return std::unexpected(invalid_bytes());
  // Starting from the first key makes entry 1 prove that it sorts after entry 0, whose key is not
  // in the data.
  std::vector<std::uint8_t> previous(first_key.begin(), first_key.end());
  std::vector<std::uint8_t> key;
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t start = offsets[i];
    const std::size_t end = i + 1 < n ? offsets[i + 1] : data.size();
    // Must pass before the header is read: it guarantees that the three header bytes lie inside
    // this entry.
    if (offsets[i - 1] > start || start > end || end > data.size() || start + 3 > end) {
      return std::unexpected(invalid_bytes());
    }
    const std::size_t prefix = data[start];
    const std::size_t suffix = utils::load_u16_le(data, start + 1);
    // Bounds the two copies below: the prefix must exist in the first key, and the suffix must end
    // within the entry. A suffix ending exactly at the entry's end is an empty value and is
    // accepted.
    if (prefix > first_key.size() || start + 3 + suffix > end) {
      return std::unexpected(invalid_bytes());
    }
    key.assign(first_key.begin(), first_key.begin() + static_cast<std::ptrdiff_t>(prefix));
    append(key, data.subspan(start + 3, suffix));
    // Equal keys are refused as well as descending ones, because the bisection in BlockIter relies
    // on strictly ascending keys.
    if (key.empty() || compare(key, previous) <= 0) return std::unexpected(invalid_bytes());
    previous.swap(key);
  }
  return {};
}

// ---- Block ----

std::expected<Block, ZorlError> Block::decode(const Bytes& raw, bool is_large,
                                              const Bytes& first_key, CompressionType type,
                                              std::size_t max_large_len) {
  // Four bytes are the least that can hold the checksum. An empty first key is refused because
  // BlockIter uses an empty key to mark an end that is not on an entry.
  if (raw.size() < 4 || first_key.empty()) return std::unexpected(invalid_bytes());
  const ByteView body = raw.span().first(raw.size() - 4);
  std::vector<std::uint8_t> decompressed;
  ByteView content = body;
  if (type != CompressionType::None) {
    // A normal body has a fixed ceiling, so a frame that inflates past it (it may stand for
    // gigabytes) is refused before it is decoded whole; the caller's limit bounds both kinds.
    const std::size_t max_len = is_large ? max_large_len : std::min(MAX_NORMAL_BODY, max_large_len);
    auto done = compress::decompress(decompressed, body, type, max_len);
    if (!done) return std::unexpected(std::move(done.error()));
    // A view into the decompressed buffer, which must stay unmoved until the offsets and entries
    // have been read through it.
    content = decompressed;
  }
  // Keeps the bytes with their checksum, so that encode can write the block out again without
  // recompressing it.
  StoredBlock stored{raw, type};

  if (is_large) {
    Bytes value =
        type == CompressionType::None ? raw.slice(0, body.size()) : Bytes(std::move(decompressed));
    return Block(LargeBlock{first_key, std::move(value), std::move(stored)});
  }

  if (content.size() < 2) return std::unexpected(invalid_bytes());
  const std::size_t n = utils::load_u16_le(content, content.size() - 2);
  if (n == 0 || content.size() < 2 + 2 * n) return std::unexpected(invalid_bytes());
  // The body is read from its tail: 30 bytes with a count of 3 have the count at 28, the offsets
  // at 22, 24 and 26, and 22 bytes of entry data.
  const std::size_t data_len = content.size() - 2 - 2 * n;
  // The ceiling on the whole body does not cover this: a body of 196,607 bytes with a single entry
  // would leave 196,603 bytes of data, beyond what 16-bit offsets can address.
  if (data_len > MAX_BLOCK_DATA) return std::unexpected(invalid_bytes());
  std::vector<std::uint16_t> offsets(n);
  for (std::size_t i = 0; i < n; ++i) offsets[i] = utils::load_u16_le(content, data_len + 2 * i);
  const ByteView data = content.first(data_len);
  if (auto valid = NormalBlock::validate_decoded_data(data, offsets, first_key.span()); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  Bytes owned;
  if (type == CompressionType::None) {
    owned = Bytes::copy_from(data);
  } else {
    // Cuts the offsets and count off the tail, leaving just the entry data to be moved into the
    // block without another copy.
    decompressed.resize(data_len);
    owned = Bytes(std::move(decompressed));
  }
  return Block(NormalBlock{std::move(owned), std::move(offsets), first_key, std::move(stored)});
}

std::size_t Block::len() const {
  if (const auto* n = normal()) return n->len();
  return 1;
}

const Bytes& Block::first_key() const {
  if (const auto* n = normal()) return n->first_key;
  return large()->key;
}

Bytes Block::last_key() const {
  if (const auto* l = large()) return l->key;
  const auto& n = *normal();
  if (n.len() <= 1) return n.first_key;
  std::vector<std::uint8_t> key;
  n.key_at(n.len() - 1, key);
  return Bytes(std::move(key));
}

std::size_t Block::data_len() const {
  if (const auto* n = normal()) return n->data.size();
  return large()->value.size();
}

const std::optional<StoredBlock>& Block::stored() const {
  if (const auto* n = normal()) return n->stored;
  return large()->stored;
}

Bytes Block::key_at(std::size_t i) const {
  if (const auto* l = large()) return l->key;
  std::vector<std::uint8_t> key;
  normal()->key_at(i, key);
  return Bytes(std::move(key));
}

Bytes Block::value_at(std::size_t i) const {
  if (const auto* l = large()) return l->value;
  auto [begin, end] = normal()->value_range(i);
  return normal()->data.slice(begin, end);
}

CompressionType Block::encode(std::vector<std::uint8_t>& out, CompressionType requested) const {
  const auto& kept = stored();
  // The kept bytes already end in their checksum, so nothing is added. A block stored uncompressed
  // does not match a request for LZ4 and goes through compression again.
  if (kept && kept->compression_type == requested) {
    append(out, kept->raw.span());
    return requested;
  }

  std::vector<std::uint8_t> normal_body;
  ByteView body;
  if (const auto* l = large()) {
    body = l->value.span();
  } else {
    const auto& n = *normal();
    normal_body.reserve(n.data.size() + 2 * n.len() + 2);
    append(normal_body, n.data.span());
    for (std::uint16_t offset : n.offsets) utils::put_u16_le(normal_body, offset);
    utils::put_u16_le(normal_body, static_cast<std::uint16_t>(n.len()));
    body = normal_body;
  }

  // The output may already hold earlier blocks; the size test, the rollback and the checksum must
  // cover only what is appended from here on.
  const std::size_t start = out.size();
  CompressionType used = requested;
  compress::compress(out, body, requested);
  // A frame longer than the body buys nothing; one of equal length is kept as written.
  if (requested != CompressionType::None && out.size() - start > body.size()) {
    out.resize(start);
    append(out, body);
    // The stored bytes do not say how they were compressed, so the caller has to record the
    // returned type and pass it to decode later.
    used = CompressionType::None;
  }
  const std::uint32_t checksum = utils::xxhash32(ByteView(out).subspan(start));
  utils::put_u32_le(out, checksum);
  return used;
}

// ---- BlockBuilder ----

bool BlockBuilder::add(ByteView key, ByteView value) {
  // An empty first_key_ means that no entry has been taken yet, so an empty key could not be told
  // apart from that state.
  if (key.empty()) return false;
  if (first_key_.empty()) {
    first_key_.assign(key.begin(), key.end());
    // Only the value's length decides. With a block size of 4096, a first value of 4096 bytes
    // still makes a normal block and one of 4097 a large one.
    if (value.size() > MAX_BLOCK_DATA || value.size() > block_size_) {
      is_large_ = true;
    } else {
      offsets_.push_back(0);
    }
    append(data_, value);
    return true;
  }
  // A large block already exceeds the block size or the data limit.
  if (is_large_ || offsets_.size() >= MAX_BLOCK_ENTRIES) return false;

  const std::size_t prefix = shared_prefix(first_key_, key);
  const ByteView suffix = key.subspan(prefix);
  // Besides limiting the block, this keeps the casts below lossless: both the entry's start and
  // its suffix length stay under 65,536. Both size tests come before the first write, so a refusal
  // changes nothing.
  if (data_.size() + 3 + suffix.size() + value.size() > MAX_BLOCK_DATA) return false;
  // After a 40-byte first value the estimate is 40 + 2 + 6 = 48; an entry with a 1-byte suffix and
  // a 40-byte value raises it to 92, which is compared with the block size.
  if (estimated_size() + suffix.size() + value.size() + 3 > block_size_) return false;

  offsets_.push_back(static_cast<std::uint16_t>(data_.size()));
  data_.push_back(static_cast<std::uint8_t>(prefix));
  utils::put_u16_le(data_, static_cast<std::uint16_t>(suffix.size()));
  append(data_, suffix);
  append(data_, value);
  return true;
}

std::size_t BlockBuilder::estimated_size() const {
  if (is_large_) return data_.size();
  // The 6 is the 2-byte entry count plus the 4-byte checksum.
  return data_.size() + 2 * offsets_.size() + 6;
}

// Moves the buffers out, so the builder is spent afterwards. Call it only after an entry was
// added: a block with no entries is a form that decode refuses.
Block BlockBuilder::build() && {
  Bytes first_key(std::move(first_key_));
  Bytes data(std::move(data_));
  if (is_large_) return Block(LargeBlock{std::move(first_key), std::move(data), std::nullopt});
  return Block(
      NormalBlock{std::move(data), std::move(offsets_), std::move(first_key), std::nullopt});
}

// ---- BlockIter ----

BlockIter::BlockIter(std::shared_ptr<const Block> block) : block_(std::move(block)) {
  seek_to_idx(0);
  back_to_idx(last_index());
}

BlockIter BlockIter::new_seek_to_key(std::shared_ptr<const Block> block, ByteView key) {
  BlockIter it(std::move(block));
  it.seek_to_key(key);
  it.back_to_idx(it.last_index());
  return it;
}

BlockIter BlockIter::new_back_to_key(std::shared_ptr<const Block> block, ByteView key) {
  BlockIter it(std::move(block));
  // The front must be placed first, because back_to_key searches from the front index upwards.
  it.seek_to_idx(0);
  it.back_to_key(key);
  return it;
}

void BlockIter::seek_to_idx(std::size_t index) {
  front_idx_ = index;
  if (const auto* n = block_->normal(); n && index < n->len()) {
    n->key_at(index, front_key_);
    front_value_ = n->value_range(index);
  } else if (const auto* l = block_->large(); l && index == 0) {
    front_key_.assign(l->key.begin(), l->key.end());
    front_value_ = {0, l->value.size()};
  } else {
    // The index stays where it was put, past the entries; the empty key is what marks the end
    // invalid.
    front_key_.clear();
    front_value_ = {0, 0};
  }
}

void BlockIter::back_to_idx(std::int64_t index) {
  back_idx_ = index;
  const auto i = static_cast<std::size_t>(index);
  // Negative indexes are handled first, since the unsigned copy of -1 would be a huge number.
  if (index < 0) {
    back_key_.clear();
    back_value_ = {0, 0};
  } else if (const auto* n = block_->normal(); n && i < n->len()) {
    n->key_at(i, back_key_);
    back_value_ = n->value_range(i);
  } else if (const auto* l = block_->large(); l && i == 0) {
    back_key_.assign(l->key.begin(), l->key.end());
    back_value_ = {0, l->value.size()};
  } else {
    back_key_.clear();
    back_value_ = {0, 0};
  }
}

// Bisects over the whole block, whatever the current front, so it can also move the front
// backwards. Each probe really moves the front, hence the final seek. With keys a, c, e and target
// d, it probes c, then e, and ends on e at index 2; a target above e ends at index 3, past the
// entries.
void BlockIter::seek_to_key(ByteView key) {
  if (const auto* l = block_->large()) {
    seek_to_idx(compare(key, l->key.span()) <= 0 ? 0 : 1);
    return;
  }
  std::size_t lo = 0;
  std::size_t hi = block_->len();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    seek_to_idx(mid);
    const auto order = compare(front_key_, key);
    if (order == 0) return;
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  seek_to_idx(lo);
}

void BlockIter::back_to_key(ByteView key) {
  if (const auto* l = block_->large()) {
    back_to_idx(compare(key, l->key.span()) >= 0 ? 0 : -1);
    return;
  }
  // Finds the first entry above the key from the front index on, then steps back one. With keys a,
  // c, e, front 0 and target d, lo ends at 2 and the back rests on c at index 1. If every entry
  // from the front on is greater, the back lands just before the front, which makes both ends
  // invalid.
  auto lo = static_cast<std::int64_t>(front_idx_);
  auto hi = static_cast<std::int64_t>(block_->len());
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    back_to_idx(mid);
    if (!is_prev_valid()) break;
    if (compare(back_key_, key) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  back_to_idx(lo - 1);
}

bool BlockIter::is_next_valid() const {
  // The comparison is signed because the back index can be -1. It also invalidates both ends once
  // they cross, even if one still holds a key.
  return !front_key_.empty() && static_cast<std::int64_t>(front_idx_) <= back_idx_;
}

bool BlockIter::is_prev_valid() const {
  return !back_key_.empty() && static_cast<std::int64_t>(front_idx_) <= back_idx_;
}

Bytes BlockIter::value_slice(std::pair<std::size_t, std::size_t> range) const {
  if (const auto* l = block_->large()) return l->value;
  return block_->normal()->data.slice(range.first, range.second);
}

std::optional<Bytes> BlockIter::peek_next_curr_value() const {
  if (!is_next_valid()) return std::nullopt;
  return value_slice(front_value_);
}

std::optional<Bytes> BlockIter::peek_back_curr_value() const {
  if (!is_prev_valid()) return std::nullopt;
  return value_slice(back_value_);
}

void BlockIter::advance_front() {
  ++front_idx_;
  // Only the front key is cleared on crossing; the back end becomes invalid through the index
  // comparison. After the single entry of a block is taken, front is 1 and back is 0.
  if (static_cast<std::int64_t>(front_idx_) > back_idx_) {
    front_key_.clear();
  } else {
    seek_to_idx(front_idx_);
  }
}

void BlockIter::advance_back() {
  --back_idx_;
  if (back_idx_ < 0 || back_idx_ < static_cast<std::int64_t>(front_idx_)) {
    back_key_.clear();
  } else {
    back_to_idx(back_idx_);
  }
}

std::optional<std::pair<Bytes, Bytes>> BlockIter::next() {
  if (!is_next_valid()) return std::nullopt;
  // The key is copied before the advance because moving the end rewrites its key buffer in place.
  // Views obtained from next_curr_key go stale for the same reason.
  std::pair<Bytes, Bytes> entry{Bytes::copy_from(front_key_), value_slice(front_value_)};
  advance_front();
  return entry;
}

std::optional<std::pair<Bytes, Bytes>> BlockIter::next_back() {
  if (!is_prev_valid()) return std::nullopt;
  std::pair<Bytes, Bytes> entry{Bytes::copy_from(back_key_), value_slice(back_value_)};
  advance_back();
  return entry;
}

// Leaves the indexes alone; the empty keys suffice to invalidate both ends until one is positioned
// again.
void BlockIter::clear() {
  front_key_.clear();
  back_key_.clear();
}

}  // namespace zorl_kv_store::block
