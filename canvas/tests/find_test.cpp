/*
 * Checks text search first on plain strings and match lists, then inside a document view driven
 * through a test window. A match is a pair of character offsets, start included and end excluded.
 * The view tests share one document with three cats in it and place the caret before setting the
 * needle, because the caret decides which match becomes current. Actions run through act, and
 * their effect is read back from the view's finding, text and reveal flag. Deeds and events pile
 * up between actions, so a test empties them before the action it wants to count.
 */
#include "canvas/find.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/find.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/node.hpp"

namespace quenna_canvas::find_test {
namespace {

using document::Deed;
using document::DocumentView;
using document::find::Finding;
using find::Match;
using quenna::node::Node;
using takes_fixture::TakesWindow;
using view_fixture::nid;

TEST(FindMatches, Table) {
  // Offsets count characters, not bytes: in the row with an accented e and an emoji, cat is
  // expected at {3, 6}, although in UTF-8 it begins at byte 7.
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
    bool case_sensitive;
    bool whole_word;
    std::vector<Match> expected;
  };
  // Whole word rejects a candidate that touches more of a word on either side. In "cat concat
  // cat's" the cat at 7 follows an n and the one at 11 is followed by an apostrophe and an s, so
  // only {0, 3} is left. An apostrophe joins only between word characters, hence "cat'" at the end
  // still counts. Ignoring case compares character with character, so one sharp s never equals two
  // letters s.
  const Case cases[] = {
      {"accepted matches never overlap", "aaaa", "aa", true, false, {{0, 2}, {2, 4}}},
      {"inside concat and before an inner apostrophe: rejected",
       "cat concat cat's",
       "cat",
       true,
       true,
       {{0, 3}}},
      {"without whole word every cat",
       "cat concat cat's",
       "cat",
       true,
       false,
       {{0, 3}, {7, 10}, {11, 14}}},
      {"a final apostrophe has no word after it",
       "cat concat cat'",
       "cat",
       true,
       true,
       {{0, 3}, {11, 14}}},
      {"a curly apostrophe between letters joins them",
       "cat\u2019s cat\u2019",
       "cat",
       true,
       true,
       {{6, 9}}},
      {"an apostrophe at the start has no word before it", "'cat", "cat", true, true, {{1, 4}}},
      {"t after an inner apostrophe", "don't", "t", true, true, {}},
      {"don before an inner apostrophe", "don't", "don", true, true, {}},
      {"a rejected candidate moves one character", "aab ab", "ab", true, true, {{4, 6}}},
      {"digits and _ are word characters", "x1cat cat_ cat", "cat", true, true, {{11, 14}}},
      {"punctuation bounds a word", "(cat).", "cat", true, true, {{1, 4}}},
      {"upper-case E acute against lower-case",
       "caf\u00c9 caf\u00e9",
       "caf\u00e9",
       false,
       false,
       {{0, 4}, {5, 9}}},
      {"case sensitive keeps them apart",
       "caf\u00c9 caf\u00e9",
       "caf\u00e9",
       true,
       false,
       {{5, 9}}},
      {"seven letters never match six", "stra\u00dfe", "strasse", false, false, {}},
      {"sharp s against itself in capitals' company",
       "STRA\u00dfE",
       "stra\u00dfe",
       false,
       false,
       {{0, 6}}},
      {"dotted capital I lowers to two characters, not to i",
       "\u0130 i",
       "i",
       false,
       true,
       {{2, 3}}},
      {"offsets count characters", "\u00e9\U0001F600 cat", "cat", false, true, {{3, 6}}},
      {"empty needle", "cat", "", false, false, {}},
      {"needle longer than the text", "cat", "cats", false, false, {}},
      {"empty text", "", "a", false, false, {}},
  };
  for (const Case& c : cases) {
    // The rows share a single expectation, so the trace is what tells a failure message which row
    // it came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find::matches(c.text, c.needle, c.case_sensitive, c.whole_word), c.expected);
  }
}

TEST(FindMatches, ItsOwnRulesForStepping) {
  // A new Finding has no matches yet: a step then returns false and leaves current empty instead
  // of choosing an index into an empty list.
  Finding f = Finding::of("a", false, false);
  EXPECT_FALSE(f.step(true));
  EXPECT_FALSE(f.current.has_value());
  // The list is filled by hand, so no text is involved and only its length of three matters.
  // Stepping goes round at both ends: backward from nothing gives 2, forward from 2 gives 0,
  // backward from 0 gives 2 again.
  f.matches = {{0, 1}, {2, 3}, {4, 5}};
  // With no current match forward starts at the first, backward at the last.
  EXPECT_TRUE(f.step(false));
  EXPECT_EQ(f.current, 2u);
  EXPECT_TRUE(f.step(true));
  EXPECT_EQ(f.current, 0u);
  EXPECT_TRUE(f.step(false));
  EXPECT_EQ(f.current, 2u);
  f.current.reset();
  EXPECT_TRUE(f.step(true));
  EXPECT_EQ(f.current, 0u);
  EXPECT_TRUE(f.step(true));
  EXPECT_EQ(f.current, 1u);
}

// "cat one cat two cat" in one run.
quenna::document::Document cats() {
  // The tests below rely on these offsets: the cats lie at {0, 3}, {8, 11} and {16, 19}, and the
  // text is 19 characters long, so caret 19 is its very end.
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "cat one cat two cat")}), {}, {}};
}

