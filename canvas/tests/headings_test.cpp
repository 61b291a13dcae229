/*
 * Drives the heading, block move and escape commands of a DocumentView in a test window and checks
 * what they leave behind. Small node trees supply the text; a test puts the caret somewhere,
 * plants stale view state, clears the window's records and then runs the commands. Afterwards it
 * compares the document with the deeds, events and repaints recorded, since a command that is
 * refused or changes nothing has to differ from a success there. Captured stderr shows which
 * failures are reported and which are dropped.
 */
#include "canvas/document/headings.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/acts_fixture.hpp"
#include "core/blocks.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"

namespace quenna_canvas::document::headings_test {
namespace {

using acts_fixture::ActsWindow;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;
using view_fixture::nid;
using Act = std::function<void(DocumentView&, ui::Context<DocumentView>&)>;

// The level is stored in the marker, which stands before the text it makes a heading: the section
// marker 3 in headed() is what turns "Part" into a level-5 heading.
Node section_marker(std::uint64_t n, std::uint8_t level) {
  return Node::marker(nid(n), MarkerKind::section(HeadingLevel(level)));
}

// "Title" (2), a level-5 section (3), "Part" (4), a paragraph break (5), "Plain" (6), choice
// point 10 whose shown take 11 reads "in" (12), a paragraph break (13), "side" (14) (the other
// take "other" 15), then " tail" (7). Characters: "Part" [10, 14), "Plain" [16, 21), "side"
// [25, 29).
quenna::document::Document headed() {
  // The take holds a paragraph break, so "side" opens a paragraph inside the choice point. That
  // gives the table a caret place, 27, where setting a heading must be refused.
  return quenna::document::Document{
      Node::seq(nid(1),
                {Node::text(nid(2), "Title"), section_marker(3, 5), Node::text(nid(4), "Part"),
                 view_fixture::para(5), Node::text(nid(6), "Plain"),
                 Node::alt(nid(10), {Node::seq(nid(11), {Node::text(nid(12), "in"),
                                                         view_fixture::para(13),
                                                         Node::text(nid(14), "side")}),
                                     Node::text(nid(15), "other")}),
                 Node::text(nid(7), " tail")}),
      {},
      {}};
}

// Reads the level back from the session's markers rather than from view state, so it shows what
// the document holds after a command.
std::optional<std::uint8_t> level_at_caret(const DocumentView& v) {
  return headings::heading_level(v.session.paragraph_opening());
}

// The level is captured by value, because the returned act runs long after this call has ended.
Act set_to(std::uint8_t level) {
  return [level](DocumentView& v, ui::Context<DocumentView>& cx) { v.set_heading(level, cx); };
}
const Act kRaise = [](DocumentView& v, ui::Context<DocumentView>& cx) { v.raise_heading(cx); };
const Act kLower = [](DocumentView& v, ui::Context<DocumentView>& cx) { v.lower_heading(cx); };

// The order of the markers decides, not the level: with a level-3 section before a level-1 section
// the answer is 3. Paragraph and line markers are passed over, and an opening without a section
// gives no level.
TEST(HeadingLevel, FirstSectionMarkerOfTheOpening) {
  using quenna::cursor::RenderMarker;
  const RenderMarker para{nid(1), 0, 2, 0, 1};
  const RenderMarker line{nid(2), 2, 3, 2, 1};
  const RenderMarker third{nid(3), 3, 8, 1, 3};
  const RenderMarker first{nid(4), 8, 13, 1, 1};
  EXPECT_EQ(headings::heading_level({}), std::nullopt);
  EXPECT_EQ(headings::heading_level(std::vector{para, line}), std::nullopt);
  EXPECT_EQ(headings::heading_level(std::vector{para, third, first}), 3);
}

// Setting a level counts as a heading change even if the paragraph already had it, while raising
// or lowering counts only if the level can move. Raising makes the number smaller, 5 to 4, and
// both directions stop at the ends, 1 and 6.
TEST(ViewHeadings, CommandsTable) {
  struct Case {
    const char* name;
    std::size_t caret;
    std::vector<Act> acts;
    std::optional<std::uint8_t> level;  // of the caret's paragraph afterwards
    std::size_t set;                    // `Deed::HeadingSet`s, each with one refresh
    bool changed;                       // the engine version moved
  };
  const Case cases[] = {
      {"level 1 on a paragraph", 18, {set_to(1)}, 1, 1, true},
      {"level 6", 18, {set_to(6)}, 6, 1, true},
      {"level 9 acts as 6", 18, {set_to(9)}, 6, 1, true},
      {"level 0 on a heading", 12, {set_to(0)}, std::nullopt, 1, true},
      {"level 0 on a plain paragraph still counts", 18, {set_to(0)}, std::nullopt, 1, false},
      {"raise", 12, {kRaise}, 4, 1, true},
      {"raise at level 1", 18, {set_to(1), kRaise}, 1, 1, true},
      {"lower at level 6", 18, {set_to(6), kLower}, 6, 1, true},
      {"level 5 lowered twice", 12, {kLower, kLower}, 6, 1, true},
      {"raise on a paragraph", 18, {kRaise}, std::nullopt, 0, false},
      {"lower on a paragraph", 18, {kLower}, std::nullopt, 0, false},
      {"inside a take", 27, {set_to(2)}, std::nullopt, 0, false},
  };
  // For example, level 5 lowered twice goes to 6 and then stays, so the expected count is one deed
  // and one event for two acts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActsWindow w(headed());
    w.caret_to(c.caret);
    // Plants a marked range so the last check can show that it is gone after each case, the
    // refused ones included.
    w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>&) {
      v.marked_text = CharRange{0, 1};
    });
    // Comes after the set-up, so the records compared below belong to the acts alone.
    w.forget();
    const auto before = w.read().session.peer.version();
    testing::internal::CaptureStderr();
    for (const Act& act : c.acts) w.update(act);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(level_at_caret(w.read()), c.level);
    EXPECT_EQ(w.deeds, std::vector<Deed>(c.set, Deed::HeadingSet));
    EXPECT_EQ(w.events, std::vector<ViewEvent>(c.set, ViewEvent::Changed));
    // Repaints are counted only for the cases without a change: there the view must not ask for
    // one.
    if (c.set == 0) {
      EXPECT_EQ(w.notified, 0);
    }
    EXPECT_EQ(w.read().session.peer.version() != before, c.changed);
    EXPECT_FALSE(w.read().marked_text.has_value());
  }
}

