// The alternatives popup: its rows, their misspelling runs, opening, previewing and choosing a
// take, and resting the caret after a choice point.

#include "canvas/alternatives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/element.hpp"
#include "canvas/document/render.hpp"
#include "canvas/spelling.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/list.hpp"
#include "ui/kit/theme.hpp"
#include "ui/scene.hpp"

namespace quenna_canvas::alternatives_tests {

using alternatives::Alternative;
using alternatives::AlternativeList;
using document::Deed;
using document::DocumentView;
using quenna::Ulid;
using quenna::node::Node;
using takes_fixture::TakesWindow;
using view_fixture::nid;

// Marks, for each text it is asked about, the ranges given for that text.
class ScriptedChecker final : public spelling::SpellChecker {
 public:
  // The list is searched from the front, so if a text is given twice the first entry decides.
  // `runs` and the popup tests script a single text each.
  explicit ScriptedChecker(
      std::vector<std::pair<std::string, std::vector<spelling::ByteRange>>> marks)
      : marks_(std::move(marks)) {}
  // Matching is by the whole text, not by a word in it. A row that is not listed comes back with
  // no marks, which is how the tests tell marked rows from unmarked ones.
  std::vector<spelling::ByteRange> misspelled(std::string_view text) override {
    for (const auto& [t, ranges] : marks_) {
      if (t == text) return ranges;
    }
    return {};
  }
  // Guessing, learning and ignoring do nothing here, so a test's marks depend on `marks_` alone
  // and cannot change once the checker is built.
  std::vector<std::string> guesses(std::string_view) override { return {}; }
  void learn(std::string_view) override {}
  void ignore(std::string_view) override {}
  std::uint64_t generation() const override { return 0; }

 private:
  std::vector<std::pair<std::string, std::vector<spelling::ByteRange>>> marks_;
};

// Rows come back in the order of the takes, one for each, even when a take has no text or cannot
// be rendered. A missing row would shift the position that the popup uses to find a take.
TEST(AlternativeRows, TextsAreCollapsedAndCutAndLabelsReadByPosition) {
  const std::string fifty_six(56, 'a');
  // This is 57 characters but 58 bytes, since é takes two. It is one character over what a row
  // keeps: the result is the 55 b's and an ellipsis, so a cut row is itself 56 characters long.
  const std::string fifty_seven = std::string(55, 'b') + "éz";
  // Choice point 10's takes; the label list is shorter than the takes. Take 16 holds a choice
  // point whose configured take it does not have, so it cannot be rendered.
  const Node root =
      Node::seq(nid(1), {Node::text(nid(2), "Before "),
                         Node::alt(nid(10),
                                   {Node::text(nid(11), "  two  words\n\n  and\t a blank line  "),
                                    Node::text(nid(12), fifty_six),
                                    Node::text(nid(13), fifty_seven), Node::text(nid(14), " \n "),
                                    Node::seq(nid(15), {Node::text(nid(17), "é\u00a0é\u2003x")}),
                                    Node::alt(nid(16), {Node::text(nid(18), "never")})},
                                   {std::string("first"), std::nullopt, std::string("")})});
  // The entry sends choice point 16 to node 99, which is not one of its takes. Its row is expected
  // to be empty; showing the text of take 18 instead would put "never" in the list. Choice point
  // 10 has no entry, and its rows do not need one.
  const absl::flat_hash_map<Ulid, Ulid> configuration{{nid(16), nid(99)}};
  const std::vector<Alternative> rows = alternatives::alternatives_of(root, configuration, nid(10));
  // Labels go by position: the second take has an explicit gap, and the takes after the third run
  // past the label list, so both give no label. The third label is an empty string and stays
  // different from none. Whitespace collapses to one space and is dropped at the ends, with the
  // no-break space and the em space counted as whitespace, so " \n " leaves an empty text.
  const std::vector<Alternative> want{
      {nid(11), "two words and a blank line", std::string("first")},
      {nid(12), fifty_six, std::nullopt},
      {nid(13), std::string(55, 'b') + "…", std::string("")},
      {nid(14), "", std::nullopt},
      {nid(15), "é é x", std::nullopt},
      {nid(16), "", std::nullopt},
  };
  EXPECT_EQ(rows, want);
  // Node 2 is a text run and node 42 is not in the tree. Both give an empty list, so a caller need
  // not check the node's kind first.
  EXPECT_TRUE(alternatives::alternatives_of(root, configuration, nid(2)).empty());
  EXPECT_TRUE(alternatives::alternatives_of(root, configuration, nid(42)).empty());

  // Characters are counted as scalar values: 56 two-byte characters stay whole.
  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < 56; ++i) s += "é";
    return s;
  }();
  EXPECT_EQ(alternatives::row_text(wide), wide);
  // One more é makes 57 characters, so the first 55 are kept. They are 110 bytes at two bytes
  // each, and a cut counted in bytes would land elsewhere.
  EXPECT_EQ(alternatives::row_text(wide + "é"), wide.substr(0, 110) + "…");
}