// Adds find shortcuts to the window. The flags passed with the needle are the same for each
// search, so tests differ only in needle and caret.
struct FindWindow : TakesWindow {
  explicit FindWindow(const quenna::document::Document& document) : TakesWindow(document) {}
  void find(const std::string& needle) {
    act([&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
      v.set_find_needle(needle, false, true, cx);
    });
  }
  // Dereferences the optional without a check, so it may be called only while a find is open, not
  // after the needle is removed or find is left.
  const Finding& finding() const { return *read().finding; }
  std::string text() const { return read().rendered->text; }
};

TEST(FindInView, TheCurrentMatchFollowsTheCaret) {
  FindWindow w(cats());
  w.caret_to(0);
  w.find("cat");
  ASSERT_TRUE(w.read().finding.has_value());
  EXPECT_EQ(w.finding().matches, (std::vector<Match>{{0, 3}, {8, 11}, {16, 19}}));
  EXPECT_EQ(w.finding().current, 0u);
  EXPECT_TRUE(w.read().reveal_match.get());
  // Stepping back from the first comes round to the last, revealed.
  w.act([](DocumentView& v, ui::Window&, auto& cx) {
    // Setting the needle has already raised the flag. It is lowered here so that finding it raised
    // afterwards proves the step did it.
    v.reveal_match.set(false);
    v.step_find_match(false, cx);
  });
  EXPECT_EQ(w.finding().current, 2u);
  EXPECT_TRUE(w.read().reveal_match.get());
  // A match ending at the caret is still ahead of it.
  w.caret_to(11);
  // The current match is the first whose end is not before the caret. At 11, {0, 3} is passed
  // over, while {8, 11} ends exactly there and is taken, giving index 1.
  w.act([](DocumentView& v, ui::Window&, auto&) { v.refind(); });
  EXPECT_EQ(w.finding().current, 1u);
  // The caret after every match: the last.
  w.caret_to(19);
  w.act([](DocumentView& v, ui::Window&, auto&) {
    v.reveal_match.set(false);
    v.refind();
  });
  EXPECT_EQ(w.finding().current, 2u);
  EXPECT_FALSE(w.read().reveal_match.get());  // refind reveals nothing
  w.find("dog");
  EXPECT_TRUE(w.finding().matches.empty());
  // A needle with no hits must clear the old index 2, which would otherwise point into an empty
  // list.
  EXPECT_FALSE(w.finding().current.has_value());
  EXPECT_FALSE(w.read().reveal_match.get());
  // Stepping with no matches does nothing; without a needle find closes.
  w.act([](DocumentView& v, ui::Window&, auto& cx) { v.step_find_match(true, cx); });
  EXPECT_FALSE(w.read().reveal_match.get());
  // No needle at all removes the finding, unlike a needle without hits, which keeps a finding
  // whose list is empty.
  w.act([](DocumentView& v, ui::Window&, auto& cx) {
    v.set_find_needle(std::nullopt, false, false, cx);
  });
  EXPECT_FALSE(w.read().finding.has_value());
}

TEST(FindInView, ReplacingTheLastMatchMakesTheOneBeforeItCurrent) {
  FindWindow w(cats());
  w.caret_to(19);
  w.find("cat");
  ASSERT_EQ(w.finding().current, 2u);
  // Empties the record so that the comparison after the replacement sees that deed alone.
  w.take_deeds();
  w.act([](DocumentView& v, ui::Window&, auto& cx) { v.replace_current("dog", cx); });
  EXPECT_EQ(w.text(), "cat one cat two dog");
  EXPECT_EQ(w.take_deeds(), (std::vector<Deed>{Deed::Replaced}));
  // The list is counted again after the edit. No match follows the replaced text at {16, 19}, so
  // the choice falls back to the last one left, index 1.
  EXPECT_EQ(w.finding().matches, (std::vector<Match>{{0, 3}, {8, 11}}));
  EXPECT_EQ(w.finding().current, 1u);
  EXPECT_TRUE(w.read().reveal_match.get());

  // Replacing the first: the next one after the replacement is current.
  w.act([](DocumentView& v, ui::Window&, auto& cx) {
    // The new text contains the needle, so the recount finds {2, 5} inside the replacement itself.
    // Current must still be index 1, {10, 13}: otherwise replacing again and again would keep
    // working on its own output.
    v.finding->current = 0;
    v.replace_current("a cat", cx);
  });
  EXPECT_EQ(w.text(), "a cat one cat two dog");
  EXPECT_EQ(w.finding().matches, (std::vector<Match>{{2, 5}, {10, 13}}));
  EXPECT_EQ(w.finding().current, 1u);

  // Without a current match, or one past the list, nothing happens.
  w.act([](DocumentView& v, ui::Window&, auto& cx) {
    // Both calls must return before touching the text or recording a deed, since neither an index
    // of 7 in a list of two nor an empty index names a match.
    v.finding->current = 7;
    v.replace_current("x", cx);
    v.finding->current.reset();
    v.replace_current("x", cx);
  });
  EXPECT_EQ(w.text(), "a cat one cat two dog");
  EXPECT_TRUE(w.take_deeds().size() == 1u);  // the second replacement's only
}