// The planted id 99 belongs to no node of this document. The caret at 18 is outside the choice
// point, so the command must replace the stale list with an empty one, not leave it standing.
TEST(ViewHeadings, ASuccessSetsTheSelectionStartAlternatives) {
  ActsWindow w(headed());
  w.caret_to(18);
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>&) {
    v.selection_start_alternatives = {nid(99)};
  });
  w.update(set_to(2));
  EXPECT_TRUE(w.read().selection_start_alternatives.empty());
}

TEST(ViewHeadings, FailuresArePrintedUnderTheirNameAndChangeNothing) {
  using quenna::session::SessionError;
  struct Case {
    const char* name;
    std::function<void(DocumentView&, ui::Context<DocumentView>&)> act;
    std::string printed;
  };
  // The message is taken from the error itself, so the test pins the prefix and the command name
  // but leaves the wording to SessionError.
  const std::string no_cursor = SessionError(SessionError::NoCursor{}).message();
  const Case cases[] = {
      {"a heading without a caret",
       [](DocumentView& v, ui::Context<DocumentView>& cx) {
         v.session.caret.reset();
         v.set_heading(2, cx);
       },
       "canvas: heading failed: " + no_cursor + "\n"},
      {"a relevel failure",
       [](DocumentView& v, ui::Context<DocumentView>& cx) {
         v.changed_heading(std::unexpected(SessionError::NoCursor{}), "relevel", cx);
       },
       "canvas: relevel failed: " + no_cursor + "\n"},
      {"the refusal inside a take is dropped",
       [](DocumentView& v, ui::Context<DocumentView>& cx) {
         v.changed_heading(std::unexpected(SessionError::BreakInAlternative{}), "heading", cx);
       },
       ""},
  };
  // The first case makes the command fail for real by taking away the caret; the other two hand
  // changed_heading an error directly, which reaches its name and its silent branch without
  // setting up a session that fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActsWindow w(headed());
    w.caret_to(18);
    w.forget();
    testing::internal::CaptureStderr();
    w.update(c.act);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_TRUE(w.deeds.empty());
    EXPECT_TRUE(w.events.empty());
  }
}

// "ab" (20), a paragraph break (21), "cd" (22), a paragraph break (23), "ef" (24).
quenna::document::Document three_paragraphs() {
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(20), "ab"), view_fixture::para(21),
                         Node::text(nid(22), "cd"), view_fixture::para(23),
                         Node::text(nid(24), "ef")}),
      {},
      {}};
}

