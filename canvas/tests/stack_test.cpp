/*
 * Tests the stack, the reading of one choice point as a row per take, and how a document view
 * opens, follows and closes it. Some tests call `Stack::read` on a view directly; others drive a
 * `TakesWindow` with carets, typing and pointer events, then inspect the view, its last frame or
 * its deeds. A row keeps the text and map of the whole document as its take would make it, while
 * its blocks are cut to the take. The shown row can come from the page's rendering, so several
 * tests compare such rows with freshly rendered ones. Deeds gather until `take_deeds` empties
 * them, so tests discard earlier deeds before checking for new ones.
 */
#include "canvas/document/stack.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/comparison.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "core/node.hpp"

namespace quenna_canvas::document::stack_test {
namespace {

using quenna::Ulid;
using quenna::node::Node;
using takes_fixture::TakesWindow;
using takes_fixture::two_choice_points;
using view_fixture::nid;
using view_fixture::para;

// "ab" (2), choice point 30 (empty 31 shown, "zz" 32), "cd" (3), a paragraph break, "ef" (5).
quenna::document::Document with_an_empty_take() {
  // No take is configured, so the first one, the empty 31, is shown. The page reads "abcd", two
  // line feeds, "ef", and the choice point is the empty range at 2.
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "ab"),
                         Node::alt(nid(30), {Node::text(nid(31), ""), Node::text(nid(32), "zz")}),
                         Node::text(nid(3), "cd"), para(4), Node::text(nid(5), "ef")}),
      {},
      {}};
}

// `stack_takes` is a toggle, so this opens a stack only when none is open, and only if `caret` is
// in a choice point. Nothing is asserted here; callers check `stack` themselves.
void open_stack(TakesWindow& w, std::size_t caret) {
  w.caret_to(caret);
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.stack_takes(win, cx);
  });
}

// Both choice points are read without opening a stack, which shows that `Stack::read` depends on
// the document and not on what the view has on screen.
TEST(StackRead, OneRowPerTakeTrimmedToItsExtent) {
  TakesWindow w(two_choice_points());
  const auto stack = stack::Stack::read(w.read(), nid(10));
  ASSERT_TRUE(stack.has_value());
  ASSERT_EQ(stack->rows.size(), 3u);
  const Ulid takes[] = {nid(11), nid(12), nid(13)};
  const char* texts[] = {"red", "blue", "green"};
  const std::optional<std::string> labels[] = {"warm", std::nullopt, "grassy"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const stack::StackRow& row = stack->rows[i];
    EXPECT_EQ(row.take, takes[i]);
    EXPECT_EQ(row.shown, i == 0);
    // Each row carries a configuration that picks its own take, even where the page shows another.
    // That lets the row's text and map be worked out as if the take were chosen.
    EXPECT_EQ(row.configuration.at(nid(10)), takes[i]);
    EXPECT_EQ(row.start, 6u);
    // Positions are those of the whole document under the row's configuration, so all three rows
    // start at 6 and end at 9 for "red", 10 for "blue" and 11 for "green".
    EXPECT_EQ(row.end, 6u + std::string(texts[i]).size());
    // This must stop the test on a mismatch, because the next step dereferences the row's label
    // whenever one is expected. "blue" has none.
    ASSERT_EQ(row.label.has_value(), labels[i].has_value());
    if (labels[i]) {
      EXPECT_EQ(**row.label, *labels[i]);
    }
    // A take in the middle of a paragraph keeps only its own part of it.
    ASSERT_EQ(row.rendered->blocks.size(), 1u);
    EXPECT_EQ(row.rendered->blocks[0].start, 6u);
    EXPECT_EQ(row.rendered->blocks[0].end, row.end);
    EXPECT_EQ(row.rendered->blocks[0].space_before, 0.0f);
    // The map covers the whole document.
    EXPECT_EQ(row.map->len, row.rendered->characters());
    // Only the shown row marks the choice point as a variant.
    bool marks_10 = false;
    for (const spans::VariantSpan& s : row.rendered->spans) marks_10 |= s.alt == nid(10);
    EXPECT_EQ(marks_10, row.shown);
    EXPECT_EQ(w.read().stack_row_text(takes[i]), std::nullopt);  // no stack open yet
  }
  // A take in a later paragraph: its block loses the space above.
  const auto second = stack::Stack::read(w.read(), nid(20));
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->rows[1].rendered->blocks.size(), 1u);
  EXPECT_EQ(second->rows[1].rendered->blocks[0].space_before, 0.0f);
  // An id that is not a choice point gives no stack at all, rather than a stack without rows.
  EXPECT_FALSE(stack::Stack::read(w.read(), nid(2)).has_value());
  EXPECT_FALSE(stack::Stack::read(w.read(), nid(99)).has_value());
  // The configured take is the shown row.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    v.choose(nid(10), nid(13), cx);
  });
  // The stack read earlier is a snapshot whose `shown` flags do not move with the choice, so it is
  // read again.
  const auto chosen = stack::Stack::read(w.read(), nid(10));
  EXPECT_FALSE(chosen->rows[0].shown);
  EXPECT_FALSE(chosen->rows[1].shown);
  EXPECT_TRUE(chosen->rows[2].shown);
}

