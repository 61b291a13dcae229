/*
 * Pins down the parser by its results: the kind and position of each fault, the nesting limit, the
 * byte spans of parsed nodes, and the compact text written back from them. A parse has three
 * outcomes that the tests keep apart: an error, success with no value, and success with a root
 * node. Table cases run under a trace of their text, so a failure names its input.
 */
#include "app/settings/jsonc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenna_app::settings::jsonc {
namespace {

TEST(Jsonc, FaultsAreReportedWhereTheirTokenStarts) {
  struct Case {
    std::string text;
    ErrorKind kind;
    std::size_t line;
    std::size_t column;
  };
  // Lines and columns count from 1. A bad number is reported at its first character, so [1e+]
  // gives column 2, while a bad escape is reported at its backslash. Unclosed arrays, objects,
  // strings and comments point at their opener, not at the end of the text. A missing colon or
  // comma points at the token found instead: in {"a" 1} that is the 1, at column 6.
  const std::vector<Case> cases = {
      {"}", ErrorKind::UnexpectedCloseBrace, 1, 1},
      {"[1}", ErrorKind::UnexpectedCloseBrace, 1, 3},
      {"{\"a\": 1]", ErrorKind::UnexpectedCloseBracket, 1, 8},
      {":", ErrorKind::UnexpectedColon, 1, 1},
      {"[,]", ErrorKind::UnexpectedComma, 1, 2},
      {"{\"a\": 1,,}", ErrorKind::UnexpectedComma, 1, 9},
      {"@", ErrorKind::UnexpectedToken, 1, 1},
      {"[1, +2]", ErrorKind::UnexpectedToken, 1, 5},
      {"{@}", ErrorKind::UnexpectedTokenInObject, 1, 2},
      {"{1: 2}", ErrorKind::ExpectedStringForObjectProperty, 1, 2},
      {"{\"a\": yes}", ErrorKind::UnexpectedWord, 1, 7},
      {"[1 2]", ErrorKind::ExpectedComma, 1, 4},
      {"{\"a\": 1 \"b\": 2}", ErrorKind::ExpectedComma, 1, 9},
      {"[1e+]", ErrorKind::ExpectedDigit, 1, 2},
      {"-a", ErrorKind::ExpectedDigitFollowingNegativeSign, 1, 1},
      {"1ex", ErrorKind::ExpectedPlusMinusOrDigitInNumberLiteral, 1, 1},
      {"{\"a\" 1}", ErrorKind::ExpectedColonAfterKey, 1, 6},
      {"{a 1}", ErrorKind::ExpectedColonAfterKey, 1, 4},
      {"{\"a\":}", ErrorKind::ExpectedValueAfterColon, 1, 6},
      {"[1,", ErrorKind::UnterminatedArray, 1, 1},
      {"\n  {\"a\": [1]", ErrorKind::UnterminatedObject, 2, 3},
      {"{\"a\": 1 /* open", ErrorKind::UnterminatedCommentBlock, 1, 9},
      {"'abc", ErrorKind::UnterminatedStringLiteral, 1, 1},
      {"[\"ab\ncd\"]", ErrorKind::UnterminatedStringLiteral, 1, 2},
      {"{} x", ErrorKind::MultipleValues, 1, 4},
      {"1 2", ErrorKind::MultipleValues, 1, 3},
      {"NaN", ErrorKind::InfinityAndNaN, 1, 1},
      {"[-Infinity]", ErrorKind::InfinityAndNaN, 1, 2},
      {".5", ErrorKind::LeadingOrTrailingDecimalPoint, 1, 1},
      {"[5.]", ErrorKind::LeadingOrTrailingDecimalPoint, 1, 2},
      {"\"\\q\"", ErrorKind::InvalidEscape, 1, 2},
      {"\"\\'\"", ErrorKind::InvalidEscapeInDoubleQuoteString, 1, 2},
      {"'\\\"'", ErrorKind::InvalidEscapeInSingleQuoteString, 1, 2},
      {"\"\\x4\"", ErrorKind::ExpectedTwoHexDigits, 1, 2},
      {"\"\\u12g4\"", ErrorKind::ExpectedFourHexDigits, 1, 2},
      // Columns count characters, not bytes; CRLF and a lone CR each end one line.
      {"[\"é😀\" x]", ErrorKind::ExpectedComma, 1, 7},
      {"[\r\n1\r\n2]", ErrorKind::ExpectedComma, 3, 1},
      {"[\r1\r2]", ErrorKind::ExpectedComma, 3, 1},
      // A byte order mark opening the text is not there; anywhere else it is a stray token.
      {"\xEF\xBB\xBF}", ErrorKind::UnexpectedCloseBrace, 1, 1},
      {"\xEF\xBB\xBF[1 2]", ErrorKind::ExpectedComma, 1, 4},
      {" \xEF\xBB\xBF{}", ErrorKind::UnexpectedToken, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = parse(c.text);
    ASSERT_FALSE(result);
    // Comparing messages rather than enum values makes a mismatch print readable text.
    EXPECT_EQ(message(result.error().kind), message(c.kind));
    EXPECT_EQ(result.error().line, c.line);
    EXPECT_EQ(result.error().column, c.column);
  }
}

TEST(Jsonc, NestingIsRefusedPast512Levels) {
  std::string deepest = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse(deepest));
  // The object takes one level itself, so the 512th bracket is level 513. The prefix before the
  // brackets is 6 characters long, which puts the first bracket at column 7 and the refused one at
  // 7 + 511 = 518.
  std::string deeper = "{\"a\": " + std::string(512, '[') + std::string(512, ']') + "}";
  auto result = parse(deeper);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::MaximumNestingDepthExceeded);
  EXPECT_EQ(result.error().column, 7u + 511u);
}

