// Moving blocks: sibling runs moved on a plain document and in the session, and paragraph
// blocks (a heading with its section) moved as one step.

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/blocks.hpp"
#include "core/kind.hpp"
#include "core/ops/move_run.hpp"
#include "core/session.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::session {
namespace session_moving_test {

using cursor::Bias;
using cursor::Cursor;
using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using ops::move_run::MoveRunError;
using testing::id;
using testing::shape;
using testing::taken_kinds;

// A run whose text is "t" and its number, so that shapes show the order.
Node run_of(std::uint64_t n) { return Node::text(id(n), "t" + std::to_string(n)); }
// Markers hold no text, so in a shape they read as "P" or "S1" whatever their number; the number
// only gives the id that a case names.
Node para_of(std::uint64_t n) { return Node::marker(id(n), MarkerKind::para()); }
Node section_of(std::uint64_t n, std::uint8_t level) {
  return Node::marker(id(n), MarkerKind::section(HeadingLevel(level)));
}
// The root takes id 1, so children are numbered from 10 up to keep ids distinct. Configuration and
// comments start empty.
document::Document root_of(std::vector<Node> children) {
  return document::Document{Node::seq(id(1), std::move(children)), {}, {}};
}

// t10 P t12 P t14: three paragraphs.
document::Document three_paragraphs() {
  return root_of({run_of(10), para_of(11), run_of(12), para_of(13), run_of(14)});
}

// An absent number stays absent, which the moves read as "to the end" and not as an unknown node.
std::optional<Ulid> maybe(std::optional<std::uint64_t> n) {
  return n ? std::optional<Ulid>(id(*n)) : std::nullopt;
}

// Each case runs `move_run` on a document alone, with no session or engine, so the whole result is
// in the returned document or the error.
TEST(MoveRun, OnAPlainDocument) {
  struct Case {
    std::string name;
    document::Document document;
    // `first` and `last` are both included in the run: 2 and 3 move "ab" and "cd" together, and
    // equal numbers move a single node.
    std::uint64_t first;
    std::uint64_t last;
    // The sibling the run lands in front of, or none for the end of the sequence. Moving 2 with
    // seat 5 turns "ab" "cd" P "ef" into "cd" P "ab" "ef": the seat is a node, so taking "ab" out
    // first does not shift the target.
    std::optional<std::uint64_t> seat;
    std::string want;  // the shape, or the error's message when it starts with "!"
  };
  // runs_document: "ab" (2) "cd" (3) P (4) "ef" (5) in sequence 1.
  const std::vector<Case> cases{
      {"two to the end", testing::runs_document(), 2, 3, std::nullopt, R"((P "ef" "ab" "cd"))"},
      {"last before first", testing::runs_document(), 5, 5, 2, R"(("ef" "ab" "cd" P))"},
      {"forward before a later seat", testing::runs_document(), 2, 2, 5, R"(("cd" P "ab" "ef"))"},
      {"seat is the first node", testing::runs_document(), 3, 4, 3, R"(("ab" "cd" P "ef"))"},
      {"already at the end", testing::runs_document(), 4, 5, std::nullopt, R"(("ab" "cd" P "ef"))"},
      {"missing first", testing::runs_document(), 99, 3, std::nullopt,
       "!" + fmt::format("Node not found: {}", id(99))},
      {"missing last", testing::runs_document(), 2, 99, std::nullopt,
       "!" + fmt::format("Node not found: {}", id(99))},
      {"the root as first", testing::runs_document(), 1, 3, std::nullopt,
       "!" + fmt::format("Nodes {} and {} are not children of one sequence", id(1), id(3))},
      {"the root as last", testing::runs_document(), 2, 1, std::nullopt,
       "!" + fmt::format("Nodes {} and {} are not children of one sequence", id(2), id(1))},
      {"reversed", testing::runs_document(), 3, 2, std::nullopt,
       "!" + fmt::format("Node {} comes before node {}", id(2), id(3))},
      {"seat inside the run", testing::runs_document(), 2, 4, 3,
       "!" + fmt::format("Node {} is inside the run being moved", id(3))},
      {"seat is the last node", testing::runs_document(), 2, 4, 4,
       "!" + fmt::format("Node {} is inside the run being moved", id(4))},
      {"missing seat", testing::runs_document(), 2, 3, 99,
       "!" + fmt::format("Node not found: {}", id(99))},
      {"the root as seat", testing::runs_document(), 2, 3, 1,
       "!" + fmt::format("Nodes {} and {} are not children of one sequence", id(2), id(1))},
      // alt_document: "ab" (2), choice point 6 {(7: "xy" 8) | "zw" 9}, " end" (10).
      {"takes of a choice point", testing::alt_document(), 7, 9, std::nullopt,
       "!" + fmt::format("Nodes {} and {} are not children of one sequence", id(7), id(9))},
      {"different sequences", testing::alt_document(), 2, 8, std::nullopt,
       "!" + fmt::format("Nodes {} and {} are not children of one sequence", id(2), id(8))},
      {"seat in another sequence", testing::alt_document(), 2, 2, 8,
       "!" + fmt::format("Nodes {} and {} are not children of one sequence", id(2), id(8))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto moved = ops::move_run::move_run(c.document, id(c.first), id(c.last), maybe(c.seat));
    // A shape of these documents starts with "(", because the root is a sequence, so a leading "!"
    // can't be mistaken for one.
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message(), c.want.substr(1));
      continue;
    }
    // An assertion, because the checks below dereference the result.
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(shape(moved->root), c.want);
    // A move reorders children only; the rest of the document has to come through as it was.
    EXPECT_EQ(moved->configuration, c.document.configuration);
    EXPECT_EQ(moved->comments, c.document.comments);
  }
}

