/*
 * Drives a DocumentView's acts on choice points (fork, cycle, collapse, delete, stack, compare,
 * jumping) through a headless TakesWindow and checks what they leave behind. The usual path is:
 * build a window over a small document, place the caret by character offset, run the act inside
 * one view update, then compare the document tree, the caret or selection and the recorded Deeds.
 * The Deed list is shared by everything done in a window and take_deeds empties it, so a check
 * covers all that happened since the previous call. Further tests cover acts that name their
 * choice point by id, and the read-only queries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "core/node.hpp"
#include "core/tree.hpp"

namespace quenna_canvas::document::takes_test {
namespace {

using quenna::Ulid;
using quenna::node::Node;
using takes_fixture::TakesWindow;
using takes_fixture::two_choice_points;
using view_fixture::nid;
using Act = std::function<void(DocumentView&, ui::Window&, ui::Context<DocumentView>&)>;

// "one in deep out two": choice point 10 spans characters [4, 15), choice point 20 [7, 11).
quenna::document::Document nested() { return view_fixture::nested_document(); }

// "x " (2), choice point 10 whose take 11 starts with choice point 20 ("in" 21, "IN" 22) and
// goes on " out" (13), then " y" (3): both choice points start at character 2.
quenna::document::Document same_start() {
  // The text reads "x in out y". Choice point 10 covers [2, 8) and choice point 20 covers [2, 4),
  // so offset 2 is the start of both and offset 3 is inside both.
  return quenna::document::Document{
      Node::seq(
          nid(1),
          {Node::text(nid(2), "x "),
           Node::alt(nid(10), {Node::seq(nid(11), {Node::alt(nid(20), {Node::text(nid(21), "in"),
                                                                       Node::text(nid(22), "IN")}),
                                                   Node::text(nid(13), " out")})}),
           Node::text(nid(3), " y")}),
      {},
      {}};
}

// A document without choice points. "world" is characters [6, 11), the range the fork test
// selects.
quenna::document::Document plain() {
  return quenna::document::Document{Node::seq(nid(1), {Node::text(nid(2), "Hello world")}), {}, {}};
}

// A choice point's children are its takes, so this counts them whether shown or not. An id that is
// not in the tree gives 0 instead of failing.
std::size_t take_count(const DocumentView& v, const Ulid& alt) {
  const Node* node = quenna::tree::find_node(v.session.document.root, alt);
  return node == nullptr ? 0 : node->children().size();
}

// A jump moves the caret to the start of a choice point, or leaves it where it was when there is
// none in that direction. Offsets are in characters of the text as shown.
TEST(TakesGoToFork, JumpsToTheNextOrPreviousChoicePoint) {
  struct Case {
    const char* name;
    quenna::document::Document (*document)();
    std::size_t from;
    bool after;
    bool forward;
    std::size_t to;
  };
  // In nested(), choice point 10 starts at 4 and 20 at 7. Going back from 12, in the outer's tail
  // " out", the nearest start is 7. Going back from 8, inside the inner, the inner's own start at
  // 7 is passed over and the caret lands on 4. In same_start() both starts are 2, so a forward
  // jump from 2 finds a start at the caret itself and stays at 2.
  const Case cases[] = {
      {"forward from the start", nested, 0, true, true, 4},
      {"forward from inside the outer reaches the inner", nested, 5, true, true, 7},
      {"forward past the last stays", nested, 12, true, true, 12},
      {"backward from the outer's tail reaches the inner", nested, 12, true, false, 7},
      {"backward from the inner's start reaches the outer", nested, 8, true, false, 4},
      {"an enclosing start at the caret counts as ahead", same_start, 2, true, true, 2},
      {"backward from inside the inner goes to the enclosing", same_start, 3, true, false, 2},
      {"no choice point forward", plain, 3, true, true, 3},
      {"no choice point backward", plain, 3, true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakesWindow w(c.document());
    w.caret_to(c.from, c.after);
    w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
      // Marked text is planted first so that its absence afterwards shows go_to_fork cleared it.
      // The check also runs for the cases where the caret does not move.
      v.marked_text = CharRange{0, 1};
      v.go_to_fork(c.forward, win, cx);
    });
    EXPECT_EQ(w.caret(), c.to);
    EXPECT_FALSE(w.read().marked_text.has_value());
    EXPECT_EQ(w.read().edited_column, frame::ColumnId::page());
    // Moving the caret changes no take, so a jump emits no Deed whether or not it found a target.
    EXPECT_TRUE(w.take_deeds().empty());
  }
}

// Forking a selection turns the selected text into a choice point with two takes. The visible text
// does not change, so the selection must still cover the same characters afterwards.
TEST(TakesFork, KeepsTheForkedTextSelectedAndEmitsForkedOnce) {
  TakesWindow w(plain());
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    // The first call puts the caret at 6 and the second reaches on to 11, which leaves "world"
    // selected. The assertion after it stops the test if that setup failed, since the rest would
    // then mean nothing.
    v.place_reaching(6, true, false, false, win, cx);
    v.place_reaching(11, false, true, true, win, cx);
  });
  ASSERT_EQ(w.read().session.selected_text(), "world");
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) { v.fork(win, cx); });
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Forked});
  EXPECT_EQ(w.read().session.selected_text(), "world");
  const auto alt = w.read().alt_at_cursor();
  ASSERT_TRUE(alt.has_value());
  // Two takes: the text that was selected and the alternative the fork added.
  EXPECT_EQ(take_count(w.read(), *alt), 2u);
  const auto selection = w.selection();
  ASSERT_TRUE(selection.has_value());
  // Only the covered range [6, 11) is fixed here. Taking the smaller and larger end leaves open
  // which of them is the anchor and which the head.
  EXPECT_EQ(std::min(selection->first, selection->second), 6u);
  EXPECT_EQ(std::max(selection->first, selection->second), 11u);
}

// With nothing selected, fork falls back to the choice point at the caret and adds a take to it.
// If there is none, it must leave the document untouched.
TEST(TakesFork, WithoutASelectionAddsATakeOrDoesNothing) {
  struct Case {
    const char* name;
    std::size_t caret;
    bool empty_selection;
    std::size_t takes_after;
    std::vector<Deed> deeds;
  };
  // Offset 7 lies in "red", characters [6, 9) of choice point 10, so its three takes become four.
  // Offset 1 lies in "Hello ", outside both choice points, so the count stays 3 and no Deed is
  // expected.
  const Case cases[] = {
      {"caret in a choice point adds a take", 7, false, 4, {Deed::Forked}},
      {"an empty selection acts as none", 7, true, 4, {Deed::Forked}},
      {"no choice point at the caret", 1, false, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakesWindow w(two_choice_points());
    w.caret_to(c.caret);
    if (c.empty_selection) {
      w.update([&](DocumentView& v, ui::Context<DocumentView>&) {
        // Anchor and head are both 7, so a selection is present but covers no characters. Fork has
        // to treat it like no selection rather than fork an empty range.
        v.session.selection = quenna::session::Selection{c.caret, c.caret};
      });
    }
    // The peer's version is compared as well as the take count, because an unchanged version rules
    // out a recorded edit that happens to leave the same number of takes.
    const auto before = w.read().session.peer.version();
    w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) { v.fork(win, cx); });
    EXPECT_EQ(take_count(w.read(), nid(10)), c.takes_after);
    EXPECT_EQ(w.take_deeds(), c.deeds);
    if (c.deeds.empty()) {
      EXPECT_EQ(w.read().session.peer.version(), before);
    } else {
      // The new take is shown with its text selected.
      EXPECT_EQ(w.read().shown_take(nid(10)),
                w.read().session.document.root.children()[1].children()[3].id());
      // The new take is appended as the fourth child of choice point 10 and starts as a copy of
      // the take that was shown, so its selected text is "red" again.
      EXPECT_EQ(w.read().session.selected_text(), "red");
      EXPECT_FALSE(w.read().caret_bias);
    }
  }
}

// On the page, cycling changes which take is shown, counting from the one shown now, and emits
// Cycled for each successful step.
TEST(TakesCycle, OnThePageStepsAndWrapsEmittingCycledEvenWithOneTake) {
  struct Case {
    const char* name;
    int step;
    Ulid shown;
  };
  // Take 11 is shown at first among 11, 12 and 13. A step of 1 gives 12, a step of -1 wraps round
  // to 13, and a step of 0 is handled as 1 and gives 12.
  const Case cases[] = {
      {"next", 1, nid(12)},
      {"previous wraps to the last", -1, nid(13)},
      {"zero counts as next", 0, nid(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakesWindow w(two_choice_points());
    w.caret_to(7);
    w.act(
        [&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(c.step, cx); });
    EXPECT_EQ(w.read().shown_take(nid(10)), c.shown);
    EXPECT_EQ(w.take_deeds(), std::vector{Deed::Cycled});
  }
  // One take only: the session moves nowhere and still succeeds.
  TakesWindow one(nested());
  // Offset 13 is in " out", past the inner choice point's end at 11 but still inside choice point
  // 10, whose only take is 11. The assertion below confirms that the outer one is current before
  // cycling.
  one.caret_to(13);
  ASSERT_EQ(one.read().alt_at_cursor(), nid(10));
  one.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(1, cx); });
  EXPECT_EQ(one.take_deeds(), std::vector{Deed::Cycled});
  // Outside every choice point nothing happens.
  TakesWindow outside(two_choice_points());
  outside.caret_to(1);
  outside.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(1, cx); });
  EXPECT_TRUE(outside.take_deeds().empty());
}

// With the stack open, cycling still changes the shown take, whichever row holds the keyboard.
TEST(TakesCycle, InTheStackStartsFromTheShownRowAndWraps) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.stack_takes(win, cx);
  });
  ASSERT_TRUE(w.read().stack.has_value());
  // Discards what opening the stack emitted, so that each check in the loop sees the Deed of one
  // cycle only.
  w.take_deeds();
  // The keyboard in the last row does not decide where cycling starts: the shown row does.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    v.edited_column = frame::ColumnId::row(nid(13));
  });
  // Steps run from the shown take 11 to 12, 13 and round to 11. Had they started from the edited
  // row 13, the first step would have given 11.
  const Ulid expected[] = {nid(12), nid(13), nid(11)};
  for (const Ulid& take : expected) {
    w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(1, cx); });
    EXPECT_EQ(w.read().shown_take(nid(10)), take);
    EXPECT_EQ(w.take_deeds(), std::vector{Deed::Cycled});
  }
  // Take 11 is shown again after the loop, so one step back wraps to the last take, 13.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(-1, cx); });
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(13));
}

// While a comparison is open, cycling changes the take compared with the shown one and leaves the
// shown take alone.
TEST(TakesCycle, InTheComparisonStepsThroughTheOtherTakes) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  w.act(
      [](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) { v.compare(win, cx); });
  ASSERT_TRUE(w.read().comparison.has_value());
  // The comparison opens on the first take other than the shown 11, which is 12.
  EXPECT_EQ(w.read().comparison->take, nid(12));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Compared});
  // Only 12 and 13 can be compared, because 11 is shown. From 12 the steps go to 13, wrap to 12,
  // then to 13 again, and 11 is skipped every time.
  const Ulid expected[] = {nid(13), nid(12), nid(13)};
  for (const Ulid& take : expected) {
    w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(1, cx); });
    EXPECT_EQ(w.read().comparison->take, take);
    EXPECT_EQ(w.read().shown_take(nid(10)), nid(11));
    EXPECT_EQ(w.take_deeds(), std::vector{Deed::Cycled});
  }
  // The compared take deleted meanwhile: cycling compares the first other take.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    v.discard(nid(10), nid(13), cx);
  });
  ASSERT_TRUE(w.read().comparison.has_value());
  // Discarding does not touch the comparison, which goes on naming the deleted take 13 until the
  // next cycle. Code reading comparison->take must allow for an id that is no longer in the tree.
  EXPECT_EQ(w.read().comparison->take, nid(13));
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(1, cx); });
  EXPECT_EQ(w.read().comparison->take, nid(12));
  // This covers the discard too, so a single Cycled also shows that discard emitted nothing.
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Cycled});
  // One other take left and compared: nothing changes, nothing is emitted.
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(1, cx); });
  EXPECT_EQ(w.read().comparison->take, nid(12));
  EXPECT_TRUE(w.take_deeds().empty());
}

// Offset 21 is the start of "x", the shown take of choice point 20. Deleting it leaves "y" in its
// place, so the text reads "And y end." with nothing selected.
TEST(TakesDelete, DeletingOneOfTwoTakesRemovesTheChoicePoint) {
  TakesWindow w(two_choice_points());
  w.caret_to(21);
  ASSERT_EQ(w.read().alt_at_cursor(), nid(20));
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    v.delete_alternative(cx);
  });
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::TakeDeleted});
  // "x" occurs nowhere else in this document's text, so searching for the single letter is enough.
  EXPECT_EQ(w.read().rendered->text.find('x'), std::string::npos);
  EXPECT_EQ(w.read().session.selected_text(), "");
  EXPECT_NE(w.read().rendered->text.find("And y end."), std::string::npos);
}

TEST(TakesCollapse, KeepsTheShownTakeOnly) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.collapse(cx); });
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Collapsed});
  // Collapsing removes the choice point's node itself, not just its other takes, so its id can no
  // longer be found.
  EXPECT_EQ(quenna::tree::find_node(w.read().session.document.root, nid(10)), nullptr);
  // Offset 1 is outside any choice point. Choice point 20 still exists further on, but collapse
  // must not reach for it.
  w.caret_to(1);
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.collapse(cx); });
  EXPECT_TRUE(w.take_deeds().empty());
}

// A caret in a take that is not shown stands in no choice point: the acts on the caret's
// choice point do nothing rather than act on the document's first one.
TEST(TakesCurrentChoicePoint, AHiddenCaretStandsInNone) {
  const std::pair<const char*, Act> acts[] = {
      {"fork",
       [](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) { v.fork(w, cx); }},
      {"cycle",
       [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.cycle(1, cx); }},
      {"collapse",
       [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.collapse(cx); }},
      {"delete", [](DocumentView& v, ui::Window&,
                    ui::Context<DocumentView>& cx) { v.delete_alternative(cx); }},
      {"stack",
       [](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) { v.stack_takes(w, cx); }},
      {"compare",
       [](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) { v.compare(w, cx); }},
  };
  for (const auto& [name, f] : acts) {
    SCOPED_TRACE(name);
    TakesWindow w(two_choice_points());
    // Node 22 is "y", the take of choice point 20 that is not shown. The cursor is set in the
    // session directly, because placing it through the page can only reach drawn text.
    w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.session.set_cursor(nid(22), 1); });
    ASSERT_FALSE(w.read().alt_at_cursor().has_value());
    const auto before = w.read().session.peer.version();
    w.act(f);
    EXPECT_EQ(w.read().session.peer.version(), before);
    EXPECT_TRUE(w.take_deeds().empty());
    EXPECT_FALSE(w.read().stack.has_value());
    EXPECT_FALSE(w.read().comparison.has_value());
    EXPECT_EQ(take_count(w.read(), nid(10)), 3u);
    EXPECT_EQ(take_count(w.read(), nid(20)), 2u);
  }
}

// These acts receive the choice point's id as an argument, so no caret is placed. Success sends
// one Changed event and prints nothing; a refusal prints one line to stderr and sends no event.
// Neither emits a Deed.
TEST(TakesGivenChoicePoint, ActsRefreshOrPrintTheirRefusal) {
  struct Case {
    const char* name;
    Act act;
    const char* prefix;  // null on success
  };
  // No node in the document has this id. It is declared before the table because some of the
  // lambdas hold a reference to it.
  const Ulid stranger = nid(99);
  const Case cases[] = {
      {"choose",
       [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.choose(nid(10), nid(13), cx);
       },
       nullptr},
      {"choose a stranger",
       [&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.choose(nid(10), stranger, cx);
       },
       "canvas: select failed: "},
      {"add to a stranger",
       [&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.add_alternative(stranger, cx);
       },
       "canvas: add failed: "},
      {"discard",
       [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.discard(nid(10), nid(12), cx);
       },
       nullptr},
      {"discard a stranger",
       [&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.discard(nid(10), stranger, cx);
       },
       "canvas: delete alternative failed: "},
      {"label",
       [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.label_alternative(nid(10), nid(12), std::string("cool"), cx);
       },
       nullptr},
      {"label a stranger",
       [&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.label_alternative(stranger, nid(12), std::string("cool"), cx);
       },
       "canvas: label failed: "},
      {"name",
       [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.name_alt(nid(10), std::string("colour"), cx);
       },
       nullptr},
      {"name a stranger",
       [&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
         v.name_alt(stranger, std::string("colour"), cx);
       },
       "canvas: name failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakesWindow w(two_choice_points());
    // Drops the events from building the window, so that only those of the act are counted.
    // Capturing stderr starts here for the same reason.
    w.events.clear();
    testing::internal::CaptureStderr();
    w.act(c.act);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.take_deeds().empty());
    if (c.prefix == nullptr) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(w.events, std::vector{ViewEvent::Changed});
    } else {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // output begins with the prefix. The reason that follows it is left open.
      EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
      EXPECT_EQ(err.back(), '\n');
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
      EXPECT_TRUE(w.events.empty());
    }
  }
}

// The queries answer from the tree and the shown take. Ids that are missing or name something
// other than a choice point give nullopt or an empty list.
TEST(TakesQueries, ShownTakePlaceAndTakesBeside) {
  TakesWindow w(two_choice_points());
  const DocumentView& v = w.read();
  // The pair is the take's place, counted from 1, and the number of takes: 11 is first of three
  // and 13 is third of three.
  EXPECT_EQ(v.take_place(nid(10), nid(11)), (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_EQ(v.take_place(nid(10), nid(13)), (std::pair<std::size_t, std::size_t>{3, 3}));
  // Node 21 is a take, but of choice point 20, so it has no place in 10. Below, node 2 is plain
  // text and node 99 does not exist.
  EXPECT_EQ(v.take_place(nid(10), nid(21)), std::nullopt);
  EXPECT_EQ(v.take_place(nid(2), nid(11)), std::nullopt);
  EXPECT_EQ(v.take_place(nid(99), nid(11)), std::nullopt);
  // Missing from the configuration: the first take is shown and left out beside it.
  EXPECT_EQ(v.shown_take(nid(10)), nid(11));
  EXPECT_EQ(v.takes_beside(nid(10)), (std::vector{nid(12), nid(13)}));
  EXPECT_EQ(v.shown_take(nid(2)), std::nullopt);
  EXPECT_EQ(v.shown_take(nid(99)), std::nullopt);
  EXPECT_TRUE(v.takes_beside(nid(2)).empty());
  // The name is the label of the shown take, "warm" for 11. Once 12 is chosen the result is
  // nullopt, since 12 has no label.
  EXPECT_EQ(v.name_of(nid(10)), "warm");
  EXPECT_EQ(v.name_of(nid(99)), std::nullopt);
  w.act([](DocumentView& dv, ui::Window&, ui::Context<DocumentView>& cx) {
    dv.choose(nid(10), nid(12), cx);
  });
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(12));
  EXPECT_EQ(w.read().takes_beside(nid(10)), (std::vector{nid(11), nid(13)}));
  EXPECT_EQ(w.read().name_of(nid(10)), std::nullopt);
}

// Nothing is selected and the document has no choice point, but offset 2 is inside the word
// "Hello".
TEST(TakesQueries, CanForkTheSelectionOrTheWordAtTheCaret) {
  TakesWindow w(plain());
  w.caret_to(2);
  EXPECT_TRUE(w.read().can_fork());
}

}  // namespace
}  // namespace quenna_canvas::document::takes_test
