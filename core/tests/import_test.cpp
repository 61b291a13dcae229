/*
 * Tests the way from a file to a document. The extension picks a reader, the reader turns bytes
 * into blocks of lines with an optional heading level, and `document_of` turns the blocks into
 * text nodes and markers. `read` does all of this for a path and puts the file's name into any
 * error, as the readers see only bytes and leave the name empty. The last tests hold the readers
 * to ceilings on bytes, paragraphs, line breaks, styles and table cells, so that small inputs
 * cannot grow without bound.
 */
#include "core/import.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/docx/reading.hpp"
#include "core/docx/writing.hpp"
#include "core/markdown.hpp"
#include "core/rtf.hpp"
#include "core/tests/block_printer.hpp"
#include "core/tests/zip_fixture.hpp"
#include "core/zip.hpp"

namespace quenna::import {
namespace {

TEST(Newlines, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A CR LF pair becomes one newline and so does a CR alone. In "\n\r" the two stand in the wrong
  // order, so they count separately and give two.
  const Case cases[] = {
      {"", ""},           {"plain", "plain"},   {"a\r\nb\rc", "a\nb\nc"},
      {"\r\r\n", "\n\n"},  // the pair first, then the lone CR
      {"\n\r", "\n\n"},   {"\r\n\r\n", "\n\n"}, {"a\r", "a\n"},
      {"é\r\n😀", "é\n😀"},
  };
  for (const Case& c : cases) EXPECT_EQ(newlines(c.in), c.out) << c.in;
}

TEST(ParagraphsOf, Cases) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // Two or more newlines in a row separate paragraphs, however many there are, so "a\n\n\n\nb" has
  // no empty one in the middle. A separator at the start or end does leave an empty paragraph on
  // its outer side. A single newline stays inside its paragraph, and empty text is one empty
  // paragraph.
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a\nb"}},
      {"a\n\nb", {"a", "b"}},
      {"a\n\n\nb", {"a", "b"}},
      {"a\n\n\n\nb", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"\n\na", {"", "a"}},
      {"\n\n", {"", ""}},
      {"\n", {"\n"}},
      {"a\n", {"a\n"}},
      {"\na\n\nb\nc\n\n\nd\n", {"\na", "b\nc", "d\n"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> got = paragraphs_of(c.in);
    // The views are copied into strings just to compare them with the expected list.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.out) << c.in;
    // The paragraphs are slices of the text itself.
    for (std::string_view p : got) {
      EXPECT_GE(p.data(), c.in.data());
      EXPECT_LE(p.data() + p.size(), c.in.data() + c.in.size());
    }
  }
}

TEST(ImportError, Messages) {
  EXPECT_EQ(ImportError::rejected("n", "not UTF-8").message(), "could not import n: not UTF-8");
  EXPECT_EQ(ImportError::no_reader("notes.pdf").message(), "no reader for notes.pdf");
  // The system's own description, and nothing after it.
  const ImportError read =
      ImportError::read("a.md", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(read.message(), "could not read a.md: No such file or directory");

  for (const ImportError& e :
       {read, ImportError::no_reader("a.md"), ImportError::rejected("a.md", "x")}) {
    EXPECT_EQ(e.name(), "a.md");
  }
  // A reader's rejection has no name until the importer gives it one.
  ImportError from_reader = ImportError::rejected("", "not UTF-8");
  // Replaces the name inside the rejection in place and keeps its reason; the result must equal an
  // error made with the name from the start.
  std::get<ImportError::Rejected>(from_reader.value).name = "b.txt";
  EXPECT_EQ(from_reader, ImportError::rejected("b.txt", "not UTF-8"));
}

// A document's root children as short strings ("t:x", "para", "br", "h2"), ids left out.
std::vector<std::string> shape(const document::Document& doc) {
  std::vector<std::string> out;
  // Only direct children of the root are listed. Any node that is neither text nor marker shows as
  // "?", so an unexpected kind fails the comparison and is not passed over.
  for (const node::Node& child : doc.root.children()) {
    if (const auto* text = child.get_if<node::Text>()) {
      out.push_back("t:" + text->content.to_string());
    } else if (const auto* marker = child.get_if<node::Marker>()) {
      // A marker that is neither a paragraph nor a break is taken as a heading and printed with
      // its level.
      out.push_back(marker->kind.is_para()    ? "para"
                    : marker->kind.is_break() ? "br"
                                              : "h" + marker->kind.level.to_string());
    } else {
      out.push_back("?");
    }
  }
  return out;
}

void collect_ids(const node::Node& node, std::vector<Ulid>& ids) {
  // The node's own id goes in before those of its children, so the root is counted as well.
  ids.push_back(node.id());
  for (const node::Node& child : node.children()) collect_ids(child, ids);
}

TEST(ReaderFor, Extensions) {
  struct Case {
    std::string path;
    Reader reader;
  };
  // Case does not matter in the extension, and a trailing "/" or "/." is dropped before the file
  // name is taken. A name whose only dot leads it, such as ".md", has no extension, and neither
  // has "..". Only the part after the last dot counts, so "a.md.bak" finds no reader.
  const Case cases[] = {
      {"a.txt", read_text},
      {"A.TXT", read_text},
      {"notes.text", read_text},
      {"x.md", read_markdown},
      {"dir/Notes.MarkDown", read_markdown},
      {"book.docx", docx::reading::read_docx},
      {"book.Rtf", rtf::read_rtf},
      {"..md", read_markdown},  // the last dot does not lead
      {"a.md/", read_markdown},
      {"a.md/.", read_markdown},
      {"./a.md", read_markdown},
      {"n\xFF.md", read_markdown},  // only the extension must be UTF-8
      {"README", nullptr},
      {".md", nullptr},
      {"dir/.txt", nullptr},
      {"a.pdf", nullptr},
      {"a.", nullptr},
      {"a.md.bak", nullptr},
      {"a.txt/..", nullptr},
      {"..", nullptr},
      {"/", nullptr},
      {".", nullptr},
      {"", nullptr},
      {"a.m\xFF", nullptr},
      {"a.TXT\xC3\x89", nullptr},
  };
  for (const Case& c : cases) {
    // Readers are plain functions compared by address, and null stands for no reader on both
    // sides.
    EXPECT_EQ(reader_for(c.path).value_or(nullptr), c.reader) << c.path;
  }
}

TEST(DocumentOf, Shapes) {
  struct Case {
    std::string name;
    std::vector<Block> blocks;
    std::vector<std::string> shape;
  };
  const node::HeadingLevel two(2);
  // Markers stand between texts. A plain block gets a "para" unless it comes first, and a heading
  // gets its marker even then, so a heading followed by text gives h2, T, para, x. Lines within a
  // block are parted by "br". No blocks, or a block without lines, still gives one empty text, so
  // there is a run to hold the text.
  const Case cases[] = {
      {"no blocks", {}, {"t:"}},
      {"a heading first", {Block{{"T"}, two}, Block{{"x"}, {}}}, {"h2", "t:T", "para", "t:x"}},
      {"lines with an empty one", {Block{{"a", "", "b"}, {}}}, {"t:a", "br", "t:", "br", "t:b"}},
      {"a block without lines", {Block{{}, {}}, Block{{}, two}}, {"t:", "h2", "t:"}},
  };
  for (const Case& c : cases) {
    const document::Document doc = document_of(c.blocks);
    EXPECT_EQ(shape(doc), c.shape) << c.name;
    EXPECT_TRUE(doc.root.is<node::Seq>());
    EXPECT_TRUE(doc.configuration.empty());
    EXPECT_TRUE(doc.comments.threads.empty());
  }
}

class ImportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("quenna-import-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early may have left a directory with the same name behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The fixed clock outlives the test that set it, so it is cleared here for the tests that
    // follow, even when an assertion ended the test early.
    clock::clear_fixed_clock();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path file(const std::string& name, std::string_view content) {
    // Binary mode keeps CR and LF as given. The stream is a temporary, closed at the end of the
    // statement, so the content is written out before the path is returned. A file of the same
    // name is replaced.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }

  std::filesystem::path dir_;
};

TEST_F(ImportFiles, Text) {
  struct Case {
    std::string content;
    std::vector<std::string> shape;
  };
  // Newlines are made uniform before the text is cut, so "b\r\n\r\nc" splits into paragraphs. A
  // final newline adds an empty last line. A byte order mark is not stripped: it stays in the text
  // as U+FEFF.
  const Case cases[] = {
      {"", {"t:"}},
      {"a\r\nb\r\n\r\nc", {"t:a", "br", "t:b", "para", "t:c"}},
      {"a\rb", {"t:a", "br", "t:b"}},
      {"a\n", {"t:a", "br", "t:"}},
      {"\n\nx", {"t:", "para", "t:x"}},
      {"\xEF\xBB\xBF"
       "a",
       {"t:\uFEFFa"}},
  };
  for (const Case& c : cases) {
    const auto doc = read(file("t.txt", c.content));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(shape(*doc), c.shape) << c.content;
  }
  for (const char* name : {"UP.TXT", "mixed.MarkDown", "n.Text"}) {
    EXPECT_TRUE(read(file(name, "x"))) << name;
  }
}

TEST_F(ImportFiles, OtherFormats) {
  const auto md = read(file("a.md", "# Title\n\nSome *text*\n"));
  ASSERT_TRUE(md);
  EXPECT_EQ(shape(*md), (std::vector<std::string>{"h1", "t:Title", "para", "t:Some text"}));

  // The level comes from the style's name, "heading 2", and not from its number, 1. `\pard` drops
  // the style again, so the next paragraph is plain, and the last one counts although no `\par`
  // closes it.
  const auto rtf = read(file("a.rtf",
                             "{\\rtf1{\\stylesheet{\\s1 heading 2;}}\\s1 Head\\par\\pard "
                             "one\\line two}"));
  ASSERT_TRUE(rtf);
  EXPECT_EQ(shape(*rtf),
            (std::vector<std::string>{"h2", "t:Head", "para", "t:one", "br", "t:two"}));

  // The DOCX file is made by the project's own writer, so this checks that a heading and a line
  // break survive being written and read back.
  const std::vector<Block> blocks = {Block{{"T"}, node::HeadingLevel(1)}, Block{{"a", "b"}, {}}};
  const auto package = docx::writing::write_docx(blocks);
  const auto docx = read(file("a.docx", std::string(package.begin(), package.end())));
  ASSERT_TRUE(docx);
  EXPECT_EQ(shape(*docx), (std::vector<std::string>{"h1", "t:T", "para", "t:a", "br", "t:b"}));
}

TEST_F(ImportFiles, Errors) {
  EXPECT_EQ(read(file("bad.txt", "\xFF")).error(), ImportError::rejected("bad.txt", "not UTF-8"));
  EXPECT_EQ(read(file("bad.txt", "\xFF")).error().message(), "could not import bad.txt: not UTF-8");
  EXPECT_EQ(read(file("bad.md", "\xC3")).error(), ImportError::rejected("bad.md", "not UTF-8"));
  EXPECT_EQ(read(file("x.docx", "not a zip")).error(),
            ImportError::rejected("x.docx", "not a Word file"));
  EXPECT_EQ(read(file("x.rtf", "plain")).error(),
            ImportError::rejected("x.rtf", "not an RTF file"));

  // No reader: the file is not even looked for.
  for (const char* name : {"README", ".md", "notes.pdf"}) {
    // The directory does not exist either, so a lookup would give a read error; `no_reader` shows
    // that the extension was judged first.
    EXPECT_EQ(read(dir_ / "missing" / name).error(), ImportError::no_reader(name));
  }
  // A byte that is not UTF-8 is shown as U+FFFD, which keeps the message itself valid.
  EXPECT_EQ(read(dir_ / "missing" / "n\xFF.pdf").error().message(), "no reader for n\uFFFD.pdf");
  // A path ending in ".." has no file name to report, so the error carries the whole path.
  EXPECT_EQ(read(dir_ / "..").error(), ImportError::no_reader((dir_ / "..").string()));

  EXPECT_EQ(
      read(dir_ / "gone.txt").error(),
      ImportError::read("gone.txt", std::make_error_code(std::errc::no_such_file_or_directory)));
  // The name has a known extension, so a reader is found and it is the reading of the directory
  // that fails.
  std::filesystem::create_directory(dir_ / "folder.md");
  const ImportError folder = read(dir_ / "folder.md").error();
  EXPECT_EQ(folder,
            ImportError::read("folder.md", std::make_error_code(std::errc::is_a_directory)));
  EXPECT_EQ(folder.message(), "could not read folder.md: Is a directory");
}

TEST_F(ImportFiles, IdsNeverRepeat) {
  clock::set_fixed_clock(clock::FixedClock{42, {}});
  const auto path = file("a.txt", "a\nb\n\nc");
  const auto first = read(path);
  // Sets the same clock again, so that the second read starts from the same state as the first.
  // The ids must differ all the same.
  clock::set_fixed_clock(clock::FixedClock{42, {}});
  const auto second = read(path);
  ASSERT_TRUE(first && second);
  std::vector<Ulid> ids;
  collect_ids(first->root, ids);
  collect_ids(second->root, ids);
  EXPECT_EQ(std::set<Ulid>(ids.begin(), ids.end()).size(), ids.size());
  // Six for each document: the root, the three texts, one break and one paragraph marker. The
  // count shows that the comparison above was not made on an empty list.
  EXPECT_EQ(ids.size(), 12u);
}

// `unit` written `times` times over.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A DOCX package, compressed, whose body is `body`.
std::vector<std::uint8_t> docx_of(const std::string& body) {
  return testing::archive_of(
      {{"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>" +
            body + "</w:body></w:document>"}});
}

const std::string kTooMany = "too many paragraphs and line breaks (over 500,000)";
const std::string kTooLarge = "too large (over 256 MiB)";
const std::string kTooMuchMarkdown =
    "too large to read as Markdown (over 32 MiB, or over 1,000,000 lines and marks)";

// Small inputs that expand to more paragraphs and line breaks than a document may hold, or
// hand the Markdown parser more than it can take, in every format: each reader refuses them
// (before it has made the blocks), and takes the largest input below the ceiling whole.
TEST(Ceilings, EveryReaderRefusesPastThem) {
  // The expected sentences spell this number out, so a changed ceiling stops the test here and not
  // in every row.
  ASSERT_EQ(kMaxPieces, 500'000u);
  const std::size_t n = kMaxPieces + 1;
  const std::string a_paragraph = "<w:p><w:r><w:t>a</w:t></w:r></w:p>";
  struct Case {
    const char* name;
    Reader reader;
    std::vector<std::uint8_t> input;
    std::optional<std::string> refused;  // the reason, or none when the input is taken
  };
  // A piece is one line of a block. "a\n" written 500,000 times is one too many, since the final
  // newline opens another, empty line. The text row at the ceiling has 250,000 paragraphs and then
  // a last one of 249,999 lines and a closing "a", exactly 500,000 in all. The Markdown paragraphs
  // come to 1,000,002 lines, so Markdown's own limit answers first. Its code rows are short enough
  // to pass that limit and meet the limit on pieces.
  const Case cases[] = {
      {"text, lines", read_text, bytes_of(repeated("a\n", kMaxPieces)), kTooMany},
      {"text, paragraphs", read_text, bytes_of(repeated("a\n\n", kMaxPieces)), kTooMany},
      {"text, at the ceiling", read_text,
       bytes_of(repeated("a\n\n", kMaxPieces / 2) + repeated("a\n", kMaxPieces / 2 - 1) + "a"),
       std::nullopt},
      {"Markdown, paragraphs", read_markdown, bytes_of(repeated("a\n\n", n)), kTooMuchMarkdown},
      {"Markdown, one line", read_markdown, bytes_of(repeated("w", 1'000'001)), kTooMuchMarkdown},
      {"Markdown, a table row of too many cells", read_markdown,
       bytes_of("|a|\n|-|\n" + repeated("|a", markdown::kMaxTableCells + 1) + "|\n"),
       "too large to read as Markdown (a table row of over 1,000 cells)"},
      {"Markdown, lines of code", read_markdown, bytes_of("```\n" + repeated("a\n", n) + "```\n"),
       kTooMany},
      {"Markdown, lines of code at the ceiling", read_markdown,
       bytes_of("```\n" + repeated("a\n", kMaxPieces) + "```\n"), std::nullopt},
      {"RTF, paragraphs", rtf::read_rtf, bytes_of("{\\rtf1 " + repeated("a\\par ", n) + "}"),
       kTooMany},
      {"RTF, line breaks", rtf::read_rtf, bytes_of("{\\rtf1 " + repeated("\\line ", n) + "}"),
       kTooMany},
      {"DOCX, breaks", docx::reading::read_docx,
       docx_of("<w:p><w:r>" + repeated("<w:br/>", n) + "</w:r></w:p>"), kTooMany},
      {"DOCX, paragraphs", docx::reading::read_docx, docx_of(repeated(a_paragraph, n)), kTooMany},
      {"DOCX, a member past its size", docx::reading::read_docx,
       testing::archive_of({{"word/document.xml", std::string(zip::kMaxMemberSize + 1, ' ')}}),
       "word/document.xml is too large (over 256 MiB)"},
      {"DOCX, at the ceiling", docx::reading::read_docx,
       docx_of(repeated(a_paragraph, kMaxPieces / 2) + "<w:p><w:r>" +
               repeated("<w:br/>", kMaxPieces / 2 - 1) + "<w:t>a</w:t></w:r></w:p>"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto blocks = c.reader(c.input);
    if (!c.refused) {
      ASSERT_TRUE(blocks) << c.name << ": " << blocks.error().message();
      // Adding up the lines of all blocks must give the ceiling exactly, which shows that nothing
      // was cut off. For DOCX that is 250,000 paragraphs, and one more whose 249,999 breaks make
      // 250,000 lines.
      std::size_t pieces = 0;
      for (const Block& block : *blocks) pieces += block.lines.size();
      EXPECT_EQ(pieces, kMaxPieces) << c.name;
      continue;
    }
    // The text after `<<` is evaluated only when the assertion fails, which is when there are
    // blocks to count.
    ASSERT_FALSE(blocks) << c.name << ": read " << blocks->size() << " blocks";
    EXPECT_EQ(blocks.error(), ImportError::rejected("", *c.refused)) << c.name;
  }
}

// A style sheet keeps the first `kMaxStyles` styles, and changes to them: a style defined
// after them names no heading.
TEST(Ceilings, StyleSheetsKeepTheFirstStyles) {
  std::string rtf = "{\\rtf1{\\stylesheet";
  std::string styles =
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  // Adds the same style to both sheets, so that RTF and DOCX are put to the same test.
  auto style = [&](std::size_t number, const std::string& name) {
    rtf += "{\\s" + std::to_string(number) + " " + name + ";}";
    styles += "<w:style w:styleId=\"s" + std::to_string(number) + "\"><w:name w:val=\"" + name +
              "\"/></w:style>";
  };
  // Fills the sheet exactly to its ceiling with styles that are no headings.
  for (std::size_t i = 1; i <= kMaxStyles; ++i) style(i, "plain");
  // One style past the ceiling: it is not kept, so paragraph B stays plain although its style is
  // called a heading.
  style(kMaxStyles + 1, "heading 1");
  // Style 1 is already kept, so this later definition still changes it, and paragraph A becomes a
  // heading of level 2.
  style(1, "heading 2");
  rtf += "}\\s1 A\\par\\s" + std::to_string(kMaxStyles + 1) + " B\\par}";
  styles += "</w:styles>";
  auto styled = [](std::size_t number, const std::string& text) {
    return "<w:p><w:pPr><w:pStyle w:val=\"s" + std::to_string(number) + "\"/></w:pPr><w:r><w:t>" +
           text + "</w:t></w:r></w:p>";
  };
  const std::string body = styled(1, "A") + styled(kMaxStyles + 1, "B");
  const auto docx = testing::archive_of(
      {{"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>" +
            body + "</w:body></w:document>"},
       {"word/styles.xml", styles}});
  const std::vector<Block> expected = {Block{{"A"}, node::HeadingLevel(2)},
                                       Block{{"B"}, std::nullopt}};
  EXPECT_EQ(rtf::read_rtf(bytes_of(rtf)), expected);
  EXPECT_EQ(docx::reading::read_docx(docx), expected);
}

// An input past a size ceiling is refused by its size alone: the bytes are mapped but never
// touched (a read of them would cost no memory either, all pages being the zero page).
TEST(Ceilings, ReadersRefuseTooLargeInputs) {
  struct Case {
    const char* name;
    Reader reader;
    std::size_t size;
    std::string refused;
  };
  const Case cases[] = {
      {"text", read_text, kMaxFileSize + 1, kTooLarge},
      {"Markdown", read_markdown, markdown::kMaxMarkdownSize + 1, kTooMuchMarkdown},
      {"RTF", rtf::read_rtf, kMaxFileSize + 1, kTooLarge},
      {"DOCX", docx::reading::read_docx, kMaxFileSize + 1, kTooLarge},
  };
  for (const Case& c : cases) {
    void* mapped =
        ::mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* data = static_cast<std::uint8_t*>(mapped);
    // The RTF opening goes in for every format. With it the RTF reader cannot refuse the input as
    // not being RTF, which leaves the size as the reason.
    for (const char ch : std::string_view("{\\rtf1 ")) *data++ = static_cast<std::uint8_t>(ch);
    // The result is kept and the memory unmapped before the checks, because a failed `ASSERT`
    // leaves the function at once and would leave the mapping behind.
    const auto blocks =
        c.reader(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), c.size));
    ::munmap(mapped, c.size);
    ASSERT_FALSE(blocks) << c.name;
    EXPECT_EQ(blocks.error(), ImportError::rejected("", c.refused)) << c.name;
  }
}

// The importer tells a file too large by its size, before reading it, and names the file in
// the message; a reader's ceiling is named the same way.
TEST_F(ImportFiles, CeilingsNameTheFile) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string refused;
  };
  // Markdown has a lower ceiling than the other formats and its own sentence, so its file is only
  // one byte past that one.
  const Case cases[] = {
      {"huge.txt", kMaxFileSize + 1, kTooLarge},
      {"huge.docx", kMaxFileSize + 1, kTooLarge},
      {"huge.rtf", kMaxFileSize + 1, kTooLarge},
      {"huge.md", markdown::kMaxMarkdownSize + 1, kTooMuchMarkdown},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir_ / c.name;
    std::ofstream(path, std::ios::binary) << "{\\rtf1 ";
    std::filesystem::resize_file(path, c.size);  // sparse: no disk, no memory
    const auto doc = read(path);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().message(), std::string("could not import ") + c.name + ": " + c.refused);
  }
  // This file is only about 2 MB, so its size passes. Its 500,001 pairs of stars are 1,000,002
  // marks, and the reader refuses it; the name in the message then has to come from the importer.
  const auto markdown = read(file("many.md", repeated("*a* ", 500'001)));
  ASSERT_FALSE(markdown);
  EXPECT_EQ(markdown.error().message(), "could not import many.md: " + kTooMuchMarkdown);

  const auto path = file("ten.txt", "0123456789");
  // The limit is the largest size still read: ten bytes fail against 9 and pass against 10.
  EXPECT_EQ(read_whole_file(path.c_str(), 9).error(), std::errc::file_too_large);
  EXPECT_EQ(read_whole_file(path.c_str(), 10)->size(), 10u);
}

}  // namespace
}  // namespace quenna::import