// A seat is the id of the parent sequence and the index in it. In `alt_document` the choice point
// counts as one child whatever its takes hold, so " end" (10) is at index 2 of the root.
TEST(MoveRun, Seat) {
  const document::Document document = testing::alt_document();
  EXPECT_EQ(ops::move_run::seat(document.root, id(10)), (ops::move_run::Seat{id(1), 2}));
  EXPECT_EQ(ops::move_run::seat(document.root, id(8)), (ops::move_run::Seat{id(7), 0}));
  EXPECT_EQ(ops::move_run::seat(document.root, id(99)).error().message(),
            fmt::format("Node not found: {}", id(99)));
  // The root exists but has no parent sequence, so it gets a different error from the unknown id
  // 99.
  EXPECT_TRUE(
      ops::move_run::seat(document.root, id(1)).error().get_if<MoveRunError::NotSiblings>());
}

TEST(SessionMoveRun, MovesAndRecordsOnlyWhatChanges) {
  Session session(testing::runs_document());
  session.set_cursor(id(3), 1);
  session.select_in(std::nullopt, 0, 1, Bias::After);
  // The engine's version is kept beside the step list, so that a commit which recorded no step
  // would still show.
  const auto version = session.peer.version();

  // Nothing moves: nothing is recorded.
  ASSERT_TRUE(session.move_run(id(3), id(4), id(3)));
  // Nodes 4 and 5 already close the sequence, so moving them to the end succeeds without a change,
  // just as seating 3 to 4 before its own first node does above.
  ASSERT_TRUE(session.move_run(id(4), id(5), std::nullopt));
  EXPECT_TRUE(session.taken.empty());
  EXPECT_EQ(session.peer.version(), version);

  auto refused = session.move_run(id(3), id(2), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), fmt::format("Node {} comes before node {}", id(2), id(3)));
  // The session wraps the error of `move_run` in its own type but passes the message on unchanged.
  EXPECT_TRUE(refused.error().is<SessionError::MoveRun>());
  EXPECT_EQ(session.move_run(id(2), id(4), id(3)).error().message(),
            fmt::format("Node {} is inside the run being moved", id(3)));
  EXPECT_TRUE(session.taken.empty());

  // The caret is put at a known place, inside "cd", because the check after the move compares it
  // exactly.
  session.set_cursor(id(3), 1);
  ASSERT_TRUE(session.move_run(id(5), id(5), id(2)));
  EXPECT_EQ(shape(session.document.root), R"(("ef" "ab" "cd" P))");
  // The caret is held as a run and an offset in it, so it stays inside "cd" although that run
  // slides from child 1 to child 2.
  EXPECT_EQ(session.caret, (Cursor{id(3), 1}));
  EXPECT_FALSE(session.selection.has_value());
  EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"moved"}));
  EXPECT_TRUE(session.undo());
  EXPECT_EQ(shape(session.document.root), R"(("ab" "cd" P "ef"))");
}

