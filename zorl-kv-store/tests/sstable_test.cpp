/*
 * Checks a table format from both sides: a builder turning ascending entries into bytes, and the
 * reader taking them back through import checks, lookups and scans. Many import tests start from a
 * table of known bytes, change a few at fixed positions and, where the change must get past the
 * meta checksum, recompute that sum. Lookup tests count decoded blocks to show that decoding
 * happens on demand and that a cache keeps the result. A seeded run compares random tables with a
 * std::map, and the last test hands existing blocks to a builder.
 */
#include "zorl-kv-store/sstable.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace zorl_kv_store::sstable {
namespace {

using utils::as_view;

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string str(const Bytes& b) { return std::string(b.as_string_view()); }
Bytes bytes_of(std::string_view s) { return Bytes::copy_from(s); }

SsTable build(const Entries& entries, std::size_t block_size = 4096,
              CompressionType type = CompressionType::LZ4, bool should_encode_none = false) {
  SsTableBuilder builder(block_size, type, should_encode_none);
  for (const auto& [k, v] : entries) builder.add(as_view(k), as_view(v));
  return std::move(builder).build();
}

std::vector<std::uint8_t> to_vec(const Bytes& b) { return b.to_vector(); }

// Overwrites four bytes in place, lowest first, so 22 is written as 16 00 00 00 in hex. The vector
// must already be long enough.
void put_u32_at(std::vector<std::uint8_t>& t, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) t[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rewrites the meta checksum of a well-formed table after its entries were edited.
void refresh_meta_checksum(std::vector<std::uint8_t>& t) {
  // The last four bytes give the start of the meta, and the four before them hold its checksum.
  // The sum begins behind the four-byte block count: in the 47-byte example it covers bytes 26 to
  // 38. An edit that moves the meta must update the last four bytes before calling this.
  const std::size_t meta_offset = utils::load_u32_le(t, t.size() - 4);
  const std::size_t from = meta_offset + 4;
  put_u32_at(t, t.size() - 8, utils::xxhash32(std::span(t).subspan(from, t.size() - 8 - from)));
}

std::string scan_keys(const SsTable& table, KeyBound start, KeyBound end) {
  std::string out;
  auto it = SsTableIter::new_scan(table, start, end);
  while (auto e = it.next()) out += str(e->first);
  return out;
}

// The table written for "k1" -> "A", "k2" -> "BC", byte by byte.
std::vector<std::uint8_t> example_table() {
  std::vector<std::uint8_t> t = {0x5A, 0x4F, 0x52, 0x4C, 0x00,
                                 // body: entry data, offsets, count
                                 0x41, 0x01, 0x01, 0x00, 0x32, 0x42, 0x43, 0x00, 0x00, 0x01, 0x00,
                                 0x02, 0x00};
  // The block checksum covers the 13 body bytes at 5 to 17 and is stored at 18, so the meta starts
  // at 22.
  const std::uint32_t block_sum = utils::xxhash32(std::span(t).subspan(5, 13));
  t.resize(22);
  put_u32_at(t, 18, block_sum);
  const std::vector<std::uint8_t> meta = {0x01, 0x00, 0x00, 0x00,  // block count
                                          0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x6B,
                                          0x31, 0x00, 0x02, 0x00, 0x6B, 0x32};
  t.insert(t.end(), meta.begin(), meta.end());
  t.resize(47);
  // This checksum leaves out the block count at 22 and covers the 13 bytes from 26 on. The last
  // four bytes then point back to 22.
  put_u32_at(t, 39, utils::xxhash32(std::span(t).subspan(26, 13)));
  put_u32_at(t, 43, 22);
  return t;
}

TEST(SsTableBuilder, WritesTheTwoEntryExampleExactly) {
  // The three settings must give identical bytes: a block this small is stored uncompressed, and
  // its meta says None whatever compression was asked for.
  for (auto type : {CompressionType::None, CompressionType::LZ4, CompressionType::Zstd}) {
    const SsTable table = build({{"k1", "A"}, {"k2", "BC"}}, 4096, type);
    EXPECT_EQ(to_vec(table.data()), example_table()) << name(type);
    EXPECT_EQ(str(table.first_key()), "k1");
    EXPECT_EQ(str(table.last_key()), "k2");
    EXPECT_EQ(table.meta_offset(), 22u);
    ASSERT_EQ(table.meta().size(), 1u);
    EXPECT_EQ(table.meta()[0].compression_type, CompressionType::None);
  }
}

TEST(SsTableBuilder, EmptyBuilderWritesSeventeenBytes) {
  const SsTable table = build({});
  // Five header bytes and a zero block count make 9. The checksum of no bytes and the meta offset,
  // which is 5 because no block comes in between, bring the total to 17.
  std::vector<std::uint8_t> expected = {0x5A, 0x4F, 0x52, 0x4C, 0, 0, 0, 0, 0};
  expected.resize(13);
  put_u32_at(expected, 9, utils::xxhash32({}));
  expected.insert(expected.end(), {5, 0, 0, 0});
  EXPECT_EQ(to_vec(table.data()), expected);
  EXPECT_TRUE(table.first_key().empty());
  EXPECT_TRUE(table.last_key().empty());
  EXPECT_EQ(table.get(as_view("a")), std::nullopt);
  EXPECT_EQ(scan_keys(table, KeyBound::unbounded(), KeyBound::unbounded()), "");
}

TEST(SsTableBuilder, DropsEmptyKeysAndEmptyValuesUnlessAsked) {
  for (bool keep : {false, true}) {
    // The empty key is dropped under either setting. The empty value of "a" is stored only when
    // asked for, and then reads as present without bytes, not as missing.
    const SsTable table =
        build({{"", "x"}, {"a", ""}, {"b", "1"}}, 4096, CompressionType::None, keep);
    EXPECT_EQ(table.get(as_view("a")).has_value(), keep);
    if (keep) {
      EXPECT_TRUE(table.get(as_view("a"))->empty());  // present, with an empty value
    }
    EXPECT_EQ(str(*table.get(as_view("b"))), "1");
    EXPECT_EQ(scan_keys(table, KeyBound::unbounded(), KeyBound::unbounded()), keep ? "ab" : "b");
  }
}

TEST(SsTableBuilder, LargeValuesGetBlocksOfTheirOwn) {
  // A value of 70,000 bytes does not fit a 4096-byte block, so "b" closes the block of "a", and
  // "c" has to open a third. The large block holds a single key, and its meta carries no last key.
  const std::string big(70000, 'q');
  const SsTable table = build({{"a", "1"}, {"b", big}, {"c", "3"}});
  ASSERT_EQ(table.meta().size(), 3u);
  EXPECT_TRUE(table.meta()[1].is_large);
  EXPECT_FALSE(table.meta()[1].last_key.has_value());
  EXPECT_EQ(str(*table.get(as_view("b"))), big);
  const SsTable last_large = build({{"a", "1"}, {"b", big}});
  EXPECT_EQ(str(last_large.last_key()), "b");  // a large last block gives its first key
}

TEST(SsTableBuilderDeathTest, RefusesKeysTheFormatCannotHold) {
  SsTableBuilder builder(4096, CompressionType::None, false);
  // Key lengths take two bytes in the table, which reach 65,535; this key is one byte longer. The
  // builder ends the process instead of writing a length that has been cut.
  const std::string key(65536, 'k');
  EXPECT_DEATH(builder.add(as_view(key), as_view("v")), "key longer than 65,535 bytes");
}

bool is_decode_error(const utils::ZorlError& e, std::string_view text) {
  const auto* d = e.get_if<utils::ZorlError::DecodeError>();
  return d && d->text == text;
}

TEST(SsTableImport, RefusesMalformedTablesInOrder) {
  const auto example = example_table();
  // Edits a copy, so cases do not affect one another. fix_checksum serves edits inside the summed
  // meta bytes whose own error comes after the checksum check; without it they would be refused as
  // a mismatch first.
  auto with = [&](auto edit, bool fix_checksum = false) {
    auto t = example;
    edit(t);
    if (fix_checksum) refresh_meta_checksum(t);
    return t;
  };
  const auto checksum = std::string("checksum");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;  // DecodeError text, or "checksum"
  };
  // Positions follow the example's layout. A meta offset of 40 leaves 7 bytes where count,
  // checksum and offset alone take 12. 0x40 at 31 turns the first key's length into 0x4002, and
  // 0xFF at 36 the last key's into 0xFF02, both past the end. The low seven bits of flags give the
  // compression, so 0x83 and 0x03 both report 3. A block offset of 4 lies inside the header, and
  // 19 leaves 3 bytes before the meta at 22, too few for a checksum.
  const Case cases[] = {
      {"8 bytes", {0x5A, 0x4F, 0x52, 0x4C, 0, 0, 0, 0}, "Invalid sstable bytes"},
      {"9 bytes", {0x5A, 0x4F, 0x52, 0x4C, 0, 0, 0, 0, 0}, "Invalid bytes"},
      {"magic", with([](auto& t) { t[3] = 'M'; }), "Invalid magic number"},
      {"schema 1", with([](auto& t) { t[4] = 1; }),
       "Invalid schema version 1, current support max version is 0"},
      {"meta offset at the end", with([](auto& t) { put_u32_at(t, 43, 43); }), "Invalid bytes"},
      {"meta too short", with([](auto& t) { put_u32_at(t, 43, 40); }), "Invalid bytes"},
      {"count 10,000,001", with([](auto& t) { put_u32_at(t, 22, 10'000'001); }), "Invalid bytes"},
      {"count beyond the meta", with([](auto& t) { put_u32_at(t, 22, 3); }), "Invalid bytes"},
      {"flags 0x83", with([](auto& t) { t[34] = 0x83; }), "Invalid compression type: 3"},
      {"flags 0x03", with([](auto& t) { t[34] = 0x03; }), "Invalid compression type: 3"},
      {"flags 0x7F", with([](auto& t) { t[34] = 0x7F; }), "Invalid compression type: 127"},
      // A normal entry reads its last key before its compression; a large one does not.
      {"flags 0x03, last key too long", with([](auto& t) { t[34] = 0x03, t[36] = 0xFF; }),
       "Invalid bytes"},
      {"flags 0x83, last key too long", with([](auto& t) { t[34] = 0x83, t[36] = 0xFF; }),
       "Invalid compression type: 3"},
      {"first key too long", with([](auto& t) { t[31] = 0x40; }), "Invalid bytes"},
      {"meta checksum", with([](auto& t) { t[33] ^= 1; }), checksum},
      {"block offset 4", with([](auto& t) { put_u32_at(t, 26, 4); }, true), "Invalid bytes"},
      {"block past the meta", with([](auto& t) { put_u32_at(t, 26, 19); }, true), "Invalid bytes"},
      {"block checksum", with([](auto& t) { t[6] ^= 0x10; }), checksum},
  };
  for (const auto& c : cases) {
    auto result = SsTable::import_all_with(Bytes(c.bytes), true);
    ASSERT_FALSE(result) << c.name;
    if (c.error == checksum) {
      EXPECT_TRUE(result.error().is<utils::ZorlError::DecodeChecksumMismatchError>()) << c.name;
    } else {
      EXPECT_TRUE(is_decode_error(result.error(), c.error))
          << c.name << ": " << result.error().message();
    }
  }
}

TEST(SsTableImport, EmptyTableIsRefusedAfterItsChecksumMatches) {
  auto empty = to_vec(build({}).data());
  auto result = SsTable::import_all_with(Bytes(empty), true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(is_decode_error(result.error(), "Invalid bytes"));
  // Byte 9 starts the meta checksum. Breaking it changes the error, which shows that the sum is
  // checked before the lack of blocks is.
  empty[9] ^= 1;
  result = SsTable::import_all_with(Bytes(empty), true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<utils::ZorlError::DecodeChecksumMismatchError>());
}

// A table of one block keyed "k": `body` stored with `flags` (0x01 a normal LZ4 block, 0x81 a
// large one), with its checksum and meta as a writer would put them.
std::vector<std::uint8_t> table_of_one_block(std::span<const std::uint8_t> body,
                                             std::uint8_t flags) {
  std::vector<std::uint8_t> t;
  t.reserve(body.size() + 40);
  t.insert(t.end(), {0x5A, 0x4F, 0x52, 0x4C, 0x00});
  t.insert(t.end(), body.begin(), body.end());
  utils::put_u32_le(t, utils::xxhash32(body));
  const auto meta_offset = static_cast<std::uint32_t>(t.size());
  utils::put_u32_le(t, 1);
  const std::size_t entries_at = t.size();
  utils::put_u32_le(t, 5);
  t.insert(t.end(), {1, 0, 'k', flags});
  // The top bit of flags marks a large block, which holds one key and therefore has no last-key
  // field.
  if ((flags & 0x80) == 0) t.insert(t.end(), {1, 0, 'k'});
  utils::put_u32_le(t, utils::xxhash32(std::span(t).subspan(entries_at)));
  utils::put_u32_le(t, meta_offset);
  return t;
}

// About 260 KB standing for 64 MiB: a normal block's body cannot pass 196,607 bytes, so its frame
// is refused once it does, not decoded whole (which would reach the frame cut short at its end
// and give the LZ4 decoder's text). A large block's value has no such ceiling and is decoded
// to its end.
TEST(SsTableImport, NormalBlockFramesStopAtTheLongestNormalBody) {
  std::vector<std::uint8_t> zeros_frame;  // 4 MiB of zeros in about 16 KiB
  compress::compress(zeros_frame, std::vector<std::uint8_t>(std::size_t{4} << 20, 0),
                     CompressionType::LZ4);
  const auto frames_then_cut = [&](int frames) {
    std::vector<std::uint8_t> body;
    for (int i = 0; i < frames; ++i)
      body.insert(body.end(), zeros_frame.begin(), zeros_frame.end());
    // The first 20 bytes of one more frame form the cut end. Reaching them gives the decoder's
    // truncation text, so the error tells how far decoding went: the normal block is stopped
    // before them, and the large one runs into them.
    body.insert(body.end(), zeros_frame.begin(), zeros_frame.begin() + 20);
    return body;
  };
  const struct {
    const char* name;
    std::uint8_t flags;
    int frames;
    std::string_view error;
  } cases[] = {
      {"normal block, 64 MiB", 0x01, 16, "Invalid bytes"},
      {"large block, 4 MiB", 0x81, 1, "LZ4 frame is truncated"},
  };
  for (const auto& c : cases) {
    const auto t = table_of_one_block(frames_then_cut(c.frames), c.flags);
    auto result = SsTable::import_all_with(Bytes(t), true);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(is_decode_error(result.error(), c.error))
        << c.name << ": " << result.error().message();
  }
}

// Large blocks inflate within a budget of 64 MiB plus 64 times the table's bytes: 40 frames of
// 4 MiB of zeros (about 650 KB) are refused once about 105 MiB are decoded, not decoded to their
// 160 MiB; a table the engine writes with a 16 MiB value as compressible as LZ4 allows (about
// 255 times) stays under the floor and is taken.
TEST(SsTableImport, LargeBlocksInflateWithinABudgetOfTheTablesBytes) {
  std::vector<std::uint8_t> zeros_frame;
  compress::compress(zeros_frame, std::vector<std::uint8_t>(std::size_t{4} << 20, 0),
                     CompressionType::LZ4);
  std::vector<std::uint8_t> body;
  for (int i = 0; i < 40; ++i) body.insert(body.end(), zeros_frame.begin(), zeros_frame.end());
  const auto crafted = table_of_one_block(body, 0x81);
  // Checks the premise of the case: with a budget of 160 MiB or more, a refusal would need some
  // other cause.
  EXPECT_LT(SsTable::decoded_budget(crafted.size()), std::size_t{160} << 20);
  auto refused = SsTable::import_all_with(Bytes(crafted), true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_decode_error(refused.error(), "Invalid bytes")) << refused.error().message();

  SsTableBuilder builder(4096, CompressionType::LZ4, false);
  const std::vector<std::uint8_t> value(std::size_t{16} << 20, 'a');
  builder.add(as_view("k"), value);
  const Bytes written = std::move(builder).build().data();
  // Confirms that the value is packed more than 200 times, close to what LZ4 can reach. Its 16 MiB
  // still lie well below the fixed 64 MiB of the budget.
  ASSERT_GT(value.size() / written.size(), 200u);
  auto taken = SsTable::import_all_with(written, true);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(taken->get(as_view("k"))->size(), value.size());
}

// Normal blocks count against the same budget: Zstandard packs a 64 KB block of zeros into a few
// dozen bytes, so a table of about 1.3 MB could otherwise stand for 200 MB of blocks.
TEST(SsTableImport, NormalBlocksInflateWithinTheSameBudget) {
  SsTableBuilder builder(65536, CompressionType::Zstd, false);
  const std::vector<std::uint8_t> zeros(1000, 0);
  for (int i = 0; i < 200'000; ++i) {
    // Starting at 1,000,000 gives the 200,000 keys seven digits throughout, so their byte order
    // follows number order.
    const std::string key = "k" + std::to_string(1'000'000 + i);
    builder.add(as_view(key), zeros);
  }
  const Bytes written = std::move(builder).build().data();
  // The values alone decode to 200,000 times 1000 bytes, so a budget below 200 MB has to run out.
  ASSERT_LT(SsTable::decoded_budget(written.size()), std::size_t{200'000'000});
  auto refused = SsTable::import_all_with(written, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_decode_error(refused.error(), "Invalid bytes")) << refused.error().message();
}

TEST(SsTableImport, BytesBeforeTheFirstBlockAreNeverRead) {
  auto t = example_table();
  // The extra byte moves what follows up by one: the block offset field goes from 26 to 27 and the
  // meta offset field from 43 to 44, and both values grow by one as well. The meta offset must be
  // set before the checksum is refreshed, because the refresh finds the meta through it.
  t.insert(t.begin() + 5, 0xAB);  // padding at offset 5
  put_u32_at(t, 27, 6);           // block offset
  put_u32_at(t, 44, 23);          // meta offset
  refresh_meta_checksum(t);
  auto table = SsTable::import_all_with(Bytes(t), true);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(str(*table->get(as_view("k2"))), "BC");
}

TEST(SsTableImport, BlockChecksumsAreCheckedOnlyWhenAsked) {
  auto t = example_table();
  t[5] ^= 0x01;  // the value "A" becomes "@"
  auto checked = SsTable::import_all_with(Bytes(t), true);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().is<utils::ZorlError::DecodeChecksumMismatchError>());
  // Without block checks the change goes unnoticed: it alters a value byte and no length or
  // offset, so the block still decodes and hands out the changed value.
  auto unchecked = SsTable::import_all_with(Bytes(t), false);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->decoded_block_count(), 0u);  // nothing decoded at import
  EXPECT_EQ(str(*unchecked->get(as_view("k1"))), "@");
}

