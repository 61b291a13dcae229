#include "core/markdown.hpp"

#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/export.hpp"
#include "core/rtf.hpp"
#include "core/tests/block_printer.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::markdown {
namespace {

using import::Block;
using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

constexpr std::size_t kAll = static_cast<std::size_t>(-1);

// Builds a tree from blocks the way an importer does: a section marker before each heading,
// a para marker between other blocks, break markers between lines.
Node tree_of(const std::vector<Block>& blocks) {
  std::uint64_t next = 1;
  auto id = [&next] { return Ulid{7, next++}; };
  std::vector<Node> children;
  for (const Block& b : blocks) {
    if (b.heading) {
      children.push_back(Node::marker(id(), MarkerKind::section(*b.heading)));
    } else if (!children.empty() || &b != &blocks.front()) {
      children.push_back(Node::marker(id(), MarkerKind::para()));
    }
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
      if (i > 0) children.push_back(Node::marker(id(), MarkerKind::line_break()));
      children.push_back(Node::text(id(), b.lines[i]));
    }
    if (b.lines.empty()) children.push_back(Node::text(id(), ""));
  }
  return Node::seq(id(), std::move(children));
}

Block para(std::vector<std::string> lines) { return Block{std::move(lines), std::nullopt}; }
Block heading(int level, std::string text) {
  return Block{{std::move(text)}, HeadingLevel(static_cast<std::uint8_t>(level))};
}

std::string write(const std::vector<Block>& blocks, std::size_t start = 0, std::size_t end = kAll) {
  return range_to_markdown(tree_of(blocks), {}, start, end).value();
}

TEST(RangeToMarkdown, Blocks) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::string out;
  };
  const Case cases[] = {
      {"one paragraph", {para({"Hello"})}, "Hello"},
      {"two paragraphs", {para({"one"}), para({"two"})}, "one\n\ntwo"},
      {"a line break", {para({"one", "two"})}, "one\\\ntwo"},
      {"heading", {heading(2, "Intro")}, "## Intro"},
      {"empty heading", {heading(1, "")}, "#"},
      {"heading then text", {heading(6, "H"), para({"a", "b"})}, "###### H\n\na\\\nb"},
      {"empty paragraphs are left out", {para({"a"}), para({""}), para({"b"})}, "a\n\nb"},
      {"empty document", {}, ""},
      {"empty run", {para({""})}, ""},
      // A URL before a line break must not take the break's backslash into the link.
      {"URL before a line break",
       {para({"https://example.com", "next"})},
       "<https://example.com>\\\nnext"},
      {"URL ending a paragraph",
       {para({"https://example.com"}), para({"b"})},
       "https://example.com\n\nb"},
      // A paragraph opening with an empty line is still a paragraph of its own.
      {"empty first line after a heading",
       {heading(1, "T"), para({"", "a", "b"})},
       "# T\n\na\\\nb"},
      {"empty first line after a paragraph", {para({"x"}), para({"", "a"})}, "x\n\na"},
      // A heading is one line: its line breaks are written as spaces.
      {"a line break in a heading",
       {Block{{"Title line one", "line two"}, HeadingLevel(1)}, para({"Body"})},
       "# Title line one line two\n\nBody"},
      {"a heading that starts with a break",
       {Block{{"", "starts with a break"}, HeadingLevel(1)}, para({"Body"})},
       "# starts with a break\n\nBody"},
      {"a heading that ends with a break", {Block{{"End", ""}, HeadingLevel(2)}}, "## End"},
      {"breaks around an empty line", {Block{{"a", "", "b#"}, HeadingLevel(3)}}, "### a b#"},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.blocks), c.out) << c.name;
}