// The runs must cover the text exactly, so the lengths in each case add up to its 9 bytes whatever
// happens to the marks. A mark that cannot be used is dropped whole and its bytes fall into the
// plain run around it.
TEST(AlternativeRows, RunsSkipMarksThatCannotBeDrawn) {
  ui::TextStyle style;
  style.color = ui::Hsla{0.1f, 0.2f, 0.3f, 1};
  const ui::Hsla red{0, 1, 0.5f, 1};
  // "a é bc d": é is bytes [2, 4).
  const std::string text = "a é bc d";
  // With é on bytes 2 and 3, "bc" is bytes [5, 7), giving runs of 5, 2 and 2. After [0, 4) is
  // kept, [2, 6) starts inside it and is dropped, leaving 5 plain bytes. [8, 12) passes the end at
  // 9 and is not shortened to fit. [3, 5) and [2, 3) each have an edge at byte 3, in the middle of
  // é.
  const struct {
    const char* what;
    std::vector<spelling::ByteRange> marks;
    // (length, underlined) per run
    std::vector<std::pair<std::size_t, bool>> runs;
  } cases[] = {
      {"no marks", {}, {{9, false}}},
      {"one in the middle", {{5, 7}}, {{5, false}, {2, true}, {2, false}}},
      {"at both ends", {{0, 1}, {8, 9}}, {{1, true}, {7, false}, {1, true}}},
      {"the whole text", {{0, 9}}, {{9, true}}},
      {"starting before the last kept", {{0, 4}, {2, 6}}, {{4, true}, {5, false}}},
      {"empty", {{5, 5}}, {{9, false}}},
      {"ending past the text", {{8, 12}}, {{9, false}}},
      {"inside a character", {{3, 5}}, {{9, false}}},
      {"ending inside a character", {{2, 3}}, {{9, false}}},
  };
  for (const auto& c : cases) {
    // The constructor takes no marks, so they have to come from the checker attached here. Each
    // case gets its own list and checker, which keeps one case's marks out of the next.
    AlternativeList list =
        AlternativeList({{nid(1), text, std::nullopt}}, 0, red)
            .with_checker(std::make_shared<ScriptedChecker>(std::vector{std::pair{text, c.marks}}));
    const std::vector<ui::TextRun> runs = list.runs(0, style, red);
    std::vector<std::pair<std::size_t, bool>> got;
    for (const ui::TextRun& run : runs) {
      // Only the length and the presence of an underline go into the comparison. Colour and font
      // are checked on every run, because an underlined run must otherwise look the same as its
      // neighbours.
      got.emplace_back(run.len, run.underline.has_value());
      EXPECT_EQ(run.color, style.color) << c.what;
      EXPECT_EQ(run.font, style.font()) << c.what;
      if (run.underline) {
        EXPECT_EQ(run.underline->thickness, 1.0f) << c.what;
        EXPECT_EQ(run.underline->color, red) << c.what;
        EXPECT_FALSE(run.underline->wavy) << c.what;
      }
    }
    EXPECT_EQ(got, c.runs) << c.what;
  }
  const AlternativeList empty({{nid(1), "", std::nullopt}}, 0, red);
  // An empty text yields no run at all rather than one of length zero. Row 1 is past the single
  // row of this list and also gives nothing, so an index out of range is harmless to ask for.
  EXPECT_TRUE(empty.runs(0, style, red).empty());
  EXPECT_TRUE(empty.runs(1, style, red).empty());
}

