#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/outline.hpp"
#include "app/outline/drag.hpp"
#include "app/tests/outline_pane_fixture.hpp"
#include "canvas/document.hpp"
#include "core/blocks.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"

namespace quenna_app::outline_drag {
namespace {

using outline::drag::Slot;
using outline_fixture::block;
using outline_pane_fixture::OutlinePane;
using quenna_canvas::document::DocumentView;
using quenna_canvas::view_fixture::nid;
using Tag = outline::rows::RowKind::Tag;

outline::rows::Row candidate(std::uint64_t n, std::size_t depth, bool heading) {
  outline::rows::Row row;
  row.kind = heading ? outline::rows::RowKind::heading(quenna::node::HeadingLevel(1))
                     : outline::rows::RowKind::paragraph();
  row.node = nid(n);
  row.key = block(n);
  row.depth = depth;
  return row;
}

Slot before(std::uint64_t n) { return Slot{nid(n), block(n)}; }

TEST(OutlineSlots, HeadingsLandWhereTheirDepthFitsParagraphsAnywhere) {
  // H(0) 1, P(1) 2, H(1) 3, P(2) 4, H(0) 5.
  const std::vector<outline::rows::Row> rows{candidate(1, 0, true), candidate(2, 1, false),
                                             candidate(3, 1, true), candidate(4, 2, false),
                                             candidate(5, 0, true)};
  std::vector<const outline::rows::Row*> all;
  for (const auto& row : rows) all.push_back(&row);
  struct Case {
    bool heading;
    std::size_t depth;
    std::vector<Slot> slots;
  };
  const std::vector<Case> cases{
      {false, 1, {before(1), before(2), before(3), before(4), before(5), Slot{}}},
      {true, 0, {before(1), before(5), Slot{}}},
      {true, 1, {before(2), before(3), before(5)}},
      {true, 2, {before(4), before(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.heading ? "heading " : "paragraph ") << c.depth);
    EXPECT_EQ(outline::drag::slots_among(all, c.heading, c.depth), c.slots);
  }
  // Nothing else shown: the end for a paragraph or a top-level heading, nothing for a nested
  // heading.
  EXPECT_EQ(outline::drag::slots_among({}, false, 1), std::vector<Slot>{Slot{}});
  EXPECT_EQ(outline::drag::slots_among({}, true, 0), std::vector<Slot>{Slot{}});
  EXPECT_TRUE(outline::drag::slots_among({}, true, 1).empty());
}

TEST(OutlineSlots, ThePointerPicksTheNearestBoundaryLeaningToItsSide) {
  using outline::drag::Picked;
  using Positions = std::vector<std::optional<std::size_t>>;
  struct Case {
    Positions positions;
    float p;
    std::size_t drawn;
    std::optional<Picked> picked;
  };
  const std::vector<Case> cases{
      {{1, 3}, 2.3f, 5, Picked{0, 1}},  // both one away; the upper one is on the pointer's side
      {{1, 3}, 2.7f, 5, Picked{1, 3}},  // rounds up to 3
      {{0, 1, 2, 3}, 1.2f, 5, Picked{1, 1}},
      {{0, 1, 2, 3}, 1.6f, 5, Picked{2, 2}},
      {{std::nullopt, 2}, 0.0f, 5, Picked{1, 2}},  // an undrawn slot is skipped
      {{2, 2}, 2.0f, 5, Picked{0, 2}},             // ties keep the earlier slot
      {{std::nullopt}, 1.0f, 5, std::nullopt},
      {{0, 5}, 5.0f, 5, Picked{1, 5}},  // below the last row: the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(outline::drag::pick(c.positions, c.p, c.drawn), c.picked);
  }
  EXPECT_EQ(outline::drag::entries_down(5000, 7), 7);
  EXPECT_EQ(outline::drag::entries_down(-40, 7), 0);
  EXPECT_FLOAT_EQ(outline::drag::entries_down(33 * 2.5f, 7), 2.5f);
}

// The book of the outline fixture, as drawn (paragraphs closed):
//   0 block-101 Book, 1 block-103, 2 block-131 Part, 3 block-133, 4 block-141 Deep,
//   5 block-143, 6 block-151 Coda, 7 block-153 Last.
class OutlineDrag : public OutlinePane {
 protected:
  OutlineDrag() : OutlinePane(false, outline_fixture::book()) {}
  void move_to(ui::Point at) {
    window->dispatch_event(ui::MouseMoveEvent{at, ui::MouseButton::Left, ui::Modifiers{}});
    settle();
  }
  // Presses entry `entry` and moves past the drag threshold: the row is lifted.
  void start_drag(std::size_t entry) {
    const ui::Point at = middle_of(entry);
    window->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, at, ui::Modifiers{}, 1});
    settle();
    move_to({at.x, at.y + 10});
  }
  void release(ui::Point at) {
    window->dispatch_event(ui::MouseUpEvent{ui::MouseButton::Left, at, ui::Modifiers{}, 1});
    settle();
  }
  std::vector<std::string> all_rows() const {
    std::vector<std::string> keys;
    for (const auto& row : *pane().rows) keys.push_back(row.key);
    return keys;
  }
};

TEST_F(OutlineDrag, ADropMovesTheBlockSelectsItsRowAndPutsTheCaretThere) {
  const std::vector<std::string> before_drag = shown();
  start_drag(7);
  ASSERT_TRUE(pane().lift.has_value());
  EXPECT_EQ(pane().lift->hidden, std::vector<std::string>{block(153)});
  EXPECT_EQ(shown().size(), before_drag.size() - 1);
  EXPECT_TRUE(window->active_drag().has_value());

  // Just under the boundary above entry 3: the slot before block-133, the line at 99.
  move_to({150, 33 * 3 + 4});
  ASSERT_TRUE(pane().lift->target.has_value());
  EXPECT_EQ(pane().lift->slots[*pane().lift->target], (Slot{nid(133), block(133)}));
  EXPECT_FLOAT_EQ(pane().lift->line_y, 99);
  EXPECT_TRUE(drawn("outline-drop-line"));

  release({150, 33 * 3 + 4});
  EXPECT_FALSE(pane().lift.has_value());
  EXPECT_EQ(all_rows(),
            (std::vector<std::string>{block(101), block(103), outline_fixture::variant(110),
                                      outline_fixture::take(111), outline_fixture::variant(120),
                                      outline_fixture::take(121), outline_fixture::take(122),
                                      outline_fixture::take(113), block(131), block(153),
                                      block(133), block(141), block(143), block(151)}));
  EXPECT_EQ(shown().size(), before_drag.size());
  EXPECT_EQ(selected(), block(153));
  ASSERT_TRUE(read().session.caret.has_value());
  EXPECT_EQ(read().session.caret->node, nid(153));
}

TEST_F(OutlineDrag, TheLiftWaitsForTheDesktopsDragThreshold) {
  const ui::Point at = middle_of(7);
  window->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, at, ui::Modifiers{}, 1});
  settle();
  move_to({at.x, at.y + 4});  // the headless desktop's 4 px: still a press
  EXPECT_FALSE(pane().lift.has_value());
  EXPECT_FALSE(window->active_drag().has_value());
  move_to({at.x, at.y + 5});
  EXPECT_TRUE(pane().lift.has_value());
  EXPECT_TRUE(window->active_drag().has_value());
}