TEST(RangeToMarkdown, Ranges) {
  // Rendered: "Hello world" 0..11, "\n\n" 11..13, "Next" 13..17, "---\n\n" 17..22, "" 22..22.
  const std::vector<Block> doc = {para({"Hello world"}), para({"Next"}), heading(3, "")};
  struct Case {
    std::size_t start;
    std::size_t end;
    std::string out;
  };
  const Case cases[] = {
      {2, 7, "llo w"},
      {6, 15, "world\n\nNe"},
      {11, 13, ""},   // only the marker between
      {11, 14, "N"},  // the separator belongs to no block written before
      {0, 22, "Hello world\n\nNext\n\n###"},
      {0, 21, "Hello world\n\nNext"},  // the empty heading lies past the range
      {22, 22, "###"},
      {5, 5, ""},
      {30, 40, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(doc, c.start, c.end), c.out) << c.start << ".." << c.end;
  }
}

TEST(RangeToMarkdown, MarkerRuns) {
  std::uint64_t n = 100;
  auto id = [&n] { return Ulid{9, n++}; };
  // A para and a break in one run count as a paragraph gap; a section and a para in one run
  // keep the heading.
  const Node root = Node::seq(
      id(), {Node::text(id(), "a"), Node::marker(id(), MarkerKind::line_break()),
             Node::marker(id(), MarkerKind::para()), Node::text(id(), "b"),
             Node::marker(id(), MarkerKind::para()),
             Node::marker(id(), MarkerKind::section(HeadingLevel(4))),
             Node::marker(id(), MarkerKind::section(HeadingLevel(2))), Node::text(id(), "c")});
  EXPECT_EQ(range_to_markdown(root, {}, 0, kAll).value(), "a\n\nb\n\n## c");
}

TEST(RangeToMarkdown, ActiveTakesAndErrors) {
  const Ulid alt{5, 1}, take0{5, 2}, take1{5, 3};
  const Node root = Node::seq(
      Ulid{5, 9}, {Node::text(Ulid{5, 4}, "The "),
                   Node::alt(alt, {Node::text(take0, "red"), Node::text(take1, "*blue*")}),
                   Node::text(Ulid{5, 5}, " door")});
  EXPECT_EQ(range_to_markdown(root, {}, 0, kAll).value(), "The red door");
  EXPECT_EQ(range_to_markdown(root, {{alt, take1}}, 0, kAll).value(), "The \\*blue\\* door");
  EXPECT_EQ(range_to_markdown(root, {{alt, Ulid{5, 77}}}, 0, kAll).error(),
            render::RenderError::invalid_configuration(alt, Ulid{5, 77}));
  const Node empty = Node::seq(Ulid{5, 9}, {Node::alt(alt, {})});
  EXPECT_EQ(range_to_markdown(empty, {}, 0, kAll).error(), render::RenderError::empty_alt(alt));
}

TEST(RangeToMarkdown, CharacterOffsets) {
  // Offsets count characters: "é😀ab" has 4.
  EXPECT_EQ(write({para({"é😀a_b"})}, 1, 4), "😀a\\_");
}