TEST(AlternativeRows, CheckAsksTheCheckerOfEveryRow) {
  const std::vector<Alternative> items{{nid(1), "teh cat", std::nullopt},
                                       {nid(2), "fine", std::nullopt}};
  // The result runs parallel to the rows: a row without mistakes still gets its own empty entry.
  // Here "teh" gives [0, 3) in the first entry and "fine" an empty second one.
  const auto marks = alternatives::check(items, [](std::string_view text) {
    return text == "teh cat" ? std::vector<spelling::ByteRange>{{0, 3}}
                             : std::vector<spelling::ByteRange>{};
  });
  EXPECT_EQ(marks, (std::vector<std::vector<spelling::ByteRange>>{{{0, 3}}, {}}));
  // A list opens without marks.
  const AlternativeList list(items, 1, ui::Hsla{});
  // There is already one empty mark list for each of the two rows, so the marks can be indexed by
  // row before a check has been made.
  EXPECT_EQ(list.misspelled(), (std::vector<std::vector<spelling::ByteRange>>(2)));
  EXPECT_EQ(list.selected(), 1u);
}

// A view over `two_choice_points` with the caret in choice point 10 ("red").
class PopupWindow : public TakesWindow {
 public:
  // The page reads "Hello red world", with "red" on bytes [6, 9), so byte 7 lies inside the choice
  // point and not on one of its edges, where the caret could belong to either side.
  PopupWindow() : TakesWindow(takes_fixture::two_choice_points()) { caret_to(7); }
  void open() {
    act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
      v.open_alternatives(win, cx);
    });
  }
  // This reads through the chooser without testing it, so it may be called only while the popup is
  // open. Opening again builds a new chooser, so ask for the list afresh after each `open`.
  ui::Entity<ui::kit::ListState> list() const { return read().chooser->list; }
  // The event goes through the window, not straight to the list, so a test using it also checks
  // that the focus is where the key is needed. The keystroke must be one that parses, because the
  // result is dereferenced unchecked.
  void key(std::string_view keystroke) {
    window->dispatch_event(ui::KeyDownEvent{*ui::Keystroke::parse(keystroke), false});
  }
  // While a take is being previewed this is the preview's text, not the document's, which is what
  // the highlight tests rely on.
  std::string page_text() const { return read().page_text()->text; }
};

