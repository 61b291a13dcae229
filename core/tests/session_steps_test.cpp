// Steps of a session: starting and extending them, stamping the engine's commits, undo groups,
// undo and redo with the carried caret, and writing the steps taken into the history.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/session/steps.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/undo/apply.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::session {
namespace session_steps_test {

using checkpoint::History;
using cursor::Bias;
using cursor::Cursor;
using kind::Kind;
using kind::StepAction;
using testing::id;
using testing::last_stamp;
using testing::must;
using testing::run_text;
using testing::Stamp;

// A second begin with one of these three kinds extends the running step of the same kind, as the
// table in WhichKindsExtendTheRunningStep shows. The StepAction kinds start a new step each time.
const Kind kTyping = Kind::Typing{};
const Kind kBackspacing = Kind::Backspacing{};
const Kind kDeleting = Kind::Deleting{};

// What `from` wrote, brought into `into` as an import.
void bring_over(collaboration::Peer& into, const collaboration::Peer& from) {
  // Exporting from the version of `into` sends just the updates it lacks. Since they come in as an
  // import, they belong to no step of the receiving session.
  auto bytes = from.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{into.version()}});
  ASSERT_TRUE(bytes.has_value());
  must(into.apply(*bytes));
}

// The edits go straight to the peer, so the test sees what begin alone does: it chooses the
// message that the next commits carry and the undo group they join.
TEST(SessionSteps, TypingGoesOnAsOneStepUntilBackspacingBegins) {
  Session session(testing::runs_document());
  std::vector<Stamp> stamps;
  for (std::size_t i = 0; i < 3; ++i) {
    session.begin(kTyping);
    // Each "x" goes behind the one before, at offsets 2, 3 and 4, which makes "abxxx".
    must(session.peer.insert_text(id(2), 2 + i, "x"));
    stamps.push_back(last_stamp(session.peer));
  }
  session.begin(kBackspacing);
  must(session.peer.delete_text(id(2), 4, 1));
  stamps.push_back(last_stamp(session.peer));

  // The message holds the kind and the number of the step. Three begins of typing keep number 1,
  // and the change to backspacing moves on to 2.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stamps[i].message, "qz1 typing 1") << i;
  EXPECT_EQ(stamps[3].message, "qz1 backspacing 2");
  EXPECT_EQ(session.steps.count(), 2u);
  ASSERT_EQ(session.taken.size(), 2u);
  EXPECT_EQ(session.taken[0].kind, kTyping);
  // Only the newest step is live. Beginning another kind ends the one before it, which then takes
  // no more edits.
  EXPECT_FALSE(session.taken[0].live);
  EXPECT_EQ(session.taken[1].kind, kBackspacing);
  EXPECT_TRUE(session.taken[1].live);

  // One group per step: the backspace comes back, then the three characters go at once.
  EXPECT_TRUE(session.undo());
  EXPECT_EQ(run_text(session.peer, id(2)), "abxxx");
  EXPECT_TRUE(session.undo());
  EXPECT_EQ(run_text(session.peer, id(2)), "ab");
  EXPECT_EQ(testing::shape(session.document), "['ab' 'cd' P 'ef']");
}

TEST(SessionSteps, CommitsBeforeTheFirstStepAreNotStamped) {
  Session session(testing::runs_document());
  // The pending message is what the next commit will be stamped with. There is none until a step
  // begins, so an edit made before that carries no message.
  EXPECT_EQ(session.steps.pending(), std::nullopt);
  must(session.peer.insert_text(id(2), 0, "x"));
  EXPECT_EQ(last_stamp(session.peer).message, std::nullopt);
  session.begin(kTyping);
  EXPECT_EQ(session.steps.pending(), "qz1 typing 1");
}

TEST(SessionSteps, ACaretMoveEndsTheTypingStep) {
  Session session(testing::runs_document());
  session.set_cursor(id(2), 0);
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 0, "x"));
  EXPECT_EQ(last_stamp(session.peer).message, "qz1 typing 1");
  // Two begins of typing in a row would be one step. The caret move between them ends the first,
  // so "y" gets number 2 and a single undo takes it back without touching "x".
  session.set_cursor(id(3), 0);
  session.begin(kTyping);
  must(session.peer.insert_text(id(3), 0, "y"));
  EXPECT_EQ(last_stamp(session.peer).message, "qz1 typing 2");
  EXPECT_TRUE(session.undo());
  EXPECT_EQ(testing::shape(session.document), "['xab' 'cd' P 'ef']");
}