// One row per escaping rule; a paragraph unless marked a heading.
TEST(RangeToMarkdown, Escaping) {
  struct Case {
    std::string text;
    std::string out;
    bool heading = false;
  };
  const Case cases[] = {
      // '#' opening a heading: one to six, then a blank or the end.
      {"# not a heading", "\\# not a heading"},
      {"###### a", "\\###### a"},
      {"#\ta", "\\#\ta"},
      {"##", "\\##"},
      {"####### a", "####### a"},
      {"#a", "#a"},
      {"a #", "a #"},
      // '*', '+', '-' alone, before a blank, or as a thematic break.
      {"+", "\\+"},
      {"+ a", "\\+ a"},
      {"+\ta", "\\+\ta"},
      {"+a", "+a"},
      {"- a", "\\- a"},
      {"-a", "-a"},
      {"- - -", "\\- - -"},
      {"---", "\\---"},
      {"* a", "\\* a"},
      // '>' always; '_' as a thematic break (and, like '*', always escaped anyway).
      {">a", "\\>a"},
      {"a>b", "a>b"},
      {"_ _ _", "\\_ \\_ \\_"},
      // Setext underlines.
      {"=", "\\="},
      {"==  \t", "\\==  &#9;"},
      {"--", "\\--"},
      {"= =", "= ="},
      {"=a", "=a"},
      {"-- a", "-- a"},
      // Lone table delimiter cells.
      {":-", "\\:-"},
      {"-:", "\\-:"},
      {":--:", "\\:--:"},
      {":", ":"},
      {":-a", ":-a"},
      // Ordered-list markers.
      {"1. First", "1\\. First"},
      {"12) a", "12\\) a"},
      {"3.", "3\\."},
      {"1.5", "1.5"},
      {"a1. b", "a1. b"},
      // Always escaped, one backslash each.
      {"a*b<c[d\\e_f`g|h~i", "a\\*b\\<c\\[d\\\\e\\_f\\`g\\|h\\~i"},
      {"*", "\\*"},
      {"é_", "é\\_"},
      {"a]b)c!d", "a]b)c!d"},
      // Character references.
      {"&amp; x", "\\&amp; x"},
      {"& x", "& x"},
      {"a&b1;", "a\\&b1;"},
      {"&#123;", "\\&#123;"},
      {"&#x1F;", "\\&#x1F;"},
      {"&#;", "&#;"},
      {"&1;", "&1;"},
      {"&amp", "&amp"},
      {"&&lt;", "&\\&lt;"},
      // A heading's closing sequence would be stripped: its first '#' is escaped.
      {"a #", "# a \\#", true},
      {"a ##", "# a \\##", true},
      {"a\t#", "# a\t\\#", true},
      {"#######", "# \\#######", true},
      {"#", "# \\#", true},
      {"C#", "# C#", true},
      {"a \\#", "# a \\\\#", true},
      // Blanks at either end of a line: the outermost one is a character reference, so no
      // indentation makes a code block or lets a marker open a heading, list or quote.
      {"    code", "&#32;   code"},
      {"\tx", "&#9;x"},
      {"   # a", "&#32;  # a"},
      {" - a", "&#32;- a"},
      {"  > a", "&#32; > a"},
      {" 1. a", "&#32;1. a"},
      {"a  ", "a &#32;"},
      {"a\t", "a&#9;"},
      {" ", "&#32;"},
      {" \t", "&#32;&#9;"},
      {" a ", "# &#32;a&#32;", true},
      // A carriage return would end the line anywhere.
      {"a\rb", "a&#13;b"},
      {"\r", "&#13;"},
      {"- a\r- b", "\\- a&#13;- b"},
      // URLs the autolink extension would take with a backslash in them go in angle
      // brackets, trailing punctuation outside; those it takes as written stay as they are.
      {"https://example.com/a_b", "<https://example.com/a_b>"},
      {"see https://example.com/a_b.", "see <https://example.com/a_b>."},
      {"(https://x.org/a_(b)_c)", "(<https://x.org/a_(b)_c>)"},
      {"HTTP://X.ORG/*", "<HTTP://X.ORG/>\\*"},
      {"1ftp://x.org/a~b_", "1<ftp://x.org/a~b>\\_"},
      {"https://x.org/a<b", "<https://x.org/a>\\<b"},
      {"https://example.com/ok and more", "https://example.com/ok and more"},
      {"https://example.com/ok", "https://example.com/ok"},
      {"xhttps://x.org/a_b", "xhttps://x.org/a\\_b"},
      {"https://example.com/ok\rmore", "<https://example.com/ok>&#13;more"},
      // Where angle brackets cannot hold it, the link is broken up.
      {"https://x.org/&amp;_", "https\\://x.org/\\&amp;\\_"},
      {"https://x.org/[a]", "https\\://x.org/\\[a]"},
      {"www.example.com/a_b", "www\\.example.com/a\\_b"},
      {"a *www.x.org_", "a \\*www\\.x.org\\_"},
      {"awww.x.org_", "awww.x.org\\_"},
      {"see www.example.com", "see www.example.com"},
  };
  for (const Case& c : cases) {
    const std::vector<Block> doc = {c.heading ? heading(1, c.text) : para({c.text})};
    EXPECT_EQ(write(doc), c.out) << c.text;
  }
}