TEST(AlternativesPopup, OpensOnTheShownTakesRow) {
  PopupWindow w;
  // Taking the deeds also empties the record, so the later check sees the opening and nothing from
  // setting up the window.
  w.take_deeds();
  w.open();
  ASSERT_TRUE(w.read().chooser.has_value());
  const document::alternatives::Chooser& c = *w.read().chooser;
  EXPECT_EQ(c.alt, nid(10));
  // Missing from the configuration: the first take is shown.
  EXPECT_EQ(c.shown, 0u);
  EXPECT_EQ(c.highlighted, 0u);
  EXPECT_EQ(c.preview, nullptr);
  EXPECT_EQ(c.items.size(), 3u);
  EXPECT_EQ(c.items[1], (Alternative{nid(12), "blue", std::nullopt}));
  EXPECT_EQ(w.list().read(*w.app).highlighted(), 0u);
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::TakesOpened});
  // The anchor is the caret as last drawn.
  const document::frame::Frame f = w.read().frame.get();
  ASSERT_TRUE(f.caret.has_value());
  EXPECT_EQ(c.anchor, (ui::Bounds{f.caret->x, f.caret->y, f.caret->width, f.caret->height}));

  // Each row: its label, muted at 0.75 of the text size, when it has one; then its text.
  w.frames();
  const std::optional<ui::kit::Record> box =
      ui::kit::find(*w.window, *w.app, alternatives::AlternativesPopup::kId);
  ASSERT_TRUE(box.has_value());
  // What is painted after the popup's box (the page lies beneath it).
  std::vector<std::pair<std::string, float>> lines;
  bool in_popup = false;
  for (const ui::Primitive& p : w.platform.last_window()->last_scene()->primitives) {
    // The box is recognised by its exact bounds. The flag stays set from there on, so the order of
    // painting is what separates the popup's text from the page's, and a glyph run painted after
    // the popup would be counted too.
    if (const auto* q = std::get_if<ui::Quad>(&p); q != nullptr && q->bounds == box->bounds) {
      in_popup = true;
    }
    const auto* run = std::get_if<ui::GlyphRun>(&p);
    if (!in_popup || run == nullptr) continue;
    lines.emplace_back(run->text, run->font_size);
    if (run->text == "warm") {
      EXPECT_EQ(run->color, ui::kit::theme(*w.app).colors.muted_foreground);
    }
  }
  const float size = ui::kit::theme(*w.app).rem_size;
  // Label and text are separate lines, the label first. "blue" has no label and gives a single
  // line, so three rows come to five lines.
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, float>>{{"warm", size * 0.75f},
                                                               {"red", size},
                                                               {"blue", size},
                                                               {"grassy", size * 0.75f},
                                                               {"green", size}}));

  // Shown elsewhere, it opens on that row; an open chooser is replaced.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    v.choose(nid(10), nid(13), cx);
  });
  // The shown take is now "green" on bytes [6, 11). The caret is placed again so that it is
  // certain to be inside the choice point when the popup opens.
  w.caret_to(7);
  // Opening twice with no close between them must leave one chooser on row 2, and each opening
  // leaves its own deed.
  w.open();
  w.open();
  EXPECT_EQ(w.read().chooser->shown, 2u);
  EXPECT_EQ(w.list().read(*w.app).highlighted(), 2u);
  EXPECT_EQ(w.take_deeds(), (std::vector{Deed::TakesOpened, Deed::TakesOpened}));
}

TEST(AlternativesPopup, RowsAreMarkedWhileSpellCheckingIsOn) {
  PopupWindow w;
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.spell_checker = std::make_shared<ScriptedChecker>(
        std::vector{std::pair{std::string("blue"), std::vector<spelling::ByteRange>{{0, 4}}}});
  });
  // The delegate is seen through its base type, so the cast holds only as long as the popup's list
  // is built on an `AlternativeList`. The list is looked up on each call because the second `open`
  // replaces it.
  const auto marks = [&] {
    return static_cast<const AlternativeList&>(w.list().read(*w.app).delegate()).misspelled();
  };
  w.open();
  EXPECT_EQ(marks(), (std::vector<std::vector<spelling::ByteRange>>{{}, {{0, 4}}, {}}));
  // The scripted checker stays in place, so the three empty mark lists after reopening come from
  // the flag alone.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.spell_check = false; });
  w.open();
  EXPECT_EQ(marks(), (std::vector<std::vector<spelling::ByteRange>>(3)));
}

TEST(AlternativesPopup, NothingOpensOutsideAChoicePoint) {
  PopupWindow w;
  // Byte 1 is inside "Hello ", before the choice point. Opening there must leave neither a chooser
  // nor a deed.
  w.caret_to(1);
  w.take_deeds();
  w.open();
  EXPECT_FALSE(w.read().chooser.has_value());
  EXPECT_TRUE(w.take_deeds().empty());
}

