#include "canvas/spelling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/spelling.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/node.hpp"

namespace quenna_canvas::spelling_test {
namespace {

using document::Deed;
using document::DocumentView;
using document::Misspelling;
using quenna::node::Node;
using spelling::ByteRange;
using spelling::Spellings;
using spelling::SpellKey;
using takes_fixture::TakesWindow;
using view_fixture::nid;
using view_fixture::para;

// Marks every "wrng" and "teh", and counts what it is asked.
class CountingChecker final : public spelling::SpellChecker {
 public:
  std::vector<ByteRange> misspelled(std::string_view text) override {
    asked.emplace_back(text);
    std::vector<ByteRange> out;
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (std::string_view word : {"wrng", "teh"}) {
        if (text.substr(at, word.size()) == word) out.push_back({at, at + word.size()});
      }
    }
    return out;
  }
  std::vector<std::string> guesses(std::string_view) override { return {}; }
  void learn(std::string_view word) override {
    learned.emplace_back(word);
    ++gen;
  }
  void ignore(std::string_view word) override {
    ignored.emplace_back(word);
    ++gen;
  }
  std::uint64_t generation() const override {
    ++generation_reads;
    return gen;
  }

  std::vector<std::string> asked;
  std::vector<std::string> learned;
  std::vector<std::string> ignored;
  std::uint64_t gen = 1;
  mutable int generation_reads = 0;
};

TEST(SpellKey, SipHashOneThreeOfTheBytesAndAnEndByte) {
  // SipHash-1-3 under the all-zero key, over "teh" 0xFF and over 0xFF alone.
  EXPECT_EQ(SpellKey::of("teh", 0).text_hash, 1816456285093216517ull);
  EXPECT_EQ(SpellKey::of("", 7).text_hash, 3476900567878811119ull);
  EXPECT_EQ(SpellKey::of("", 7).generation, 7u);
  EXPECT_NE(SpellKey::of("teh", 0), SpellKey::of("teh", 1));
  EXPECT_NE(SpellKey::of("teh", 0), SpellKey::of("the", 0));
}

TEST(Spellings, EqualTextsAreAskedOnceAndGenerationIsReadOnce) {
  CountingChecker checker;
  Spellings cache;
  const std::vector<std::string_view> texts = {"a wrng", "clean", "a wrng"};
  const std::vector<spelling::SharedRanges> answers = cache.check(texts, checker);
  EXPECT_EQ(checker.asked, (std::vector<std::string>{"a wrng", "clean"}));
  EXPECT_EQ(checker.generation_reads, 1);
  EXPECT_EQ(answers[0], answers[2]);  // one shared list
  EXPECT_EQ(*answers[0], (std::vector<ByteRange>{{2, 6}}));
  EXPECT_TRUE(answers[1]->empty());  // checked and clean
  // `kept` asks nothing and knows only the generation the text was checked at.
  ASSERT_TRUE(cache.kept("a wrng", 1).has_value());
  EXPECT_EQ(*cache.kept("a wrng", 1), answers[0]);
  EXPECT_FALSE(cache.kept("a wrng", 2).has_value());
  EXPECT_FALSE(cache.kept("other", 1).has_value());
  EXPECT_EQ(checker.asked.size(), 2u);
  // Renewing keeps exactly the texts named that were cached.
  const std::vector<std::string_view> kept = {"clean", "new"};
  const auto renewed = cache.renew(kept, 1);
  EXPECT_TRUE(renewed[0].has_value());
  EXPECT_FALSE(renewed[1].has_value());
  EXPECT_EQ(cache.size(), 1u);
}

// `count` paragraphs, each a distinct line with one misspelling.
quenna::document::Document paragraphs(std::size_t count) {
  std::vector<Node> children;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) children.push_back(para(1000 + i));
    children.push_back(Node::text(nid(10 + i), "Line " + std::to_string(i) + " has a wrng word"));
  }
  return quenna::document::Document{Node::seq(nid(1), std::move(children)), {}, {}};
}

struct SpellWindow : TakesWindow {
  explicit SpellWindow(const quenna::document::Document& document, bool spell_on = true)
      : TakesWindow(with_checker(document, spell_on)) {}