TEST(Jsonc, ReadsTheRelaxedFormsWithSpans) {
  const std::string text =
      "// head\n"
      "{\n"
      "  bare: 'single \\x41\\u00e9\\ud83d\\ude00',  /* block */\n"
      "  \"list\": [1, -2.5e3, true, null,],\n"
      "  \"bare\": \"again\",\n"
      "}\n";
  auto result = parse(text);
  ASSERT_TRUE(result) << message(result.error().kind);
  ASSERT_TRUE(result->has_value());
  // The first dereference opens the result, the second the optional value. The reference points
  // into result, which must outlive it.
  const Node& root = **result;
  ASSERT_EQ(root.kind, Kind::Object);
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].key, "bare");
  EXPECT_EQ(root.members[0].value.text, "single Aé😀");
  // Spans are byte offsets with an exclusive end. The head comment and its newline take 8 bytes,
  // so the root starts at 8; subtracting 9 from the size also drops the final newline.
  EXPECT_EQ(text.substr(root.begin, root.end - root.begin), text.substr(8, text.size() - 9));
  const Node& list = root.members[1].value;
  EXPECT_EQ(text.substr(list.begin, list.end - list.begin), "[1, -2.5e3, true, null,]");
  // The trailing comma disappears, and -2.5e3 is written out as a float, -2500.0.
  EXPECT_EQ(compact(list), "[1,-2500.0,true,null]");
  // A member records the offset of the comma after it, here the one behind the list's closing
  // bracket. Its key span starts at the opening quote.
  EXPECT_EQ(text[*root.members[1].comma], ',');
  EXPECT_EQ(text[root.members[1].key_begin], '"');
  // The last of a repeated key counts.
  ASSERT_NE(find_last(root, "bare"), nullptr);
  EXPECT_EQ(find_last(root, "bare")->value.text, "again");
  EXPECT_EQ(find_last(root, "none"), nullptr);
}

TEST(Jsonc, NothingButTriviaIsNoValue) {
  // A line comment may end at the end of the text without a line break, and a lone byte order mark
  // counts as nothing.
  for (std::string text : {"", "  \n\t", "// only\n", "/* a */ // b", "// no break", "\xEF\xBB\xBF",
                           "\xEF\xBB\xBF // c"}) {
    SCOPED_TRACE(text);
    auto result = parse(text);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
  }
}

TEST(Jsonc, CompactFormOfValues) {
  struct Case {
    std::string text;
    std::string compact;
  };
  // Strings come out double-quoted whatever their source quotes. A number with an exponent becomes
  // a float, so 1e2 prints as 100.0, while 100 stays an integer. 18446744073709551616 is 2^64, one
  // past the unsigned 64-bit range, and falls back to a float. 1e999 exceeds a double's range and
  // is written as null.
  const std::vector<Case> cases = {
      {"\"yes\"", "\"yes\""},
      {"'say \"hi\"\\n'", "\"say \\\"hi\\\"\\n\""},
      {"1.50", "1.5"},
      {"100", "100"},
      {"-7", "-7"},
      {"1e2", "100.0"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"1e999", "null"},
      {"null", "null"},
      {"{ a : [ 1 , {} ] , 'b' : false }", "{\"a\":[1,{}],\"b\":false}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = parse(c.text);
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(compact(**result), c.compact);
  }
}

}  // namespace
}  // namespace quenna_app::settings::jsonc