TEST(SsTableImportDeathTest, UncheckedBrokenBlockStopsAtRead) {
  auto t = example_table();
  // The body has 13 bytes, while nine two-byte offsets and the count would need 20. An unchecked
  // import takes the table because it decodes no block, and the first read then ends the process.
  t[16] = 0x09;  // entry count beyond the body
  auto table = SsTable::import_all_with(Bytes(t), false);
  ASSERT_TRUE(table);
  EXPECT_DEATH(table->get(as_view("k1")), "validated SSTable block should decode");
}

// With the check, a block's keys must ascend from the previous block and match the meta.
TEST(SsTableImport, CheckedImportValidatesBlockKeys) {
  SsTableBuilder builder(4096, CompressionType::None, false);
  builder.add(as_view("a1"), as_view("x"));
  builder.add(as_view("a2"), as_view("x"));
  builder.finish_current_block();
  builder.add(as_view("b1"), as_view("x"));
  const auto good = to_vec(std::move(builder).build().data());
  const std::size_t meta_offset = utils::load_u32_le(good, good.size() - 4);
  // Meta: count, then entry 0 = offset(4) len(2) "a1" flags(1) len(2) "a2".
  const std::size_t last_key_at = meta_offset + 4 + 4 + 2 + 2 + 1 + 2;
  // Stops the test if the layout shifts, since an edit at a wrong byte could be refused for
  // another reason and still satisfy the checks below.
  ASSERT_EQ(good[last_key_at], 'a');

  auto wrong_last = good;
  wrong_last[last_key_at + 1] = '9';  // meta says "a9", the block ends at "a2"
  refresh_meta_checksum(wrong_last);
  auto overlap = good;
  const std::size_t second_first_key_at = last_key_at + 2 + 4 + 2;
  ASSERT_EQ(overlap[second_first_key_at], 'b');
  overlap[second_first_key_at] = 'a';  // second block starts at "a1", not above "a2"
  refresh_meta_checksum(overlap);

  // Both tables carry a matching meta checksum, so the refusal comes from comparing the keys of
  // the decoded blocks. An unchecked import notices neither change.
  for (const auto* t : {&wrong_last, &overlap}) {
    auto checked = SsTable::import_all_with(Bytes(*t), true);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(is_decode_error(checked.error(), "Invalid bytes"));
    EXPECT_TRUE(SsTable::import_all_with(Bytes(*t), false));
  }
  auto ok = SsTable::import_all_with(Bytes(good), true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->block_cache().len(), 2u);  // filled while validating
}