  // The checker goes in before the first frame.
  const quenna::document::Document& with_checker(const quenna::document::Document& document,
                                                 bool spell_on) {
    pending_spell_on = spell_on;
    return document;
  }
  void install() {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      v.set_spell_checker(checker, cx);
      v.spell_check = pending_spell_on;
    });
  }
  std::size_t page_marks() const { return read().frame.get().marks.size(); }
  std::size_t unmarked() const {
    std::size_t n = 0;
    for (const auto& m : read().prepared.borrow()->marked.page) n += m.has_value() ? 0 : 1;
    return n;
  }

  std::shared_ptr<CountingChecker> checker = std::make_shared<CountingChecker>();
  bool pending_spell_on = true;
};

// A window whose view has the counting checker from its first frame on.
std::unique_ptr<SpellWindow> spell_window(const quenna::document::Document& document,
                                          bool spell_on = true) {
  auto w = std::make_unique<SpellWindow>(document, spell_on);
  // TakesWindow drew its frames with `NoSpelling`, which marks nothing and is never asked.
  w->install();
  w->frames();
  return w;
}

// Runs one round of the UI thread's queue at a time, writing down how many texts each one asked.
std::vector<std::size_t> turns(SpellWindow& w) {
  std::vector<std::size_t> out;
  for (int round = 0; round < 20; ++round) {
    const std::size_t before = w.checker->asked.size();
    w.app->dispatcher()->run_ready();
    const std::size_t asked = w.checker->asked.size() - before;
    if (asked > 0) out.push_back(asked);
  }
  return out;
}

// The number of blocks a window shows at once: what its first frame asks about.
std::size_t blocks_in_view() {
  static const std::size_t n = spell_window(paragraphs(150))->checker->asked.size();
  return n;
}

TEST(SpellingView, HundredUncheckedBlocksAreSweptTwentyFourATurn) {
  const std::size_t in_view = blocks_in_view();
  ASSERT_GT(in_view, 0u);
  auto w = spell_window(paragraphs(100 + in_view));
  EXPECT_EQ(w->checker->asked.size(), in_view);
  EXPECT_EQ(w->unmarked(), 100u);
  w->update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.sweep_spellings(cx);  // one sweep per view: the frame's is running
  });
  EXPECT_EQ(turns(*w), (std::vector<std::size_t>{24, 24, 24, 24, 4}));
  EXPECT_EQ(w->unmarked(), 0u);
  EXPECT_FALSE(w->read().sweep_task.has_value());
}

// The sweep's timing line; the variable is read once per process, hence a fresh child, which
// passes on only its "sweep" lines.
void sweep_with_timing() {
  setenv("QUENNA_TIMING", "", 1);
  ::testing::internal::CaptureStderr();
  auto w = spell_window(paragraphs(100 + blocks_in_view()));
  w->app->run_until_parked();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  std::string sweeps;
  for (std::size_t at = printed.find("timing: sweep"); at != std::string::npos;
       at = printed.find("timing: sweep", at + 1)) {
    sweeps += printed.substr(at, printed.find('\n', at) + 1 - at);
  }
  std::fputs(sweeps.c_str(), stderr);
  std::exit(w->unmarked() == 0 ? 0 : 1);
}

TEST(SpellingViewDeathTest, TheSweepWritesOneTimingLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sweep_with_timing(), ::testing::ExitedWithCode(0),
              "^timing: sweep   100 blocks  [0-9]+\\.[0-9] ms\n$");
}

// As the counting checker, each text checked costing `cost` on the window's test clock, as a
// dictionary costs time.
class SlowChecker final : public spelling::SpellChecker {
 public:
  SlowChecker(std::shared_ptr<ui::TestClock> clock, ui::Duration cost)
      : clock_(std::move(clock)), cost_(cost) {}
  std::vector<ByteRange> misspelled(std::string_view text) override {
    clock_->set(clock_->now() + cost_);
    return inner.misspelled(text);
  }
  std::vector<std::string> guesses(std::string_view word) override { return inner.guesses(word); }
  void learn(std::string_view word) override { inner.learn(word); }
  void ignore(std::string_view word) override { inner.ignore(word); }
  std::uint64_t generation() const override { return inner.generation(); }

  CountingChecker inner;

 private:
  std::shared_ptr<ui::TestClock> clock_;
  ui::Duration cost_;
};

// The page's marks, block by block.
std::vector<std::vector<ByteRange>> marks_of(const SpellWindow& w) {
  std::vector<std::vector<ByteRange>> out;
  for (const auto& m : w.read().prepared.borrow()->marked.page) {
    out.push_back(m && *m ? **m : std::vector<ByteRange>{});
  }
  return out;
}