TEST(IsThematicBreak, Cases) {
  struct Case {
    std::string line;
    bool is;
  };
  const Case cases[] = {
      {"***", true},   {"---", true},   {"___", true},   {" - - - ", true}, {"*\t*\t*", true},
      {"-----", true}, {"--", false},   {"- - ", false}, {"*-*", false},    {"===", false},
      {"", false},     {" \t ", false}, {"---a", false}, {"++ +", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_thematic_break(c.line), c.is) << c.line;
}

TEST(FromMarkdown, Blocks) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<Block> out;
  };
  const Case cases[] = {
      {"heading, soft break, list",
       "### Title\n\nfirst line\nsecond line\n\n- one\n- two\n",
       {heading(3, "Title"), para({"first line second line"}), para({"one"}), para({"two"})}},
      {"setext and hard breaks",
       "Title\n=====\n\na  \nb\\\nc",
       {heading(1, "Title"), para({"a", "b", "c"})}},
      {"empty heading", "#\n", {Block{{""}, HeadingLevel(1)}}},
      {"fenced code keeps its lines", "```\nx = 1\n\ny = 2\n```\n", {para({"x = 1", "", "y = 2"})}},
      {"indented code", "    a\n    b\n", {para({"a", "b"})}},
      {"empty code block", "```\n```\n", {}},
      {"image", "![alt *text*](pic.png)\n", {}},
      {"image in a paragraph", "see ![alt](x) here", {para({"see  here"})}},
      {"inline markup", "*a* **b** `c` [d](e) <b>f</b> ~g~ ~~h~~", {para({"a b c d f g h"})}},
      {"autolink", "see www.example.com now", {para({"see www.example.com now"})}},
      {"task list", "- [ ] todo\n- [x] done\n", {para({"todo"}), para({"done"})}},
      {"quote and nested list",
       "> quoted\n>\n> 1. item\n>    - inner\n",
       {para({"quoted"}), para({"item"}), para({"inner"})}},
      {"table", "| a | b |\n|---|:-:|\n| c | *d* |\n", {para({"a\tb"}), para({"c\td"})}},
      {"table cell with HTML", "| <i>x</i> &amp; y | z |\n|--|--|\n", {para({"x & y\tz"})}},
      {"comment only", "<!-- nothing here -->\n", {}},
      {"HTML block",
       "<div>\n<p>a &lt;b&gt; &amp;amp; &quot;c&quot; &#39;d&#39; &copy;</p>\n</div>\n",
       {para({"a <b> &amp; \"c\" 'd' &copy;"})}},
      {"HTML block keeps its lines", "<div>\nx\n\ny", {para({"x"}), para({"y"})}},
      // Trimmed of Unicode white space, not only of ASCII blanks.
      {"HTML block trimmed of every white space",
       "<div>\u00A0\u3000x\u2003</div>\n\n<p>\u00A0</p>\n",
       {para({"x"})}},
      {"unterminated tag", "<div>a <b", {para({"a"})}},
      {"thematic break", "a\n\n***\n\nb", {para({"a"}), para({"b"})}},
      {"link reference definition", "[x]: /url\n\n[x]", {para({"x"})}},
      {"front matter", "---\ntitle: x\n---\nBody\n", {para({"Body"})}},
      {"front matter with blanks", "--- \nk: v\n---\t\n\nBody", {para({"Body"})}},
      {"TOML front matter", "+++\nk = 1\n+++\nBody", {para({"Body"})}},
      {"mismatched fences are text", "---\nk: v\n+++\nBody", {para({"k: v +++ Body"})}},
      {"unclosed front matter", "---\ntitle: x\n", {para({"title: x"})}},
      {"CR LF line ends", "a\r\nb\r\n\r\nc\rd", {para({"a b"}), para({"c d"})}},
      {"empty", "", {}},
      {"ill-formed UTF-8", "a\xff", {para({"a\xEF\xBF\xBD"})}},
  };
  for (const Case& c : cases) EXPECT_EQ(from_markdown(c.in), c.out) << c.name;
}

