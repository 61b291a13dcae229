// Placing the caret and selecting in a session, and the questions edits ask about the caret.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::session {
namespace session_caret_test {

using cursor::Bias;
using cursor::Cursor;
using node::Node;
using testing::id;

// A step under way: the undo group open, the kind that typing could extend set.
void typing_under_way(Session& session) {
  session.begin(kind::Kind::Typing{});
  ASSERT_TRUE(session.undo_state.group_open);
  ASSERT_TRUE(session.last_kind.has_value());
}

TEST(SessionCaret, EveryPlacementEndsTheRunningStep) {
  struct Case {
    const char* what;
    void (*place)(Session&);
    bool keeps_selection;
  };
  const std::vector<Case> cases = {
      {"set_cursor", [](Session& s) { s.set_cursor(id(3), 1); }, false},
      {"goto_biased", [](Session& s) { s.goto_biased(3, Bias::Before); }, false},
      {"select_in", [](Session& s) { s.select_in(std::nullopt, 1, 3, Bias::After); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(testing::runs_document());
    session.select_in(std::nullopt, 0, 2, Bias::After);
    typing_under_way(session);
    c.place(session);
    EXPECT_FALSE(session.undo_state.group_open);
    EXPECT_FALSE(session.last_kind.has_value());
    EXPECT_EQ(session.selection.has_value(), c.keeps_selection);
    EXPECT_EQ(session.selection_alts.has_value(), c.keeps_selection);
  }
}

TEST(SessionCaret, SetCursorTakesTheCaretUncheckedWithBiasAfter) {
  Session session(testing::runs_document());
  session.goto_biased(2, Bias::Before);
  ASSERT_EQ(session.bias, Bias::Before);
  session.set_cursor(id(77), 9);
  EXPECT_EQ(session.caret, (Cursor{id(77), 9}));
  EXPECT_EQ(session.bias, Bias::After);
}

TEST(SessionCaret, GotoBiasedResolvesAndClamps) {
  struct Case {
    std::size_t p;
    Bias bias;
    Cursor expected;
  };
  const std::vector<Case> cases = {
      {2, Bias::Before, Cursor{id(2), 2}},  {2, Bias::After, Cursor{id(3), 0}},
      {5, Bias::Before, Cursor{id(3), 2}},  {5, Bias::After, Cursor{id(5), 0}},
      {40, Bias::Before, Cursor{id(5), 2}},
  };
  Session session(testing::runs_document());
  for (const Case& c : cases) {
    session.goto_biased(c.p, c.bias);
    EXPECT_EQ(session.caret, c.expected) << c.p;
    EXPECT_EQ(session.bias, c.bias);
  }
  Session bare(document::Document{
      Node::seq(id(1), {Node::marker(id(4), node::MarkerKind::para())}), {}, {}});
  bare.goto_biased(0, Bias::After);
  EXPECT_EQ(bare.caret, std::nullopt);
}

TEST(SessionSelection, AnchorAndHeadPastTheEndAreClamped) {
  Session session(testing::alt_document());
  session.select_in(std::nullopt, 100, 200, Bias::Before);
  EXPECT_EQ(session.selection, (Selection{8, 8}));
  EXPECT_EQ(session.caret, (Cursor{id(10), 4}));
  EXPECT_EQ(session.bias, Bias::Before);
  EXPECT_FALSE(session.selection_configuration.has_value());
}

TEST(SessionSelection, ExtendingFromTheSameAnchorKeepsItsChoicePoints) {
  Session session(testing::alt_document());
  session.set_cursor(id(8), 1);  // flat 3, inside the take
  session.select_in(std::nullopt, 3, 6, Bias::After);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{id(6)});
  EXPECT_EQ(session.caret, (Cursor{id(10), 2}));
  // The head leaves the take and comes back across the anchor: the choice points stay.
  session.select_in(std::nullopt, 3, 0, Bias::Before);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{id(6)});
  session.select_in(std::nullopt, 3, 8, Bias::After);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{id(6)});
  // A new anchor outside the take: found again.
  session.select_in(std::nullopt, 5, 6, Bias::After);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{});
}