// Blocks costing 1.5 ms each: the sweep holds the UI thread for one slice at most (the block
// that crosses its end included), then waits for a timer, when the platform paints; and it ends
// with the marks of a sweep that never paused.
TEST(SpellingView, TheSweepHoldsTheThreadOneSliceAtATime) {
  const std::size_t blocks = 60 + blocks_in_view();
  auto unpaused = spell_window(paragraphs(blocks));
  unpaused->app->run_until_parked();
  ASSERT_EQ(unpaused->unmarked(), 0u);

  const ui::Duration cost = std::chrono::microseconds(1500);
  auto w = std::make_unique<SpellWindow>(paragraphs(blocks));
  auto slow = std::make_shared<SlowChecker>(w->clock, cost);
  w->update([&](DocumentView& v, ui::Context<DocumentView>& cx) { v.set_spell_checker(slow, cx); });
  w->frames();
  ASSERT_TRUE(w->read().sweep_task.has_value());
  std::size_t stretches = 0;
  while (w->read().sweep_task.has_value()) {
    ASSERT_LT(stretches, 1000u) << "the sweep does not end";
    const ui::Instant start = w->clock->now();
    w->app->run_until_parked();
    EXPECT_LE(w->clock->now() - start, document::kSweepSlice + cost) << "stretch " << stretches;
    const std::optional<ui::Instant> next = w->app->dispatcher()->next_deadline();
    ASSERT_TRUE(next.has_value());
    w->clock->set(std::max(w->clock->now(), *next));
    ++stretches;
  }
  // Four milliseconds hold three blocks: the 60 blocks past the view take twenty stretches.
  EXPECT_GE(stretches, 20u);
  EXPECT_EQ(w->unmarked(), 0u);
  EXPECT_EQ(slow->inner.asked, unpaused->checker->asked);
  EXPECT_EQ(marks_of(*w), marks_of(*unpaused));
}

TEST(SpellingView, TheBlocksInViewAreCheckedFirstTheRestBySweeping) {
  auto w = spell_window(paragraphs(200));
  const std::size_t in_view = w->checker->asked.size();
  ASSERT_GT(in_view, 0u);
  ASSERT_LT(in_view, 200u);
  EXPECT_EQ(w->page_marks(), in_view);
  w->app->run_until_parked();
  EXPECT_EQ(w->checker->asked.size(), 200u);
  EXPECT_EQ(w->unmarked(), 0u);
  // Painting again asks nothing.
  w->frames();
  EXPECT_EQ(w->checker->asked.size(), 200u);
}

TEST(SpellingView, LearningAsksTheBlocksInViewAgainAtTheNextFrame) {
  auto w = spell_window(paragraphs(200));
  w->app->run_until_parked();
  const std::size_t in_view = w->page_marks();
  w->caret_to(13);  // "Line 0 has a wrng word": the end of "wrng"
  w->take_deeds();
  w->act([](DocumentView& v, ui::Window&, auto& cx) { v.learn_spelling(cx); });
  EXPECT_EQ(w->checker->learned, (std::vector<std::string>{"wrng"}));
  EXPECT_EQ(w->take_deeds(), (std::vector<Deed>{Deed::SpellingLearned}));
  w->checker->asked.clear();
  w->frames();
  EXPECT_EQ(w->checker->asked.size(), in_view);
  w->app->run_until_parked();
  EXPECT_EQ(w->checker->asked.size(), 200u);

  // Ignoring works the same way; with no misspelling at the caret nothing at all happens.
  w->act([](DocumentView& v, ui::Window&, auto& cx) { v.ignore_spelling(cx); });
  EXPECT_EQ(w->checker->ignored, (std::vector<std::string>{"wrng"}));
  EXPECT_EQ(w->take_deeds(), (std::vector<Deed>{Deed::SpellingIgnored}));
  w->caret_to(2);
  w->act([](DocumentView& v, ui::Window&, auto& cx) {
    v.learn_spelling(cx);
    v.ignore_spelling(cx);
  });
  EXPECT_EQ(w->checker->gen, 3u);
  EXPECT_TRUE(w->take_deeds().empty());
}

