/*
 * Checks how a node tree is exported as text, Markdown and Word bytes, and how export folders get
 * their names on disk. Most export cases start from a short list of parts that tree() turns into a
 * Node; the tree then goes to blocks_of() and to write() once per format, and the results are
 * compared with literals. Word output is a binary package, so it is checked by reading it back
 * with read_docx() and comparing blocks. The folder tests share a fixture that gives each test an
 * empty temporary directory and removes it afterwards.
 */
#include "core/export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/docx/reading.hpp"
#include "core/export/files.hpp"
#include "core/export/text.hpp"
#include "core/tests/block_printer.hpp"

namespace quenna::export_ {
namespace {

using import::Block;
using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

// The missing level is what marks a block as an ordinary paragraph; heading() below fills it in.
Block para(std::vector<std::string> lines) { return Block{std::move(lines), std::nullopt}; }
Block heading(std::uint8_t level, std::string line) {
  return Block{{std::move(line)}, HeadingLevel(level)};
}

// A tree from a compact description: "t:x" a text run, "para", "break", "h2" a section.
Node tree(const std::vector<std::string>& parts) {
  // The root takes {7, 0}, so the children count from 1 and no two nodes of a tree share an id.
  std::uint64_t n = 1;
  std::vector<Node> children;
  for (const std::string& part : parts) {
    const Ulid id{7, n++};
    if (part.starts_with("t:")) {
      children.push_back(Node::text(id, std::string_view(part).substr(2)));
    } else if (part == "para") {
      children.push_back(Node::marker(id, MarkerKind::para()));
    } else if (part == "break") {
      children.push_back(Node::marker(id, MarkerKind::line_break()));
    } else {
      // Whatever matched no branch above is taken as a section, with its second character as a
      // single digit: "h3" gives '3' - '0' = 3. A new kind of part needs its own branch before
      // this one.
      const auto level = static_cast<std::uint8_t>(part[1] - '0');
      children.push_back(Node::marker(id, MarkerKind::section(HeadingLevel(level))));
    }
  }
  return Node::seq(Ulid{7, 0}, std::move(children));
}

// The exported file as text, or an empty marker string when the export failed.
std::string written(Format format, const Node& root, const Configuration& configuration) {
  auto bytes = write(format, root, configuration);
  // No case expects "<failed>", so a failed export shows up as an ordinary mismatch that names the
  // case.
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<failed>";
}

// Each tree is checked at four points: the blocks it groups into, then the text, Markdown and Word
// made from it. If the blocks differ too, look at the grouping first; if they match, the fault
// lies in one format's writer.
TEST(Export, Versions) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;
    std::vector<Block> blocks;
    std::string text;
    std::string markdown;
  };
  const Case cases[] = {
      {"one paragraph", {"t:x"}, {para({"x"})}, "x\n", "x\n"},
      {"empty document", {"t:"}, {}, "", ""},
      {"no children", {}, {}, "", ""},
      {"two paragraphs",
       {"t:a", "para", "t:b"},
       {para({"a"}), para({"b"})},
       "a\n\nb\n",
       "a\n\nb\n"},
      {"a line break", {"t:a", "break", "t:b"}, {para({"a", "b"})}, "a\nb\n", "a\\\nb\n"},
      {"heading then paragraph",
       {"h2", "t:H", "para", "t:p"},
       {heading(2, "H"), para({"p"})},
       "H\n\np\n",
       "## H\n\np\n"},
      // Markdown's heading is one line: the break is written as a space there.
      {"a break keeps a heading's paragraph",
       {"h1", "t:H", "break", "t:p"},
       {Block{{"H", "p"}, HeadingLevel(1)}},
       "H\np\n",
       "# H p\n"},
      {"an empty heading stays",
       {"t:a", "h3", "t:", "para", "t:b"},
       {para({"a"}), heading(3, ""), para({"b"})},
       "a\n\n\n\nb\n",
       "a\n\n###\n\nb\n"},
      {"empty paragraphs go",
       {"t:a", "para", "t:", "para", "t:b"},
       {para({"a"}), para({"b"})},
       "a\n\nb\n",
       "a\n\nb\n"},
      // Adjacent breaks are one marker run of two breaks, which starts a new paragraph.
      {"two adjacent breaks",
       {"t:a", "break", "break", "t:b"},
       {para({"a"}), para({"b"})},
       "a\n\nb\n",
       "a\n\nb\n"},
      // An empty run between the breaks is an empty line, which is dropped.
      {"an empty line between breaks",
       {"t:a", "break", "t:", "break", "t:b"},
       {para({"a", "b"})},
       "a\nb\n",
       "a\\\nb\n"},
      // The paragraph break before a dropped empty first line still ends the block before.
      {"a heading, then a paragraph opening with an empty line",
       {"h1", "t:T", "para", "t:", "break", "t:a", "break", "t:b"},
       {heading(1, "T"), para({"a", "b"})},
       "T\n\na\nb\n",
       "# T\n\na\\\nb\n"},
      {"a paragraph opening with an empty line",
       {"t:x", "para", "t:", "break", "t:a"},
       {para({"x"}), para({"a"})},
       "x\n\na\n",
       "x\n\na\n"},
  };
  for (const Case& c : cases) {
    const Node root = tree(c.parts);
    EXPECT_EQ(blocks_of(root, {}), c.blocks) << c.name;
    EXPECT_EQ(written(Format::Text, root, {}), c.text) << c.name;
    EXPECT_EQ(written(Format::Markdown, root, {}), c.markdown) << c.name;
    auto word = write(Format::Word, root, {});
    // An ASSERT, because the bytes are dereferenced below.
    ASSERT_TRUE(word) << c.name;
    // Word reads back what was exported, but an empty heading has no text to keep it.
    std::vector<Block> kept;
    for (const Block& b : c.blocks) {
      // Drops blocks made of one empty line from the expectation. In "an empty heading stays", the
      // blocks a, "" and b become a and b, although text and Markdown still show the empty
      // heading.
      if (!(b.lines.size() == 1 && b.lines[0].empty())) kept.push_back(b);
    }
    EXPECT_EQ(docx::reading::read_docx(*word), kept) << c.name;
  }
}