TEST(AlternativesPopup, AHighlightPreviewsWithoutTouchingTheDocument) {
  PopupWindow w;
  w.open();
  w.take_deeds();
  // Version and configuration are copied before the first highlight and compared at the end. A
  // preview that was written into the document and then undone would still show as a changed
  // version.
  const auto version = w.read().session.peer.version();
  const auto configuration = w.read().session.document.configuration;
  ui::kit::highlight_row(w.list(), *w.app, 2);
  ASSERT_NE(w.read().chooser->preview, nullptr);
  EXPECT_EQ(w.read().chooser->highlighted, 2u);
  EXPECT_EQ(w.page_text(), "Hello green world\n\nAnd x end.");
  w.frames(1);
  // The page draws the preview with the choice point in ghost ink, and no caret.
  document::element::DocumentElement e;
  document::render::fill_inputs(w.read(), {true, w.app->now(), false}, e);
  EXPECT_EQ(e.ghost, nid(10));
  EXPECT_EQ(e.page, w.read().chooser->preview);
  EXPECT_FALSE(e.caret.has_value());
  // Out of range: nothing.
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    // The rows are 0 to 2, so row 3 is the first one out of range. The highlight has to stay on 2.
    v.on_list_event(0, 3, win, cx);
  });
  EXPECT_EQ(w.read().chooser->highlighted, 2u);
  // Back on the shown row, the preview goes.
  ui::kit::highlight_row(w.list(), *w.app, 0);
  EXPECT_EQ(w.read().chooser->preview, nullptr);
  EXPECT_EQ(w.page_text(), "Hello red world\n\nAnd x end.");
  EXPECT_EQ(w.read().session.peer.version(), version);
  EXPECT_EQ(w.read().session.document.configuration, configuration);
  EXPECT_TRUE(w.take_deeds().empty());
}

TEST(AlternativesPopup, ConfirmingShowsTheTakeAndRestsTheCaretAfterIt) {
  PopupWindow w;
  w.open();
  w.take_deeds();
  w.frames(1);
  // From the keyboard: the list holds it.
  w.key("down");
  w.key("down");
  EXPECT_EQ(w.read().chooser->highlighted, 2u);
  w.key("enter");
  EXPECT_FALSE(w.read().chooser.has_value());
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(13));
  EXPECT_EQ(w.page_text(), "Hello green world\n\nAnd x end.");
  // "Hello " is 6 bytes and "green" 5, so the take ends at byte 11. Byte 11 is also where " world"
  // starts, so the cursor is checked as well: it must be in node 13 at offset 5, not at the start
  // of the next run.
  EXPECT_EQ(w.caret(), 11u);
  EXPECT_FALSE(w.read().caret_bias);
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(13), 5}));
  // Closing only asks for the focus; the next frame moves it back to the page. A test that checked
  // the focus before drawing would be too early.
  EXPECT_TRUE(w.read().refocus);
  w.frames(1);
  EXPECT_TRUE(w.window->is_focused(w.read().focus));

  // The shown row only rests the caret.
  w.caret_to(7);
  w.open();
  const auto version = w.read().session.peer.version();
  // Row 2 is by now the take on the page, so confirming it changes no document state and the
  // version stays put. The caret still moves from 7 to 11.
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.on_list_event(1, 2, win, cx);
  });
  EXPECT_FALSE(w.read().chooser.has_value());
  EXPECT_EQ(w.read().session.peer.version(), version);
  EXPECT_EQ(w.caret(), 11u);
  EXPECT_FALSE(w.read().caret_bias);
  // Byte 11 alone does not say whether the caret is in the take or after it. This list names
  // choice point 10, which keeps the caret counted as inside it.
  EXPECT_EQ(w.read().selection_start_alternatives, std::vector{nid(10)});
}

TEST(AlternativesPopup, EscapeClosesUnchanged) {
  PopupWindow w;
  w.open();
  // A preview is put up first, so Escape has something to take down; closing straight after
  // opening would prove less.
  ui::kit::highlight_row(w.list(), *w.app, 1);
  ASSERT_NE(w.read().chooser->preview, nullptr);
  const auto version = w.read().session.peer.version();
  w.take_deeds();
  w.frames(1);
  w.key("escape");
  EXPECT_FALSE(w.read().chooser.has_value());
  EXPECT_EQ(w.page_text(), "Hello red world\n\nAnd x end.");
  EXPECT_EQ(w.read().session.peer.version(), version);
  EXPECT_EQ(w.caret(), 7u);
  EXPECT_TRUE(w.take_deeds().empty());
  w.frames(1);
  EXPECT_TRUE(w.window->is_focused(w.read().focus));
  // Other kinds, and events after closing, do nothing.
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    // The first event is the confirming kind on row 0. Were the popup still open, it would rest
    // the caret after "red" at byte 9, so a caret still on 7 shows that the event was ignored.
    v.on_list_event(1, 0, win, cx);
    v.on_list_event(7, 0, win, cx);
  });
  EXPECT_EQ(w.caret(), 7u);
}

