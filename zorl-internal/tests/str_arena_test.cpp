/*
 * Exercises the text arena through its public calls and pins down where entries land in its chunk
 * index, how lengths are counted and which text a slice holds. A StrPosition gives one place in
 * three units, in the order bytes, UTF-16 units, Unicode scalars, so the expected triples differ
 * once the text leaves ASCII. Each test builds its own arena, appends with alloc_str, then
 * compares the results with worked numbers or with a separate walk of the same text.
 */
#include "zorl-internal/arena/str_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/utf.hpp"

namespace zorl_internal::arena::str_arena {
namespace {

// Fits ASCII text alone: there a character is one byte, one UTF-16 unit and one scalar, so a
// single number fills all three fields.
std::vector<StrPosition> positions(std::initializer_list<std::uint32_t> bytes) {
  std::vector<StrPosition> out;
  for (std::uint32_t b : bytes) out.push_back({b, b, b});
  return out;
}

TEST(StrArena, LongAsciiTextIsCutIntoIndexedChunks) {
  StrArena arena;
  AllocatedStr got = arena.alloc_str(std::string(300, 'x'));
  // A chunk closes once it holds more than 128 bytes, so 300 bytes split into 129 + 129 + 42, and
  // the index keeps the start of each chunk.
  EXPECT_EQ(arena.index(), positions({0, 129, 258}));
  EXPECT_EQ(arena.len(), (StrPosition{300, 300, 300}));
  EXPECT_EQ(got.slice.start(), 0u);
  EXPECT_EQ(got.slice.end(), 300u);
  EXPECT_EQ(got.unicode_start, 0u);
  EXPECT_EQ(got.unicode_end, 300u);
}

TEST(StrArena, ChunkIncludesTheCharacterThatReachesTheLimit) {
  StrArena arena;
  // 127 one-byte characters then a four-byte one: the first chunk is 131 bytes.
  std::string text = std::string(127, 'a') + "\U0001F600" + "bc";
  arena.alloc_str(text);
  ASSERT_EQ(arena.index().size(), 2u);
  // The four-byte character is not split but takes the chunk from 127 to 131 bytes. It adds two
  // UTF-16 units and one scalar, hence 129 and 128.
  EXPECT_EQ(arena.index()[1], (StrPosition{131, 129, 128}));
  EXPECT_EQ(arena.len(), (StrPosition{133, 131, 130}));
}

TEST(StrArena, SmallAppendsIndexEveryFullChunkOfBytes) {
  StrArena arena;
  // Forty-three appends of three bytes make exactly 129, so the boundaries match those of a single
  // 300-byte text.
  for (int i = 0; i < 100; ++i) arena.alloc_str("abc");
  // Entries sit where the running length first reaches 129 bytes past the previous one.
  EXPECT_EQ(arena.index(), positions({0, 129, 258}));
  EXPECT_EQ(arena.len().bytes, 300u);
}

TEST(StrArena, CountsUnitsOfWideCharacters) {
  StrArena arena;
  AllocatedStr first = arena.alloc_str("a\u00e9\u4e2d\U0001F600");
  // The characters take 1 + 2 + 3 + 4 bytes and 1 + 1 + 1 + 2 UTF-16 units.
  EXPECT_EQ(arena.len(), (StrPosition{10, 5, 4}));
  EXPECT_EQ(first.unicode_end, 4u);
  AllocatedStr second = arena.alloc_str("\U0001F601");
  EXPECT_EQ(second.unicode_start, 4u);
  EXPECT_EQ(second.unicode_end, 5u);
  EXPECT_EQ(second.slice.as_str(), "\U0001F601");
  EXPECT_EQ(arena.slice_by_unicode(1, 4).as_str(), "\u00e9\u4e2d\U0001F600");
}

TEST(StrArena, EmptyTextAndEmptyArena) {
  StrArena arena;
  // Whatever the positions, an arena without text gives an empty slice.
  EXPECT_TRUE(arena.slice_by_unicode(0, 0).empty());
  EXPECT_TRUE(arena.slice_by_unicode(5, 2).empty());
  arena.alloc_str("hi");
  AllocatedStr empty = arena.alloc_str("");
  EXPECT_TRUE(empty.slice.empty());
  EXPECT_EQ(empty.slice.start(), 2u);
  EXPECT_EQ(empty.unicode_start, 2u);
  EXPECT_EQ(empty.unicode_end, 2u);
  EXPECT_EQ(arena.len().bytes, 2u);
}

TEST(StrArena, BadRangesStop) {
  StrArena arena;
  arena.alloc_str("hello");
  // The death checks run their statement in a child process, so this arena stays usable for the
  // last check.
  EXPECT_DEATH(arena.slice_by_unicode(3, 1), "assertion failed: start <= end");
  EXPECT_DEATH(arena.slice_by_unicode(0, 6), "beyond");
  // Start and end may both equal the length: that is an empty slice at the end, not a range beyond
  // it.
  EXPECT_EQ(arena.slice_by_unicode(5, 5).start(), 5u);
}

// Random texts of one- to four-byte characters, appended in random pieces; every slice is
// checked against a plain scalar walk of the whole text.
TEST(StrArena, SliceByUnicodeMatchesScalarWalk) {
  const std::uint32_t seed = 20261213;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Two samples for each UTF-8 width, among them U+07FF, the last two-byte character, and U+10000,
  // the first that needs four bytes and a surrogate pair.
  const char32_t samples[] = {U'a',      U'Z',      U'\u00e9',     U'\u07ff',
                              U'\u4e2d', U'\uffee', U'\U0001F600', U'\U00010000'};
  for (int round = 0; round < 20; ++round) {
    StrArena arena;
    std::u32string scalars;
    std::string text;
    int pieces = 1 + static_cast<int>(rng() % 12);
    for (int p = 0; p < pieces; ++p) {
      std::string piece;
      std::size_t n = rng() % 200;
      for (std::size_t i = 0; i < n; ++i) {
        char32_t c = samples[rng() % std::size(samples)];
        scalars.push_back(c);
        zorl_common::utf::append_utf8(piece, c);
      }
      AllocatedStr got = arena.alloc_str(piece);
      ASSERT_EQ(got.slice.as_str(), piece);
      ASSERT_EQ(got.unicode_end - got.unicode_start, zorl_common::utf::scalar_count(piece));
      text += piece;
    }
    ASSERT_EQ(arena.len().unicode, scalars.size());
    ASSERT_EQ(arena.len().utf16, zorl_common::utf::utf16_count(text));
    // Compares neighbouring entries only; the text after the last entry may still be shorter than
    // a chunk.
    for (std::size_t i = 1; i < arena.index().size(); ++i) {
      ASSERT_GE(arena.index()[i].bytes - arena.index()[i - 1].bytes, 129u);
    }
    for (int q = 0; q < 200 && !scalars.empty(); ++q) {
      // The + 1 lets a bound equal the length, so slices reaching the end are drawn too.
      auto a = static_cast<std::uint32_t>(rng() % (scalars.size() + 1));
      auto b = static_cast<std::uint32_t>(rng() % (scalars.size() + 1));
      if (a > b) std::swap(a, b);
      std::string expected;
      for (std::uint32_t i = a; i < b; ++i) zorl_common::utf::append_utf8(expected, scalars[i]);
      ASSERT_EQ(arena.slice_by_unicode(a, b).as_str(), expected) << a << ".." << b;
    }
  }
}

TEST(StrArena, TruncateKeepsOldSlicesAndStartsANewBuffer) {
  StrArena arena;
  arena.alloc_str("abc");
  // The length and index size taken here form the checkpoint that truncate goes back to below.
  StrPosition len = arena.len();
  std::size_t index_len = arena.index().size();
  AllocatedStr later = arena.alloc_str("defgh");
  arena.truncate(3, index_len, len);
  EXPECT_EQ(later.slice.as_str(), "defgh");
  EXPECT_EQ(arena.len(), len);
  AllocatedStr again = arena.alloc_str("XY");
  EXPECT_EQ(again.unicode_start, 3u);
  EXPECT_EQ(arena.slice_by_unicode(0, 5).as_str(), "abcXY");
  // The text after the cut goes into another block, which is why "XY" cannot overwrite the "defgh"
  // that the older slice still reads.
  EXPECT_FALSE(later.slice.same_block(again.slice));

  arena.truncate(0, 0, {});
  EXPECT_EQ(arena.len(), StrPosition{});
  EXPECT_TRUE(arena.index().empty());
  EXPECT_EQ(later.slice.as_str(), "defgh");
}

}  // namespace
}  // namespace zorl_internal::arena::str_arena