// Every truncation and every single-bit flip of a real table is refused or reads back safely.
TEST(SsTableImport, CorruptionNeverCrashes) {
  Entries entries;
  for (int i = 0; i < 120; ++i) {
    // Value lengths cycle from 0 to 16, so i = 0, 17, 34 and so on up to 119 give 8 empty values,
    // the number subtracted at the end.
    entries.emplace_back("key" + std::to_string(1000 + i), std::string(i % 17, 'a' + i % 5));
  }
  const auto good = to_vec(build(entries, 256).data());
  auto exercise = [](const SsTable& table) {
    auto it = SsTableIter::new_scan(table, KeyBound::unbounded(), KeyBound::unbounded());
    std::size_t n = 0;
    while (it.next()) ++n;
    table.get(as_view("key1050"));
    return n;
  };
  for (std::size_t len = 0; len < good.size(); ++len) {
    // Refusal and acceptance are both allowed here; what counts is that an accepted table can be
    // scanned to its end.
    auto cut = SsTable::import_all_with(Bytes(std::vector(good.begin(), good.begin() + len)), true);
    if (cut) exercise(*cut);
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      auto t = good;
      t[at] ^= static_cast<std::uint8_t>(1 << bit);
      auto table = SsTable::import_all_with(Bytes(t), true);
      if (table) exercise(*table);
    }
  }
  auto table = SsTable::import_all_with(Bytes(good), true);
  ASSERT_TRUE(table);
  EXPECT_EQ(exercise(*table), entries.size() - 8);  // empty values are dropped
}