// Steps are counted when they begin, whether or not an edit follows, so the table needs no edits.
// Going back to an earlier kind does not resume its step: typing, deleting, typing makes three.
TEST(SessionSteps, WhichKindsExtendTheRunningStep) {
  struct Case {
    const char* what;
    std::vector<Kind> kinds;
    std::uint64_t steps;
  };
  const std::vector<Case> cases = {
      {"typing, typing", {kTyping, kTyping}, 1},
      {"deleting, deleting", {kDeleting, kDeleting}, 1},
      {"backspacing, backspacing", {kBackspacing, kBackspacing}, 1},
      {"typing, deleting, typing", {kTyping, kDeleting, kTyping}, 3},
      {"the same action twice", {StepAction::Paragraph, StepAction::Paragraph}, 2},
      {"typing after an action", {StepAction::Paste, kTyping}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(testing::runs_document());
    for (const Kind& kind : c.kinds) session.begin(kind);
    EXPECT_EQ(session.steps.count(), c.steps);
    EXPECT_EQ(session.taken.size(), c.steps);
    EXPECT_EQ(session.last_kind, c.kinds.back());
  }
}

// The outermost named step owns everything done in its body. A named step or a begin inside it
// opens no step of its own, so all three edits carry "qz1 paste 1" and share one undo group.
TEST(SessionSteps, ANamedStepInsideANamedStepIsPartOfIt) {
  Session session(testing::runs_document());
  std::vector<Stamp> stamps;
  const int result = session.as_one_named_step(StepAction::Paste, [&](Session& outer) {
    must(outer.peer.insert_text(id(2), 0, "1"));
    stamps.push_back(last_stamp(outer.peer));
    outer.as_one_named_step(StepAction::Heading, [&](Session& inner) {
      must(inner.peer.insert_text(id(3), 0, "2"));
      stamps.push_back(last_stamp(inner.peer));
      inner.begin(kTyping);
      must(inner.peer.insert_text(id(5), 0, "3"));
      stamps.push_back(last_stamp(inner.peer));
    });
    // The inner named step has ended here, but it must not close what it did not open. If it
    // cleared the flag or the group, later edits of the outer body would fall out of the step.
    EXPECT_TRUE(outer.in_named_step);
    EXPECT_TRUE(outer.undo_state.group_open);
    return 7;
  });
  // The body's return value is handed through unchanged.
  EXPECT_EQ(result, 7);
  for (const Stamp& stamp : stamps) EXPECT_EQ(stamp.message, "qz1 paste 1");
  EXPECT_EQ(session.steps.count(), 1u);
  ASSERT_EQ(session.taken.size(), 1u);
  EXPECT_EQ(session.taken[0].kind, Kind(StepAction::Paste));
  EXPECT_FALSE(session.in_named_step);
  EXPECT_FALSE(session.last_kind.has_value());
  EXPECT_FALSE(session.undo_state.group_open);
  // The edits were made on the peer directly, so the session's document is out of date until it is
  // projected again.
  session.project();
  EXPECT_EQ(testing::shape(session.document), "['1ab' '2cd' P '3ef']");
  // One group: a single undo takes all three.
  EXPECT_TRUE(session.undo());
  EXPECT_EQ(testing::shape(session.document), "['ab' 'cd' P 'ef']");
}

// An error from the body is returned as it is, and the step is closed on this way out too. The
// step keeps its number: the count is 1 although nothing was changed.
TEST(SessionSteps, ANamedStepGivesBackTheBodysError) {
  Session session(testing::runs_document());
  const Result<int> failed =
      session.as_one_named_step(StepAction::Join, [](Session&) -> Result<int> {
        return std::unexpected(SessionError(SessionError::NoCursor{}));
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<SessionError::NoCursor>());
  EXPECT_FALSE(session.in_named_step);
  EXPECT_EQ(session.steps.count(), 1u);
}

// The engine stamps whole seconds while the clock has nanoseconds. 12.499 s gives 12 and 12.5 s
// gives 13, so a half rounds up.
TEST(SessionSteps, CommitTimestampsRoundToTheNearestSecond) {
  const testing::FixedClockHold hold(testing::instant(12, 499'000'000));
  Session session(testing::runs_document());
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 0, "x"));
  EXPECT_EQ(last_stamp(session.peer), (Stamp{"qz1 typing 1", 12}));
  // The clock is read at each commit, not when the step began.
  session.begin(kBackspacing);
  quenna::clock::set_fixed_clock(quenna::clock::FixedClock{1, testing::instant(12, 500'000'000)});
  must(session.peer.delete_text(id(2), 0, 1));
  EXPECT_EQ(last_stamp(session.peer), (Stamp{"qz1 backspacing 2", 13}));

  struct Case {
    DateTime time;
    std::int64_t expected;
  };
  // The cases stand on both sides of the half second, at zero, and at a fraction of 0.999 that
  // must carry into the seconds.
  for (const Case& c : std::vector<Case>{{{12, 499'999'999}, 12},
                                         {{12, 500'000'000}, 13},
                                         {{0, 0}, 0},
                                         {{1'700'000'000, 999'000'000}, 1'700'000'001}}) {
    EXPECT_EQ(steps::commit_timestamp(c.time), c.expected) << c.time.seconds << "." << c.time.nanos;
  }
}

TEST(SessionUndo, UndoAndRedoPutBackTheCarriedCaret) {
  Session session(testing::runs_document());
  session.goto_biased(1, Bias::Before);
  ASSERT_EQ(session.caret, (Cursor{id(2), 1}));
  // Beginning the step notes the caret and bias the writer had before the edit, here offset 1 of
  // "ab" with Bias::Before. The undo puts back these and not the place the caret has moved to
  // since.
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 1, "XY"));
  session.project();
  session.select_in(std::nullopt, 8, 9, Bias::After);  // "aXYb" "cd" P "ef": in "ef"
  ASSERT_EQ(session.caret, (Cursor{id(5), 1}));

  EXPECT_TRUE(session.undo());
  EXPECT_EQ(testing::shape(session.document), "['ab' 'cd' P 'ef']");
  EXPECT_EQ(session.caret, (Cursor{id(2), 1}));
  EXPECT_EQ(session.bias, Bias::Before);
  EXPECT_FALSE(session.selection.has_value());
  EXPECT_FALSE(session.selection_alts.has_value());
  EXPECT_FALSE(session.last_kind.has_value());
  // An undo is itself a step taken, with a kind of its own, and so is a redo. Together with the
  // typing that makes the count of 3 at the end.
  EXPECT_EQ(session.taken.back().kind, Kind(Kind::Undone{}));

  // The redo carries the caret the writer had when undoing.
  EXPECT_TRUE(session.redo());
  EXPECT_EQ(testing::shape(session.document), "['aXYb' 'cd' P 'ef']");
  EXPECT_EQ(session.caret, (Cursor{id(5), 1}));
  EXPECT_EQ(session.bias, Bias::After);
  EXPECT_EQ(session.taken.back().kind, Kind(Kind::Redone{}));
  EXPECT_EQ(session.steps.count(), 3u);
}

