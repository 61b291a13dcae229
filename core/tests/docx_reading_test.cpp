#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/docx/reading.hpp"
#include "core/tests/block_printer.hpp"
#include "core/tests/zip_fixture.hpp"

namespace quenna::docx::reading {
namespace {

using import::Block;
using import::ImportError;
using node::HeadingLevel;
using testing::archive_of;
using testing::Member;

const std::string kMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

Block para(std::vector<std::string> lines) { return Block{std::move(lines), std::nullopt}; }
Block heading(std::uint8_t level, std::string line) {
  return Block{{std::move(line)}, HeadingLevel(level)};
}

std::string document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" +
         kMain + "\"><w:body>" + body + "</w:body></w:document>";
}

// Styles whose names are headings in various spellings, and one whose id looks like a
// heading but whose name does not.
const std::string kStylesXml =
    "<?xml version=\"1.0\"?><w:styles xmlns:w=\"" + kMain +
    "\"><w:style w:type=\"paragraph\" w:styleId=\"H2\"><w:name w:val=\"Heading 2\"/></w:style>"
    "<w:style w:styleId=\"T\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:styleId=\"H9\"><w:name w:val=\"heading 9\"/></w:style>"
    "<w:style w:styleId=\"H4\"><w:name w:val=\" HEADING\t+4 \"/></w:style>"
    "<w:style w:styleId=\"Heading1\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:styleId=\"Amp\"><w:name w:val=\"heading&#32;5\"/></w:style>"
    "<w:style w:styleId=\"Sub\"><w:name w:val=\"Subtitle\"/></w:style>"
    "<w:style w:styleId=\"Re\"><w:name w:val=\"heading 1\"/></w:style>"
    "<w:style w:styleId=\"Re\"><w:name w:val=\"heading 3\"/></w:style>"
    "<w:name w:val=\"heading 6\"/></w:styles>";

std::expected<std::vector<Block>, ImportError> read(const std::vector<std::uint8_t>& bytes) {
  return read_docx(bytes);
}

std::expected<std::vector<Block>, ImportError> read_body(const std::string& body,
                                                         bool with_styles = true) {
  std::vector<Member> members = {{"word/document.xml", document(body)}};
  if (with_styles) members.push_back({"word/styles.xml", kStylesXml});
  return read(archive_of(members));
}

std::string run(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }
std::string p(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }
std::string styled(const std::string& id, const std::string& text) {
  return p("<w:pPr><w:pStyle w:val=\"" + id + "\"/></w:pPr>" + run(text));
}

TEST(ReadDocx, Bodies) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<Block> out;
  };
  const Case cases[] = {
      {"one paragraph", p(run("a")), {para({"a"})}},
      {"runs are joined", p(run("a") + run("b")), {para({"ab"})}},
      {"paragraphs", p(run("a")) + p(run("b")), {para({"a"}), para({"b"})}},
      {"a break and a page break start lines",
       p("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"page\"/><w:t>c</w:t></w:r>"),
       {para({"a", "b", "c"})}},
      {"a break outside a run is ignored", p("<w:br/>" + run("a")), {para({"a"})}},
      {"a trailing break leaves an empty line",
       p("<w:r><w:t>a</w:t><w:br/></w:r>"),
       {para({"a", ""})}},
      {"tabs in runs, not tab stops",
       p("<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
         "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>"),
       {para({"a\tb"})}},
      {"empty paragraphs give no block",
       p("") + "<w:p/>" + p("<w:r><w:br/></w:r>") + p(run("")),
       {}},
      {"a lone space is text", p("<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"), {para({" "})}},
      {"white space between tags is not", p("\n  <w:r>\n <w:t>a</w:t>\n </w:r>\n"), {para({"a"})}},
      {"deleted text and text boxes are left out",
       p(run("a") + "<w:del><w:r><w:t>gone</w:t></w:r></w:del>" + "<w:r><w:pict><w:txbxContent>" +
         p(run("box")) + "</w:txbxContent></w:pict></w:r>" + run("b")),
       {para({"ab"})}},
      {"inserted text is read", p("<w:ins>" + run("new") + "</w:ins>"), {para({"new"})}},
      {"text outside t is not read",
       p("<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:delText>x</w:delText></w:r>" +
         run("a")),
       {para({"a"})}},
      {"references",
       p(run("&amp;&lt;&gt;&quot;&apos;&#x263A;&#9786;")),
       {para({"&<>\"'\u263A\u263A"})}},
      {"unknown and broken references give nothing",
       p(run("a&nbsp;b&#xD800;c&#x110000;d&#xZZ;e&#;f")),
       {para({"abcdef"})}},
      {"an ampersand with no semicolon", p(run("AT&T co")), {para({"AT co"})}},
      {"tables and hyperlinks are paragraphs",
       "<w:tbl><w:tr><w:tc>" + p(run("cell")) + "</w:tc></w:tr></w:tbl>" +
           p("<w:hyperlink r:id=\"x\" xmlns:r=\"rel\">" + run("link") + "</w:hyperlink>"),
       {para({"cell"}), para({"link"})}},
      {"an empty t ends the text", p("<w:r><w:t/>x</w:r>"), {}},
      {"a childless p opens nothing", p(run("a") + "<w:p></w:p>" + run("b")), {para({"ab"})}},
      {"a nested p drops the unfinished outer one",
       p(run("a") + p(run("b")) + run("c")),
       {para({"b"})}},
      {"headings by style name",
       styled("H2", "two") + styled("T", "title") + styled("H9", "nine") + styled("H4", "four") +
           styled("Amp", "five") + styled("Sub", "sub"),
       {heading(2, "two"), heading(1, "title"), para({"nine"}), heading(4, "four"),
        heading(5, "five"), para({"sub"})}},
      {"never the style id",
       styled("Heading1", "x") + styled("Nope", "y"),
       {para({"x"}), para({"y"})}},
      {"a later style entry wins", styled("Re", "x"), {heading(3, "x")}},
      {"the first pStyle wins",
       p("<w:pPr><w:pStyle w:val=\"H2\"/><w:pStyle w:val=\"T\"/></w:pPr>" + run("x")),
       {heading(2, "x")}},
      {"pStyle inside a run is ignored",
       p("<w:r><w:pStyle w:val=\"H2\"/><w:t>x</w:t></w:r>"),
       {para({"x"})}},
      {"attributes match by local name and skip what does not normalise",
       p("<w:pPr><w:pStyle val=\"&bogus;\" w:val=\"H2\"/></w:pPr>" + run("x")),
       {heading(2, "x")}},
      {"elements of other namespaces are passed over, their children read",
       p("<o:wrap xmlns:o=\"urn:other\"><o:p>" + run("a") + "</o:p></o:wrap>"),
       {para({"a"})}},
      {"a prefix rebound elsewhere is not the main namespace",
       p("<w:r xmlns:w=\"urn:other\"><w:t>a</w:t></w:r>" + run("b")),
       {para({"b"})}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_body(c.body), c.out) << c.name;
}