// Three blocks first-keyed "a", "m" and "t".
SsTable three_blocks() {
  SsTableBuilder builder(4096, CompressionType::LZ4, false);
  for (std::string_view group : {"abcdefgh", "mnoqrs", "tuvwxyz"}) {
    for (char c : group) builder.add(as_view(std::string(1, c)), as_view(std::string(1, c)));
    builder.finish_current_block();
  }
  auto built = std::move(builder).build();
  // The bytes are imported again without block checks, so the cache is empty and the decode count
  // is 0, as the lookup tests expect. A checked import would already have filled the cache.
  return *SsTable::import_all_with(built.data(), false);
}

TEST(SsTableLookup, DecodesOnlyTheBlockThatMayHoldTheKey) {
  const SsTable table = three_blocks();
  ASSERT_EQ(table.meta().size(), 3u);
  // "0" sorts before the first key of the table and "zz" after the last, so both are answered
  // without decoding a block.
  EXPECT_EQ(table.get(as_view("0")), std::nullopt);
  EXPECT_EQ(table.get(as_view("zz")), std::nullopt);
  EXPECT_EQ(table.decoded_block_count(), 0u);

  // Block 1 runs from "m" to "s", so it has to be decoded to learn that "p" is absent.
  EXPECT_EQ(table.get(as_view("p")), std::nullopt);  // between "o" and "q" in block 1
  EXPECT_EQ(table.decoded_block_count(), 1u);
  EXPECT_NE(table.block_cache().get(1), nullptr);
  EXPECT_EQ(table.block_cache().get(0), nullptr);
  EXPECT_EQ(table.block_cache().get(2), nullptr);
  EXPECT_EQ(str(*table.get(as_view("q"))), "q");
  EXPECT_TRUE(table.contains_key(as_view("s")));
  EXPECT_EQ(table.decoded_block_count(), 1u);  // served from the cache
}

