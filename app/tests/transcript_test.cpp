/*
 * Pins down the exact text of the helpers that build report lines. line pads a label and puts the
 * text after it, right and fixed together make number columns, and quoted escapes a string. debug
 * writes values in Rust's notation and works inwards through optionals, vectors, pairs and
 * expecteds, with strings quoted at the bottom. The tests are tables or single calls that share no
 * state.
 */
#include "app/transcript.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenna_app::transcript {
namespace {

using namespace std::chrono_literals;

// The padding goes up to six characters, not bytes: "undo" gets two spaces, and the three-symbol
// label gets three although its bytes already exceed six. A longer label passes whole and shifts
// what follows it.
TEST(Transcript, LabelsArePaddedBySixCharactersAndNeverCut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "      "},
      {"undo", "undo  "},
      {"select", "select"},
      {"rclick!", "rclick!"},
      {"\u2318\u2325\u2192", "\u2318\u2325\u2192   "},   // ⌘⌥→: three characters, nine bytes
      {"\u2318\u2325\u21e7E", "\u2318\u2325\u21e7E  "},  // ⌘⌥⇧E
      {"\u2325bksp", "\u2325bksp "},                     // ⌥bksp
      {"a longer label", "a longer label"},
  };
  for (const auto& [text, padded] : cases) EXPECT_EQ(label(text), padded) << text;
  EXPECT_EQ(right("7", 4), "   7");
  EXPECT_EQ(right("12345", 4), "12345");
  EXPECT_EQ(line("", "p0 \"x\"…"), "drive:        p0 \"x\"…\n");
  EXPECT_EQ(line("\u2318X", "cut"), "drive: \u2318X     cut\n");
}

TEST(Transcript, TextsAreQuotedWithEveryControlCharacterEscaped) {
  // Newline, return and tab have short escapes; other control characters become their code point
  // in lower-case hex without leading zeros. The C1 range is two bytes long in UTF-8, so the text
  // has to be read by characters. The nul case gives its length, 9, because the literal would
  // otherwise end at the nul.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain words", "\"plain words\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"line\nreturn\rtab\t", "\"line\\nreturn\\rtab\\t\""},
      {std::string("nul\0bell\a", 9), "\"nul\\u{0}bell\\u{7}\""},
      {"esc\x1b del\x7f", "\"esc\\u{1b} del\\u{7f}\""},
      {"c1 \xc2\x80 \xc2\x9f", "\"c1 \\u{80} \\u{9f}\""},
      // U+00A0 and the rest of the page's own characters pass as they are.
      {"nbsp\xc2\xa0 \u2014 \u00e9", "\"nbsp\xc2\xa0 \u2014 \u00e9\""},
  };
  // The namespace is written out because a plain call with a std::string could also find
  // std::quoted through its argument.
  for (const auto& [text, written] : cases) EXPECT_EQ(transcript::quoted(text), written);
}

