// Typing and deleting in a session: the deletions at every boundary of runs, markers, empty runs
// and choice points, word deletions, selections, the steps they take, and what a failure part-way
// through leaves.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::session {
namespace session_typing_test {

using cursor::Bias;
using cursor::Cursor;
using node::Node;
using testing::id;
using testing::rendered;
using testing::shape;

// "hello world" (2), a paragraph marker (3), "next one" (4): "hello world\n\nnext one".
document::Document words_document() {
  return document::Document{Node::seq(id(1), {Node::text(id(2), "hello world"),
                                              Node::marker(id(3), node::MarkerKind::para()),
                                              Node::text(id(4), "next one")}),
                            {},
                            {}};
}

TEST(SessionTyping, DeleteAndBackspaceAtEveryBoundary) {
  struct Case {
    const char* what;
    document::Document (*make)();
    std::size_t at;
    Bias bias;
    bool forward;
    std::size_t n;
    bool answer;
    std::string text;
    std::size_t caret;  // flat offset afterwards
    std::string last_step;
  };
  using testing::alt_document;
  using testing::markers_document;
  using testing::runs_document;
  using testing::split_markers_document;
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  const std::vector<Case> cases = {
      {"backspace at the start", runs_document, 0, Bias::After, false, 1, false, "abcd\n\nef", 0,
       ""},
      {"delete at the end", runs_document, 8, Bias::Before, true, 1, false, "abcd\n\nef", 8, ""},
      {"delete of none", runs_document, 1, Bias::After, true, 0, false, "abcd\n\nef", 1, ""},
      {"backspace of none", runs_document, 1, Bias::After, false, 0, false, "abcd\n\nef", 1, ""},
      {"delete inside a run", runs_document, 0, Bias::After, true, 1, true, "bcd\n\nef", 0,
       "deleting"},
      {"delete across two runs", runs_document, 1, Bias::After, true, 2, true, "ad\n\nef", 1,
       "deleting"},
      {"backspace past the start", runs_document, 3, Bias::After, false, 5, true, "d\n\nef", 0,
       "backspacing"},
      {"delete at a run boundary", runs_document, 2, Bias::Before, true, 1, true, "abd\n\nef", 2,
       "deleting"},
      {"delete before a marker joins", runs_document, 4, Bias::Before, true, 1, true, "abcdef", 4,
       "join"},
      {"backspace after a marker joins", runs_document, 6, Bias::After, false, 1, true, "abcdef", 4,
       "join"},
      {"a count past the marker still joins only", runs_document, 4, Bias::Before, true, 9, true,
       "abcdef", 4, "join"},
      {"backspace removes the whole marker run", markers_document, 9, Bias::After, false, 1, true,
       "abcd", 2, "join"},
      {"delete removes the whole marker run", markers_document, 2, Bias::Before, true, 1, true,
       "abcd", 2, "join"},
      {"an empty run splits a marker run backward", split_markers_document, 6, Bias::After, false,
       1, true, "ab\n\ncd", 4, "join"},
      {"an empty run splits a marker run forward", split_markers_document, 2, Bias::Before, true, 1,
       true, "ab\n\ncd", 2, "join"},
      {"delete into a take", alt_document, 1, Bias::After, true, 2, true, "ay end", 1, "deleting"},
      {"backspace out of a take", alt_document, 3, Bias::After, false, 2, true, "ay end", 1,
       "backspacing"},
      {"delete over a whole take keeps the choice point", alt_document, 2, Bias::After, true, 2,
       true, "ab end", 2, "deleting"},
      {"the largest count deletes to the end", runs_document, 7, Bias::After, true, kAll, true,
       "abcd\n\ne", 7, "deleting"},
      {"the largest count backspaces to the start", runs_document, 3, Bias::After, false, kAll,
       true, "d\n\nef", 0, "backspacing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(c.make());
    session.goto_biased(c.at, c.bias);
    const Result<bool> answer = c.forward ? session.delete_forward(c.n) : session.backspace(c.n);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(rendered(session), c.text);
    EXPECT_EQ(session.cursor_offset(), c.caret);
    ASSERT_TRUE(session.caret.has_value());
    if (c.last_step.empty()) {
      EXPECT_TRUE(session.taken.empty());
    } else {
      ASSERT_FALSE(session.taken.empty());
      EXPECT_EQ(session.taken.back().kind.token(), c.last_step);
    }
    auto projected = session.peer.document();
    ASSERT_TRUE(projected);
    EXPECT_EQ(projected->root, session.document.root);
  }
}

TEST(SessionTyping, JoinsKeepTheCaretAtTheEndOfTheTextBefore) {
  // The caret lands in the run before the markers, not the one after.
  Session session(testing::runs_document());
  session.goto_biased(6, Bias::After);
  ASSERT_TRUE(session.backspace(1));
  EXPECT_EQ(session.caret, (Cursor{id(3), 2}));
  EXPECT_EQ(shape(session.document.root), R"(("ab" "cd" "ef"))");

  Session split(testing::split_markers_document());
  split.goto_biased(6, Bias::After);
  ASSERT_TRUE(split.backspace(1));
  EXPECT_EQ(shape(split.document.root), R"(("ab" P "" "cd"))");
  EXPECT_EQ(split.caret, (Cursor{id(4), 0}));
}

TEST(SessionTyping, JoinParagraphWithNoMarkerAtTheCaretTakesNoStep) {
  Session session(testing::runs_document());
  session.goto_biased(1, Bias::After);
  for (const bool forward : {true, false}) {
    const Result<bool> joined = session.join_paragraph(forward);
    ASSERT_TRUE(joined);
    EXPECT_FALSE(*joined);
  }
  EXPECT_TRUE(session.taken.empty());
  EXPECT_EQ(rendered(session), "abcd\n\nef");
}

TEST(SessionTyping, DeletionsMeasuredFromTheCaretInThatRun) {
  // Deleting forward at a boundary keeps the caret in the run it was in.
  Session session(testing::runs_document());
  session.goto_biased(2, Bias::Before);
  ASSERT_TRUE(session.delete_forward(1));
  EXPECT_EQ(session.caret, (Cursor{id(2), 2}));
  session.goto_biased(2, Bias::After);
  ASSERT_TRUE(session.backspace(1));
  EXPECT_EQ(session.caret, (Cursor{id(3), 0}));
  EXPECT_EQ(rendered(session), "ad\n\nef");
}

TEST(SessionTyping, TypingExtendsOneStepUntilAnotherKindOrPlacement) {
  Session session(testing::runs_document());
  session.goto_biased(1, Bias::After);
  for (const char* piece : {"x", "y", "é"}) ASSERT_TRUE(session.insert(piece));
  EXPECT_EQ(rendered(session), "axyébcd\n\nef");
  EXPECT_EQ(session.caret, (Cursor{id(2), 4}));
  ASSERT_TRUE(session.backspace(1));
  ASSERT_TRUE(session.backspace(1));
  ASSERT_TRUE(session.delete_forward(1));
  ASSERT_TRUE(session.delete_forward(1));
  session.goto_biased(1, Bias::After);
  ASSERT_TRUE(session.insert("z"));
  EXPECT_EQ(testing::taken_kinds(session),
            (std::vector<std::string>{"typing", "backspacing", "deleting", "typing"}));
  EXPECT_EQ(rendered(session), "azxd\n\nef");
}

TEST(SessionTyping, InsertWithoutCaretGoesToTheStart) {
  Session session(testing::runs_document());
  session.caret.reset();
  ASSERT_TRUE(session.insert("Q"));
  EXPECT_EQ(rendered(session), "Qabcd\n\nef");
  EXPECT_EQ(session.caret, (Cursor{id(2), 1}));
}

TEST(SessionTyping, NoPlaceToInsertIsNoCursor) {
  Session session(document::Document{
      Node::seq(id(1), {Node::marker(id(4), node::MarkerKind::para())}), {}, {}});
  ASSERT_FALSE(session.caret.has_value());
  const Result<void> typed = session.insert("x");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message(), "No cursor to edit at");
}

TEST(SessionTyping, WordDeletions) {
  struct Case {
    const char* what;
    std::size_t at;
    Bias bias;
    bool forward;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"forward to the end of the word", 6, Bias::After, true, "hello \n\nnext one"},
      {"forward over the space first", 5, Bias::After, true, "hello\n\nnext one"},
      {"forward before the marker joins", 11, Bias::Before, true, "hello worldnext one"},
      {"backward to the word's start", 11, Bias::Before, false, "hello \n\nnext one"},
      {"backward after the marker joins", 13, Bias::After, false, "hello worldnext one"},
      {"backward stops at the marker", 15, Bias::After, false, "hello world\n\nxt one"},
      {"forward stops at the end", 18, Bias::After, true, "hello world\n\nnext "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(words_document());
    session.goto_biased(c.at, c.bias);
    const Result<bool> deleted = c.forward ? session.delete_word() : session.backspace_word();
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(rendered(session), c.text);
    // The next deletion starts a step of its own.
    EXPECT_FALSE(session.last_kind.has_value());
  }
}

TEST(SessionTyping, ConsecutiveWordDeletionsAreStepsOfTheirOwn) {
  Session session(words_document());
  session.goto_biased(11, Bias::Before);
  ASSERT_TRUE(session.backspace_word());
  ASSERT_TRUE(session.backspace_word());
  EXPECT_EQ(testing::taken_kinds(session),
            (std::vector<std::string>{"backspacing", "backspacing"}));
  EXPECT_EQ(rendered(session), "\n\nnext one");
}

TEST(SessionTyping, DeleteSelectionCutsThroughThreeRunsInOrder) {
  Session session(document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"), Node::text(id(3), "cd"), Node::text(id(4), "ef")}),
      {},
      {}});
  session.select_in(std::nullopt, 5, 1, Bias::Before);
  const Result<bool> deleted = session.delete_forward(1);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(shape(session.document.root), R"(("a" "" "f"))");
  // At the boundary the caret takes the following run, as `cursor_at` does.
  EXPECT_EQ(session.caret, (Cursor{id(3), 0}));
  EXPECT_EQ(session.cursor_offset(), 1u);
  EXPECT_FALSE(session.selection.has_value());
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"deleting"}));
}