TEST(SsTableLookup, ConcurrentReadersDecodeAMissingBlockOnce) {
  const SsTable table = three_blocks();
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<BlockPtr> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds the threads back until all eight have arrived, so that they ask for the block at
      // about the same time. Each thread writes its own slot of seen, and the slots are read after
      // the joins.
      start.arrive_and_wait();
      seen[i] = table.read_block_cached(2);
    });
  }
  for (auto& t : threads) t.join();
  // One decode has to serve eight readers, so a thread that comes second must receive the first
  // one's block, the same pointer, and not make another.
  EXPECT_EQ(table.decoded_block_count(), 1u);
  for (const auto& b : seen) EXPECT_EQ(b, seen[0]);
}

TEST(SsTableLookup, CopiesShareBytesButNotTheCache) {
  const SsTable table = three_blocks();
  table.get(as_view("a"));
  const SsTable copy = table;
  EXPECT_EQ(copy.data().data(), table.data().data());
  EXPECT_EQ(copy.meta(), table.meta());
  EXPECT_EQ(copy.block_cache().len(), 0u);
  EXPECT_EQ(table.block_cache().len(), 1u);
  EXPECT_EQ(str(*copy.get(as_view("h"))), "h");
}

TEST(SsTableLookup, BlocksHeavierThanAShardShareAreDecodedEachTime) {
  // The value is one byte over the capacity of a cache shard, so its block is not kept: two reads
  // cost two decodes and the cache stays empty. The value still comes back whole both times.
  const std::string huge(BlockCache::SHARD_CAPACITY + 1, 'h');
  const SsTable table = build({{"a", "1"}, {"b", huge}});
  ASSERT_TRUE(table.meta()[1].is_large);
  EXPECT_EQ(table.get(as_view("b"))->size(), huge.size());
  EXPECT_EQ(table.get(as_view("b"))->size(), huge.size());
  EXPECT_EQ(table.decoded_block_count(), 2u);
  EXPECT_EQ(table.block_cache().len(), 0u);
}

