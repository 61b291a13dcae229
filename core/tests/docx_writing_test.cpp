#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/docx/reading.hpp"
#include "core/docx/writing.hpp"
#include "core/tests/block_printer.hpp"
#include "core/zip.hpp"

namespace quenna::docx::writing {
namespace {

using import::Block;
using node::HeadingLevel;

Block para(std::vector<std::string> lines) { return Block{std::move(lines), std::nullopt}; }
Block heading(std::uint8_t level, std::string line) {
  return Block{{std::move(line)}, HeadingLevel(level)};
}

std::string member(const std::vector<std::uint8_t>& package, std::string_view name) {
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive);
  auto bytes = archive->member(name);
  EXPECT_TRUE(bytes && *bytes) << name;
  return bytes && *bytes ? std::string((*bytes)->begin(), (*bytes)->end()) : std::string();
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string kMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::string body_of(const std::vector<Block>& blocks) {
  const std::string xml = member(write_docx(blocks), "word/document.xml");
  const std::string head = kDeclaration + "<w:document xmlns:w=\"" + kMain + "\">";
  EXPECT_TRUE(xml.starts_with(head)) << xml;
  EXPECT_TRUE(xml.ends_with("</w:document>")) << xml;
  return xml.substr(head.size(), xml.size() - head.size() - std::string("</w:document>").size());
}

TEST(WriteDocx, FixedMembers) {
  const auto package = write_docx(std::vector<Block>{});
  EXPECT_EQ(member(package, "[Content_Types].xml").size(), 557u);
  EXPECT_EQ(member(package, "_rels/.rels").size(), 298u);
  EXPECT_EQ(member(package, "word/_rels/document.xml.rels").size(), 283u);
  EXPECT_EQ(member(package, "word/_rels/document.xml.rels"),
            kDeclaration +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                "relationships\"><Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "styles\" Target=\"styles.xml\"/></Relationships>");

  std::string styles = kDeclaration + "<w:styles xmlns:w=\"" + kMain +
                       "\"><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
                       "<w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  const char* sizes[] = {"32", "28", "26", "24", "22", "22"};
  for (int n = 1; n <= 6; ++n) {
    const std::string level = std::to_string(n);
    styles += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + level +
              "\"><w:name w:val=\"heading " + level +
              "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
              "<w:pPr><w:keepNext/><w:outlineLvl w:val=\"" +
              std::to_string(n - 1) + "\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"" + sizes[n - 1] +
              "\"/></w:rPr></w:style>";
  }
  styles += "</w:styles>";
  EXPECT_EQ(member(package, "word/styles.xml"), styles);
}

TEST(WriteDocx, Bodies) {
  const std::string t = "<w:t xml:space=\"preserve\">";
  struct Case {
    std::string name;
    std::vector<Block> blocks;
    std::string body;
  };
  const Case cases[] = {
      {"no blocks", {}, "<w:body/>"},
      {"one line", {para({"a"})}, "<w:body><w:p><w:r>" + t + "a</w:t></w:r></w:p></w:body>"},
      {"heading",
       {heading(2, "h")},
       "<w:body><w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r>" + t +
           "h</w:t></w:r></w:p></w:body>"},
      {"lines",
       {para({"a", "b"})},
       "<w:body><w:p><w:r>" + t + "a</w:t><w:br/>" + t + "b</w:t></w:r></w:p></w:body>"},
      {"a tab alone", {para({"\t"})}, "<w:body><w:p><w:r><w:tab/></w:r></w:p></w:body>"},
      {"two tabs",
       {para({"a\t\tb"})},
       "<w:body><w:p><w:r>" + t + "a</w:t><w:tab/><w:tab/>" + t + "b</w:t></w:r></w:p></w:body>"},
      {"an empty line", {para({""})}, "<w:body><w:p><w:r/></w:p></w:body>"},
      {"empty lines around",
       {para({"", "a", ""})},
       "<w:body><w:p><w:r><w:br/>" + t + "a</w:t><w:br/></w:r></w:p></w:body>"},
      {"escapes",
       {para({"&<>\"'"})},
       "<w:body><w:p><w:r>" + t + "&amp;&lt;&gt;&quot;&apos;</w:t></w:r></w:p></w:body>"},
      {"characters XML does not allow",
       {para({std::string("a\x0B\x0C\x01\x1F", 5) + "\uFFFE\uFFFF\uFFFD\r\nb"})},
       "<w:body><w:p><w:r>" + t + "a\uFFFD\r\nb</w:t></w:r></w:p></w:body>"},
      {"a piece filtered to nothing",
       {para({std::string("\x01", 1) + "\tb"})},
       "<w:body><w:p><w:r><w:t xml:space=\"preserve\"/><w:tab/>" + t +
           "b</w:t></w:r></w:p></w:body>"},
      {"several blocks",
       {heading(1, "T"), para({"x"})},
       "<w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r>" + t +
           "T</w:t></w:r></w:p><w:p><w:r>" + t + "x</w:t></w:r></w:p></w:body>"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_of(c.blocks), c.body) << c.name;
}

TEST(WriteDocx, ArchiveLayoutIsFixed) {
  const std::vector<Block> blocks = {heading(1, "T"), para({"a", "b\tc"})};
  const auto package = write_docx(blocks);
  EXPECT_EQ(package, write_docx(blocks));

  // Local file headers in order: Deflate (8), time 0, date 0x0021.
  auto u16 = [&](std::size_t at) { return package[at] | package[at + 1] << 8; };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::size_t>(u16(at)) | static_cast<std::size_t>(u16(at + 2)) << 16;
  };
  const char* names[] = {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                         "word/styles.xml", "word/document.xml"};
  std::size_t at = 0;
  for (const char* name : names) {
    ASSERT_LE(at + 30, package.size());
    ASSERT_EQ(u32(at), 0x04034b50u) << name;
    EXPECT_EQ(u16(at + 6) & 0x0001, 0) << name;  // not encrypted
    ASSERT_EQ(u16(at + 6) & 0x0008, 0) << name;  // sizes are in the header
    EXPECT_EQ(u16(at + 8), 8) << name;
    EXPECT_EQ(u16(at + 10), 0) << name;
    EXPECT_EQ(u16(at + 12), 0x0021) << name;
    const std::size_t name_length = u16(at + 26);
    EXPECT_EQ(std::string(package.begin() + at + 30, package.begin() + at + 30 + name_length),
              name);
    at += 30 + name_length + u16(at + 28) + u32(at + 18);
  }
  EXPECT_EQ(u32(at), 0x02014b50u);  // then the central directory
}

TEST(WriteDocx, ReadsBack) {
  const std::vector<Block> blocks = {
      heading(1, "One"),        heading(2, "Two"),   heading(3, "Three"),  heading(4, "Four"),
      heading(5, "Five"),       heading(6, "Six"),   para({"a", "", "b"}), para({"\tx\t\ty\t"}),
      para({"&<>\"' and é 😀"}), para({" spaced  "}),
  };
  EXPECT_EQ(reading::read_docx(write_docx(blocks)), blocks);
}

// A word processor opens the package: when soffice is on PATH, it converts an export to text
// headless and the lines come out in order. Without it, reading back above stands in.
TEST(WriteDocx, OpensInAWordProcessor) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "soffice is not installed";
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("quenna-docx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<Block> blocks = {heading(1, "Chapter"), para({"first line", "second line"}),
                                     para({"last & final"})};
  const auto package = write_docx(blocks);
  std::ofstream(dir / "export.docx", std::ios::binary)
      .write(reinterpret_cast<const char*>(package.data()),
             static_cast<std::streamsize>(package.size()));
  const std::string command = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" +
                              dir.string() +
                              "/profile --headless --convert-to txt:Text export.docx "
                              ">/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "export.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string out = text.str();
  std::size_t at = 0;
  for (const char* line : {"Chapter", "first line", "second line", "last & final"}) {
    const std::size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " in " << out;
    if (found != std::string::npos) at = found;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quenna::docx::writing