TEST(RestCaretAfter, PutsTheCaretBeforeTheEndOfTheLastSpan) {
  // "Hi " (2), choice point 40 whose take (41) reads "ab" (42), a paragraph break (43), "cd"
  // (44); then "." (3): "Hi ab¶¶cd." with choice point 40 split into [3, 5) and [7, 9).
  const quenna::document::Document split{
      Node::seq(nid(1), {Node::text(nid(2), "Hi "),
                         Node::alt(nid(40), {Node::seq(nid(41), {Node::text(nid(42), "ab"),
                                                                 view_fixture::para(43),
                                                                 Node::text(nid(44), "cd")}),
                                             Node::text(nid(45), "other")}),
                         Node::text(nid(3), ".")}),
      {},
      {}};
  // An empty `caret` means that the call must return false and leave everything alone. For the
  // plain choice point the end is offset 3 in "red"; for the split one it is the end of "cd", the
  // last of its two spans, and not the end of "ab".
  const struct {
    const char* what;
    quenna::document::Document document;
    Ulid node;
    std::optional<quenna::cursor::Cursor> caret;  // none: not moved
  } cases[] = {
      {"a choice point", takes_fixture::two_choice_points(), nid(10),
       quenna::cursor::Cursor{nid(11), 3}},
      {"a split choice point", split, nid(40), quenna::cursor::Cursor{nid(44), 2}},
      {"a text run", takes_fixture::two_choice_points(), nid(3), std::nullopt},
      {"no node", takes_fixture::two_choice_points(), nid(99), std::nullopt},
  };
  for (const auto& c : cases) {
    TakesWindow w(c.document);
    w.caret_to(1);
    bool rested = false;
    w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
      // A goal is set beforehand so that both outcomes can be seen: a rested caret clears it, and
      // a refused call leaves it at 2.
      v.goal_x = 2.0f;
      rested = v.rest_caret_after(c.node, win, cx);
    });
    EXPECT_EQ(rested, c.caret.has_value()) << c.what;
    if (c.caret) {
      EXPECT_EQ(w.read().session.caret, *c.caret) << c.what;
      EXPECT_FALSE(w.read().caret_bias) << c.what;
      EXPECT_EQ(w.read().goal_x, std::nullopt) << c.what;
      EXPECT_EQ(w.read().selection_start_alternatives, std::vector{c.node}) << c.what;
    } else {
      EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(2), 1})) << c.what;
      EXPECT_EQ(w.read().goal_x, 2.0f) << c.what;
    }
  }
}