TEST(Transcript, FloatsPlainDebugAndFixed) {
  struct Case {
    float value;
    std::string plain;
    std::string debug;
  };
  // The digits are the fewest that give the same float back, never with an exponent, so 0.1f is
  // "0.1". debug differs only in adding ".0" to whole finite numbers. Negative zero loses its sign
  // in both.
  const std::vector<Case> cases = {
      {30.0f, "30", "30.0"},
      {86.5f, "86.5", "86.5"},
      {1.0f, "1", "1.0"},
      {0.25f, "0.25", "0.25"},
      {0.1f, "0.1", "0.1"},
      {-2.5f, "-2.5", "-2.5"},
      {0.0f, "0", "0.0"},
      {-0.0f, "0", "0.0"},
      {1e20f, "100000000000000000000", "100000000000000000000.0"},
      {1.5e-7f, "0.00000015", "0.00000015"},
      {16777216.0f, "16777216", "16777216.0"},
      {std::numeric_limits<float>::infinity(), "inf", "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf", "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN", "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain(c.value), c.plain) << c.plain;
    EXPECT_EQ(debug(c.value), c.debug) << c.plain;
  }

  struct Fixed {
    float value;
    int decimals;
    bool sign;
    std::string text;
  };
  // Halves go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, and 86.25 gives 86.2.
  // The sign is settled after rounding, so -0.3 with a sign asked for is "+0". Unlike plain, this
  // writes the float's exact value, as 1e20f shows.
  const std::vector<Fixed> fixed_cases = {
      {0.5f, 0, false, "0"},       {1.5f, 0, false, "2"},
      {2.5f, 0, false, "2"},       {3.5f, 0, false, "4"},
      {-0.5f, 0, false, "0"},      {-0.0f, 1, false, "0.0"},
      {-0.04f, 1, false, "0.0"},   {12.4f, 0, true, "+12"},
      {-12.6f, 0, true, "-13"},    {0.0f, 0, true, "+0"},
      {-0.3f, 0, true, "+0"},      {86.25f, 1, false, "86.2"},
      {120.0f, 1, false, "120.0"}, {1e20f, 0, false, "100000002004087734272"},
  };
  for (const Fixed& c : fixed_cases) {
    EXPECT_EQ(fixed(c.value, c.decimals, c.sign), c.text) << c.value << " " << c.decimals;
  }
  // The fields of the column line: right-aligned, never a "-0.0" for a page not scrolled.
  EXPECT_EQ(right(fixed(-0.0f, 1), 6), "   0.0");
  EXPECT_EQ(right(fixed(742.5f, 0), 5), "  742");
}

TEST(Transcript, IdsDurationsAndCompositeValues) {
  EXPECT_EQ(debug(quenna::Ulid{0, 0}), "Ulid(0)");
  // The first field is the upper 64 bits, so this is 9 times 2^64 plus 7, printed as one decimal
  // number.
  EXPECT_EQ(debug(quenna::Ulid{9, 7}), "Ulid(166020696663385964551)");
  EXPECT_EQ(debug(quenna::Ulid{~0ull, ~0ull}),
            "Ulid(340282366920938463463374607431768211455)");  // 2^128 − 1

  // The unit is the largest that leaves at least one whole: 1,250,000 ns is 1.25ms, not 0.00125s.
  // Trailing zeros are dropped, and zero stays in nanoseconds.
  EXPECT_EQ(debug(120ms), "120ms");
  EXPECT_EQ(debug(std::chrono::nanoseconds(1'500'000'000)), "1.5s");
  EXPECT_EQ(debug(10s), "10s");
  EXPECT_EQ(debug(250us), "250\u00b5s");
  EXPECT_EQ(debug(std::chrono::nanoseconds(1'250'000)), "1.25ms");
  EXPECT_EQ(debug(0ns), "0ns");

  EXPECT_EQ(debug(Range{2, 5}), "2..5");
  EXPECT_EQ(debug(true), "true");
  EXPECT_EQ(debug(std::size_t{42}), "42");
  EXPECT_EQ(debug(std::string("a\nb")), "\"a\\nb\"");

  EXPECT_EQ(debug(std::optional<std::string>()), "None");
  EXPECT_EQ(debug(std::optional<std::string>("Inter")), "Some(\"Inter\")");
  // The outer optional holds an empty inner one, which must stay distinct from a plain None.
  EXPECT_EQ(debug(std::optional<std::optional<int>>(std::optional<int>())), "Some(None)");
  EXPECT_EQ(debug(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug(std::vector<std::string>{"DejaVu Sans Mono", "Inter"}),
            "[\"DejaVu Sans Mono\", \"Inter\"]");
  EXPECT_EQ(debug(std::make_pair(std::size_t{3}, std::string("x"))), "(3, \"x\")");
  EXPECT_EQ(debug(std::vector<Range>{{0, 1}, {4, 9}}), "[0..1, 4..9]");
  EXPECT_EQ(debug(std::optional<std::vector<int>>(std::vector<int>{1, 2})), "Some([1, 2])");

  using Outcome = std::expected<std::size_t, std::string>;
  EXPECT_EQ(debug(Outcome(12)), "Ok(12)");
  EXPECT_EQ(debug(Outcome(std::unexpected("not written"))), "Err(\"not written\")");
  EXPECT_EQ(debug(std::expected<void, std::string>()), "Ok(())");
  EXPECT_EQ(debug(std::optional<quenna::Ulid>(quenna::Ulid{0, 12})), "Some(Ulid(12))");
}

}  // namespace
}  // namespace quenna_app::transcript