TEST(StackRead, AnEmptyTakeKeepsTheBlockAtItsPlaceCutEmpty) {
  TakesWindow w(with_an_empty_take());
  const auto stack = stack::Stack::read(w.read(), nid(30));
  ASSERT_TRUE(stack.has_value());
  const stack::StackRow& empty = stack->rows[0];
  EXPECT_TRUE(empty.shown);
  EXPECT_EQ(empty.start, 2u);
  EXPECT_EQ(empty.end, 2u);
  // The cut range 2 to 2 holds no characters, yet the row still has one block to draw and to put a
  // caret in. The paragraph "ef" lies outside the take and is left out.
  ASSERT_EQ(empty.rendered->blocks.size(), 1u);
  EXPECT_EQ(empty.rendered->blocks[0].start, 2u);
  EXPECT_EQ(empty.rendered->blocks[0].end, 2u);
  EXPECT_EQ(empty.rendered->blocks[0].space_before, 0.0f);
  EXPECT_EQ(stack->rows[1].rendered->blocks.size(), 1u);
}

// The shown row is read from the page's own rendering, which typing patches: after typing in
// the shown take and before it, every row still reads as the document rendered afresh.
TEST(StackRead, RowsAfterTypingMatchAFreshRendering) {
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  ASSERT_TRUE(w.read().stack.has_value());
  // The first "x" lands inside "red", making "rxed" and stretching the shown row to 6 to 10. The
  // second lands before the choice point, so every row must shift by one, the hidden ones
  // included.
  for (std::size_t at : {7u, 1u}) {
    w.caret_to(at);
    w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
      v.replace_text_in_range(std::nullopt, "x", cx);
    });
    const DocumentView& view = w.read();
    ASSERT_TRUE(view.stack.has_value());
    for (const stack::StackRow& row : view.stack->rows) {
      SCOPED_TRACE(row.take.to_string());
      // The expected map is built from the document's root with the row's own configuration, so it
      // owes nothing to the patched page rendering.
      const quenna::cursor::RenderMap map =
          quenna::cursor::RenderMap::build(view.session.document.root, row.configuration);
      EXPECT_EQ(row.map->spans, map.spans);
      EXPECT_EQ(row.map->alts, map.alts);
      EXPECT_EQ(row.map->len, map.len);
      // Only the blocks are trimmed to the take, so the row's text can be compared with the text
      // of the whole document.
      EXPECT_EQ(row.rendered->text,
                spans::render_with(view.session.document.root, row.configuration, map).text);
    }
  }
}

