#include "core/rope.hpp"

#include <gtest/gtest.h>

#include <random>

#include "zorl-common/utf.hpp"

namespace quenna::rope {
namespace {

namespace utf = zorl_common::utf;

// Characters of 1 to 4 bytes, so offsets in characters and bytes differ.
const std::string_view kAlphabet[] = {
    "a", "b", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};

std::string random_text(std::mt19937_64& rng, std::size_t chars) {
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) out += kAlphabet[rng() % std::size(kAlphabet)];
  return out;
}

// The oracle's slice by character range.
std::string slice_of(std::string_view s, std::size_t start, std::size_t end) {
  return std::string(utf::scalar_slice(s, start, end));
}

TEST(Rope, EmptyRope) {
  Rope empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.char_count(), 0u);
  EXPECT_EQ(empty.to_string(), "");
  EXPECT_EQ(empty, Rope(""));
  EXPECT_EQ(empty, std::string_view());
  EXPECT_EQ(empty.insert(5, "x"), Rope("x"));
  EXPECT_EQ(empty.remove(0, 3), empty);
  EXPECT_EQ(empty.slice(0, 3), empty);
}

TEST(Rope, CountsCharactersNotBytes) {
  Rope rope("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(rope.char_count(), 4u);
  EXPECT_EQ(rope.byte_count(), 10u);
  EXPECT_EQ(rope.slice(1, 3), std::string_view("\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(rope.insert(3, "x").to_string(), "a\xC3\xA9\xE2\x82\xACx\xF0\x9F\x98\x80");
  EXPECT_EQ(rope.remove(0, 3), std::string_view("\xF0\x9F\x98\x80"));
  // Ranges clamp to the text.
  EXPECT_EQ(rope.slice(2, 99).char_count(), 2u);
  EXPECT_EQ(rope.slice(3, 1), std::string_view());
  EXPECT_EQ(rope.remove(3, 99).char_count(), 3u);
}

TEST(Rope, EqualityIgnoresChunking) {
  std::mt19937_64 rng(7);
  const std::string text = random_text(rng, 5000);
  const Rope whole(text);
  // The same text built by appends of uneven pieces and by inserts at the front.
  Rope appended;
  Rope prepended;
  std::size_t pos = 0;
  for (std::size_t step = 1; pos < text.size(); step = step * 3 % 1700 + 1) {
    std::size_t end = utf::byte_offset_of_scalar(
        text, utf::scalar_offset_of_byte(text, std::min(text.size(), pos + step)));
    if (end == pos) end = pos + utf::byte_offset_of_scalar(text.substr(pos), 1);
    appended = appended.concat(Rope(text.substr(pos, end - pos)));
    pos = end;
  }
  std::size_t chars = whole.char_count();
  for (std::size_t end = chars; end > 0;) {
    std::size_t start = end > 37 ? end - 37 : 0;
    prepended = prepended.insert(0, whole.slice(start, end));
    end = start;
  }
  EXPECT_FALSE(appended.shares_storage_with(whole));
  EXPECT_EQ(appended, whole);
  EXPECT_EQ(prepended, whole);
  EXPECT_EQ(appended, prepended);
  EXPECT_EQ(whole, std::string_view(text));
  // One character different anywhere, or one more character, is unequal.
  EXPECT_NE(whole.remove(2500, 2501).insert(2500, "#"), whole);
  EXPECT_NE(whole.concat(Rope("a")), whole);
  EXPECT_NE(whole, std::string_view(text).substr(1));
}

TEST(Rope, CopiesShareStorage) {
  const Rope rope(std::string(100'000, 'x'));
  const Rope copy = rope;
  EXPECT_TRUE(copy.shares_storage_with(rope));
  const Rope edited = copy.insert(50'000, "y");
  EXPECT_EQ(rope.char_count(), 100'000u);
  EXPECT_EQ(copy, rope);
  EXPECT_EQ(edited.char_count(), 100'001u);
}

TEST(Rope, RandomEditsMatchStringOracle) {
  const std::uint64_t seed = 20'261'213;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  std::string oracle;
  Rope rope;
  for (int step = 0; step < 2000; ++step) {
    const std::size_t chars = utf::scalar_count(oracle);
    std::size_t a = rng() % (chars + 2);
    std::size_t b = rng() % (chars + 2);
    if (a > b) std::swap(a, b);
    switch (rng() % 4) {
      case 0: {
        std::string text = random_text(rng, rng() % 3 == 0 ? rng() % 3000 : rng() % 8);
        rope = rope.insert(a, text);
        oracle.insert(utf::byte_offset_of_scalar(oracle, a), text);
        break;
      }
      case 1:
        rope = rope.remove(a, b);
        oracle = slice_of(oracle, 0, a) + slice_of(oracle, b, SIZE_MAX);
        break;
      case 2:
        ASSERT_EQ(rope.slice(a, b).to_string(), slice_of(oracle, a, b));
        break;
      case 3: {
        auto [left, right] = rope.split(a);
        ASSERT_EQ(left.to_string(), slice_of(oracle, 0, a));
        rope = left.concat(right);
        break;
      }
    }
    ASSERT_EQ(rope.char_count(), utf::scalar_count(oracle));
    ASSERT_EQ(rope.byte_count(), oracle.size());
    if (step % 50 == 0) {
      ASSERT_EQ(rope.to_string(), oracle);
    }
  }
  EXPECT_EQ(rope, Rope(oracle));
}

TEST(Rope, StaysBalanced) {
  // Ten thousand one-character appends of a 2-byte character: about 20 KiB in chunks of at
  // most 1 KiB; an AVL tree of that many leaves is well under 12 levels.
  Rope rope;
  for (int i = 0; i < 10'000; ++i) rope = rope.insert(rope.char_count(), "\xC3\xA9");
  EXPECT_EQ(rope.char_count(), 10'000u);
  EXPECT_LE(rope.height(), 12);
  Rope built(std::string(1 << 20, 'z'));
  EXPECT_LE(built.height(), 12);
}

TEST(Rope, IllFormedBytesBecomeReplacementCharacters) {
  // Stray continuation bytes, a truncated sequence and a surrogate: every byte ends up in a
  // character that offsets reach, so slicing and joining never lose any.
  const std::string bytes = std::string(3000, '\x80') + "ab\xE2\x82" + "\xED\xA0\x80";
  const std::string expected = zorl_common::utf::sanitize_utf8(bytes);
  ASSERT_TRUE(utf::is_valid_utf8(expected));
  for (const Rope& rope : {Rope(bytes), Rope("x").insert(1, bytes).remove(0, 1)}) {
    EXPECT_EQ(rope.to_string(), expected);
    EXPECT_EQ(rope.char_count(), utf::scalar_count(expected));
    const std::size_t half = rope.char_count() / 2;
    EXPECT_EQ(rope.slice(0, half).concat(rope.slice(half, SIZE_MAX)), rope);
  }
  EXPECT_EQ(Rope("\x97").to_string(), "\xEF\xBF\xBD");
}

// A rope that takes over a string's buffer reads as one built from a view of it: ASCII,
// multibyte text, ill-formed bytes and text longer than one chunk.
TEST(Rope, OwningReadsAsAViewOfTheSameText) {
  const std::string cases[] = {"",
                               "plain",
                               std::string(15, 'a') + "\xC3\xA9",
                               "\xF0\x9F\x98\x80 astral",
                               "bad \x80 byte",
                               std::string(2500, 'y') + "\xE2\x82\xAC",
                               std::string(1024, 'z')};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    const Rope viewed{std::string_view(text)};
    const Rope owned = Rope::owning(text);
    EXPECT_EQ(owned, viewed);
    EXPECT_EQ(owned.to_string(), viewed.to_string());
    EXPECT_EQ(owned.char_count(), viewed.char_count());
    EXPECT_EQ(owned.byte_count(), viewed.byte_count());
    EXPECT_EQ(owned.height(), viewed.height());
  }
}

}  // namespace
}  // namespace quenna::rope