TEST(FromMarkdown, Footnotes) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<Block> out;
  };
  const Case cases[] = {
      {"referenced", "Text[^1].\n\n[^1]: The note.\n", {para({"Text."}), para({"The note."})}},
      {"unreferenced is kept", "Text.\n\n[^n]: Kept.\n", {para({"Text."}), para({"Kept."})}},
      {"after the body in order of first reference, unreferenced last",
       "A[^b] B[^a]\n\n[^a]: one\n[^c]: three\n[^b]: two\n\nEnd",
       {para({"A B"}), para({"End"}), para({"two"}), para({"one"}), para({"three"})}},
      {"look-alike in text", "a [^x]: b", {para({"a [^x]: b"})}},
      {"look-alike in code", "```\n[^x]: b\n```", {para({"[^x]: b"})}},
      {"bracket over two lines", "x [^ab\nc] y [^é\nd]", {para({"x [^ab c] y [^é d]"})}},
      {"bracket over two lines, escaped", "\\[^a\nb] \\\\[^c\nd]", {para({"[^a b] \\[^c d]"})}},
      {"bracket over two lines in code", "```\n[^a\nb]\n```", {para({"[^a", "b]"})}},
      {"ill-formed and NUL in a label",
       std::string("[^\xb8\xdd\0 #\nb]", 10),
       {para({"[^\uFFFD\uFFFD\uFFFD # b]"})}},
      {"text ending in an open fence gains nothing", "[^n]: x\n\n```\ncode", {para({"code"})}},
  };
  for (const Case& c : cases) EXPECT_EQ(from_markdown(c.in), c.out) << c.name;
}

TEST(FromMarkdown, DeepNesting) {
  const std::string quotes = std::string(100000, '>') + " deep\n";
  EXPECT_EQ(from_markdown(quotes), std::vector<Block>{para({"deep"})});
  std::string items;
  for (int i = 0; i < 20000; ++i) items += "- ";
  EXPECT_EQ(from_markdown(items + "x"), std::vector<Block>{para({"x"})});
}

TEST(Reading, Steps) {
  Reading r;
  r.push("a\nb");
  EXPECT_EQ(r.line, "a b");
  r.raw("c\n\nd");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a bc", ""}));
  EXPECT_EQ(r.line, "d");
  r.block(std::nullopt);
  r.raw("\n");
  r.block(std::nullopt);     // only empty lines: dropped
  r.block(HeadingLevel(2));  // a heading is kept even empty
  r.push("unfinished");
  EXPECT_EQ(r.blocks, (std::vector<Block>{para({"a bc", "", "d"}), Block{{""}, HeadingLevel(2)}}));
  EXPECT_TRUE(r.lines.empty());
}

TEST(Reading, WalksFromAnyNode) {
  struct Free {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
  };
  auto text = [](const char* literal) {
    cmark_node* n = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(n, literal);
    return n;
  };
  // A paragraph with no document around it, holding an image whose alt text is skipped.
  std::unique_ptr<cmark_node, Free> paragraph(cmark_node_new(CMARK_NODE_PARAGRAPH));
  cmark_node* image = cmark_node_new(CMARK_NODE_IMAGE);
  cmark_node_append_child(image, text("alt"));
  cmark_node_append_child(paragraph.get(), text("before "));
  cmark_node_append_child(paragraph.get(), image);
  cmark_node_append_child(paragraph.get(), text("after"));
  Reading r;
  r.read(paragraph.get());
  EXPECT_EQ(r.blocks, std::vector<Block>{para({"before after"})});
  // Started on the image itself, the walk reads nothing.
  Reading skipped;
  skipped.read(image);
  EXPECT_TRUE(skipped.blocks.empty());
  EXPECT_TRUE(skipped.line.empty());
}