// Reads choice point `alt` of the view's document as a stack and as a comparison of each take,
// once from the page's own rendering and once with every take rendered whole (the page's made
// to look out of date), and expects the same rows and columns.
void expect_reads_as_rendered_whole(TakesWindow& w, const Ulid& alt) {
  std::optional<stack::Stack> from_page;
  std::optional<stack::Stack> whole;
  std::vector<comparison::Comparison> compared_from_page;
  std::vector<comparison::Comparison> compared_whole;
  w.update([&](DocumentView& v, ui::Context<DocumentView>&) {
    // Both passes walk the takes of `from_page`, so it must be read before the first call. Entry i
    // of each list then belongs to row i.
    auto compare_each = [&](std::vector<comparison::Comparison>& out) {
      for (const stack::StackRow& row : from_page->rows) {
        out.push_back(comparison::Comparison::read(v, alt, row.take));
      }
    };
    from_page = stack::Stack::read(v, alt);
    // Inside the lambda a failed assertion leaves only the lambda. `whole` is then still empty,
    // and the check after the update ends the function before anything is dereferenced.
    ASSERT_TRUE(from_page.has_value());
    compare_each(compared_from_page);
    // With `rendered_from` empty the page no longer counts as a rendering of the current document,
    // so the shown take is rendered whole like the others. The old value goes back afterwards so
    // that the view carries on as before.
    const auto page = std::exchange(v.rendered_from, std::nullopt);
    whole = stack::Stack::read(v, alt);
    compare_each(compared_whole);
    v.rendered_from = page;
  });
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(from_page->rows.size(), whole->rows.size());
  for (std::size_t i = 0; i < whole->rows.size(); ++i) {
    SCOPED_TRACE(i);
    const stack::StackRow& a = from_page->rows[i];
    const stack::StackRow& b = whole->rows[i];
    EXPECT_EQ(a.take, b.take);
    EXPECT_EQ(a.shown, b.shown);
    EXPECT_EQ(a.configuration, b.configuration);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    ASSERT_EQ(a.label.has_value(), b.label.has_value());
    if (a.label) {
      EXPECT_EQ(**a.label, **b.label);
    }
    // The renderings are compared by value, since the two readings may hold separate objects.
    EXPECT_EQ(*a.rendered, *b.rendered);
    EXPECT_EQ(a.map->spans, b.map->spans);
    EXPECT_EQ(a.map->markers, b.map->markers);
    EXPECT_EQ(a.map->alts, b.map->alts);
    EXPECT_EQ(a.map->len, b.map->len);
    const comparison::Comparison& c = compared_from_page[i];
    const comparison::Comparison& d = compared_whole[i];
    EXPECT_EQ(c.configuration, d.configuration);
    EXPECT_EQ(*c.rendered, *d.rendered);
    EXPECT_EQ(c.map->spans, d.map->spans);
    EXPECT_EQ(c.map->markers, d.map->markers);
    EXPECT_EQ(c.map->alts, d.map->alts);
  }
}

// Paragraphs as sequences: choice point 20 in the first (labelled takes, one not ASCII), 40 in
// the middle (a take with a paragraph break of its own), 60 in the last after a heading.
quenna::document::Document three_paragraphs() {
  // Each paragraph uses the ids `seq`, `seq` + 1 and `seq` + 2 for itself and its two texts, so
  // callers keep those apart from the take ids: 10 to 12 beside 20 to 22, for example. "Before é "
  // is 9 characters but 10 bytes, so mixing up the two units would show.
  auto paragraph = [](std::uint64_t seq, std::uint64_t alt, std::vector<Node> takes,
                      std::vector<std::optional<std::string>> labels) {
    return Node::seq(nid(seq), {Node::text(nid(seq + 1), "Before é "),
                                Node::alt(nid(alt), std::move(takes), std::move(labels)),
                                Node::text(nid(seq + 2), " after.")});
  };
  // Choice point 60 is configured to its second take, "LAST", so the shown row is not the first
  // one everywhere.
  return quenna::document::Document{
      Node::seq(
          nid(1),
          {paragraph(10, 20, {Node::text(nid(21), "first"), Node::text(nid(22), "Erste 🍎")},
                     {std::string("one"), std::string("two")}),
           para(2),
           paragraph(
               30, 40,
               {Node::text(nid(41), "middle"),
                Node::seq(nid(42), {Node::text(nid(43), "a"), para(44), Node::text(nid(45), "b")})},
               {}),
           Node::marker(nid(3), quenna::node::MarkerKind::section(quenna::node::HeadingLevel(1))),
           paragraph(50, 60, {Node::text(nid(61), "last"), Node::text(nid(62), "LAST")}, {})}),
      {{nid(60), nid(62)}},
      {}};
}

TEST(StackRead, RowsFromThePageReadAsRowsRenderedWhole) {
  {
    TakesWindow w(three_paragraphs());
    for (const std::uint64_t alt : {20u, 40u, 60u}) {
      SCOPED_TRACE(alt);
      expect_reads_as_rendered_whole(w, nid(alt));
    }
  }
  {
    TakesWindow w(view_fixture::nested_document());
    for (const std::uint64_t alt : {10u, 20u}) {
      SCOPED_TRACE(alt);
      expect_reads_as_rendered_whole(w, nid(alt));
    }
  }
  // After typing, the page is patched rather than rendered: the rows still read the same.
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  // Each "é" adds one character but two bytes. Both earlier insertions come before 24, so that
  // caret stands where 22 stood in the untouched document.
  for (std::size_t at : {7u, 1u, 24u}) {
    SCOPED_TRACE(at);
    w.caret_to(at);
    w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
      v.replace_text_in_range(std::nullopt, "é", cx);
    });
    // Without this the comparison could pass on a page that had been rendered afresh, and patching
    // would go untested.
    ASSERT_TRUE(w.read().rendered_change.has_value());
    expect_reads_as_rendered_whole(w, nid(10));
    expect_reads_as_rendered_whole(w, nid(20));
  }
}

