#include "core/import.hpp"

#include <gtest/gtest.h>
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

namespace quenna::import {
namespace {

TEST(Newlines, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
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
  std::get<ImportError::Rejected>(from_reader.value).name = "b.txt";
  EXPECT_EQ(from_reader, ImportError::rejected("b.txt", "not UTF-8"));
}

// A document's root children as short strings ("t:x", "para", "br", "h2"), ids left out.
std::vector<std::string> shape(const document::Document& doc) {
  std::vector<std::string> out;
  for (const node::Node& child : doc.root.children()) {
    if (const auto* text = child.get_if<node::Text>()) {
      out.push_back("t:" + text->content.to_string());
    } else if (const auto* marker = child.get_if<node::Marker>()) {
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
  ids.push_back(node.id());
  for (const node::Node& child : node.children()) collect_ids(child, ids);
}

TEST(ReaderFor, Extensions) {
  struct Case {
    std::string path;
    Reader reader;
  };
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
    dir_ = std::filesystem::temp_directory_path() /
           ("quenna-import-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    clock::clear_fixed_clock();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path file(const std::string& name, std::string_view content) {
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

  const auto rtf = read(file("a.rtf",
                             "{\\rtf1{\\stylesheet{\\s1 heading 2;}}\\s1 Head\\par\\pard "
                             "one\\line two}"));
  ASSERT_TRUE(rtf);
  EXPECT_EQ(shape(*rtf),
            (std::vector<std::string>{"h2", "t:Head", "para", "t:one", "br", "t:two"}));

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
    EXPECT_EQ(read(dir_ / "missing" / name).error(), ImportError::no_reader(name));
  }
  EXPECT_EQ(read(dir_ / "missing" / "n\xFF.pdf").error().message(), "no reader for n\uFFFD.pdf");
  EXPECT_EQ(read(dir_ / "..").error(), ImportError::no_reader((dir_ / "..").string()));

  EXPECT_EQ(
      read(dir_ / "gone.txt").error(),
      ImportError::read("gone.txt", std::make_error_code(std::errc::no_such_file_or_directory)));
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
  clock::set_fixed_clock(clock::FixedClock{42, {}});
  const auto second = read(path);
  ASSERT_TRUE(first && second);
  std::vector<Ulid> ids;
  collect_ids(first->root, ids);
  collect_ids(second->root, ids);
  EXPECT_EQ(std::set<Ulid>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ids.size(), 12u);
}

}  // namespace
}  // namespace quenna::import