TEST(PlainBlocks, Cases) {
  EXPECT_EQ(plain_blocks(""), std::vector<Block>{para({""})});
  EXPECT_EQ(plain_blocks("a\n\n\nb\nc\n"), (std::vector<Block>{para({"a"}), para({"b", "c", ""})}));
  EXPECT_EQ(plain_blocks("# not read\n\n"), (std::vector<Block>{para({"# not read"}), para({""})}));
}

// A line that is a lone table delimiter cell would turn the line above into a table header.
TEST(Markdown, DelimiterLinesSurvive) {
  for (const char* delimiter : {":-", "-:", ":-:", "--:"}) {
    const std::vector<Block> doc = {para({"a", delimiter})};
    EXPECT_EQ(from_markdown(write(doc)), doc) << delimiter;
  }
}

// A "+++" line at the top must not read back as the start of front matter.
TEST(Markdown, FenceLinesSurvive) {
  const std::vector<Block> doc = {para({"+++"}), para({"+++"})};
  EXPECT_EQ(write(doc), "\\+++\n\n+++");
  EXPECT_EQ(from_markdown(write(doc)), doc);
}

// Documents of paragraphs (with line breaks) and headings whose lines use every character
// the escaping rules name come back from their Markdown line for line, with their levels.
TEST(Markdown, RoundTrip) {
  const std::uint32_t seed = 20260611;
  std::mt19937 rng(seed);
  // No 'w', ':', '/' or '@': nothing reads as an autolink.
  const std::string chars = "abxyzXAB0123456789 \t#*+->_=.)<[\\`|~&;";
  // Pieces that meet the rules far more often than random characters would.
  const std::vector<std::string> pieces = {"&amp;", "&#12;", "&#x1F;", "&a",    "1.", "22)",
                                           "###",   "#",     "---",    "***",   "==", "- ",
                                           "+ ",    "> ",    " #",     "_ _ _", "\r"};
  auto line = [&] {
    std::string s;
    while (s.empty()) {
      const int len = std::uniform_int_distribution<int>(1, 8)(rng);
      for (int i = 0; i < len; ++i) {
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
          s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        } else {
          s += chars[std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(rng)];
        }
      }
      // Lines neither start nor end with white space.
      const std::size_t first = s.find_first_not_of(" \t");
      s = first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(" \t") - first + 1);
    }
    return s;
  };
  for (int round = 0; round < 1500; ++round) {
    std::vector<Block> doc;
    const int blocks = std::uniform_int_distribution<int>(1, 5)(rng);
    for (int b = 0; b < blocks; ++b) {
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        doc.push_back(heading(std::uniform_int_distribution<int>(1, 6)(rng), line()));
        continue;
      }
      std::vector<std::string> lines;
      const int count = std::uniform_int_distribution<int>(1, 3)(rng);
      for (int l = 0; l < count; ++l) lines.push_back(line());
      doc.push_back(para(std::move(lines)));
    }
    const std::string md = write(doc);
    ASSERT_EQ(from_markdown(md), doc) << "seed " << seed << " round " << round << "\n" << md;
  }
}

// Exported Markdown reads back, through the reader and its extensions, as the blocks that
// every export writes (`blocks_of`). The documents hold paragraphs with line breaks and
// empty lines (a paragraph may open with one, also after a heading) and one-line headings;
// their lines mix URLs of every form the autolink extension knows, blanks and tabs at
// either end and inside, and the characters of the escaping rules.
// Headings with line breaks from an RTF file (a "\\line" in a heading paragraph, one of them
// at its start) export to Markdown that reads back as the same headings.
TEST(Markdown, HeadingsWithLineBreaksFromRtfReadBackAsHeadings) {
  const std::string rtf =
      R"({\rtf1\ansi{\stylesheet{\s1 heading 1;}}{\pard\s1 Title line one\line line two\par})"
      R"({\pard\s1\line starts with a break\par}{\pard Body\par}})";
  const auto blocks = rtf::read_rtf(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(rtf.data()), rtf.size()));
  ASSERT_TRUE(blocks.has_value());
  const std::string md = write(*blocks);
  EXPECT_EQ(md, "# Title line one line two\n\n# starts with a break\n\nBody");
  EXPECT_EQ(from_markdown(md),
            (std::vector<Block>{heading(1, "Title line one line two"),
                                heading(1, "starts with a break"), para({"Body"})}));
}