// There are three outcomes: true for a move, false for a move that leaves the order as it was, and
// an error for an unknown block. An empty before means the end of the document, so moving the last
// block there gives false.
TEST(ViewMoveBlock, AnswersWhetherTheDocumentChanged) {
  struct Case {
    const char* name;
    std::uint64_t node;
    std::optional<std::uint64_t> before;
    std::optional<bool> moved;  // none: refused
    std::string text;           // the page afterwards
  };
  const Case cases[] = {
      {"to its own place", 22, 22, false, "ab\n\ncd\n\nef"},
      {"the last to the end", 24, std::nullopt, false, "ab\n\ncd\n\nef"},
      {"the middle to the end", 22, std::nullopt, true, "ab\n\nef\n\ncd"},
      {"an unknown block", 99, std::nullopt, std::nullopt, "ab\n\ncd\n\nef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActsWindow w(three_paragraphs());
    w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>&) {
      v.marked_text = CharRange{0, 1};
    });
    w.forget();
    std::expected<bool, quenna::blocks::MoveBlockError> moved;
    testing::internal::CaptureStderr();
    w.update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      // nid cannot take an absent number, so the conversion is made only when the case names a
      // block to move before.
      const std::optional<quenna::Ulid> before =
          c.before ? std::optional(nid(*c.before)) : std::nullopt;
      moved = v.move_block(nid(c.node), false, before, cx);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.moved) {
      ASSERT_TRUE(moved.has_value()) << moved.error().message();
      EXPECT_EQ(*moved, *c.moved);
    } else {
      ASSERT_FALSE(moved.has_value());
      EXPECT_EQ(moved.error().message(),
                quenna::blocks::MoveBlockError::no_block(nid(c.node)).message());
    }
    // Comparing the optional with true makes a refusal, which holds no value, count as not
    // refreshed, the same as an unchanged document.
    const bool refreshed = c.moved == true;
    EXPECT_EQ(w.events, refreshed ? std::vector{ViewEvent::Changed} : std::vector<ViewEvent>{});
    EXPECT_EQ(w.notified > 0, refreshed);
    EXPECT_TRUE(w.deeds.empty());
    EXPECT_EQ(w.read().rendered->text, c.text);
    // The composition ends in the refused and the unchanged case too, although neither refreshes
    // the view.
    EXPECT_FALSE(w.read().marked_text.has_value());
  }
}

// One press undoes one layer, so a popup, a selection and a choice point take three presses, and
// their order matters: the selection 6 to 8 must survive the press that closes the popup. None of
// it is an edit, hence the version check at the end.
TEST(ViewEscape, ClosesThePopupThenDropsTheSelectionThenLeavesTheChoicePoint) {
  ActsWindow w(takes_fixture::two_choice_points());
  w.caret_to(6);
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.place_reaching(8, false, true, false, win, cx);  // "re" of "red"
    v.chooser = alternatives::Chooser{nid(10), nullptr};
    v.hovered_choice_point = nid(10);
    v.goal_x = 3.0f;
    v.marked_text = CharRange{6, 7};
  });
  const auto version = w.read().session.peer.version();
  // Follows the set-up, which places a selection and could leave records of its own.
  w.forget();
  const auto escape = [&w] {
    w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.escape(cx); });
  };

  escape();
  EXPECT_FALSE(w.read().chooser.has_value());
  EXPECT_TRUE(w.read().refocus);
  EXPECT_FALSE(w.read().marked_text.has_value());
  EXPECT_EQ(w.selection(), (std::pair<std::size_t, std::size_t>{6, 8}));
  EXPECT_GT(w.notified, 0);

  w.notified = 0;
  // Empties the list so that the {nid(10)} expected after the next press must have been written by
  // that press.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>&) {
    v.selection_start_alternatives.clear();
  });
  escape();
  EXPECT_FALSE(w.read().session.selection.has_value());
  EXPECT_FALSE(w.read().session.selection_alts.has_value());
  EXPECT_FALSE(w.read().session.selection_configuration.has_value());
  EXPECT_EQ(w.caret(), 8u);
  EXPECT_EQ(w.read().selection_start_alternatives, std::vector{nid(10)});
  EXPECT_EQ(w.read().goal_x, 3.0f);  // only leaving a choice point forgets it
  EXPECT_GT(w.notified, 0);

  // The counter is reset before a press, so a repaint asked for by an earlier one cannot satisfy
  // the check.
  w.notified = 0;
  escape();
  EXPECT_EQ(w.caret(), 9u);
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(3), 0}));
  EXPECT_TRUE(w.read().selection_start_alternatives.empty());
  EXPECT_FALSE(w.read().goal_x.has_value());
  EXPECT_FALSE(w.read().hovered_choice_point.has_value());
  EXPECT_GT(w.notified, 0);

  // Outside every choice point there is nothing left to do: not even a repaint.
  w.notified = 0;
  escape();
  EXPECT_EQ(w.caret(), 9u);
  EXPECT_EQ(w.notified, 0);

  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.deeds.empty());
  EXPECT_EQ(w.read().session.peer.version(), version);
}

// Nothing follows the choice point here, so position 9 is both the end of "red" and the end of the
// document. The caret number alone cannot tell the two apart; the empty alts_of_cursor shows that
// the caret has left.
TEST(ViewEscape, LeavingAChoicePointAtTheEndAddsRoomAfterItWithoutRefreshing) {
  ActsWindow w(quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "Hello "),
                         Node::alt(nid(10), {Node::text(nid(11), "red"),
                                             Node::text(nid(12), "blue")})}),
      {},
      {}});
  w.caret_to(7);
  w.forget();
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.escape(cx); });
  EXPECT_EQ(w.caret(), 9u);
  EXPECT_TRUE(w.read().alts_of_cursor().empty());
  EXPECT_GT(w.notified, 0);
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.deeds.empty());
}

}  // namespace
}  // namespace quenna_canvas::document::headings_test