// The first frames cached `NoSpelling`'s answers, at generation 0; a checker installed at the
// same generation is asked all the same.
TEST(SpellingView, ANewCheckerIsAskedAfreshAtTheSameGeneration) {
  auto w = std::make_unique<SpellWindow>(paragraphs(3));
  ASSERT_GT(w->read().spellings.borrow()->size(), 0u);
  w->checker->gen = 0;
  w->install();
  w->frames();
  EXPECT_EQ(w->checker->asked.size(), 3u);
  EXPECT_GT(w->page_marks(), 0u);
}

TEST(SpellingView, SwitchingOffMidSweepStopsItAndClearsTheMarks) {
  auto w = spell_window(paragraphs(200));
  ASSERT_TRUE(w->read().sweep_task.has_value());
  w->app->dispatcher()->run_ready();  // one turn
  const std::size_t asked = w->checker->asked.size();
  ASSERT_LT(asked, 200u);
  w->act([](DocumentView& v, ui::Window&, auto& cx) { v.set_spellcheck(false, cx); });
  EXPECT_FALSE(w->read().sweep_task.has_value());
  w->app->run_until_parked();
  w->frames();
  EXPECT_EQ(w->checker->asked.size(), asked);
  EXPECT_EQ(w->page_marks(), 0u);
  EXPECT_TRUE(w->read().prepared.borrow()->marked.page.empty());
  EXPECT_FALSE(w->read().misspelling_at_cursor().has_value());
  // On again: the next frame marks the blocks in view and the sweep checks the rest.
  w->act([](DocumentView& v, ui::Window&, auto& cx) { v.set_spellcheck(true, cx); });
  w->frames();
  EXPECT_GT(w->page_marks(), 0u);
  w->app->run_until_parked();
  EXPECT_EQ(w->checker->asked.size(), 200u);
  EXPECT_EQ(w->unmarked(), 0u);
}

TEST(SpellingView, TheMisspellingAtTheCaretIsFoundFromEitherEnd) {
  // "Line 0 has a wrng word": "wrng" is characters [13, 17). A paragraph break, then a block
  // with a line feed inside its text, checked as a space.
  std::vector<Node> children = {Node::text(nid(10), "Line 0 has a wrng word"), para(11),
                                Node::text(nid(12), "\u00e9 teh\nteh")};
  auto w = spell_window(quenna::document::Document{Node::seq(nid(1), children), {}, {}});
  // A paragraph break reads as two line feeds.
  ASSERT_EQ(w->read().rendered->text.substr(22), "\n\n\u00e9 teh\nteh");
  // The block with a line break inside is checked as one line, the break read as a space.
  EXPECT_EQ(w->checker->asked,
            (std::vector<std::string>{"Line 0 has a wrng word", "\u00e9 teh teh"}));
  struct Case {
    std::size_t caret;
    std::optional<Misspelling> found;
  };
  const Case cases[] = {
      {12, std::nullopt},
      {13, Misspelling{"wrng", 13, 17}},
      {15, Misspelling{"wrng", 13, 17}},
      {17, Misspelling{"wrng", 13, 17}},
      {18, std::nullopt},
      {26, Misspelling{"teh", 26, 29}},
      {29, Misspelling{"teh", 26, 29}},  // the first range holding the caret wins
      {30, Misspelling{"teh", 30, 33}},
      {33, Misspelling{"teh", 30, 33}},
      {99, Misspelling{"teh", 30, 33}},  // past the end: the text's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caret);
    w->caret_to(c.caret);
    EXPECT_EQ(w->read().misspelling_at_cursor(), c.found);
  }
}

TEST(SpellingView, ARangeCachedForAnotherTextNeverSlicesThisOne) {
  auto w = spell_window(quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(10), "\u00e9t\u00e9 wrng")}), {}, {}});
  w->caret_to(1);
  // As if another text under the same key had left its ranges here: starting inside the first
  // "é", ending past the block or inside the second "é"; only the last fits this text.
  w->update([](DocumentView& v, ui::Context<DocumentView>&) {
    auto cache = v.spellings.borrow_mut();
    *cache = Spellings{};
    class Fixed final : public spelling::SpellChecker {
     public:
      std::vector<ByteRange> misspelled(std::string_view) override {
        return {{1, 2}, {2, 30}, {2, 4}, {2, 5}};
      }
      std::vector<std::string> guesses(std::string_view) override { return {}; }
      void learn(std::string_view) override {}
      void ignore(std::string_view) override {}
      std::uint64_t generation() const override { return 1; }
    } fixed;
    const std::vector<std::string_view> texts = {v.rendered->text};
    cache->check(texts, fixed);
  });
  EXPECT_EQ(w->read().misspelling_at_cursor(), (Misspelling{"t\u00e9", 1, 3}));
}