TEST_F(OutlineDrag, ReleasedOutsideTheRowComesBackAsItWas) {
  // A heading carries its section along while lifted.
  start_drag(2);
  ASSERT_TRUE(pane().lift.has_value());
  EXPECT_EQ(pane().lift->hidden,
            (std::vector<std::string>{block(131), block(133), block(141), block(143)}));
  EXPECT_EQ(shown(), (std::vector<std::string>{block(101), block(103), block(151), block(153)}));
  release({600, 300});
  EXPECT_FALSE(pane().lift.has_value());
  EXPECT_FALSE(pane().pressed.has_value());
  EXPECT_EQ(shown().size(), 8u);
}

TEST_F(OutlineDrag, APutBackRowGetsTheOpenEntryOfThePress) {
  // The press finds no entry for the paragraph; something opens it before the drag starts.
  const ui::Point at = middle_of(1);
  window->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, at, ui::Modifiers{}, 1});
  settle();
  ASSERT_TRUE(pane().pressed.has_value());
  EXPECT_EQ(pane().pressed->was, std::nullopt);
  act([](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
    o.open[block(103)] = true;
    o.rebuild(cx);
  });
  move_to({at.x, at.y + 10});
  ASSERT_TRUE(pane().lift.has_value());
  EXPECT_EQ(pane().lift->was_open, std::nullopt);
  release({600, 300});
  EXPECT_FALSE(pane().open.contains(block(103)));
}

TEST_F(OutlineDrag, LiftsAreRefusedWhileReadingAndForChoicePointsAndTakes) {
  act([](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
    EXPECT_FALSE(o.lift_row(outline_fixture::variant(110), cx));
    EXPECT_FALSE(o.lift_row(outline_fixture::take(113), cx));
    EXPECT_FALSE(o.lift_row("block-nothing", cx));
    EXPECT_TRUE(o.slots(outline_fixture::take(113)).empty());
  });
  EXPECT_TRUE(notices.empty());
  act([](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
    o.read_from(outline_fixture::book(), cx);
    EXPECT_FALSE(o.lift_row(block(153), cx));
    EXPECT_FALSE(o.lift.has_value());
  });
  EXPECT_EQ(notices, std::vector<std::string>{std::string(outline::kReadOnly)});
}