TEST(SsTableScan, BoundsOverThreeBlocks) {
  const SsTable table = three_blocks();
  const auto inc = [](const char* k) { return KeyBound::included(as_view(k)); };
  const auto exc = [](const char* k) { return KeyBound::excluded(as_view(k)); };
  const auto all = KeyBound::unbounded();
  struct Case {
    KeyBound start, end;
    std::string keys;
  };
  // Bounds need not be stored keys. Excluding "t" shuts out the whole last block, whereas
  // excluding "ta" still lets "t" through, because "t" sorts before "ta".
  const Case cases[] = {
      {all, all, "abcdefghmnoqrstuvwxyz"},
      {inc("m"), exc("t"), "mnoqrs"},
      {inc("m"), exc("ta"), "mnoqrst"},
      {inc("m"), exc("p"), "mno"},  // "p" is not stored
      {exc("m"), inc("o"), "no"},
      {exc("h"), exc("t"), "mnoqrs"},
      {inc("i"), exc("m"), ""},    // between the last key of block 0 and the first of block 1
      {inc("oa"), inc("oz"), ""},  // between two keys of one block
      {inc("0"), inc("b"), "ab"},
      {inc("y"), all, "yz"},
      {all, exc("b"), "a"},
      {inc("z"), inc("z"), "z"},
      {exc("z"), all, ""},
      {inc("s"), inc("m"), ""},  // start after end
      {inc("x"), inc("c"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_keys(table, c.start, c.end), c.keys) << c.keys;
  }
}

TEST(SsTableScan, NextBlockSkipsTheRestOfTheFrontBlock) {
  const SsTable table = three_blocks();
  auto it = SsTableIter::new_scan(table, KeyBound::included(as_view("b")), KeyBound::unbounded());
  EXPECT_EQ(str(it.next()->first), "b");
  it.next_block();
  EXPECT_EQ(str(it.next()->first), "m");
  EXPECT_EQ(str(it.next_back()->first), "z");
  it.next_block();
  EXPECT_EQ(it.front_block_index(), 2u);
  EXPECT_EQ(str(it.next()->first), "t");
  // Leaves the last block, so both ends are finished although "u" to "y" were not yielded.
  it.next_block();
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next_back());
}