TEST(SessionTyping, DeletingEverythingLeavesOneEmptyRun) {
  // Selected in the document's own configuration: the selection records its choice points (none
  // at the start), so the whole text goes at once, choice point and all.
  for (auto make : {testing::runs_document, testing::alt_document, testing::markers_document}) {
    Session session(make());
    session.select_in(std::nullopt, 0, 1000, Bias::After);
    ASSERT_TRUE(session.backspace(1));
    EXPECT_EQ(shape(session.document.root), R"((""))");
    ASSERT_TRUE(session.caret.has_value());
    EXPECT_EQ(session.cursor_offset(), 0u);
  }
}

TEST(SessionTyping, RangeOverAWholeChoicePoint) {
  // Without `within` the choice point stays, its shown take emptied; with it the choice point
  // goes.
  Session kept(testing::alt_document());
  ASSERT_TRUE(kept.delete_render_range(2, 4, std::nullopt));
  EXPECT_EQ(shape(kept.document.root), R"(("ab" {("")|"zw"} " end"))");

  Session gone(testing::alt_document());
  ASSERT_TRUE(gone.delete_render_range(2, 4, std::vector<Ulid>{}));
  EXPECT_EQ(shape(gone.document.root), R"(("ab" " end"))");

  // Listed as the one the range lies in, it stays.
  Session inside(testing::alt_document());
  ASSERT_TRUE(inside.delete_render_range(2, 4, std::vector<Ulid>{id(6)}));
  EXPECT_EQ(shape(inside.document.root), R"(("ab" {("")|"zw"} " end"))");

  // Everything with a choice point shown and nothing to confine it: piece by piece.
  Session whole(testing::alt_document());
  ASSERT_TRUE(whole.delete_render_range(0, 8, std::nullopt));
  EXPECT_EQ(shape(whole.document.root), R"(("" {("")|"zw"} ""))");
}

