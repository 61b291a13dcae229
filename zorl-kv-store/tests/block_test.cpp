/*
 * Covers the life of a block: a builder collects ascending entries, build turns them into a block,
 * encode appends its body and a checksum to a buffer, and decode and the iterators read it back. A
 * normal block holds its entries' data followed by 2-byte offsets and a 2-byte count, while a
 * large block holds a single value. The body carries neither the first key nor the large flag, so
 * decode must be given both. The tests pin exact byte counts at the size limits, because one byte
 * decides whether an entry is accepted.
 */
#include "zorl-kv-store/block.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zorl_kv_store::block {
namespace {

using utils::as_view;

std::string str(const Bytes& b) { return std::string(b.as_string_view()); }

// Pairs must come in ascending key order and fit the block. A refused pair is reported by its key
// but does not stop the build, so later checks in the same test may fail as well.
std::shared_ptr<const Block> make_block(const std::vector<std::pair<std::string, std::string>>& kv,
                                        std::size_t block_size = 4096) {
  BlockBuilder builder(block_size);
  for (const auto& [k, v] : kv) EXPECT_TRUE(builder.add(as_view(k), as_view(v))) << k;
  return std::make_shared<const Block>(std::move(builder).build());
}

// Separates the common refusal from errors that carry a decoder's own text.
bool is_invalid_bytes(const utils::ZorlError& e) {
  const auto* d = e.get_if<utils::ZorlError::DecodeError>();
  return d && d->text == "Invalid bytes";
}

TEST(BlockBuilder, PrefixIsTakenFromTheFirstKey) {
  const std::string a300(300, 'a');
  const std::string a255(255, 'a');
  struct Case {
    std::string first, key;
    std::size_t prefix;
    std::string suffix;
  };
  const Case cases[] = {
      {"ab", "abc", 0, "abc"},  // first key ends without a difference: whole key kept
      {"abx", "aby", 2, "y"},
      {"b", "c", 0, "c"},
      {a300 + "x", a300 + "y", 255, std::string(45, 'a') + "y"},  // capped at 255
      {a255, a255 + "b", 0, a255 + "b"},  // shorter key ends before the cap is tested
      {a255 + "x", a255 + "y", 255, "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.size());
    // The block size is far above these entries, so none is refused for space.
    BlockBuilder builder(1 << 20);
    ASSERT_TRUE(builder.add(as_view(c.first), as_view("1")));
    ASSERT_TRUE(builder.add(as_view(c.key), as_view("2")));
    const Block block = std::move(builder).build();
    const NormalBlock& n = *block.normal();
    ASSERT_EQ(n.len(), 2u);
    // From its offset, an entry holds one prefix-length byte, a 2-byte little-endian suffix
    // length, the suffix and then the value. The single prefix byte is why sharing stops at 255:
    // the 301-byte key in the capped case keeps 301 - 255 = 46 suffix bytes.
    const std::size_t at = n.offsets[1];
    EXPECT_EQ(n.data[at], c.prefix);
    const std::size_t suffix_len = utils::load_u16_le(n.data.span(), at + 1);
    EXPECT_EQ(str(n.data.slice(at + 3, at + 3 + suffix_len)), c.suffix);
    // Only the suffix is stored, so the key has to be rebuilt from the first key's leading bytes.
    EXPECT_EQ(str(block.key_at(1)), c.key);
    EXPECT_EQ(str(block.last_key()), c.key);
    EXPECT_EQ(str(block.value_at(0)), "1");
    EXPECT_EQ(str(block.value_at(1)), "2");
  }
}

TEST(BlockBuilder, FirstValueDecidesLargeBlocks) {
  struct Case {
    std::size_t block_size, value_len;
    bool large;
    bool full;  // refuses a second entry
  };
  // A value longer than the block size makes the block large, and one of equal length does not.
  // That 4096-byte value still fills its block, since offset, count and checksum come on top. With
  // 65535 bytes, the data limit is what refuses the second entry.
  const Case cases[] = {
      {4096, 4097, true, true},      {4096, 4096, false, true}, {4096, 0, false, false},
      {1 << 20, 70000, true, true},  // over the 65,535-byte data limit whatever the block size
      {1 << 20, 65535, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.block_size << "/" << c.value_len);
    BlockBuilder builder(c.block_size);
    const std::string value(c.value_len, 'v');
    ASSERT_TRUE(builder.add(as_view("k"), as_view(value)));
    EXPECT_EQ(builder.is_large(), c.large);
    const bool full = c.full;
    EXPECT_EQ(builder.add(as_view("l"), as_view("")), !full);
    const Block block = std::move(builder).build();
    EXPECT_EQ(block.is_large(), c.large);
    // When accepted, the second entry adds 4 bytes: a 3-byte header and the suffix "l", which
    // shares nothing with "k", and no value. The first key is not counted.
    EXPECT_EQ(block.data_len(), c.large ? c.value_len : c.value_len + (full ? 0 : 4));
    EXPECT_EQ(str(block.first_key()), "k");
  }
}

TEST(BlockBuilder, RefusesWhatDoesNotFitAndStaysUnchanged) {
  BlockBuilder builder(4096);
  EXPECT_FALSE(builder.add(as_view(""), as_view("x")));  // empty key, even as first entry
  EXPECT_TRUE(builder.is_empty());
  ASSERT_TRUE(builder.add(as_view("k1"), as_view(std::string(100, 'a'))));
  // 100 value bytes, 2 for the offset and 6 fixed bytes, the size of the count and checksum
  // together. The key "k1" adds nothing because the first key is kept outside the data.
  EXPECT_EQ(builder.estimated_size(), 100u + 2 + 6);
  // Entry "k2" shares "k" and adds a 1-byte suffix: 108 + 1 + value + 3 must stay <= 4096.
  EXPECT_FALSE(builder.add(as_view("k2"), as_view(std::string(3985, 'b'))));
  // That sum came to 4097. The refusal must leave the estimate alone, or the next value, one byte
  // shorter and exactly at 4096, would be refused too.
  EXPECT_EQ(builder.estimated_size(), 108u);
  EXPECT_TRUE(builder.add(as_view("k2"), as_view(std::string(3984, 'b'))));
  // The check leaves out the new entry's offset, so the estimate may end 2 bytes over.
  EXPECT_EQ(builder.estimated_size(), 4096u + 2);
  // The estimate already exceeds the block size, so even an empty value is refused.
  EXPECT_FALSE(builder.add(as_view("k3"), as_view("")));
}

TEST(BlockBuilder, EntryDataStaysWithin65535Bytes) {
  // A 16 MiB block size leaves the data limit as the only bound this loop can reach.
  BlockBuilder builder(1 << 24);
  std::size_t accepted = 0;
  for (int i = 0; i < 100000; ++i) {
    // Starting from 1000000 keeps the number at seven digits, so the keys ascend as text as well
    // as by value.
    const std::string key = "key" + std::to_string(1000000 + i);
    if (!builder.add(as_view(key), as_view("0123456789"))) break;
    ++accepted;
  }
  const Block block = std::move(builder).build();
  EXPECT_EQ(block.len(), accepted);
  EXPECT_LE(block.data_len(), MAX_BLOCK_DATA);
  // The loop stops with i in the thousands, where keys share "key100" with the first one. The
  // refused entry therefore needs a 3-byte header, 4 suffix bytes and 10 value bytes.
  EXPECT_GT(block.data_len() + 3 + 4 + 10, MAX_BLOCK_DATA);  // the refused entry would cross it
}

TEST(Block, EncodeDecodeRoundTripKeepsTheStoredForm) {
  std::vector<std::pair<std::string, std::string>> kv;
  for (int i = 0; i < 60; ++i)
    kv.emplace_back("key" + std::to_string(100 + i), std::string(i, 'x'));
  const auto built = make_block(kv);
  for (auto type : {CompressionType::None, CompressionType::LZ4, CompressionType::Zstd}) {
    // Two bytes already in the buffer show that encode appends; they are skipped when the block is
    // cut out below.
    std::vector<std::uint8_t> out{9, 9};
    const CompressionType used = built->encode(out, type);
    EXPECT_EQ(used, type);  // repetitive values compress
    const Bytes raw = Bytes(std::vector<std::uint8_t>(out.begin() + 2, out.end()));
    // The last four bytes are the little-endian xxHash32 of everything before them, taken over the
    // bytes as stored, after compression.
    EXPECT_EQ(utils::load_u32_le(raw.span(), raw.size() - 4),
              utils::xxhash32(raw.span().first(raw.size() - 4)));

    auto decoded = Block::decode(raw, false, built->first_key(), used);
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(decoded->len(), kv.size());
    for (std::size_t i = 0; i < kv.size(); ++i) {
      EXPECT_EQ(str(decoded->key_at(i)), kv[i].first);
      EXPECT_EQ(str(decoded->value_at(i)), kv[i].second);
    }
    ASSERT_TRUE(decoded->stored());
    EXPECT_EQ(decoded->stored()->raw, raw);

    // Same compression: the stored bytes are copied; another one re-encodes.
    std::vector<std::uint8_t> again;
    EXPECT_EQ(decoded->encode(again, type), type);
    EXPECT_EQ(Bytes(again), raw);
    const auto other = type == CompressionType::None ? CompressionType::LZ4 : CompressionType::None;
    std::vector<std::uint8_t> fresh;
    built->encode(fresh, other);
    std::vector<std::uint8_t> reencoded;
    decoded->encode(reencoded, other);
    // Equal bytes from the built and the decoded block show that decoding lost nothing needed to
    // encode again.
    EXPECT_EQ(reencoded, fresh);
  }
}

TEST(Block, LargeBlockRoundTrip) {
  const std::string value(70000, 'z');
  const auto built = make_block({{"big", value}});
  ASSERT_TRUE(built->is_large());
  EXPECT_EQ(str(built->last_key()), "big");
  for (auto type : {CompressionType::None, CompressionType::LZ4, CompressionType::Zstd}) {
    std::vector<std::uint8_t> out;
    const CompressionType used = built->encode(out, type);
    // Nothing in the bytes marks the block as large, so the flag must match how it was built.
    auto decoded = Block::decode(Bytes(out), true, Bytes::copy_from(as_view("big")), used);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(str(decoded->value_at(0)), value);
  }
}

// LZ4 is kept only when the frame is no longer than the body.
TEST(Block, Lz4IsDroppedOnlyWhenTheFrameIsLonger) {
  const auto tiny = make_block({{"k1", "A"}, {"k2", "BC"}});
  std::vector<std::uint8_t> out;
  EXPECT_EQ(tiny->encode(out, CompressionType::LZ4), CompressionType::None);
  // The body is 1 byte for "A", 6 for the second entry (3 header, suffix "2", value "BC"), 4 for
  // two offsets and 2 for the count; the checksum adds 4.
  EXPECT_EQ(out.size(), 13u + 4);
  out.clear();
  EXPECT_EQ(tiny->encode(out, CompressionType::Zstd), CompressionType::None);
  EXPECT_EQ(out.size(), 13u + 4);

  // Find a large value whose frame is exactly as long as the value: a random head followed by
  // a run of zeros, with the head grown until the frame catches up with the body.
  const std::size_t size = 8000;
  // The fixed seed gives the same bytes on every run, so the search is repeatable.
  std::mt19937 rng(3);
  std::vector<std::uint8_t> value(size, 0);
  bool found = false;
  for (std::size_t head = 0; head < size && !found; ++head) {
    value[head] = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> frame;
    // A large block's body is the value alone, so compressing the value directly gives the frame
    // length that encode will compare.
    compress::compress(frame, value, CompressionType::LZ4);
    if (frame.size() != size) continue;
    found = true;
    Block block(LargeBlock{Bytes::copy_from(as_view("k")), Bytes(value), std::nullopt});
    std::vector<std::uint8_t> encoded;
    EXPECT_EQ(block.encode(encoded, CompressionType::LZ4), CompressionType::LZ4);
    EXPECT_EQ(encoded.size(), size + 4);
  }
  // Without this, a search that never hit the equal length would pass with nothing checked.
  EXPECT_TRUE(found);
}

TEST(NormalBlock, ValidateDecodedDataRefusesBrokenEntries) {
  // Entry 1 of first key "ka": prefix 1, suffix "b", value "V" -> key "kb".
  const std::vector<std::uint8_t> good = {'A', 1, 1, 0, 'b', 'V'};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::vector<std::uint16_t> offsets;
    std::string first_key;
    bool ok;
  };
  // Offset 7 lies past the 6 bytes of the valid data. In the last case the keys rebuild as "m" and
  // "l", both above "ka", so only comparing neighbours finds the wrong order.
  const Case cases[] = {
      {"valid", good, {0, 1}, "ka", true},
      {"single entry", {'A'}, {0}, "ka", true},
      {"no offsets", good, {}, "ka", false},
      {"first offset not 0", good, {1, 1}, "ka", false},
      {"second offset past the data", good, {0, 7}, "ka", false},
      {"offsets descend", good, {0, 2, 1}, "ka", false},
      {"header cut short", {'A', 1, 1}, {0, 1}, "ka", false},
      {"prefix longer than the first key", {'A', 3, 1, 0, 'b'}, {0, 1}, "ka", false},
      {"suffix runs past the entry", {'A', 1, 5, 0, 'b'}, {0, 1}, "ka", false},
      {"empty rebuilt key", {'A', 0, 0, 0}, {0, 1}, "ka", false},
      {"key equal to the first key", {'A', 1, 1, 0, 'a'}, {0, 1}, "ka", false},
      {"key below the first key", {'A', 0, 1, 0, 'a'}, {0, 1}, "ka", false},
      {"keys out of order", {'A', 0, 1, 0, 'm', 0, 1, 0, 'l'}, {0, 1, 5}, "ka", false},
  };
  for (const auto& c : cases) {
    auto result = NormalBlock::validate_decoded_data(c.data, c.offsets, as_view(c.first_key));
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!result) {
      EXPECT_TRUE(is_invalid_bytes(result.error())) << c.name;
    }
  }
}