TEST(ReadDocx, NamespacesByUriNotPrefix) {
  const std::string other_prefix = "<x:document xmlns:x=\"" + kMain +
                                   "\"><x:body><x:p><x:r><x:t>a</x:t></x:r></x:p>"
                                   "</x:body></x:document>";
  const std::string default_ns =
      "<document xmlns=\"" + kMain + "\"><body><p><r><t>a</t></r></p></body></document>";
  const std::string no_ns =
      "<w:document><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p>"
      "</w:body></w:document>";
  const std::string strict_ns =
      "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body>"
      "<w:p><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>";
  EXPECT_EQ(read(archive_of({{"word/document.xml", other_prefix}})), std::vector{para({"a"})});
  EXPECT_EQ(read(archive_of({{"word/document.xml", default_ns}})), std::vector{para({"a"})});
  EXPECT_EQ(read(archive_of({{"word/document.xml", no_ns}})), std::vector<Block>{});
  EXPECT_EQ(read(archive_of({{"word/document.xml", strict_ns}})), std::vector<Block>{});
}

TEST(ReadDocx, WithoutStylesNothingIsAHeading) {
  EXPECT_EQ(read_body(styled("H2", "x"), false), std::vector{para({"x"})});
}

TEST(ReadDocx, ByteOrderMarkIsNoText) {
  EXPECT_EQ(read(archive_of({{"word/document.xml", "\xEF\xBB\xBF" + document(p(run("a")))}})),
            std::vector{para({"a"})});
}

// A member with no root element reads as nothing: the input ends before any element.
TEST(ReadDocx, MembersWithoutARootElementHoldNothing) {
  const std::string good = document(styled("H2", "x"));
  const std::string empty_members[] = {
      "",
      " \r\n\t",
      "\xEF\xBB\xBF",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n",
      "<!-- nothing here -->",
      "<?xml version=\"1.0\"?><!-- a --><?pi x?>\n<!DOCTYPE w:document [<!ENTITY e \"]>\">]>",
  };
  for (const std::string& member : empty_members) {
    EXPECT_EQ(read(archive_of({{"word/document.xml", member}})), std::vector<Block>{}) << member;
    EXPECT_EQ(read(archive_of({{"word/document.xml", member}, {"word/styles.xml", kStylesXml}})),
              std::vector<Block>{})
        << member;
    // Empty styles are no styles: nothing is a heading.
    EXPECT_EQ(read(archive_of({{"word/document.xml", good}, {"word/styles.xml", member}})),
              std::vector{para({"x"})})
        << member;
  }
}