TEST(Markdown, ExportReadsBackAsWritten) {
  const std::uint32_t seed = 20261214;
  std::mt19937 rng(seed);
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const std::string chars = "abxyzwAB0123456789 \t#*+->_=.)(<[\\`|~&;:/@!?,'\"";
  const std::vector<std::string> pieces = {"https://example.com/a_b",
                                           "http://x.org/a*b~c",
                                           "HTTPS://W.X/y_(z)",
                                           "ftp://f.net/p|q",
                                           "https://e.com/&amp;x",
                                           "https://e.com/a>b",
                                           "https://e.com/[x]",
                                           "https://e.com/a\\b",
                                           "https://e.com/x_.",
                                           "https://",
                                           "https://ok.org",
                                           "www.example.com/a_b",
                                           "www.x.y",
                                           "(www.q.r/s_t)",
                                           "*www.a.b*",
                                           "see:https://a.b/_",
                                           "mailto:a_b@c.de",
                                           "a_b@c.de",
                                           "&amp;",
                                           "&#12;",
                                           "1.",
                                           "22)",
                                           "###",
                                           "#",
                                           "---",
                                           "***",
                                           "==",
                                           "- ",
                                           "+ ",
                                           "> ",
                                           "    ",
                                           "\t",
                                           "   # ",
                                           "  - ",
                                           " > ",
                                           "_ _ _"};
  auto line = [&] {
    std::string s;
    const std::size_t len = below(6);
    for (std::size_t i = 0; i < len; ++i) {
      s +=
          below(3) == 0 ? pieces[below(pieces.size())] : std::string(1, chars[below(chars.size())]);
    }
    return s;
  };
  std::uint64_t next = 1;
  auto id = [&next] { return Ulid{11, next++}; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<Node> children;
    const std::size_t blocks = 1 + below(5);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (below(3) == 0) {
        const auto level = static_cast<std::uint8_t>(1 + below(6));
        children.push_back(Node::marker(id(), MarkerKind::section(HeadingLevel(level))));
        children.push_back(Node::text(id(), line()));
        // Some headings hold line breaks, at the start, inside or at the end.
        for (std::size_t breaks = below(4) == 0 ? 1 + below(2) : 0; breaks > 0; --breaks) {
          children.push_back(Node::marker(id(), MarkerKind::line_break()));
          children.push_back(Node::text(id(), below(3) == 0 ? std::string() : line()));
        }
        continue;
      }
      if (!children.empty()) children.push_back(Node::marker(id(), MarkerKind::para()));
      const std::size_t lines = 1 + below(3);
      for (std::size_t l = 0; l < lines; ++l) {
        if (l > 0) children.push_back(Node::marker(id(), MarkerKind::line_break()));
        children.push_back(Node::text(id(), below(4) == 0 ? std::string() : line()));
      }
    }
    const Node root = Node::seq(id(), std::move(children));
    std::vector<Block> expected = export_::blocks_of(root, {}).value();
    // A heading reads back as one line: its lines joined by spaces, empty ones left out.
    for (Block& block : expected) {
      if (!block.heading || block.lines.size() < 2) continue;
      std::string joined;
      for (const std::string& piece : block.lines) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined += piece;
      }
      block.lines = {joined};
    }
    const std::string md = range_to_markdown(root, {}, 0, kAll).value();
    ASSERT_EQ(from_markdown(md), expected) << "seed " << seed << " round " << round << "\n" << md;
  }
}

}  // namespace
}  // namespace quenna::markdown