TEST(Block, DecodeRefusesMalformedBodies) {
  auto with_checksum = [](std::vector<std::uint8_t> body) {
    body.insert(body.end(), 4, 0);  // not checked by decode
    return Bytes(std::move(body));
  };
  const Bytes key = Bytes::copy_from(as_view("k"));
  // The count sits in the last two bytes before the checksum, with the offsets just ahead of it.
  // In the fourth body a count of 2 calls for 4 offset bytes, but only 2 are there.
  const std::vector<std::vector<std::uint8_t>> bodies = {
      {},                 // no count
      {7},                // count cut short
      {'A', 0, 0, 0, 0},  // count 0
      {0, 0, 2, 0},       // 2 offsets do not fit
      {'A', 1, 0, 1, 0},  // first offset 1
  };
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    auto result = Block::decode(with_checksum(bodies[i]), false, key, CompressionType::None);
    ASSERT_FALSE(result) << i;
    EXPECT_TRUE(is_invalid_bytes(result.error())) << i;
  }
  // This body is well formed, with value "A", offset 0 and count 1, so the empty first key is what
  // gets it refused.
  EXPECT_FALSE(
      Block::decode(with_checksum({'A', 0, 0, 1, 0}), false, Bytes(), CompressionType::None));
  auto lz4 = Block::decode(with_checksum({1, 2, 3, 4, 5, 6, 7}), false, key, CompressionType::LZ4);
  ASSERT_FALSE(lz4);
  EXPECT_FALSE(is_invalid_bytes(lz4.error()));  // the LZ4 decoder's own text
}

