/*
 * Checks the runs of text that a rich text is made of, and the element that wraps either such a
 * run or a style anchor. The tests append strings to one buffer and build chunks over the returned
 * slices, so whether two chunks touch depends on the order of the appends. They then convert
 * offsets between units, cut, join and print the chunks, comparing ids and unit counts. Broken
 * preconditions are expected to end the process.
 */
#include "zorl-internal/container/richtext/text_chunk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::container::richtext::text_chunk {
namespace {

using utils::append_only_bytes::AppendOnlyBytes;
using zorl_common::IdFull;

// Text appended to one buffer, so that consecutive pieces are adjacent.
struct Buffer {
  AppendOnlyBytes bytes;
  SharedByteSlice add(std::string_view text) {
    std::size_t start = bytes.size();
    bytes.push_str(text);
    return bytes.slice(start, bytes.size());
  }
};

// Each call makes a new op with equal fields, so a test that compares pointers must keep the one
// it got. The flag byte 0x84 is binary 10000100, which the debug form shows as expand_after set
// and expand_before clear.
config::SharedStyleOp bold() {
  return std::make_shared<const config::StyleOp>(
      config::StyleOp{5, 1, 0, "bold", true, config::TextStyleInfoFlag(0x84)});
}

TEST(TextChunk, CountsAndConvertsOffsetsOfWideCharacters) {
  Buffer buffer;
  TextChunk chunk(buffer.add("a\U0001F600b"), IdFull{1, 0, 0});
  EXPECT_EQ(chunk.unicode_len(), 3);
  EXPECT_EQ(chunk.utf16_len(), 4);
  EXPECT_EQ(chunk.byte_len(), 6);

  struct Case {
    std::size_t offset;
    UnicodeOffset utf8;
  };
  // The emoji takes bytes 1 to 4, so offsets 2 and 4 fall inside it and round down to character 1
  // with the flag false. Offset 7 lies past the 6 bytes and is cut to the length, 3, also inexact.
  for (const Case& c : std::vector<Case>{{0, {0, true}},
                                         {1, {1, true}},
                                         {2, {1, false}},
                                         {4, {1, false}},
                                         {5, {2, true}},
                                         {6, {3, true}},
                                         {7, {3, false}}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(chunk.utf8_offset_to_unicode(c.offset), c.utf8);
  }
  for (const Case& c : std::vector<Case>{{0, {0, true}},
                                         {1, {1, true}},
                                         {2, {1, false}},
                                         {3, {2, true}},
                                         {4, {3, true}},
                                         {5, {3, false}}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(chunk.utf16_offset_to_unicode(c.offset), c.utf8);
  }
  // Inside a text chunk the tree takes only exact positions.
  RichtextStateChunk elem(chunk);
  EXPECT_EQ(pos_type_offset_to_entity_offset(TextPositionKind::Utf8Bytes, elem, 5), 2u);
  EXPECT_EQ(pos_type_offset_to_entity_offset(TextPositionKind::Utf8Bytes, elem, 2), std::nullopt);
  EXPECT_EQ(pos_type_offset_to_entity_offset(TextPositionKind::Utf16Units, elem, 3), 2u);
  EXPECT_EQ(pos_type_offset_to_entity_offset(TextPositionKind::Utf16Units, elem, 2), std::nullopt);
  // The offset 2 that splits the pair in UTF-16 units is accepted as an event index, so event
  // indexes count Unicode characters here.
  EXPECT_EQ(pos_type_offset_to_entity_offset(TextPositionKind::EventIndex, elem, 2), 2u);
}

TEST(TextChunk, OneByteAndPairFreeChunksConvertWithoutScanning) {
  Buffer buffer;
  TextChunk ascii(buffer.add("hello"), IdFull{});
  // With one byte per character the offset comes back as it was given, even 9 for a text of 5, so
  // callers must check the range themselves.
  EXPECT_EQ(ascii.utf8_offset_to_unicode(9), (UnicodeOffset{9, true}));
  TextChunk accents(buffer.add("héé"), IdFull{});
  EXPECT_EQ(accents.utf16_offset_to_unicode(2), (UnicodeOffset{2, true}));
  EXPECT_EQ(accents.utf8_offset_to_unicode(2), (UnicodeOffset{1, false}));

  // A range past the end gives nothing instead of a shortened string. An empty range at the very
  // end is accepted, unlike in _slice, which stops on one.
  EXPECT_EQ(ascii.unicode_slice(1, 9), std::nullopt);
  EXPECT_EQ(ascii.unicode_slice(1, 3), "el");
  EXPECT_EQ(ascii.unicode_slice(5, 5), "");
  EXPECT_EQ(accents.unicode_slice(1, 3), "éé");
  EXPECT_EQ(accents.unicode_slice(1, 4), std::nullopt);
}

TEST(TextChunk, SplitAndSliceAdvanceTheIdAndKeepTheUnits) {
  Buffer buffer;
  TextChunk chunk(buffer.add("ab\U0001F600cdef"), IdFull{7, 10, 20});
  // The chunk keeps the first 4 characters and the rest is returned. Lamport and counter both move
  // on by characters, not by bytes or UTF-16 units: 10 and 20 become 14 and 24.
  TextChunk right = chunk.split(4);
  EXPECT_EQ(chunk.as_str(), "ab\U0001F600c");
  EXPECT_EQ(chunk.id(), (IdFull{7, 10, 20}));
  EXPECT_EQ(chunk.utf16_len(), 5);
  EXPECT_EQ(right.as_str(), "def");
  EXPECT_EQ(right.id(), (IdFull{7, 14, 24}));
  EXPECT_EQ(right.unicode_len(), 3);
  EXPECT_EQ(right.utf16_len(), 3);

  TextChunk middle = chunk._slice(1, 3);
  EXPECT_EQ(middle.as_str(), "b\U0001F600");
  EXPECT_EQ(middle.utf16_len(), 3);
  EXPECT_EQ(middle.id(), (IdFull{7, 11, 21}));
  TextChunk end = chunk._slice(2, 4);
  EXPECT_EQ(end.as_str(), "\U0001F600c");
  EXPECT_EQ(end.utf16_len(), 3);
  EXPECT_EQ(chunk._slice(0, 4), chunk);
}

// Cutting in place keeps what the slice of the same scalars holds, id and units included.
TEST(TextChunk, TruncateAndDropFrontMatchSlices) {
  Buffer buffer;
  const TextChunk whole(buffer.add("a\u00E9\U0001F600\u4E2Db"), IdFull{3, 40, 50});
  const std::size_t len = static_cast<std::size_t>(whole.unicode_len());
  // Both ends are included, so k = 0 leaves an empty head and k = len an empty tail; the guards
  // below keep those empty ranges from _slice. At k = 3 the head has 1 + 1 + 2 = 4 UTF-16 units,
  // the tail 2, and the tail's id has lamport 43 and counter 53.
  for (std::size_t k = 0; k <= len; ++k) {
    SCOPED_TRACE(k);
    TextChunk head = whole;
    head.truncate(k);
    TextChunk tail = whole;
    tail.drop_front(k);
    EXPECT_EQ(head.utf16_len(), static_cast<std::int32_t>(whole.utf16_offset_of(k)));
    EXPECT_EQ(tail.utf16_len(), whole.utf16_len() - head.utf16_len());
    EXPECT_EQ(tail.id(), whole.id().inc(static_cast<std::int32_t>(k)));
    if (k > 0) {
      EXPECT_EQ(head, whole._slice(0, k));
    }
    if (k < len) {
      EXPECT_EQ(tail, whole._slice(k, len));
    }
    EXPECT_EQ(std::string(head.as_str()) + std::string(tail.as_str()), whole.as_str());
  }
}

TEST(TextChunk, JoinsOnlyAContinuationOfTheSameRun) {
  Buffer buffer;
  SharedByteSlice ab = buffer.add("ab");
  SharedByteSlice cd = buffer.add("cd");
  SharedByteSlice ef = buffer.add("ef");
  RichtextStateChunk left(TextChunk(ab, IdFull{1, 10, 20}));
  struct Case {
    const char* name;
    RichtextStateChunk right;
    bool joins;
  };
  // The left chunk uses lamports 10 and 11 and counters 20 and 21, so its continuation starts at
  // 12 and 22. Each failing text row breaks one condition alone; ef starts two bytes after ab
  // ends.
  std::vector<Case> cases = {
      {"continues", TextChunk(cd, IdFull{1, 12, 22}), true},
      {"lamport gap", TextChunk(cd, IdFull{1, 13, 22}), false},
      {"counter gap", TextChunk(cd, IdFull{1, 12, 23}), false},
      {"other peer", TextChunk(cd, IdFull{2, 12, 22}), false},
      {"bytes not adjacent", TextChunk(ef, IdFull{1, 12, 22}), false},
      {"anchor", RichtextStateChunk::new_style(bold(), AnchorType::Start), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(can_merge(left, c.right), c.joins);
    EXPECT_FALSE(can_merge(c.right, left));
    // Extending in place takes exactly what joining takes, and gives the joined chunk.
    if (const TextChunk* r = c.right.as_text()) {
      // Works on a copy, since left is used again for the next case. A refused extension must
      // leave the chunk as it was, so expected then stays equal to left.
      TextChunk grown = *left.as_text();
      EXPECT_EQ(grown.try_extend(r->bytes(), r->id()), c.joins);
      RichtextStateChunk expected = left;
      if (c.joins) expected.merge_right(c.right);
      EXPECT_EQ(RichtextStateChunk(grown), expected);
    }
  }
  RichtextStateChunk joined = left;
  joined.merge_right(cases[0].right);
  EXPECT_EQ(joined.as_text()->as_str(), "abcd");
  EXPECT_EQ(joined.as_text()->id(), (IdFull{1, 10, 20}));
  RichtextStateChunk front = cases[0].right;
  front.merge_left(left);
  EXPECT_EQ(front, joined);
}

TEST(RichtextStateChunk, AnchorsMeasureOneAndSliceOnlyWhole) {
  config::SharedStyleOp op = bold();
  RichtextStateChunk anchor = RichtextStateChunk::new_style(op, AnchorType::End);
  EXPECT_EQ(anchor.rle_len(), 1u);
  RichtextStateChunk copy = anchor._slice(0, 1);
  EXPECT_EQ(copy.as_style()->style.get(), op.get());
  EXPECT_EQ(copy.as_style()->anchor_type, AnchorType::End);
  EXPECT_DEATH((void)anchor._slice(0, 2), "range");
}

TEST(RichtextStateChunk, TryNewReportsBytesThatAreNotUtf8) {
  Buffer buffer;
  // The bytes e2 82 begin a three-byte character that z cuts short, so the error gives 2 valid
  // bytes and then 2 bad ones.
  auto bad = RichtextStateChunk::try_new(buffer.add("ab\xe2\x82z"), IdFull{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), (Utf8Error{2, 2}));
  auto good = RichtextStateChunk::try_new(buffer.add("é"), IdFull{});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->rle_len(), 1u);
  // The plain constructor ends the process on bad bytes, so bytes not known to be UTF-8 have to go
  // through try_new.
  EXPECT_DEATH(TextChunk(buffer.add("\xff"), IdFull{}), "unwrap");
}

TEST(RichtextStateChunk, DebugForms) {
  Buffer buffer;
  RichtextStateChunk text(TextChunk(buffer.add("hi"), IdFull{3, 4, 5}));
  EXPECT_EQ(fmt::format("{:?}", text),
            "Text(TextChunk { text: \"hi\", unicode_len: 2, utf16_len: 2, id: IdFull { peer: 3, "
            "lamport: 4, counter: 5 } })");
  std::string anchor = fmt::format("{:?}", RichtextStateChunk::new_style(bold(), AnchorType::End));
  EXPECT_NE(anchor.find("Style { style: StyleOp { lamport: 5, peer: 1, cnt: 0"), std::string::npos)
      << anchor;
  EXPECT_NE(anchor.find("info: TextStyleInfo { data: 10000100, expand_before: false, "
                        "expand_after: true } }, anchor_type: End }"),
            std::string::npos)
      << anchor;
}

TEST(TextChunkDeathTest, BadSlicesAndJoinsStop) {
  Buffer buffer;
  SharedByteSlice ab = buffer.add("ab");
  // The x keeps the two slices apart in the buffer, so no single slice can cover exactly both and
  // the join has to fail.
  buffer.add("x");
  TextChunk left(ab, IdFull{});
  TextChunk far(buffer.add("cd"), IdFull{});
  EXPECT_DEATH((void)left._slice(1, 1), "range.start < range.end");
  EXPECT_DEATH(far.merge_left(left), "unwrap");
}

}  // namespace
}  // namespace zorl_internal::container::richtext::text_chunk