// The configuration maps an alternative's id to the id of the chosen child. With no entry the
// first child is used, hence "red" for the empty configuration and "blue" once alt is mapped to
// it.
TEST(Export, OnlyTheActiveTake) {
  const Ulid alt{8, 1}, red{8, 2}, blue{8, 3};
  const Node root =
      Node::seq(Ulid{8, 9}, {Node::text(Ulid{8, 4}, "The "),
                             Node::alt(alt, {Node::text(red, "red"), Node::text(blue, "blue")}),
                             Node::text(Ulid{8, 5}, " door")});
  EXPECT_EQ(written(Format::Text, root, {}), "The red door\n");
  EXPECT_EQ(written(Format::Text, root, Configuration{{alt, blue}}), "The blue door\n");
  EXPECT_EQ(written(Format::Markdown, root, Configuration{{alt, blue}}), "The blue door\n");
  EXPECT_EQ(docx::reading::read_docx(*write(Format::Word, root, Configuration{{alt, blue}})),
            std::vector{para({"The blue door"})});

  // An id that belongs to none of alt's children. Every format must report it with both ids and
  // not fall back to the first child, and blocks_of() must give the same error.
  const Ulid missing{8, 77};
  for (Format format : kFormats) {
    EXPECT_EQ(write(format, root, Configuration{{alt, missing}}).error(),
              render::RenderError::invalid_configuration(alt, missing))
        << debug_name(format);
  }
  EXPECT_EQ(blocks_of(root, Configuration{{alt, missing}}).error(),
            render::RenderError::invalid_configuration(alt, missing));
}

