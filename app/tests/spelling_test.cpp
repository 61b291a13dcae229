#include "app/platform/spelling.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "canvas/document.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/node.hpp"

namespace quenna_app::platform::spelling {
namespace {

namespace fs = std::filesystem;
using quenna_canvas::spelling::ByteRange;

// Answers fixed ranges and records what it was asked.
class FakeDictionary final : public Dictionary {
 public:
  explicit FakeDictionary(std::vector<Utf16Range> ranges) : ranges_(std::move(ranges)) {}
  std::vector<Utf16Range> misspelled(std::string_view) override { return ranges_; }
  std::vector<std::string> guesses(std::string_view word) override {
    return {std::string(word) + "!"};
  }
  void learn(std::string_view word) override { calls.push_back("learn " + std::string(word)); }
  void ignore(std::string_view word) override { calls.push_back("ignore " + std::string(word)); }

  std::vector<std::string> calls;

 private:
  std::vector<Utf16Range> ranges_;
};

TEST(Spelling, Utf16RangesBecomeByteRanges) {
  // U+1F600 is four bytes and two UTF-16 units; "é" two bytes and one unit.
  const std::string emoji_teh = "\xf0\x9f\x98\x80 teh";  // 8 bytes, 6 units
  struct Case {
    std::string text;
    std::vector<Utf16Range> ranges;
    std::vector<ByteRange> expected;
  };
  const Case cases[] = {
      {emoji_teh, {{3, 6}}, {{5, 8}}},
      {emoji_teh, {{0, 6}, {6, 6}, {0, 0}}, {{0, 8}, {8, 8}, {0, 0}}},
      // Inside the surrogate pair, past the end, or backwards: dropped, the rest kept in order.
      {emoji_teh, {{1, 3}, {3, 6}, {0, 1}, {3, 7}, {5, 3}, {2, 3}}, {{5, 8}, {4, 5}}},
      {"a\xc3\xa9"
       "b teh",
       {{0, 3}, {4, 7}},
       {{0, 4}, {5, 8}}},
      {"", {{0, 0}, {0, 1}, {1, 1}}, {{0, 0}}},
      // Ill-formed UTF-8 has no boundaries to trust.
      {"te\xff"
       "h",
       {{0, 4}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(byte_ranges(c.text, c.ranges), c.expected);
  }
}

TEST(Spelling, SystemSpellingAdaptsItsDictionary) {
  auto owned = std::make_unique<FakeDictionary>(std::vector<Utf16Range>{{3, 6}});
  FakeDictionary& dictionary = *owned;
  SystemSpelling spelling(std::move(owned));
  EXPECT_EQ(spelling.misspelled("\xf0\x9f\x98\x80 teh"), (std::vector<ByteRange>{{5, 8}}));
  EXPECT_EQ(spelling.guesses("teh"), std::vector<std::string>{"teh!"});
  EXPECT_EQ(spelling.generation(), 0u);
  spelling.learn("quenna");
  EXPECT_EQ(spelling.generation(), 1u);
  spelling.ignore("zorl");
  EXPECT_EQ(spelling.generation(), 2u);
  EXPECT_EQ(dictionary.calls, (std::vector<std::string>{"learn quenna", "ignore zorl"}));
}

TEST(Spelling, LocaleLanguage) {
  struct Case {
    std::string locale;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"de_DE.UTF-8@euro", "de_DE"}, {"en_US.UTF-8", "en_US"}, {"fr", "fr"},
      {"C.UTF-8", std::nullopt},     {"POSIX", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(locale_language(c.locale), c.language);
  }
}

// The process's Enchant dictionary, with its personal word list in a folder of the test's
// own so that learning never touches the real one.
class EnchantSpelling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string name = (fs::temp_directory_path() / "quenna-enchant-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = new fs::path(name);
    setenv("ENCHANT_CONFIG_DIR", name.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }
  static fs::path* folder_;
};
fs::path* EnchantSpelling::folder_ = nullptr;

// A page with the Enchant checker, in a process of its own: Enchant keeps what it learned for
// as long as the process lives. Prints what went wrong and exits 1 on the first difference.
void page_marks_teh_until_learned(const fs::path& folder) {
  using quenna::node::Node;
  using quenna_canvas::document::DocumentView;
  using quenna_canvas::view_fixture::nid;
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    fs::remove_all(folder);
    std::exit(1);
  };
  {
    quenna_canvas::view_fixture::ViewWindow w(quenna::document::Document{
        Node::seq(nid(1), {Node::text(nid(2), "I saw teh cat")}), {}, {}});
    w.update([](DocumentView& v, ui::Context<DocumentView>& cx) {
      v.spell_checker = std::make_shared<SystemSpelling>(std::make_unique<Enchant>());
      v.put_caret(8, true);  // the end of "teh"
      cx.notify();
    });
    w.frames();
    if (w.read().frame.get().marks.size() != 1) fail("teh is not marked");
    const auto found = w.read().misspelling_at_cursor();
    if (!found || found->word != "teh" || found->start != 6 || found->end != 9) {
      fail("teh is not the misspelling at the caret");
    }
    w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.learn_spelling(cx); });
    w.frames();
    if (!w.read().frame.get().marks.empty()) fail("teh is still marked after learning it");
    if (w.read().misspelling_at_cursor().has_value()) fail("teh is still found after learning it");
  }
  if (!fs::exists(folder / "en_US.dic")) fail("the learned word is not in the test's word list");
  fs::remove_all(folder);
  std::exit(0);
}

TEST_F(EnchantSpelling, APageMarksTehUntilItIsLearned) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(page_marks_teh_until_learned(*folder_), ::testing::ExitedWithCode(0), "");
}

constexpr std::string_view kLearnText = "\xf0\x9f\x98\x80 teh cat's 42 quennaword";

// Learning and ignoring, in a process of its own for the same reason: a word learned here
// would be known to every later test of this process. Exits 1 on the first difference.
void learns_and_ignores(const fs::path& folder) {
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    fs::remove_all(folder);
    std::exit(1);
  };
  SystemSpelling spelling(std::make_unique<Enchant>());
  spelling.learn("teh");
  if (spelling.generation() != 1u) fail("learning did not start a generation");
  spelling.ignore("quennaword");
  if (spelling.generation() != 2u) fail("ignoring did not start a generation");
  if (!spelling.misspelled(kLearnText).empty()) fail("a learned or ignored word is still marked");
  // The learned word went to the test's own word list.
  if (!fs::exists(folder / "en_US.dic")) fail("the learned word is not in the test's word list");
  // This process made the folder (a death test starts the test program anew) and ends
  // without taking the suite down.
  fs::remove_all(folder);
  std::exit(0);
}

TEST_F(EnchantSpelling, MarksLearnsAndGuessesWithTheEnglishDictionary) {
  ASSERT_EQ(Enchant::language(), "en_US");
  SystemSpelling spelling(std::make_unique<Enchant>());
  EXPECT_EQ(spelling.misspelled(kLearnText), (std::vector<ByteRange>{{5, 8}, {18, 28}}));

  const auto guesses = spelling.guesses("teh");
  EXPECT_NE(std::find(guesses.begin(), guesses.end(), "the"), guesses.end());

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(learns_and_ignores(*folder_), ::testing::ExitedWithCode(0), "");
  // This process learned nothing.
  EXPECT_EQ(spelling.misspelled(kLearnText), (std::vector<ByteRange>{{5, 8}, {18, 28}}));

  EXPECT_TRUE(spelling.misspelled("").empty());
  EXPECT_TRUE(spelling.guesses("").empty());
}

}  // namespace
}  // namespace quenna_app::platform::spelling