TEST(StackTakes, TogglesAndOffersSelectOnlyOffTheShownRow) {
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  ASSERT_TRUE(w.read().stack.has_value());
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Stacked});
  // Row text is found only for takes of the open stack: 12 belongs to choice point 10, while 21
  // belongs to 20.
  EXPECT_EQ(w.read().stack_row_text(nid(12)), "blue");
  EXPECT_EQ(w.read().stack_row_text(nid(21)), std::nullopt);
  // The shown row never offers Select, under the pointer or not.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.set_hovered_row(nid(11), cx); });
  EXPECT_TRUE(w.read().select_offered().empty());
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.set_hovered_row(nid(13), cx);
    v.edited_column = frame::ColumnId::row(nid(12));
  });
  // Two separate reasons offer Select here: row 12 has the keyboard and row 13 has the pointer.
  // Neither is the shown row, 11.
  EXPECT_EQ(w.read().select_offered(), (std::vector{nid(12), nid(13)}));
  // Closing: no deed, the keyboard back on the page.
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.stack_takes(win, cx);
  });
  EXPECT_FALSE(w.read().stack.has_value());
  EXPECT_TRUE(w.take_deeds().empty());
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::page());
  EXPECT_TRUE(w.read().select_offered().empty());
}

TEST(StackTakes, FromAComparisonStacksTheSameChoicePoint) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  w.act(
      [](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) { v.compare(win, cx); });
  // Drops the deeds of opening the comparison, so that the last check sees only what stacking did.
  w.take_deeds();
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.stack_takes(win, cx);
  });
  EXPECT_FALSE(w.read().comparison.has_value());
  ASSERT_TRUE(w.read().stack.has_value());
  EXPECT_EQ(w.read().stack->alt, nid(10));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Stacked});
}

TEST(StackTakes, ClosingFromAHiddenRowBringsTheCaretToTheShownTake) {
  TakesWindow w(two_choice_points());
  open_stack(w, 1);  // no choice point: nothing opens
  EXPECT_FALSE(w.read().stack.has_value());
  open_stack(w, 7);
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    // Puts the caret at 8, inside "green" in the hidden row 13, two characters after the take's
    // start at 6.
    v.edited_column = frame::ColumnId::row(nid(13));
    v.place_reaching(8, true, false, false, win, cx);
  });
  ASSERT_EQ(w.read().session.caret->node, nid(13));
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.stack_takes(win, cx);
  });
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::page());
  EXPECT_EQ(w.read().session.caret->node, nid(11));
  // The caret goes to the end of "red", 6 + 3 = 9. It does not keep its old position 8, although
  // that would also fit inside "red".
  EXPECT_EQ(w.caret(), 9u);
}

TEST(StackTakeInStack, KeepsACaretOutsideTheChoicePointAndRefusesStrangers) {
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  w.caret_to(2);
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    v.take_in_stack(nid(10), nid(13), cx);
  });
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(13));
  // The caret was in text 2, outside the choice point, so choosing a take must leave both its node
  // and its offset alone.
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(2), 2}));
  ASSERT_TRUE(w.read().stack.has_value());
  EXPECT_TRUE(w.read().stack->rows[2].shown);
  testing::internal::CaptureStderr();
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    v.take_in_stack(nid(10), nid(99), cx);
  });
  const std::string err = testing::internal::GetCapturedStderr();
  // `rfind` with position 0 can match only at the very start, so the message has to begin with
  // this prefix; whatever follows it is free.
  EXPECT_EQ(err.rfind("canvas: select take failed: ", 0), 0u) << err;
  // The refused choice leaves the earlier one, take 13, in place.
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(13));
}

TEST(StackFollow, FollowsTheCaretOnThePageAndClosesWhenItsChoicePointGoes) {
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  // Moving the page's caret into the other choice point switches the open stack from 10 to 20.
  w.caret_to(21);
  ASSERT_TRUE(w.read().stack.has_value());
  EXPECT_EQ(w.read().stack->alt, nid(20));
  // Position 1 is in no choice point. The stack then stays on the last one instead of closing.
  w.caret_to(1);
  EXPECT_EQ(w.read().stack->alt, nid(20));
  // With the keyboard in a row the stack stays.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    // Assigning the column does not itself make the stack follow, so `follow_caret` is called by
    // hand.
    v.edited_column = frame::ColumnId::row(nid(22));
    v.follow_caret(cx);
  });
  EXPECT_EQ(w.read().stack->alt, nid(20));
  w.caret_to(21);
  // Collapsing with the caret in choice point 20 removes that choice point, so the stack has
  // nothing left to show and closes.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.collapse(cx); });
  EXPECT_FALSE(w.read().stack.has_value());
}