// Random tables against a std::map: lookups, full scans and random bounds walked from both
// ends in random order.
TEST(SsTableProperty, MatchesAMapOracle) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // The settings repeat every 2, 3 and 4 seeds, so twelve seeds run once through their full
    // cycle.
    const bool keep_empty = seed % 2 == 0;
    const CompressionType type = seed % 3 == 0   ? CompressionType::None
                                 : seed % 3 == 1 ? CompressionType::LZ4
                                                 : CompressionType::Zstd;
    const std::size_t block_size = seed % 4 == 0 ? 512 : 4096;

    auto random_key = [&] {
      std::string key;
      // Prefixes of 250 to 309 equal letters lie on both sides of 255, the most that one byte can
      // count.
      if (rng() % 4 == 0) key = std::string(250 + rng() % 60, 'p');  // long shared prefixes
      const std::size_t len = 1 + rng() % 4;
      for (std::size_t i = 0; i < len; ++i) key += static_cast<char>('a' + rng() % 6);
      return key;
    };
    std::set<std::string> keys;
    while (keys.size() < 250) keys.insert(random_key());
    std::map<std::string, std::string> oracle;
    Entries entries;
    for (const auto& key : keys) {
      // Two draws in ten pick from this list, which has empty values, sizes at and just over a
      // 4096-byte block, and one size past 65,535.
      static constexpr std::size_t kSizes[] = {0, 0, 1, 5, 30, 4096, 4097, 70000};
      const std::size_t size = rng() % 10 < 8 ? rng() % 40 : kSizes[rng() % 8];
      std::string value(size, static_cast<char>('A' + rng() % 26));
      if (size > 3) value[size / 2] = static_cast<char>(rng());
      entries.emplace_back(key, value);
      if (!value.empty() || keep_empty) oracle.emplace(key, value);
    }
    const SsTable built = build(entries, block_size, type, keep_empty);
    auto imported = SsTable::import_all_with(built.data(), seed % 2 == 1);
    ASSERT_TRUE(imported) << imported.error().message();

    for (const SsTable* table : std::vector<const SsTable*>{&built, &imported.value()}) {
      for (const auto& [key, value] : entries) {
        auto got = table->get(as_view(key));
        auto want = oracle.find(key);
        ASSERT_EQ(got.has_value(), want != oracle.end()) << key;
        if (got) {
          ASSERT_EQ(str(*got), want->second) << key;
        }
      }
      for (int i = 0; i < 50; ++i) {
        // "~" occurs in none of the generated keys, so this lookup must miss even when the part
        // before it is stored.
        const std::string absent = random_key() + "~";
        EXPECT_EQ(table->get(as_view(absent)).has_value(), oracle.contains(absent));
      }
    }

    std::vector<std::string> probe_keys(keys.begin(), keys.end());
    // holder owns the bytes that the bound views, so the caller keeps it beside the bound. Of five
    // kinds, one is unbounded, two include and two exclude. The key comes from the table about
    // half the time, otherwise it is a fresh draw.
    auto random_bound = [&](std::string& holder) {
      const int kind = static_cast<int>(rng() % 5);
      holder = rng() % 2 ? probe_keys[rng() % probe_keys.size()] : random_key();
      if (kind == 0) return KeyBound::unbounded();
      return kind % 2 ? KeyBound::included(as_view(holder)) : KeyBound::excluded(as_view(holder));
    };
    auto in_start = [](const std::string& k, const KeyBound& b) {
      if (b.is_unbounded()) return true;
      const std::string bk(b.key.begin(), b.key.end());
      return b.kind == KeyBound::Kind::Included ? k >= bk : k > bk;
    };
    auto in_end = [](const std::string& k, const KeyBound& b) {
      if (b.is_unbounded()) return true;
      const std::string bk(b.key.begin(), b.key.end());
      return b.kind == KeyBound::Kind::Included ? k <= bk : k < bk;
    };
    for (int round = 0; round < 120; ++round) {
      std::string start_key, end_key;
      const KeyBound start = random_bound(start_key);
      const KeyBound end = random_bound(end_key);
      std::vector<std::pair<std::string, std::string>> want;
      for (const auto& [k, v] : oracle) {
        if (in_start(k, start) && in_end(k, end)) want.emplace_back(k, v);
      }
      auto it = SsTableIter::new_scan(*imported, start, end);
      std::vector<std::pair<std::string, std::string>> front, back;
      const unsigned bias = rng() % 4;  // some walks mostly forward, some mostly backward
      while (true) {
        // With bias 0 the walk goes forward throughout; with 3, about three steps in four come
        // from the back.
        const bool from_back = rng() % 4 < bias;
        auto e = from_back ? it.next_back() : it.next();
        if (!e) break;
        (from_back ? back : front).emplace_back(str(e->first), str(e->second));
      }
      EXPECT_FALSE(it.next());
      EXPECT_FALSE(it.next_back());
      // Entries taken from the back arrive in descending order. Reversed and put behind the front
      // ones, they must give the full ascending list, with nothing missing or doubled where the
      // two ends met.
      front.insert(front.end(), back.rbegin(), back.rend());
      ASSERT_EQ(front.size(), want.size()) << "round " << round;
      EXPECT_TRUE(front == want) << "round " << round;
    }
  }
}