TEST(SessionSelection, AnAnchorAtTheCaretTakesTheCaretsChoicePoints) {
  struct Case {
    const char* what;
    Cursor caret;
    std::size_t head;
    std::vector<Ulid> expected;
  };
  // Flat 2 is both the end of "ab" and the start of the take: the caret's own run decides.
  const std::vector<Case> cases = {
      {"caret at the take's start, head before", Cursor{id(8), 0}, 0, {id(6)}},
      {"caret at the take's start, head after", Cursor{id(8), 0}, 6, {id(6)}},
      {"caret at the end of ab, head after", Cursor{id(2), 2}, 6, {}},
      {"caret at the end of ab, head before", Cursor{id(2), 2}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(testing::alt_document());
    session.set_cursor(c.caret.node, c.caret.offset);
    session.select_in(std::nullopt, 2, c.head, Bias::After);
    EXPECT_EQ(session.selection_alts, c.expected);
  }
}

TEST(SessionSelection, AnAnchorAwayFromTheCaretResolvesTowardTheHead) {
  struct Case {
    std::size_t head;
    std::vector<Ulid> expected;
  };
  // The caret stays at 0; anchor 2 is the boundary between "ab" and the take.
  const std::vector<Case> cases = {
      {0, {}},       // head before the anchor: the run that ends there
      {6, {id(6)}},  // head after it: the run that starts there
      {2, {id(6)}},
  };
  for (const Case& c : cases) {
    Session session(testing::alt_document());
    session.select_in(std::nullopt, 2, c.head, Bias::After);
    EXPECT_EQ(session.selection_alts, c.expected) << c.head;
  }
}

TEST(SessionSelection, ChoicePointsAreKeptOnlyUnderAMatchingConfiguration) {
  Session session(testing::alt_document());
  const Configuration second = {{id(6), id(9)}};
  session.select_in(second, 2, 4, Bias::After);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{id(6)});
  EXPECT_EQ(session.selection_configuration, second);
  EXPECT_EQ(session.caret, (Cursor{id(10), 0}));
  // An equal configuration: kept, though the head now lies before the anchor.
  const Configuration same = {{id(6), id(9)}};
  session.select_in(same, 2, 1, Bias::Before);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{id(6)});
  // Another configuration with the same number of entries: found again.
  session.select_in(Configuration{{id(6), id(7)}}, 2, 1, Bias::Before);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{});
  // The document's own against a given one: found again.
  session.select_in(second, 2, 4, Bias::After);
  session.select_in(std::nullopt, 2, 1, Bias::Before);
  EXPECT_EQ(session.selection_alts, std::vector<Ulid>{});
  EXPECT_FALSE(session.selection_configuration.has_value());
}

TEST(SessionSelection, SelectedTextInEitherDirectionAndConfiguration) {
  Session session(testing::alt_document());
  EXPECT_EQ(session.selected_text(), "");
  session.select_in(std::nullopt, 1, 5, Bias::After);
  EXPECT_EQ(session.selected_text(), "bxy ");
  session.select_in(std::nullopt, 5, 1, Bias::After);
  EXPECT_EQ(session.selected_text(), "bxy ");
  session.select_in(Configuration{{id(6), id(9)}}, 1, 5, Bias::After);
  EXPECT_EQ(session.selected_text(), "bzw ");
  session.select_in(std::nullopt, 3, 3, Bias::After);
  EXPECT_EQ(session.selected_text(), "");
  // A configuration that cannot be rendered gives nothing.
  session.select_in(Configuration{{id(6), id(55)}}, 0, 3, Bias::After);
  EXPECT_EQ(session.selected_text(), "");
}

TEST(SessionSelection, SelectedTextCountsCharacters) {
  Session session(document::Document{
      Node::seq(id(1), {Node::text(id(2), "h\xC3\xA9llo \xF0\x9F\x98\x80!")}), {}, {}});
  session.select_in(std::nullopt, 1, 7, Bias::After);
  EXPECT_EQ(session.selected_text(), "\xC3\xA9llo \xF0\x9F\x98\x80");
}

TEST(SessionCaret, AltsOfCursorGiveTheOuterChoicePointFirst) {
  // Choice point 6 holds, in its shown take, choice point 11 with "in" (12).
  Session session(document::Document{
      Node::seq(
          id(1),
          {Node::text(id(2), "ab"),
           Node::alt(id(6), {Node::seq(id(7), {Node::text(id(8), "x"),
                                               Node::alt(id(11), {Node::text(id(12), "in")})})}),
           Node::text(id(10), "z")}),
      {},
      {}});
  session.set_cursor(id(12), 1);
  EXPECT_EQ(session.alts_of_cursor(), (std::vector<Ulid>{id(6), id(11)}));
  session.set_cursor(id(8), 0);
  EXPECT_EQ(session.alts_of_cursor(), (std::vector<Ulid>{id(6)}));
  session.set_cursor(id(10), 0);
  EXPECT_EQ(session.alts_of_cursor(), (std::vector<Ulid>{}));
  session.caret.reset();
  EXPECT_EQ(session.alts_of_cursor(), (std::vector<Ulid>{}));
}

TEST(SessionCaret, WordBoundariesOverTheRenderedText) {
  // "one two" then a paragraph marker and "three": "one two\n\nthree".
  Session session(document::Document{
      Node::seq(id(1), {Node::text(id(2), "one two"), Node::marker(id(4), node::MarkerKind::para()),
                        Node::text(id(3), "three")}),
      {},
      {}});
  struct Case {
    std::size_t p;
    bool forward;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {0, true, 3},   {3, true, 7},  {7, true, 14}, {14, true, 14},
      {14, false, 9}, {9, false, 4}, {5, false, 4}, {0, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session.word_boundary(c.p, c.forward), c.expected)
        << c.p << (c.forward ? " forward" : " backward");
  }
}

}  // namespace session_caret_test
}  // namespace quenna::session
