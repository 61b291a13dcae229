#include "zorl-common/utf.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace zorl_common::utf {
namespace {

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes, a surrogate pair in UTF-16).
constexpr std::string_view kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(Utf, CountsInEachUnit) {
  EXPECT_EQ(scalar_count(kMixed), 4u);
  EXPECT_EQ(utf16_count(kMixed), 5u);
  EXPECT_EQ(scalar_count(""), 0u);
}

// The test reads eight bytes at a time and then the tail: a byte of 0x80 or more is found in
// either part, and at either end of a word.
TEST(Utf, AsciiIsFoundInWholeWordsAndInTheTail) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii(std::string(17, '\x7F')));
  for (const std::size_t size : {1u, 7u, 8u, 9u, 16u, 17u}) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string text(size, 'a');
      text[at] = '\x80';
      EXPECT_FALSE(is_ascii(text)) << size << " bytes, high at " << at;
      text[at] = '\xFF';
      EXPECT_FALSE(is_ascii(text)) << size << " bytes, high at " << at;
    }
  }
  EXPECT_FALSE(is_ascii(kMixed));
}

TEST(Utf, OffsetConversions) {
  struct Case {
    std::size_t scalar, byte, unit;
  };
  for (auto c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 3, 2}, Case{3, 6, 3}, Case{4, 10, 5}}) {
    EXPECT_EQ(byte_offset_of_scalar(kMixed, c.scalar), c.byte) << c.scalar;
    EXPECT_EQ(scalar_offset_of_byte(kMixed, c.byte), c.scalar) << c.scalar;
    EXPECT_EQ(utf16_offset_of_scalar(kMixed, c.scalar), c.unit) << c.scalar;
    EXPECT_EQ(scalar_offset_of_utf16(kMixed, c.unit), c.scalar) << c.scalar;
    EXPECT_EQ(byte_offset_of_utf16(kMixed, c.unit), c.byte) << c.scalar;
  }
  // Inside a surrogate pair rounds down to the scalar's start; past the end clamps.
  EXPECT_EQ(scalar_offset_of_utf16(kMixed, 4), 3u);
  EXPECT_EQ(byte_offset_of_scalar(kMixed, 99), kMixed.size());
  // A byte offset inside a scalar has not reached it.
  EXPECT_EQ(scalar_offset_of_byte(kMixed, 2), 1u);
}

TEST(Utf, SliceAndRoundTrip) {
  EXPECT_EQ(scalar_slice(kMixed, 1, 3), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(scalar_slice(kMixed, 3, 1), "");
  auto u16 = to_utf16(kMixed);
  EXPECT_EQ(u16.size(), 5u);
  EXPECT_EQ(from_utf16(u16), std::string(kMixed));
  EXPECT_EQ(from_utf16(u"\xD800"), std::nullopt);
}

// Unpaired surrogates, alone, at either end, reversed or doubled, become U+FFFD one by one;
// pairs decode as their scalar.
TEST(Utf, LossyDecodingReplacesUnpairedSurrogates) {
  constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  struct Case {
    std::u16string text;
    std::string want;
  };
  const Case cases[] = {
      {u"", ""},
      {to_utf16(kMixed), std::string(kMixed)},
      {u"\xD800", std::string(kFffd)},
      {u"a\xDC00", "a" + std::string(kFffd)},
      {u"\xDE00\xD83D", std::string(kFffd) + std::string(kFffd)},
      {u"\xD83D\xD83D\xDE00", std::string(kFffd) + "\xF0\x9F\x98\x80"},
      {u"\xD83Dz", std::string(kFffd) + "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_utf16_lossy(c.text), c.want);
}

TEST(Utf, Validation) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (auto c : {Case{kMixed, true}, Case{"\xC0\x80", false}, Case{"\xED\xA0\x80", false},
                 Case{"\xF4\x90\x80\x80", false}, Case{"\xE2\x82", false}, Case{"\x80", false},
                 Case{"", true},
                 Case{"ab\xF0\x9F\x98\x80"
                      "c",
                      true},
                 Case{"abc\xE2\x82", false},
                 Case{"ab\x80"
                      "c",
                      false},
                 Case{"\xF8\x88\x80\x80\x80", false}}) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    // The one-pass check agrees, and counts as the plain count does.
    const auto counted = valid_utf8_scalar_count(c.text);
    EXPECT_EQ(counted.has_value(), c.valid) << c.text;
    if (counted) {
      EXPECT_EQ(*counted, scalar_count(c.text)) << c.text;
    }
  }
  EXPECT_EQ(sanitize_utf8("a\x80z"), "a\xEF\xBF\xBDz");
}

// Long ASCII runs are checked eight bytes at a time: a bad or good sequence at every place
// around those words, and one cut by the end of the text, is still judged as it should be.
TEST(Utf, ValidationAroundAsciiRuns) {
  struct Case {
    std::string_view sequence;
    bool valid;
  };
  const Case cases[] = {
      {"\x80", false}, {"\xC0\x80", false}, {"\xE2\x82", false},    {"\xED\xA0\x80", false},
      {"\xFF", false}, {"\xC3\xA9", true},  {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before < 20; ++before) {
      for (std::size_t after = 0; after < 12; ++after) {
        const std::string text =
            std::string(before, 'a') + std::string(c.sequence) + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << before << " " << after << " " << text;
      }
    }
    // A sequence cut short by the end of the text after a long ASCII run.
    if (c.sequence.size() > 1) {
      const std::string cut = std::string(16, 'a') + std::string(c.sequence.substr(0, 1));
      EXPECT_FALSE(is_valid_utf8(cut)) << cut;
    }
  }
}

// White space is Unicode's White_Space property for every character, the byte matcher
// agrees with it character by character, and trimming takes it off both ends only.
TEST(Utf, WhiteSpace) {
  std::size_t white_count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool white = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
    std::string bytes;
    append_utf8(bytes, c);
    ASSERT_EQ(is_white_space(c), white) << static_cast<std::uint32_t>(c);
    ASSERT_EQ(white_space_at(bytes, 0), white ? bytes.size() : 0u) << static_cast<std::uint32_t>(c);
    white_count += white ? 1 : 0;
  }
  EXPECT_EQ(white_count, 25u);

  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u00A0\u3000 a b\t\u2029", "a b"},
      {"\u1680\u2000\u200A\u2028\u202F\u205F\u0085x\u00A0", "x"},
      // Neither the zero-width space nor the Mongolian vowel separator is white space.
      {"\u200Bx\u180E", "\u200Bx\u180E"},
      // Ill-formed UTF-8 is never white space: a lone lead, a cut sequence, a lone
      // continuation byte (0x85 and 0xA0 are the second bytes of white space).
      {" \xC2", "\xC2"},
      {"\xE3\x80 ", "\xE3\x80"},
      {"\x85x\xA0", "\x85x\xA0"},
      {"\xE0\x80\x80", "\xE0\x80\x80"},
      {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  EXPECT_EQ(white_space_at("a ", 2), 0u);
  EXPECT_EQ(white_space_at("a\u3000", 1), 3u);
  EXPECT_EQ(white_space_at("a\u3000", 2), 0u);
}

}  // namespace
}  // namespace zorl_common::utf