// An undo or redo that finds nothing returns false and leaves the caret alone, yet it still takes
// a step number. Recording then leaves both out because they changed nothing, and the history gets
// just the load step.
TEST(SessionUndo, NothingToUndoKeepsTheCaretAndRecordsNothing) {
  Session session(testing::runs_document());
  session.set_cursor(id(3), 1);
  EXPECT_FALSE(session.undo());
  EXPECT_FALSE(session.redo());
  EXPECT_EQ(session.caret, (Cursor{id(3), 1}));
  EXPECT_EQ(session.steps.count(), 2u);
  ASSERT_EQ(session.taken.size(), 2u);
  EXPECT_EQ(session.taken[0].kind, Kind(Kind::Undone{}));
  History history = History::make_default();
  session.record(history);
  ASSERT_EQ(history.steps.size(), 1u);
  EXPECT_EQ(history.steps[0].kind, Kind(Kind::Load{}));
}

// An undo step that fails to apply is taken off the stack, not tried again. Otherwise it would
// block all the steps beneath it, and the writer could not undo any further.
TEST(SessionUndo, AStepThatCanNoLongerApplyIsDroppedWithANotice) {
  Session session(testing::runs_document());
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 1, "X"));
  session.begin(kDeleting);
  must(session.peer.delete_text(id(5), 0, 1));
  session.project();
  ASSERT_EQ(testing::shape(session.document), "['aXb' 'cd' P 'f']");
  // The injected failure stands for an engine that cannot apply the step. It is set anew before
  // each call that should fail, and the undo between the two succeeds.
  auto cannot_apply = [] {
    zorl_internal::undo::inject_apply_failure_for_testing(
        zorl_common::ZorlError::Unknown{"could not apply"});
  };

  cannot_apply();
  EXPECT_FALSE(session.undo());
  EXPECT_EQ(session.step_notice, "that change could not be undone");
  EXPECT_EQ(testing::shape(session.document), "['aXb' 'cd' P 'f']");
  // The next undo goes on with the step before and clears the notice.
  EXPECT_TRUE(session.undo());
  EXPECT_EQ(session.step_notice, std::nullopt);
  EXPECT_EQ(testing::shape(session.document), "['ab' 'cd' P 'f']");

  cannot_apply();
  // The failed redo is dropped in the same way, which leaves the redo stack empty. The notice has
  // the same wording for undo and redo.
  EXPECT_FALSE(session.redo());
  EXPECT_EQ(session.step_notice, "that change could not be undone");
  EXPECT_EQ(testing::shape(session.document), "['ab' 'cd' P 'f']");
  // Nothing is left to redo: no notice for that.
  EXPECT_FALSE(session.redo());
  EXPECT_EQ(session.step_notice, std::nullopt);
}