// Blocks are named by a run in them, and the markers between them are rearranged as needed. A
// first block has no marker in front, so moving t14 to the front gives t14 P t10 P t12, with a
// marker now before t10.
TEST(SessionMoveExtent, BlockMoves) {
  struct Case {
    std::string name;
    document::Document document;
    std::uint64_t node;
    // When set, the block reaches past its own paragraph over deeper headings, up to the next
    // heading of the same level. In the last case 62 takes S1 t62 S2 t64 P t66 along and stops
    // before the S1 at 67.
    bool whole_section;
    // A run whose block the moved one goes in front of, or none for the end of the document.
    std::optional<std::uint64_t> destination;
    std::string want;  // the shape afterwards
    std::uint64_t caret_run;
  };
  const std::vector<Case> cases{
      {"middle to the end", three_paragraphs(), 12, false, std::nullopt,
       R"(("t10" P "t14" P "t12"))", 12},
      {"last to the front", three_paragraphs(), 14, false, 10, R"(("t14" P "t10" P "t12"))", 14},
      {"first to the end", three_paragraphs(), 10, false, std::nullopt,
       R"(("t12" P "t14" P "t10"))", 10},
      {"first block before a heading gains a marker",
       root_of({run_of(30), section_of(31, 1), run_of(32)}), 30, false, std::nullopt,
       R"((S1 "t32" P "t30"))", 30},
      {"a heading with its whole section",
       root_of({run_of(60), section_of(61, 1), run_of(62), section_of(63, 2), run_of(64),
                para_of(65), run_of(66), section_of(67, 1), run_of(68)}),
       62, true, std::nullopt, R"(("t60" S1 "t68" S1 "t62" S2 "t64" P "t66"))", 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(c.document);
    // The caret starts at offset 1 of the first run, so even the cases that move that very run
    // show it being reset to offset 0.
    session.goto_biased(1, Bias::After);
    session.select_in(std::nullopt, 0, 2, Bias::After);
    const std::string before = shape(session.document.root);
    auto moved = session.move_extent(id(c.node), c.whole_section, maybe(c.destination));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(shape(session.document.root), c.want);
    EXPECT_EQ(session.caret, (Cursor{id(c.caret_run), 0}));
    EXPECT_FALSE(session.selection.has_value());
    // One step is expected even where the move also has to add a paragraph marker, as when t30
    // leaves its place before a heading.
    EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"moved"}));
    EXPECT_FALSE(session.in_named_step);
    EXPECT_FALSE(session.last_kind.has_value());
    // One undo puts the old order back.
    EXPECT_TRUE(session.undo());
    EXPECT_EQ(shape(session.document.root), before);
  }
}

// A block's own start and its own end are both places it already occupies: for 12 these are
// destinations 12 and 14, since 14 begins the next block.
TEST(SessionMoveExtent, NothingToDoAndRefusals) {
  struct Case {
    std::string name;
    std::uint64_t node;
    bool whole_section;
    std::optional<std::uint64_t> destination;
    std::string error;  // empty: nothing to do
  };
  const std::vector<Case> cases{
      {"to its own start", 12, false, 12, ""},
      {"to its own end", 12, false, 14, ""},
      {"the last block to the end", 14, false, std::nullopt, ""},
      {"unknown node", 99, false, std::nullopt, blocks::MoveBlockError::no_block(id(99)).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(three_paragraphs());
    session.set_cursor(id(12), 1);
    const auto version = session.peer.version();
    auto moved = session.move_extent(id(c.node), c.whole_section, maybe(c.destination));
    if (c.error.empty()) {
      EXPECT_TRUE(moved);
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message(), c.error);
    }
    EXPECT_EQ(session.peer.version(), version);
    EXPECT_TRUE(session.taken.empty());
    // A move that does nothing leaves the caret at offset 1, whereas a real move would put it at
    // the start of the block.
    EXPECT_EQ(session.caret, (Cursor{id(12), 1}));
  }

  // A destination strictly inside the block being moved (a heading's section).
  Session session(root_of({run_of(10), section_of(11, 1), run_of(12), para_of(13), run_of(14),
                           para_of(15), run_of(16)}));
  // The section of 12 runs to the end of the document, so the boundary before 14 falls within it.
  // With `whole_section` false the block would be t12 alone and 14 would merely be its own end.
  auto inside = session.move_extent(id(12), true, id(14));
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(), "the destination is a boundary inside the block being moved");
  EXPECT_TRUE(session.taken.empty());
}

TEST(SessionMoveExtent, AFailureEndsTheStepAndIsWrapped) {
  Session session(three_paragraphs());
  // The projection names a run the engine does not hold, so the engine refuses the move.
  session.document = root_of({run_of(10), para_of(11), run_of(12), para_of(13), run_of(50)});
  // Run 50 is found in the session's document, so the block lookup passes and the failure comes
  // only once the engine is asked to move it.
  auto moved = session.move_extent(id(50), false, id(10));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, blocks::MoveBlockError::Kind::Session);
  ASSERT_TRUE(moved.error().session.has_value());
  // The session's error travels inside a `std::any`. The pointer form of the cast gives null on a
  // different type instead of throwing, hence the null check before it is used.
  const auto* wrapped = std::any_cast<SessionError>(&moved.error().session->value());
  ASSERT_NE(wrapped, nullptr);
  EXPECT_TRUE(wrapped->is<SessionError::Collaboration>());
  EXPECT_EQ(moved.error().message(), wrapped->message());
  // The step is listed even though the move failed, so an entry in `taken` does not by itself
  // prove that the text changed.
  EXPECT_EQ(taken_kinds(session), (std::vector<std::string>{"moved"}));
  EXPECT_FALSE(session.in_named_step);
  EXPECT_FALSE(session.last_kind.has_value());
  // The undo group has to be closed on the failure path too, or later edits could fall into the
  // same group.
  EXPECT_FALSE(session.undo_state.group_open);
  // The session reads the engine's document again.
  EXPECT_EQ(shape(session.document.root), R"(("t10" P "t12" P "t14"))");
}

}  // namespace session_moving_test
}  // namespace quenna::session