TEST(Export, Formats) {
  struct Row {
    Format format;
    int value;
    std::string_view extension, label, debug;
  };
  // The numeric values are pinned along with the names, so reordering the enumerators fails here.
  const Row rows[] = {{Format::Markdown, 0, "md", "Markdown", "Markdown"},
                      {Format::Text, 1, "txt", "Text", "Text"},
                      {Format::Word, 2, "docx", "Word (.docx)", "Word"}};
  for (const Row& row : rows) {
    EXPECT_EQ(static_cast<int>(row.format), row.value);
    EXPECT_EQ(extension(row.format), row.extension);
    EXPECT_EQ(label(row.format), row.label);
    EXPECT_EQ(debug_name(row.format), row.debug);
  }
  static_assert(sizeof(Format) == 1);
}

// Calls the text writer on blocks directly, so it can be given empty ones that the tree cases
// drop. Lines are joined by one newline, blocks by two, and one more ends the text. After "h" that
// makes four: two for the block gap, one between the two empty lines, one at the end. If the
// joined text is empty, no final newline is added.
TEST(ExportText, Joins) {
  EXPECT_EQ(text::write_text(std::vector<Block>{}), "");
  EXPECT_EQ(text::write_text(std::vector{para({""})}), "");
  EXPECT_EQ(text::write_text(std::vector{para({"a", "b"}), heading(1, "h"), para({"", ""})}),
            "a\nb\n\nh\n\n\n\n");
}

// The directory name combines the process id and the test name, so tests running at the same time,
// in one process or several, do not share a folder.
class ExportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quenna-export-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended before TearDown may have left a folder of the
    // same name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(ExportFiles, FreeFolder) {
  EXPECT_EQ(files::free_folder(dir_, "Book"), dir_ / "Book");
  std::filesystem::create_directory(dir_ / "Book");
  // A plain file blocks a name just as a folder does, so with "Book" and "Book 2" taken the next
  // free name is "Book 3".
  std::ofstream(dir_ / "Book 2") << "a file takes the name too";
  EXPECT_EQ(files::free_folder(dir_, "Book"), dir_ / "Book 3");
  // The number follows the whole name, extension included.
  std::ofstream(dir_ / "a.md") << "";
  EXPECT_EQ(files::free_folder(dir_, "a.md"), dir_ / "a.md 2");
  // free_folder() only proposes a path. Nothing was created by the call that returned "Book 3".
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Book 3"));
}

TEST_F(ExportFiles, CreateFolder) {
  std::ofstream(dir_ / "Book") << "a plain file";
  const auto made = files::create_folder(dir_, "Book");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir_ / "Book 2");
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  // The call above really made "Book 2", so the same request now moves on to "Book 3".
  EXPECT_EQ(files::create_folder(dir_, "Book"), dir_ / "Book 3");

  // The parent folder must already exist: it is not created on the way, and the system's error
  // comes back to the caller.
  const auto missing = files::create_folder(dir_ / "no such folder", "Book");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// A requested name must end up as one entry directly inside dir_. Slashes and NUL characters
// become "-", and names that are empty, "." or ".." get a "-" in front, since as path components
// they would mean the folder itself or its parent.
TEST_F(ExportFiles, NamesStayInTheirFolder) {
  struct Case {
    std::string name, made;
  };
  const Case cases[] = {{"a/b", "a-b"},
                        {"../up", "..-up"},
                        {"", "-"},
                        {".", "-."},
                        {"..", "-.."},
                        {"/x", "-x"},
                        {std::string("c\0d", 3), "c-d"},
                        {"Chapter 1", "Chapter 1"}};
  for (const Case& c : cases) {
    // free_folder() creates nothing, so create_folder() on the next line still finds the name free
    // and must give the same path, without a number.
    EXPECT_EQ(files::free_folder(dir_, c.name), dir_ / c.made) << c.name;
    EXPECT_EQ(files::create_folder(dir_, c.name), dir_ / c.made) << c.name;
  }
}

}  // namespace
}  // namespace quenna::export_