TEST(BlockIter, SeeksAndBacksByKey) {
  const auto block = make_block({{"b", "1"}, {"d", "2"}, {"f", "3"}});
  struct Case {
    std::string key;
    std::size_t seek_front;  // first entry >= key
    // Signed, so that -1 can stand for no entry at or below the key.
    std::int64_t back;       // last entry <= key
  };
  const Case cases[] = {{"a", 0, -1}, {"b", 0, 0}, {"c", 1, 0}, {"d", 1, 1},
                        {"e", 2, 1},  {"f", 2, 2}, {"g", 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto front = BlockIter::new_seek_to_key(block, as_view(c.key));
    EXPECT_EQ(front.front_index(), c.seek_front);
    // Index 3 is one past the last entry and means nothing is left going forward.
    EXPECT_EQ(front.is_next_valid(), c.seek_front < 3);
    // Seeking moves only the front; the back end stays on the last entry.
    EXPECT_EQ(front.back_index(), 2);
    auto back = BlockIter::new_back_to_key(block, as_view(c.key));
    EXPECT_EQ(back.back_index(), c.back);
    EXPECT_EQ(back.is_prev_valid(), c.back >= 0);
  }
  // 5000 bytes exceed the default block size of 4096, so this is a large block, whose single entry
  // has to follow the same seek rules.
  auto large = make_block({{"m", std::string(5000, 'x')}});
  EXPECT_TRUE(BlockIter::new_seek_to_key(large, as_view("a")).is_next_valid());
  EXPECT_TRUE(BlockIter::new_seek_to_key(large, as_view("m")).is_next_valid());
  EXPECT_FALSE(BlockIter::new_seek_to_key(large, as_view("n")).is_next_valid());
  EXPECT_FALSE(BlockIter::new_back_to_key(large, as_view("l")).is_prev_valid());
  EXPECT_TRUE(BlockIter::new_back_to_key(large, as_view("m")).is_prev_valid());
  auto whole = BlockIter(large).next();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->second.size(), 5000u);
}

TEST(BlockIter, BothEndsMeetWithoutRepeating) {
  const auto block = make_block({{"a", "1"}, {"b", ""}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
  // Bit n of the pattern picks the end used at step n, so the 32 patterns cover every mix of front
  // and back over five entries. Pattern 5 takes e, a, d, b, c, giving front "abc" and back "ed".
  for (unsigned pattern = 0; pattern < 32; ++pattern) {
    BlockIter it(block);
    std::string front, back;
    for (int step = 0; step < 6; ++step) {
      auto e = (pattern >> (step % 5)) & 1 ? it.next_back() : it.next();
      // The sixth step comes after all five entries are taken and must yield nothing, whichever
      // end it asks.
      if (!e) continue;
      ((pattern >> (step % 5)) & 1 ? back : front) += str(e->first);
    }
    // Keys taken from the back arrive in descending order, so they are reversed before joining; a
    // repeated or skipped entry at the meeting point would show in the string.
    std::string all = front + std::string(back.rbegin(), back.rend());
    EXPECT_EQ(all, "abcde") << pattern;
    EXPECT_FALSE(it.next());
    EXPECT_FALSE(it.next_back());
  }
}

}  // namespace
}  // namespace zorl_kv_store::block