TEST(AlternativesPopup, DrawnInsideTheWindowAtACaretByItsRightEdge) {
  // Ten labelled takes, more than the list shows; the shown one wraps across the page.
  std::vector<Node> takes;
  // Labels are matched to takes by position, so the two vectors must grow together.
  std::vector<std::optional<std::string>> labels;
  takes.push_back(Node::text(nid(100),
                             "words words words words words words words words words "
                             "words words words words words words words"));
  labels.emplace_back("long");
  // Takes 101 to 109 join take 100, which is first and is shown because the document has no
  // configuration.
  for (std::uint64_t i = 1; i < 10; ++i) {
    takes.push_back(Node::text(nid(100 + i), "take number " + std::to_string(i)));
    labels.emplace_back("label " + std::to_string(i));
  }
  const quenna::document::Document doc{
      Node::seq(nid(1), {Node::text(nid(2), "Start "), Node::alt(nid(10), takes, labels),
                         Node::text(nid(3), " end.")}),
      {},
      {}};
  const float width = 560;
  const float height = 400;
  view_fixture::ViewWindow w(doc, width, height);
  w.frames();
  // The take's character drawn furthest right.
  std::size_t rightmost = 6;
  // "Start " is 6 bytes and the shown take 95, sixteen words of five letters with fifteen spaces,
  // so the loop covers the take exactly. Of characters equally far right, the earliest is kept.
  for (std::size_t byte = 6; byte < 6 + 95; ++byte) {
    if (w.page_point(byte).x > w.page_point(rightmost).x) rightmost = byte;
  }
  w.update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
    // One byte past the character puts the caret on its right side. The frame after this is needed
    // because the popup is anchored at the caret as last drawn, not at its new position.
    v.place_reaching(rightmost + 1, false, false, false, *w.window, cx);
  });
  w.frames();
  w.update(
      [&](DocumentView& v, ui::Context<DocumentView>& cx) { v.open_alternatives(*w.window, cx); });
  ASSERT_TRUE(w.read().chooser.has_value());
  const ui::Bounds anchor = w.read().chooser->anchor;
  // The box is 340 px wide in a window of 560, so an anchor further right than 220 forces it to be
  // moved.
  EXPECT_GT(anchor.x + alternatives::kPopupWidth, width);  // it would not fit where it opens
  w.frames();

  const std::optional<ui::kit::Record> box =
      ui::kit::find(*w.window, *w.app, alternatives::AlternativesPopup::kId);
  const std::optional<ui::kit::Record> list =
      ui::kit::find(*w.window, *w.app, "quenna-alternatives-list");
  ASSERT_TRUE(box.has_value());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(box->bounds.width, 340.0f);
  EXPECT_GE(box->bounds.x, 0.0f);
  EXPECT_LE(box->bounds.x + box->bounds.width, width);
  EXPECT_GE(box->bounds.y, 0.0f);
  EXPECT_LE(box->bounds.y + box->bounds.height, height);
  // Ten rows of two lines each do not fit in 208 px, so the list has to stop there and scroll. The
  // lower limit catches a list that has collapsed.
  EXPECT_LE(list->bounds.height, 208.0f);
  EXPECT_GT(list->bounds.height, 100.0f);
  // The list sits inside the box, 0.25 rem (4 px) from its edges.
  EXPECT_EQ(list->bounds.x, box->bounds.x + 4);
  EXPECT_EQ(list->bounds.y, box->bounds.y + 4);
  EXPECT_EQ(box->bounds.height, list->bounds.height + 8);

  // The lifted surface: the fill with 4 px corners, the soft shadow 2 px down, the outline a
  // one-pixel spread of the edge colour.
  const palette::Lift lift = w.read().typography.palette.lift;
  // The colour is dereferenced further down, so the test has to stop here if the palette has no
  // shadow.
  ASSERT_TRUE(lift.shadow.has_value());
  const ui::Scene& scene = *w.platform.last_window()->last_scene();
  const ui::Bounds b = box->bounds;
  const auto quads = scene.all<ui::Quad>();
  EXPECT_TRUE(std::any_of(quads.begin(), quads.end(), [&](const ui::Quad* q) {
    return q->bounds == b && q->background == lift.fill && q->corner_radii.top_left == 4;
  }));
  const auto shadows = scene.all<ui::Shadow>();
  EXPECT_TRUE(std::any_of(shadows.begin(), shadows.end(), [&](const ui::Shadow* s) {
    return s->color == *lift.shadow && s->blur_radius == 6 &&
           s->bounds == ui::Bounds{b.x, b.y + 2, b.width, b.height};
  }));
  // The outline is a shadow without blur, grown by one pixel on every side. A box 340 wide thus
  // has an outline 342 wide starting one pixel to its left.
  EXPECT_TRUE(std::any_of(shadows.begin(), shadows.end(), [&](const ui::Shadow* s) {
    return s->color == lift.edge && s->blur_radius == 0 &&
           s->bounds == ui::Bounds{b.x - 1, b.y - 1, b.width + 2, b.height + 2};
  }));

  // The picture goes to the directory named in the environment or, if there is none, beside the
  // test binary. It is for looking at: the test checks only that it was written and is larger than
  // 1000 bytes.
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  const std::filesystem::path dir =
      wanted ? std::filesystem::path(wanted)
             : std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto png = dir / "document-view-alternatives.png";
  ASSERT_TRUE(w.platform.last_window()->write_png(png, w.read().typography.palette.paper));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

}  // namespace quenna_canvas::alternatives_tests