TEST(SessionTyping, TypingOverASelectionStaysInTheTakeItStartedIn) {
  Session session(testing::alt_document());
  session.set_cursor(id(8), 0);
  session.select_in(std::nullopt, 2, 4, Bias::After);
  ASSERT_EQ(session.selection_alts, (std::vector<Ulid>{id(6)}));
  ASSERT_TRUE(session.insert("Q"));
  EXPECT_EQ(shape(session.document.root), R"(("ab" {("Q")|"zw"} " end"))");
  EXPECT_EQ(session.caret, (Cursor{id(8), 1}));
}

TEST(SessionTyping, ReplaceRange) {
  Session session(testing::runs_document());
  ASSERT_TRUE(session.replace_range(1, 3, "XYZ"));
  EXPECT_EQ(rendered(session), "aXYZd\n\nef");
  EXPECT_EQ(session.caret, (Cursor{id(3), 3}));
  EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"typing"}));
}

TEST(SessionTyping, MarkerChecksComeBeforeAnyChange) {
  // A projection naming the root as a marker, or a marker it does not hold, is refused before
  // the text goes.
  Session session(testing::runs_document());
  cursor::RenderMap map = session.render_map();
  map.markers.edit(0).node = id(99);
  const Result<void> missing = session.delete_within(map, 1, 7, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), fmt::format("Node not found: {}", id(99)));
  map.markers.edit(0).node = id(1);
  const Result<void> root = session.delete_within(map, 1, 7, std::nullopt);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message(), "Cannot delete root node");
  EXPECT_EQ(rendered(session), "abcd\n\nef");
  EXPECT_EQ(testing::run_text(session.peer, id(3)), "cd");
}