TEST(SessionUndo, ACarriedCaretInAnUnshownRunLandsAtTheFlatOffsetWithItsBias) {
  Session session(testing::alt_document());
  // This caret, in the run "xy", is what the typing step carries. The test then hides that run, so
  // the undo cannot put the caret back where it was.
  session.set_cursor(id(8), 1);  // inside the first take
  session.bias = Bias::Before;
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 0, "Q"));
  // Another window shows the second take; that is no part of this session's undo.
  collaboration::Peer theirs = testing::copy_of(session.peer, 8);
  must(theirs.select(id(6), id(9)));
  bring_over(session.peer, theirs);
  session.project();
  session.caret = Cursor{id(9), 0};  // flat 3 now, flat 2 once the Q is gone

  EXPECT_TRUE(session.undo());
  EXPECT_EQ(run_text(session.peer, id(2)), "ab");
  // Flat 2 is the end of "ab" and the start of the shown take: the carried bias picks "ab".
  EXPECT_EQ(session.caret, (Cursor{id(2), 2}));
  EXPECT_EQ(session.bias, Bias::Before);
}

// The load step is written late, at the first record, but it describes the moment of loading: its
// version is loaded_at and its time 1000, although the clock stands at 1100 by then.
TEST(SessionRecord, AFirstRecordWritesTheLoadStepThenTheStepsTaken) {
  const testing::FixedClockHold hold(testing::instant(1000));
  Session session(testing::runs_document());
  History history = History::make_default();
  quenna::clock::set_fixed_clock(quenna::clock::FixedClock{2, testing::instant(1100)});
  session.set_cursor(id(2), 0);
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 0, "x"));
  session.record(history);

  ASSERT_EQ(history.steps.size(), 2u);
  const checkpoint::Step& load = history.steps[0];
  EXPECT_EQ(load.kind, Kind(Kind::Load{}));
  EXPECT_EQ(load.version, session.loaded_at);
  EXPECT_EQ(load.at, testing::instant(1000));
  // The load step has no parent because it starts the history. Each step written later names the
  // one before it, so the typing step hangs from the load step.
  EXPECT_EQ(load.parent, std::nullopt);
  EXPECT_EQ(load.path, history.on);
  EXPECT_FALSE(load.checkpoint.has_value());
  const checkpoint::Step& typed = history.steps[1];
  EXPECT_EQ(typed.kind, kTyping);
  EXPECT_EQ(typed.parent, load.id);
  EXPECT_EQ(typed.path, history.on);
  EXPECT_EQ(typed.at, testing::instant(1100));
  EXPECT_EQ(typed.version.frontiers, session.peer.doc()->state_frontiers());
  // Recorded in one millisecond, the two still have one each, in order, so that a version
  // code finds each of them.
  EXPECT_GT(typed.id.timestamp_ms(), load.id.timestamp_ms());
  EXPECT_EQ(history.steps_at_time(typed.id.timestamp_ms()).size(), 1u);
  EXPECT_EQ(history.steps_at_time(load.id.timestamp_ms()).size(), 1u);
  ASSERT_EQ(session.taken.size(), 1u);
  // The entry taken keeps the id of the step written for it and stays live. With that id a later
  // record can find the step again and bring it up to date.
  EXPECT_EQ(session.taken[0].step, typed.id);
  EXPECT_TRUE(session.taken[0].live);
  // No present version is set while the peer stands at its latest state.
  EXPECT_EQ(history.at, std::nullopt);
}