TEST_F(OutlineDrag, ASlotGoneByTheDropMovesNothing) {
  start_drag(7);
  move_to({150, 33 * 4 + 4});  // before block-141, under Part
  ASSERT_TRUE(pane().lift->target.has_value());
  // Part closes during the drag: block-141 is no longer a candidate.
  act([](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
    o.open[block(131)] = false;
    o.rebuild(cx);
  });
  const std::string text_before = text();
  release({150, 33 * 4 + 4});
  EXPECT_EQ(text(), text_before);
  EXPECT_FALSE(pane().lift.has_value());
}

// The fixture's book with the last paragraph changed as `last` makes it (it keeps run 153
// first, so its row keeps its key): a block the document cannot move.
quenna::document::Document book_ending_with(quenna::node::Node last) {
  quenna::document::Document changed = outline_fixture::book();
  std::vector<quenna::node::Node>& children = *changed.root.mutable_children();
  children.back() = std::move(last);
  return changed;
}

// Run 153 with a paragraph marker beside it inside a sequence: the marker is no child of the
// root, so its block cannot be cut out.
quenna::node::Node marker_outside() {
  return quenna::node::Node::seq(
      nid(170), {quenna::node::Node::text(nid(153), "Last."), outline_fixture::paragraph(171),
                 quenna::node::Node::text(nid(172), "More.")});
}

// Run 153, then a choice point whose take holds a paragraph marker: the block shares the take
// with its neighbour.
quenna::node::Node shared_take() {
  using quenna::node::Node;
  return Node::seq(nid(170),
                   {Node::text(nid(153), "Last."),
                    Node::alt(nid(160), {Node::seq(nid(161), {Node::text(nid(162), "one"),
                                                              outline_fixture::paragraph(163),
                                                              Node::text(nid(164), "two")})})});
}

std::string refusal_line(const quenna::blocks::MoveBlockError& error) {
  return fmt::format("outline: the move was refused: {}\n", error.message());
}

TEST_F(OutlineDrag, AMoveRefusedAtTheDropPutsTheRowBackAndSaysWhyUnlessATakeIsShared) {
  // The document changes under the carried row (another window's edit, say): the slot is
  // still there at the drop, but the block can no longer be moved.
  struct Case {
    std::string what;
    quenna::node::Node last;
    std::string said;
    std::string last_row;  // the last row shown once the row is back
  };
  const std::vector<Case> cases = {
      {"a marker outside", marker_outside(),
       refusal_line(quenna::blocks::MoveBlockError::marker_outside(nid(171))), block(172)},
      {"a shared take", shared_take(), "", block(153)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
      view.session = quenna::session::Session(outline_fixture::book());
      view.refresh(cx);
    });
    settle();
    start_drag(7);
    ASSERT_TRUE(pane().lift.has_value());
    move_to({150, 33 * 3 + 4});  // the slot before block-133
    ASSERT_TRUE(pane().lift->target.has_value());
    update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
      view.session = quenna::session::Session(book_ending_with(c.last));
      view.refresh(cx);
    });
    settle();
    ASSERT_TRUE(pane().lift.has_value());
    const std::string text_before = text();

    ::testing::internal::CaptureStderr();
    release({150, 33 * 3 + 4});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(text(), text_before);
    EXPECT_FALSE(pane().lift.has_value());
    EXPECT_FALSE(pane().pressed.has_value());
    const std::vector<std::string> rows_now = shown();
    EXPECT_NE(std::ranges::find(rows_now, block(153)), rows_now.end());
    EXPECT_EQ(rows_now.back(), c.last_row);
  }
}

TEST_F(OutlineDrag, ALiftTheDocumentRefusesSaysWhyUnlessATakeIsShared) {
  struct Case {
    std::string what;
    quenna::document::Document document;
    std::string key;
    std::string said;
  };
  quenna::document::Document lone;
  lone.root = quenna::node::Node::text(nid(9), "Alone.");
  const std::vector<Case> cases = {
      {"a marker outside", book_ending_with(marker_outside()), block(153),
       refusal_line(quenna::blocks::MoveBlockError::marker_outside(nid(171)))},
      {"a shared take", book_ending_with(shared_take()), block(153), ""},
      {"a root that is no sequence", lone, block(9),
       refusal_line(quenna::blocks::MoveBlockError::no_block(nid(9)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update([&](DocumentView& view, ui::Context<DocumentView>& cx) {
      view.session = quenna::session::Session(c.document);
      view.refresh(cx);
    });
    settle();
    const std::vector<std::string> before = shown();
    ASSERT_NE(std::ranges::find(before, c.key), before.end());
    ::testing::internal::CaptureStderr();
    act([&](outline::Outline& o, ui::Window&, ui::Context<outline::Outline>& cx) {
      EXPECT_FALSE(o.lift_row(c.key, cx));
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    EXPECT_FALSE(pane().lift.has_value());
    EXPECT_EQ(shown(), before);
  }
}

}  // namespace
}  // namespace quenna_app::outline_drag