// A caret placed in a take that is not shown has no flat offset: treated as offset 0 it would
// erase the document's first characters.
TEST(SessionTyping, ACaretInAHiddenTakeDeletesNothing) {
  const std::vector<std::pair<const char*, std::function<Result<bool>(Session&)>>> operations = {
      {"delete", [](Session& s) { return s.delete_forward(2); }},
      {"backspace", [](Session& s) { return s.backspace(2); }},
      {"delete_word", [](Session& s) { return s.delete_word(); }},
      {"backspace_word", [](Session& s) { return s.backspace_word(); }},
      {"join forward", [](Session& s) { return s.join_paragraph(true); }},
      {"join backward", [](Session& s) { return s.join_paragraph(false); }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    Session session(testing::alt_document());
    session.set_cursor(id(9), 1);
    const Result<bool> answer = operation(session);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(rendered(session), "abxy end");
    EXPECT_EQ(testing::run_text(session.peer, id(2)), "ab");
    EXPECT_TRUE(session.taken.empty());
  }
  Session session(testing::alt_document());
  session.set_cursor(id(9), 1);
  EXPECT_EQ(session.cursor_offset(), 0u);
}

// The peer changed behind the projection (a marker deleted directly): the deletion of a range
// over it removes the text, then fails on the marker. The session projects again before it
// answers, so the next edit works on the text that is there.
TEST(SessionTyping, AFailurePartWayLeavesTheProjectionEqualToThePeer) {
  Session session(testing::runs_document());
  ASSERT_TRUE(session.peer.delete_node(id(4)));
  session.set_cursor(id(5), 0);
  const Result<bool> deleted = session.delete_selection(1, 7, std::nullopt, std::nullopt);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(),
            session::SessionError(collaboration::CollaborationError::NoSuchNode{id(4)}).message());
  auto projected = session.peer.document();
  ASSERT_TRUE(projected);
  EXPECT_EQ(session.document.root, projected->root);
  EXPECT_EQ(rendered(session), "af");
  // The caret's run still shows it: it stays.
  EXPECT_EQ(session.caret, (Cursor{id(5), 0}));
  ASSERT_TRUE(session.backspace(1));
  EXPECT_EQ(rendered(session), "f");
}

TEST(SessionTyping, AFailurePartWayMovesACaretWhoseRunIsGoneToItsFormerOffset) {
  Session session(testing::alt_document());
  // The choice point goes behind the session's back; its take's run with it.
  ASSERT_TRUE(session.peer.delete_node(id(6)));
  session.set_cursor(id(8), 1);
  session.bias = Bias::After;
  const Result<void> failed =
      session.delete_within(session.render_map(), 1, 4, std::vector<Ulid>{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(rendered(session), "a end");
  // Flat offset 3 before, clamped into the shorter text, resolved with the session's bias.
  EXPECT_EQ(session.cursor_offset(), 3u);
  EXPECT_EQ(session.caret, (Cursor{id(10), 2}));
}

}  // namespace session_typing_test
}  // namespace quenna::session
