#include "core/import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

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

}  // namespace
}  // namespace quenna::import