TEST(SpellingView, AWordBeingTypedStaysUnmarkedUntilTheCaretLeavesIt) {
  auto w = spell_window(
      quenna::document::Document{Node::seq(nid(1), {Node::text(nid(10), "Say ")}), {}, {}});
  w->app->run_until_parked();
  w->caret_to(4);
  for (const char* typed : {"w", "r", "n", "g"}) {
    w->act([&](DocumentView& v, ui::Window&, auto& cx) {
      v.replace_text_in_range(std::nullopt, typed, cx);
    });
    w->frames();
  }
  ASSERT_EQ(w->read().rendered->text, "Say wrng");
  ASSERT_TRUE(w->read().word_being_typed.has_value());
  EXPECT_EQ(w->page_marks(), 0u);
  // Moving inside the word (either end included) keeps it.
  w->caret_to(4);
  EXPECT_TRUE(w->read().word_being_typed.has_value());
  w->caret_to(8);
  EXPECT_TRUE(w->read().word_being_typed.has_value());
  w->frames();
  EXPECT_EQ(w->page_marks(), 0u);
  w->caret_to(1);
  EXPECT_FALSE(w->read().word_being_typed.has_value());
  w->frames();
  EXPECT_EQ(w->page_marks(), 1u);
}

TEST(SpellingView, AWordTypedInTheComparisonIsMarkedOnceAnotherTakeIsCompared) {
  auto w = spell_window(quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(10), "Say "),
                         Node::alt(nid(20), {Node::text(nid(21), "x"), Node::text(nid(22), "a"),
                                             Node::text(nid(23), "wrng")})}),
      {},
      {}});
  w->app->run_until_parked();
  const auto underlines = [&w] {
    w->frames();
    w->app->run_until_parked();
    w->frames();
    const auto& compared = w->read().frame.get().comparison;
    return compared ? compared->underlines.size() : std::size_t{99};
  };
  w->act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.set_comparison(std::pair{nid(20), nid(22)}, cx);
    v.edited_column = quenna_canvas::document::frame::ColumnId::comparison();
    v.place_reaching(5, true, false, false, win, cx);
  });
  for (const char* typed : {"w", "r", "n", "g"}) {
    w->act([&](DocumentView& v, ui::Window&, auto& cx) {
      v.replace_text_in_range(std::nullopt, typed, cx);
    });
  }
  ASSERT_EQ(w->read().comparison->rendered->text, "Say awrng");
  ASSERT_TRUE(w->read().word_being_typed.has_value());
  EXPECT_EQ(w->read().word_being_typed->take, nid(22));
  EXPECT_EQ(underlines(), 0u);
  // The same bytes of another take are not the word being typed.
  w->act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    v.set_comparison(std::pair{nid(20), nid(23)}, cx);
  });
  ASSERT_EQ(w->read().comparison->rendered->text, "Say wrng");
  EXPECT_EQ(underlines(), 1u);
}

TEST(SpellingView, RightClickKeepsASelectionItFallsInside) {
  auto w = spell_window(quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(10), "one two three")}), {}, {}});
  w->caret_to(4);
  w->act([](DocumentView& v, ui::Window& win, auto& cx) {
    v.place_reaching(7, false, true, false, win, cx);
  });
  ASSERT_EQ(w->selection(), (std::optional<std::pair<std::size_t, std::size_t>>{{4, 7}}));
  const auto right_click_at = [&](std::size_t byte) {
    const ui::Point p = w->page_point(byte);
    w->act([&](DocumentView& v, ui::Window& win, auto& cx) { v.right_click(p.x, p.y, win, cx); });
  };
  right_click_at(4);  // on "t", the selection's first character
  EXPECT_EQ(w->selection(), (std::optional<std::pair<std::size_t, std::size_t>>{{4, 7}}));
  right_click_at(6);  // on "o", its last
  EXPECT_EQ(w->selection(), (std::optional<std::pair<std::size_t, std::size_t>>{{4, 7}}));
  right_click_at(10);  // elsewhere: a click there
  EXPECT_FALSE(w->selection().has_value() && w->selection()->first != w->selection()->second);
  EXPECT_EQ(w->caret(), 10u);
}

}  // namespace
}  // namespace quenna_canvas::spelling_test