TEST(ReadDocx, TruncatedDocumentReadsWhatClosed) {
  const std::string whole = document(p(run("a")) + p(run("b")));
  struct Case {
    std::string cut_after;
    std::expected<std::vector<Block>, ImportError> out;
  };
  const auto broken =
      std::unexpected(ImportError::rejected("", "the XML in word/document.xml is broken"));
  const Case cases[] = {
      {"b</w:t></w:r></w:p>", std::vector{para({"a"}), para({"b"})}},
      {"b</w:t></w:r>", std::vector{para({"a"})}},  // the open paragraph is dropped
      {"<w:t>b", std::vector{para({"a"})}},
      {"a</w:t></w:r></w:p><w:p>", std::vector{para({"a"})}},
      {"<w:body>", std::vector<Block>{}},
      {"b</w:t></w:r></w:", broken},
      {"a</w:t></w:r></w:p><w:p><w:r", broken},
  };
  for (const Case& c : cases) {
    const std::size_t at = whole.find(c.cut_after);
    ASSERT_NE(at, std::string::npos) << c.cut_after;
    const std::string cut = whole.substr(0, at + c.cut_after.size());
    EXPECT_EQ(read(archive_of({{"word/document.xml", cut}})), c.out) << cut;
  }
}

TEST(ReadDocx, Reasons) {
  const std::string good = document(p(run("a")));
  auto reason = [](std::string r) { return std::unexpected(ImportError::rejected("", r)); };
  const auto bad_crc_document =
      testing::flip(archive_of({{"word/document.xml", good, true}}), "<w:body>");
  const auto bad_crc_styles = testing::flip(
      archive_of({{"word/document.xml", good}, {"word/styles.xml", kStylesXml, true}}),
      "<w:styles");
  const auto both_bad = testing::flip(
      testing::flip(
          archive_of({{"word/styles.xml", kStylesXml, true}, {"word/document.xml", good, true}}),
          "<w:styles"),
      "<w:body>");
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"empty file", {}, "not a Word file"},
      {"text", {'h', 'i'}, "not a Word file"},
      {"no document", archive_of({{"word/styles.xml", kStylesXml}}), "no word/document.xml in it"},
      {"name case matters", archive_of({{"Word/Document.xml", good}}),
       "no word/document.xml in it"},
      {"bad CRC in the document", bad_crc_document, "word/document.xml could not be read"},
      {"bad CRC in the styles", bad_crc_styles, "word/styles.xml could not be read"},
      {"the document is read first", both_bad, "word/document.xml could not be read"},
      {"mismatched end tag in the document",
       archive_of({{"word/document.xml", document("<w:p><w:r></w:p></w:r>")}}),
       "the XML in word/document.xml is broken"},
      {"mismatched end tag in the styles",
       archive_of({{"word/document.xml", good},
                   {"word/styles.xml", "<w:styles><w:style></w:name></w:styles>"}}),
       "the XML in word/styles.xml is broken"},
      {"text outside any element", archive_of({{"word/document.xml", "hello"}}),
       "the XML in word/document.xml is broken"},
      {"an unclosed comment and no element", archive_of({{"word/document.xml", "<!-- open"}}),
       "the XML in word/document.xml is broken"},
      {"an unclosed declaration and no element",
       archive_of({{"word/document.xml", "<?xml version=\"1.0\""}}),
       "the XML in word/document.xml is broken"},
      {"styles with a mismatched end tag and no root",
       archive_of({{"word/document.xml", good}, {"word/styles.xml", "<!-- c --></w:styles>"}}),
       "the XML in word/styles.xml is broken"},
      {"text that is not UTF-8", archive_of({{"word/document.xml", document(p(run("a\xFF")))}}),
       "word/document.xml is not UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.bytes), reason(c.reason)) << c.name;

  // Bytes that are not UTF-8 outside text are not looked at.
  EXPECT_EQ(
      read(archive_of({{"word/document.xml",
                        document(p("<w:r><w:instrText>\xFF</w:instrText><w:t>a</w:t></w:r>"))}})),
      std::vector{para({"a"})});
}

TEST(ReadDocx, DamagedPackagesNeverCrash) {
  const auto good = archive_of({{"word/document.xml", document(styled("H2", "x") + p(run("y")))},
                                {"word/styles.xml", kStylesXml, true}});
  for (std::size_t len = 0; len < good.size(); ++len) {
    (void)read(
        std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)));
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    bad[i] ^= 0xA5;
    (void)read(bad);
  }
}

TEST(DocxNames, LocalAndHeadingOfStyleName) {
  EXPECT_EQ(local("w:p"), "p");
  EXPECT_EQ(local("p"), "p");
  EXPECT_EQ(local("a:b:c"), "b:c");
  struct Case {
    std::string name;
    std::optional<std::uint8_t> level;
  };
  const Case cases[] = {
      {"Title", 1},       {" title ", 1},      {"heading 1", 1},   {"Heading 6", 6},
      {"HEADING3", 3},    {"heading +2", 2},   {"heading 002", 2}, {"heading\u00A04", 4},
      {"heading 0", {}},  {"heading 7", {}},   {"heading", {}},    {"heading +", {}},
      {"heading -1", {}}, {"heading 256", {}}, {"heading 1x", {}}, {"Subtitle", {}},
      {"Heading1 ", 1},   {"theading 1", {}},
  };
  for (const Case& c : cases) {
    const auto got = heading_of_style_name(c.name);
    EXPECT_EQ(got ? std::optional(got->get()) : std::nullopt, c.level) << c.name;
  }
}

}  // namespace
}  // namespace quenna::docx::reading