TEST(StackSelectTake, WithTheKeyboardOnThePageDoesNothing) {
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  w.take_deeds();
  // An unchanged version shows that the document received no edit, which the empty list of deeds
  // alone would not prove.
  const auto before = w.read().session.peer.version();
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.select_take(cx); });
  EXPECT_EQ(w.read().session.peer.version(), before);
  EXPECT_TRUE(w.take_deeds().empty());
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.edited_column = frame::ColumnId::row(nid(12));
  });
  // The same call now has a row to act on: the keyboard is in row 12, so its take becomes the
  // shown one.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.select_take(cx); });
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(12));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Chosen});
}

TEST(StackOnTheWindow, RendersBesideThePageAndAClickPutsTheKeyboardInARow) {
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  w.frames();
  // The frame is copied because the press, the release and later frames replace the view's own,
  // while `row` refers into this copy.
  const frame::Frame f = w.read().frame.get();
  ASSERT_TRUE(f.stack.has_value());
  ASSERT_EQ(f.stack->rows.size(), 3u);
  const frame::StackRowFrame& row = f.stack->rows[2];
  EXPECT_EQ(row.take, nid(13));
  // Two units in from the row's text origin and half a line down falls within the first line of
  // its text.
  w.press({row.origin.x + 2, row.origin.y + w.read().typography.line_height / 2});
  w.release({row.origin.x + 2, row.origin.y + w.read().typography.line_height / 2});
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::row(nid(13)));
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  const std::filesystem::path dir =
      wanted ? std::filesystem::path(wanted)
             : std::filesystem::canonical("/proc/self/exe").parent_path();
  // Draws again so that the picture shows the window after the click.
  w.frames();
  const auto png = dir / "document-view-stack.png";
  ASSERT_TRUE(w.platform.last_window()->write_png(png, w.read().typography.palette.paper));
  // This rules out an empty or cut-off file; it does not judge what the picture shows.
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

// Where the last frame drew the text `text`: the box of its first glyph run.
std::optional<ui::Bounds> drawn(const ui::Scene& scene, std::string_view text) {
  // A run must equal `text` as a whole, so a longer run that merely contains the word does not
  // count.
  for (const ui::GlyphRun* run : scene.all<ui::GlyphRun>()) {
    if (run->text == text) return run->bounds;
  }
  return std::nullopt;
}

// A writer rests the pointer on a row, sees its Select button in the row's label strip and
// clicks the button where it was drawn: that row's take is chosen and the stack stays open.
TEST(StackOnTheWindow, TheSelectButtonWhereItIsDrawnTakesItsRowsTake) {
  TakesWindow w(two_choice_points());
  open_stack(w, 7);
  w.frames();
  const frame::Frame before = w.read().frame.get();
  ASSERT_TRUE(before.stack.has_value());
  ASSERT_EQ(before.stack->rows.size(), 3u);
  EXPECT_FALSE(drawn(w.window->scene(), "Select").has_value()) << "offered before any hover";
  const frame::StackRowFrame& row = before.stack->rows[1];
  ASSERT_EQ(row.take, nid(12));
  // Hovering over the row's text is what brings up its button; take 12 is not shown, so it may
  // offer Select.
  w.move({row.origin.x + 2, row.origin.y + w.read().typography.line_height / 2}, false);
  w.frames();
  const std::optional<ui::Bounds> button = drawn(w.window->scene(), "Select");
  ASSERT_TRUE(button.has_value());
  // The button stands in the row's band, within its label strip above the text.
  EXPECT_GE(button->y, row.label_rect.y);
  EXPECT_LE(button->y + button->height, row.label_rect.y + row.label_rect.height);
  EXPECT_GE(button->x, row.rect.x);
  EXPECT_LT(button->x + button->width, row.rect.x + row.rect.width);
  const ui::Point at{button->x + button->width / 2, button->y + button->height / 2};
  // The pointer travels from the text up into the label strip. The row must still count as hovered
  // there, or the button would vanish before it could be clicked.
  w.move(at, false);
  w.frames();
  ASSERT_TRUE(drawn(w.window->scene(), "Select").has_value()) << "gone under the pointer";
  w.press(at);
  w.release(at);
  w.frames();
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(12));
  ASSERT_TRUE(w.read().stack.has_value());
  EXPECT_TRUE(w.read().stack->rows[1].shown);
  // The shown row offers no Select, so the button is gone from under the pointer.
  EXPECT_FALSE(drawn(w.window->scene(), "Select").has_value());
}

}  // namespace
}  // namespace quenna_canvas::document::stack_test
