/*
 * Checks read_rtf, which turns RTF bytes into a list of import blocks, and the Tokens scanner,
 * which splits RTF source into control words. The main table pairs an RTF string with the blocks
 * it must give; para and heading build those blocks, and read feeds the string to the reader and
 * records a failure if it is refused. Cases about paragraph styles splice in one shared
 * stylesheet. Refused input has a test of its own, because read counts a refusal as a failure.
 */
#include "core/rtf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/block_printer.hpp"

namespace quenna::rtf {
namespace {

using import::Block;
using node::HeadingLevel;

// A block with no heading level. The strings are the lines of one paragraph, so {"a", "b"} is a
// paragraph with a line break, while two paragraphs need two calls.
Block para(std::vector<std::string> lines) { return Block{std::move(lines), std::nullopt}; }
Block heading(std::uint8_t level, std::string line) {
  return Block{{std::move(line)}, HeadingLevel(level)};
}

// A refusal is recorded with its source text and then becomes an empty list, so the loop over the
// cases goes on. For the "header only" case, which expects no blocks, the check in here is what
// tells a refusal from an empty document.
std::vector<Block> read(std::string_view text) {
  // The span borrows the bytes of text. Viewing them as unsigned keeps raw high bytes in range:
  // \xE9 arrives as 233, not as a negative char.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto got = read_rtf(bytes);
  EXPECT_TRUE(got.has_value()) << text;
  return got.value_or(std::vector<Block>{});
}

TEST(ReadRtf, Cases) {
  // The source is an owned string because several cases are joined at run time from the stylesheet
  // or from long runs of braces.
  struct Case {
    std::string name;
    std::string in;
    std::vector<Block> out;
  };
  // Each entry probes one naming rule: "Heading 3 " has a capital and a trailing space, "heading
  // 7" is past the levels that count, \cs5 is a character style that \s5 must not find, and
  // "heading  +6" has two spaces and a plus sign. No entry defines \s9.
  const std::string sheet =
      "{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon0 heading 1;}{\\s2 Heading 3 ;}"
      "{\\s3 Title;}{\\s4 heading 7;}{\\*\\cs5 heading 2;}{\\s6 heading  +6;}}";
  const Case cases[] = {
      {"header only", "{\\rtf1}", {}},
      {"a paragraph outside all groups ends at the end",
       "{\\rtf1" + sheet + "\\s1 T}",
       {para({"T"})}},
      {"paragraphs", "{\\rtf1 a\\par b}", {para({"a"}), para({"b"})}},
      {"line break", "{\\rtf1 a\\line b}", {para({"a", "b"})}},
      {"two pars make no empty block", "{\\rtf1 a\\par\\par b}", {para({"a"}), para({"b"})}},
      {"a line ending is no text", "{\\rtf1 a\r\nb\rc\nd}", {para({"abcd"})}},
      {"backslash and LF is par", "{\\rtf1 a\\\nb}", {para({"a"}), para({"b"})}},
      {"backslash and CR LF is one par", "{\\rtf1 a\\\r\nb}", {para({"a"}), para({"b"})}},
      {"one space delimits", "{\\rtf1 \\par  x}", {para({" x"})}},
      {"tab", "{\\rtf1 a\\tab b\tc}", {para({"a\tb\tc"})}},
      {"empty lines inside a paragraph stay", "{\\rtf1 \\line a\\line}", {para({"", "a", ""})}},
      {"unicode with fallback", "{\\rtf1 \\u8212?x}", {para({"\u2014x"})}},
      {"uc0 keeps the fallback", "{\\rtf1 \\uc0\\u8212?}", {para({"\u2014?"})}},
      {"uc2 drops two bytes, hex escapes count", "{\\rtf1 \\uc2\\u233\\'41\\'42c}", {para({"éc"})}},
      {"negative u adds 65536", "{\\rtf1 \\u-4064?}", {para({"\uF020"})}},
      {"negative uc counts as 0", "{\\rtf1 \\uc-3\\u65 z}", {para({"Az"})}},
      {"invalid u still sets pending", "{\\rtf1 \\u55296 xy}", {para({"y"})}},
      {"u without parameter sets pending", "{\\rtf1 \\u xy}", {para({"y"})}},
      {"uc is per group", "{\\rtf1 {\\uc0 a}\\u65 xy}", {para({"aAy"})}},
      {"hex e9", "{\\rtf1 caf\\'e9}", {para({"café"})}},
      {"hex 93 under 1252", "{\\rtf1 \\'93q\\'94}", {para({"\u201Cq\u201D"})}},
      {"hex 93 under 1251 is Latin-1", "{\\rtf1\\ansicpg1251 \\'93}", {para({"\u0093"})}},
      {"a later ansicpg1252 maps again",
       "{\\rtf1\\ansicpg1251 \\'93\\ansicpg1252 \\'93}",
       {para({"\u0093\u201C"})}},
      {"ansicpg without parameter keeps 1252", "{\\rtf1\\ansicpg \\'80}", {para({"€"})}},
      {"undefined 1252 bytes are themselves",
       "{\\rtf1 \\'81\\'8d\\'8f\\'90\\'9d}",
       {para({"\u0081\u008D\u008F\u0090\u009D"})}},
      {"raw high bytes are 1252 too", "{\\rtf1 \x80\xE9}", {para({"€é"})}},
      {"hex with plus", "{\\rtf1 \\'+4z}", {para({"\u0004z"})}},
      {"bad hex is dropped with both bytes", "{\\rtf1 a\\'zzb}", {para({"ab"})}},
      {"hex cut by the end", "{\\rtf1 a\\'4", {para({"a\u0004"})}},
      {"escaped braces and backslash", "{\\rtf1 \\{\\}\\\\}", {para({"{}\\"})}},
      {"trailing backslash is text", "{\\rtf1 a\\", {para({"a\\"})}},
      {"unknown symbols are dropped", "{\\rtf1 a\\~b\\-c}", {para({"abc"})}},
      {"dashes and quotes words give nothing", "{\\rtf1 a\\emdash\\ldblquote b}", {para({"ab"})}},
      {"missing parameter resumes after the name", "{\\rtf1 \\foo-bar}", {para({"-bar"})}},
      {"overflowing parameter is text",
       "{\\rtf1 \\foo99999999999999999999 x}",
       {para({"99999999999999999999 x"})}},
      {"i64 min is a parameter", "{\\rtf1 \\foo-9223372036854775808 x}", {para({"x"})}},
      {"skipped groups",
       "{\\rtf1{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red0;}{\\info{\\title T}}"
       "{\\*\\generator G}{\\footnote F}{\\pict 0a}{\\header H}{\\footer H}a}",
       {para({"a"})}},
      {"whole names only", "{\\rtf1{\\headerl L}{\\footerf F}}", {para({"LF"})}},
      {"field result is read",
       "{\\rtf1{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt shown}}}",
       {para({"shown"})}},
      // A field result inside a skipped destination stays skipped.
      {"field result in a footnote",
       "{\\rtf1 Body text{\\footnote 7{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}} "
       "continues.}",
       {para({"Body text continues."})}},
      {"field result in a header",
       "{\\rtf1{\\header Page {\\field{\\*\\fldinst PAGE}{\\fldrslt 7}}}Body}",
       {para({"Body"})}},
      {"field result in a starred group",
       "{\\rtf1{\\*\\x{\\field{\\fldrslt no}}}a}",
       {para({"a"})}},
      {"skipped groups inside a field result",
       "{\\rtf1{\\field{\\*\\fldinst x}{\\fldrslt a{\\footnote F}b}}}",
       {para({"ab"})}},
      {"field inside a field result",
       "{\\rtf1{\\field{\\*\\fldinst x}{\\fldrslt a{\\field{\\*\\fldinst y}{\\fldrslt b}}c}}}",
       {para({"abc"})}},
      {"skip ends with its group", "{\\rtf1{\\info x}y}", {para({"y"})}},
      {"unbalanced closing braces", "{\\rtf1 a}}}b", {para({"ab"})}},
      {"missing closing brace", "{\\rtf1{{ a", {para({" a"})}},
      {"deep nesting",
       "{\\rtf1" + std::string(100000, '{') + "a" + std::string(100000, '}') + "b",
       {para({"ab"})}},
      {"styled paragraph is a heading",
       "{\\rtf1" + sheet + "\\s1 T\\par b\\par}",
       {heading(1, "T"), heading(1, "b")}},
      {"pard ends the style",
       "{\\rtf1" + sheet + "\\s1 T\\par\\pard b\\par}",
       {heading(1, "T"), para({"b"})}},
      {"style names: case, trim, plus, no title, no 7, no character style",
       "{\\rtf1" + sheet + "\\s2 a\\par\\s3 b\\par\\s4 c\\par\\s5 d\\par\\s6 e\\par\\s9 f\\par}",
       {heading(3, "a"), para({"b"}), para({"c"}), para({"d"}), heading(6, "e"), para({"f"})}},
      {"style is per group", "{\\rtf1" + sheet + "{\\s1 T\\par}b}", {heading(1, "T"), para({"b"})}},
      {"the group's style at the par decides", "{\\rtf1" + sheet + "{\\s1 T}\\par}", {para({"T"})}},
      {"later entry wins",
       "{\\rtf1{\\stylesheet{\\s1 heading 1;}{\\s1 heading 2;}}\\s1 x\\par}",
       {heading(2, "x")}},
      {"entry name in 1252",
       "{\\rtf1{\\stylesheet{\\s1 \\'a0heading\\'a02\\'a0;}}\\s1 x\\par}",
       {heading(2, "x")}},
  };
  // Whole lists are compared, so a stray empty block fails a case just as wrong text does.
  for (const Case& c : cases) EXPECT_EQ(read(c.in), c.out) << c.name;
}

TEST(ReadRtf, NotAnRtfFile) {
  // The header must match from the first byte: empty input, a missing version digit, version 2, a
  // leading space and capitals are all refused.
  for (std::string_view text : {"", "{\\rtf", "{\\rtf2 a}", " {\\rtf1 a}", "{\\RTF1 a}"}) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_EQ(read_rtf(bytes),
              std::unexpected(import::ImportError::rejected("", "not an RTF file")))
        << text;
  }
}

TEST(RtfTokens, ControlWords) {
  // The scanner moves forward with each call, so the expectations below must stay in source order.
  Tokens tokens("\\b0\\fs-24 \\*\\'");
  EXPECT_EQ(tokens.next(), Token(ControlWord{"b", 0}));
  // The space after -24 ends the parameter and is consumed; otherwise a token for it would come
  // before the star.
  EXPECT_EQ(tokens.next(), Token(ControlWord{"fs", -24}));
  // A control symbol has no parameter, which is distinct from the explicit 0 of \b0 above.
  EXPECT_EQ(tokens.next(), Token(ControlWord{"*", std::nullopt}));
  EXPECT_EQ(tokens.next(), Token(ControlWord{}));  // a hex escape with no digits
  EXPECT_EQ(tokens.next(), std::nullopt);
}

}  // namespace
}  // namespace quenna::rtf