TEST(SsTableBuilder, AddNewBlockCopiesOrReaddsEntries) {
  // A big block from another table is copied whole, stored bytes and all.
  {
    // These six bytes are not valid LZ4 data, so finding them unchanged in the new table proves
    // that the block was copied without being decoded or compressed again. For the same reason no
    // value is looked up in this block.
    std::vector<std::uint8_t> marker = {'S', 'T', 'O', 'R', 'E', 'D'};
    Block source(block::LargeBlock{bytes_of("k"), Bytes(std::vector<std::uint8_t>(5000, 'v')),
                                   block::StoredBlock{Bytes(marker), CompressionType::LZ4}});
    SsTableBuilder builder(4096, CompressionType::LZ4, false);
    builder.add(as_view("a"), as_view("1"));
    builder.add_new_block(source);
    builder.add(as_view("m"), as_view("2"));
    const SsTable table = std::move(builder).build();
    ASSERT_EQ(table.meta().size(), 3u);
    EXPECT_TRUE(table.meta()[1].is_large);
    EXPECT_EQ(table.meta()[1].compression_type, CompressionType::LZ4);
    EXPECT_EQ(str(table.block_raw(1)), "STORED");
  }
  // A small block joins the open one entry by entry.
  {
    const SsTable other = build({{"b", "2"}, {"c", "3"}});
    SsTableBuilder builder(4096, CompressionType::LZ4, false);
    builder.add(as_view("a"), as_view("1"));
    // Both blocks are far below 4096 bytes, so the entries continue the open one: a single block
    // results, and its last key becomes "c".
    builder.add_new_block(*other.read_block_cached(0));
    const SsTable table = std::move(builder).build();
    ASSERT_EQ(table.meta().size(), 1u);
    EXPECT_EQ(str(*table.meta()[0].last_key), "c");
    EXPECT_EQ(scan_keys(table, KeyBound::unbounded(), KeyBound::unbounded()), "abc");
  }
  // A full block holding an empty value is re-added so that the empty value is dropped, unless
  // empty values are kept.
  Entries with_empty;
  for (int i = 0; i < 40; ++i)
    with_empty.emplace_back("k" + std::to_string(100 + i), std::string(i == 7 ? 0 : 90, 'x'));
  const SsTable source = build(with_empty, 4096, CompressionType::LZ4, true);
  // The 39 values of 90 bytes come to 3510, which fills most of a 4096-byte block without starting
  // a second.
  ASSERT_EQ(source.meta().size(), 1u);
  for (bool keep : {false, true}) {
    SsTableBuilder builder(4096, CompressionType::LZ4, keep);
    builder.add_new_block(*source.read_block_cached(0));
    const SsTable table = std::move(builder).build();
    // With keep false the stored bytes cannot be reused, because "k107" would come along with its
    // empty value.
    EXPECT_EQ(table.get(as_view("k107")).has_value(), keep);
    EXPECT_EQ(str(*table.get(as_view("k139"))), std::string(90, 'x'));
    if (keep) {
      EXPECT_EQ(table.data(), source.data());  // copied unchanged
    }
  }
}

}  // namespace
}  // namespace zorl_kv_store::sstable