TEST(FindInView, ReplaceAllReplacesEachMatchOnceAsOneUndo) {
  FindWindow w(cats());
  w.caret_to(0);
  w.find("cat");
  w.take_deeds();
  w.events.clear();
  // The replacement holds the needle twice. Only the three matches known beforehand may be
  // replaced, giving six on the recount; searching the new text while replacing would never run
  // out of matches.
  w.act([](DocumentView& v, ui::Window&, auto& cx) { v.replace_all("cat cat", cx); });
  EXPECT_EQ(w.text(), "cat cat one cat cat two cat cat");
  EXPECT_EQ(w.take_deeds(), (std::vector<Deed>{Deed::Replaced}));
  EXPECT_EQ(w.finding().matches.size(), 6u);
  w.act([](DocumentView& v, ui::Window&, auto& cx) {
    // One undo must bring back all three cats. It acts on the session, so the view is refreshed
    // before its text is read. A failed ASSERT leaves only this lambda, and the text check below
    // still runs.
    ASSERT_TRUE(v.session.undo());
    v.refresh(cx);
  });
  EXPECT_EQ(w.text(), "cat one cat two cat");

  // Without matches: no step, no refresh, no deed.
  w.find("dog");
  // Cleared after the search, so that events from setting the needle are not taken for events from
  // replace_all.
  w.events.clear();
  w.act([](DocumentView& v, ui::Window&, auto& cx) { v.replace_all("x", cx); });
  EXPECT_TRUE(w.take_deeds().empty());
  EXPECT_TRUE(w.events.empty());
}

TEST(FindInView, AFailedReplacementIsPrintedAndTheLoopGoesOn) {
  FindWindow w(cats());
  w.caret_to(0);
  w.find("cat");
  // The text changed under the find without a recount: the last match now lies past the end.
  w.act([](DocumentView& v, ui::Window&, auto&) {
    // The text has 19 characters, so {40, 43} cannot be replaced. The real third cat at {16, 19}
    // is absent from this list and therefore has to survive.
    v.finding->matches = {{0, 3}, {8, 11}, {40, 43}};
  });
  w.take_deeds();
  ::testing::internal::CaptureStderr();
  w.act([](DocumentView& v, ui::Window&, auto& cx) { v.replace_all("dog", cx); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(err.rfind("canvas: replace failed: ", 0), 0u) << err;
  // A single line break means one report for the one bad match; the two good replacements print
  // nothing.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(w.text(), "dog one dog two cat");
  EXPECT_EQ(w.take_deeds(), (std::vector<Deed>{Deed::Replaced}));
  EXPECT_EQ(w.finding().matches, (std::vector<Match>{{16, 19}}));  // refreshed

  // Replacing one that fails is reported the same way, and the view still refreshes.
  w.act([](DocumentView& v, ui::Window&, auto&) {
    // The refresh has replaced the forged list, so it is forged again. Index 0 is valid here and
    // only the range is bad, which is why this is reported, whereas an index past the list is
    // ignored silently.
    v.finding->matches = {{40, 43}};
    v.finding->current = 0;
  });
  ::testing::internal::CaptureStderr();
  w.act([](DocumentView& v, ui::Window&, auto& cx) { v.replace_current("dog", cx); });
  const std::string one = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(one.rfind("canvas: replace failed: ", 0), 0u) << one;
  EXPECT_EQ(w.text(), "dog one dog two cat");
  // The deed is recorded even though the text did not change.
  EXPECT_EQ(w.take_deeds(), (std::vector<Deed>{Deed::Replaced}));
  EXPECT_EQ(w.finding().matches, (std::vector<Match>{{16, 19}}));
  EXPECT_EQ(w.finding().current, 0u);
}

TEST(FindInView, LeavingSelectsTheCurrentMatch) {
  FindWindow w(cats());
  // Caret 5 lies past the end of {0, 3}, so {8, 11} becomes current and is what leaving should
  // select, with the caret at its end.
  w.caret_to(5);
  w.find("cat");
  w.events.clear();
  w.act([](DocumentView& v, ui::Window& win, auto& cx) { v.leave_find(win, cx); });
  EXPECT_FALSE(w.read().finding.has_value());
  EXPECT_EQ(w.selection(), (std::optional<std::pair<std::size_t, std::size_t>>{{8, 11}}));
  EXPECT_EQ(w.caret(), 11u);
  // With no current match find closes and the caret stays.
  w.caret_to(2);
  w.find("dog");
  w.act([](DocumentView& v, ui::Window& win, auto& cx) { v.leave_find(win, cx); });
  EXPECT_FALSE(w.read().finding.has_value());
  EXPECT_EQ(w.caret(), 2u);
}

}  // namespace
}  // namespace quenna_canvas::find_test