TEST(SessionRecord, TheLiveStepFollowsTheEngineUntilItIsFlagged) {
  const testing::FixedClockHold hold(testing::instant(1000));
  Session session(testing::runs_document());
  History history = History::make_default();
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 0, "x"));
  session.record(history);
  // This edit belongs to the same live step, so the second record moves the version of the step
  // already written and adds no other. The history stays at two steps.
  must(session.peer.insert_text(id(2), 1, "y"));
  session.record(history);
  ASSERT_EQ(history.steps.size(), 2u);
  EXPECT_EQ(history.steps[1].version.frontiers, session.peer.doc()->state_frontiers());

  // Once flagged, the step stays; more typing of the same step is written anew, at the time
  // of writing.
  history.steps[1].flag(std::nullopt);
  must(session.peer.insert_text(id(2), 2, "z"));
  quenna::clock::set_fixed_clock(quenna::clock::FixedClock{3, testing::instant(2000)});
  session.record(history);
  ASSERT_EQ(history.steps.size(), 3u);
  EXPECT_EQ(history.steps[2].kind, kTyping);
  EXPECT_EQ(history.steps[2].parent, history.steps[1].id);
  EXPECT_EQ(history.steps[2].at, testing::instant(2000));
  // The live entry now points to the new step, so further typing would update that one and leave
  // the flagged step as it is.
  EXPECT_EQ(session.taken[0].step, history.steps[2].id);
  // Recording with nothing new writes nothing.
  session.record(history);
  EXPECT_EQ(history.steps.size(), 3u);
}

// Four steps are taken but two of them made no edit. Whether a step changed something is not
// judged by the text alone: typing "x" and deleting it gives "ab" again, yet both steps are
// written.
TEST(SessionRecord, StepsThatChangedNothingAreSkippedAndOnlyTheLastTakenStays) {
  Session session(testing::runs_document());
  History history = History::make_default();
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 0, "x"));
  session.begin(StepAction::Switch);  // changes nothing
  session.begin(kBackspacing);
  must(session.peer.delete_text(id(2), 0, 1));
  session.begin(kDeleting);  // changes nothing either
  ASSERT_EQ(session.taken.size(), 4u);
  session.record(history);

  std::vector<Kind> kinds;
  for (const checkpoint::Step& step : history.steps) kinds.push_back(step.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Load{}, kTyping, kBackspacing}));
  // The skipped switch leaves no gap in the chain: the parent of the backspacing step is the
  // typing step, the last one written before it.
  EXPECT_EQ(history.steps[2].parent, history.steps[1].id);
  // Entries that are over and done with are let go. The last one is kept even though it changed
  // nothing, because edits may still be added to it, and it has no step id until it is written.
  ASSERT_EQ(session.taken.size(), 1u);
  EXPECT_EQ(session.taken[0].kind, kDeleting);
  EXPECT_EQ(session.taken[0].step, std::nullopt);
}

TEST(SessionRecord, ThePresentVersionIsSetOnlyWhileDetached) {
  Session session(testing::runs_document());
  History history = History::make_default();
  session.begin(kTyping);
  must(session.peer.insert_text(id(2), 0, "x"));
  // The latest version is noted before the peer moves back, so that the test can return to it
  // afterwards.
  const collaboration::version::Version latest{session.peer.doc()->oplog_frontiers()};
  must(session.peer.move_to(session.loaded_at));
  // The peer now stands at an older version than the latest it knows, so the record must say which
  // one is shown. Moving forward to the latest clears that again at the next record.
  session.record(history);
  ASSERT_TRUE(history.at.has_value());
  EXPECT_EQ(history.at->operations(), session.loaded_at.operations());
  must(session.peer.move_to(latest));
  session.record(history);
  EXPECT_EQ(history.at, std::nullopt);
}

}  // namespace session_steps_test
}  // namespace quenna::session
