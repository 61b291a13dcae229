#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/tests/natural_printer.hpp"
#include "core/versions/code.hpp"

namespace quenna::versions::code {
namespace {

constexpr std::uint64_t kTime = 0x0199c3a4e7f2;

TEST(VersionCodeFind, Names) {
  struct Case {
    const char* text;
    std::optional<VersionCode> expected;
  };
  const Case cases[] = {
      {"0199c3a4e7f2-31.docx", VersionCode{kTime, 0x31}},
      {"0199c3a4e7f2-31", VersionCode{kTime, 0x31}},
      {"Chapter one 0199c3a4e7f2-31.docx", VersionCode{kTime, 0x31}},
      {"draft_0199c3a4e7f2-31.md", VersionCode{kTime, 0x31}},
      {"x-0199c3a4e7f2-0.txt", VersionCode{kTime, 0}},
      {"é0199c3a4e7f2-31.txt", VersionCode{kTime, 0x31}},
      // A hexadecimal digit before the code makes 13 digits before the hyphen.
      {"a0199c3a4e7f2-31.docx", std::nullopt},
      {"90199c3a4e7f2-31.docx", std::nullopt},
      // Fewer than 12 digits, or the hyphen before byte 12.
      {"199c3a4e7f2-31.docx", std::nullopt},
      {"x199c3a4e7f2-31.docx", std::nullopt},
      {"abc-1", std::nullopt},
      // Extensions are dropped one at a time from the right.
      {"0199c3a4e7f2-31.tar.gz", VersionCode{kTime, 0x31}},
      {"book 0199c3a4e7f2-31.v2.final.docx", VersionCode{kTime, 0x31}},
      {"0199c3a4e7f2-31.0199c3a4e7f2-32", VersionCode{kTime, 0x32}},
      // The longest hexadecimal run ends the name.
      {"0199c3a4e7f2-abcdef.docx", VersionCode{kTime, 0xabcdef}},
      {"0199c3a4e7f2-0031", VersionCode{kTime, 0x31}},
      // No digit after the hyphen, no hyphen, nothing.
      {"0199c3a4e7f2-.docx", std::nullopt},
      {"0199c3a4e7f2-", std::nullopt},
      {"0199c3a4e7f231.docx", std::nullopt},
      {"notes.docx", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"0199c3a4e7f2-31 .docx", std::nullopt},
      // Either case.
      {"0199C3A4E7F2-3F.DOCX", VersionCode{kTime, 0x3f}},
      // Paths: only the last component is looked at.
      {"/home/w/exports/0199c3a4e7f2-31.docx", VersionCode{kTime, 0x31}},
      {"C:\\exports\\0199c3a4e7f2-31.docx", VersionCode{kTime, 0x31}},
      {"/home/w/0199c3a4e7f2-31/notes.docx", std::nullopt},
      {"C:\\0199c3a4e7f2-31\\notes.docx", std::nullopt},
      {"0199c3a4e7f2-31.docx/", std::nullopt},
      // White space around the text, Unicode's too (an em space, a line separator).
      {"  0199c3a4e7f2-31.docx\n", VersionCode{kTime, 0x31}},
      {"\u20030199c3a4e7f2-31.docx\u2028", VersionCode{kTime, 0x31}},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionCode::find(c.text), c.expected) << c.text;
}

TEST(VersionCodeFind, BigNumbersAndTextForm) {
  const std::string digits(40, 'f');
  auto found = VersionCode::find("0199c3a4e7f2-" + digits + ".docx");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->number, *Natural::from_hex(digits));
  EXPECT_EQ(found->to_string(), "0199c3a4e7f2-" + digits);

  struct Case {
    VersionCode code;
    const char* text;
  };
  const Case cases[] = {
      {VersionCode{kTime, 49}, "0199c3a4e7f2-31"},
      {VersionCode{0, 0}, "000000000000-0"},
      {VersionCode{0xab, 0x10}, "0000000000ab-10"},
      {VersionCode{0xffff'ffff'ffff, 255}, "ffffffffffff-ff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code.to_string(), c.text);
    EXPECT_EQ(VersionCode::find(std::string(c.text) + ".pdf"), c.code) << c.text;
  }
}

}  // namespace
}  // namespace quenna::versions::code
