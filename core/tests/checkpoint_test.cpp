/*
 * Checks how a history of steps and paths is read, edited and merged. A history lists steps, each
 * on one path and linked to a parent; `on` names the current path and `at`, when set, detaches it
 * at a version. Tests build small histories from the fixture helpers, run one operation and
 * compare whole values or positions in the step list. The absorb tests merge a second history into
 * the first: unknown paths and steps are appended, then known ones are settled field by field,
 * each field under its own rule. Many tests are tables whose rows are labelled by SCOPED_TRACE, so
 * a failure names its row.
 */
#include "core/checkpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tests/history_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::checkpoint {
namespace checkpoint_test {

using testing::FixedClockHold;
using testing::history_of;
using testing::id;
using testing::instant;
using testing::path_of;
using testing::step_of;
using testing::timed_id;
using testing::version_of;

// Path ids: a trunk and a branch.
const PathId kTrunk = id(100);
const PathId kBranch = id(101);

// With no steps and no fork step to fall back on, current() has nothing to give, so callers must
// handle an empty result even on a valid default history.
TEST(History, DefaultHasOneUnnamedTrunkAndNoCurrentStep) {
  const History history = History::make_default();
  ASSERT_EQ(history.paths.size(), 1u);
  const Path& trunk = history.paths[0];
  EXPECT_EQ(history.on, trunk.id);
  EXPECT_NE(trunk.id, Ulid::nil());
  EXPECT_EQ(trunk.name, std::nullopt);
  EXPECT_EQ(trunk.forked_from, std::nullopt);
  EXPECT_EQ(trunk.merged_into, std::nullopt);
  EXPECT_EQ(trunk.named_at, std::nullopt);
  EXPECT_TRUE(history.steps.empty());
  EXPECT_TRUE(history.times.map().empty());
  EXPECT_EQ(history.at, std::nullopt);
  EXPECT_EQ(history.current(), std::nullopt);
  // Each default history mints its own trunk id, so two of them differ, while a clone keeps the id
  // and compares equal.
  EXPECT_NE(History::make_default().on, history.on);
  EXPECT_EQ(history.clone(), history);
}

// The lookup falls through in order: the step recorded at `at`, then the head of `on`, then the
// step `on` was forked from. The result is a position in the step list, not an id, so step 2 shows
// up as 1.
TEST(History, CurrentPrefersTheDetachedVersionThenTheHeadThenTheForkStep) {
  // 1 -> 2 -> 3 on the trunk; a branch forked from 2 with no steps of its own.
  const History base =
      history_of({step_of(id(1), std::nullopt, kTrunk, instant(1), version_of({{7, 0}})),
                  step_of(id(2), id(1), kTrunk, instant(2), version_of({{7, 1}})),
                  step_of(id(3), id(2), kTrunk, instant(3), version_of({{7, 2}}))},
                 {path_of(kTrunk), path_of(kBranch, id(2)), path_of(id(102), id(99))}, kTrunk);
  struct Case {
    const char* what;
    PathId on;
    std::optional<Version> at;
    std::optional<std::size_t> current;
  };
  // A detached version that matches no step, {7: 9}, is passed over and the trunk's head at 2 is
  // given. The last row shows that `at` is looked up before `on`: {7: 0} finds position 0 although
  // path 103 is not in the list.
  const std::vector<Case> cases = {
      {"head of on", kTrunk, std::nullopt, 2},
      {"detached at a recorded version", kTrunk, version_of({{7, 1}}), 1},
      {"detached at a version no step has", kTrunk, version_of({{7, 9}}), 2},
      {"empty path forked from a present step", kBranch, std::nullopt, 1},
      {"empty path forked from a missing step", id(102), std::nullopt, std::nullopt},
      {"unknown path", id(103), std::nullopt, std::nullopt},
      {"unknown path, detached at a recorded version", id(103), version_of({{7, 0}}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    History history = base;
    history.on = c.on;
    history.at = c.at;
    EXPECT_EQ(history.current(), c.current);
  }
}

// Leaves on the path are picked out first, and ties among them are broken by time, then id, then
// list position. The ids are compared as one unsigned number, since the top bit of `high` would
// make it negative, and so smaller than `low`, in a signed comparison.
TEST(History, HeadIsTheLatestLeafThenTheGreaterIdThenTheLaterInTheList) {
  // Ids whose order as unsigned 128-bit numbers differs from their order as signed halves.
  const StepId low = Ulid{1, 0};
  const StepId high = Ulid{0x8000'0000'0000'0000ull, 0};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::optional<std::size_t> head;
  };
  // Being a leaf comes before being late: in the chain, step 1 has time 5 and step 2 time 1, yet
  // step 2 is the head because step 1 has a child on the same path. A child on another path does
  // not count, so trunk step 1 stays the head although its branch child is newer.
  const std::vector<Case> cases = {
      {"no steps on the path", {step_of(id(1), std::nullopt, kBranch, instant(1))}, std::nullopt},
      {"a chain ends at its last step",
       {step_of(id(1), std::nullopt, kTrunk, instant(5)),
        step_of(id(2), id(1), kTrunk, instant(1))},
       1},
      {"latest time wins over greater id",
       {step_of(high, std::nullopt, kTrunk, instant(1)),
        step_of(low, std::nullopt, kTrunk, instant(2))},
       1},
      {"equal times: the greater id as unsigned 128 bits",
       {step_of(high, std::nullopt, kTrunk, instant(3)),
        step_of(low, std::nullopt, kTrunk, instant(3))},
       0},
      {"equal times and ids: the later in the list",
       {step_of(id(4), std::nullopt, kTrunk, instant(3)),
        step_of(id(4), std::nullopt, kTrunk, instant(3))},
       1},
      {"a child on another path leaves its parent a head here",
       {step_of(id(1), std::nullopt, kTrunk, instant(1)),
        step_of(id(2), id(1), kBranch, instant(9))},
       0},
      {"a parent named from another path still counts as a leaf",
       {step_of(id(1), std::nullopt, kBranch, instant(1)),
        step_of(id(2), id(1), kTrunk, instant(2)),
        step_of(id(3), std::nullopt, kTrunk, instant(3))},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const History history = history_of(c.steps, {path_of(kTrunk), path_of(kBranch, id(1))}, kTrunk);
    EXPECT_EQ(history.head_index_on(kTrunk), c.head);
  }
}

// Versions match as sets of peer and counter pairs, whatever order they were written in. Steps 1
// and 2 hold the same pairs, so the later position, 1, is given. A subset is no match: {7: 1}
// alone finds nothing. A counter of 0 still counts as an entry, so {7: 2, 8: 0} differs from {7:
// 2}. The empty version is matched like any other and finds step 4.
TEST(History, AtVersionGivesTheLastStepWithTheSameOperations) {
  const History history =
      history_of({step_of(id(1), std::nullopt, kTrunk, {}, version_of({{7, 1}, {9, 4}})),
                  step_of(id(2), id(1), kTrunk, {}, version_of({{9, 4}, {7, 1}})),
                  step_of(id(3), id(2), kTrunk, {}, version_of({{7, 2}})),
                  step_of(id(4), id(3), kTrunk, {}, {})},
                 {path_of(kTrunk)}, kTrunk);
  EXPECT_EQ(history.at_version(version_of({{9, 4}, {7, 1}})), 1u);
  EXPECT_EQ(history.at_version(version_of({{7, 2}})), 2u);
  EXPECT_EQ(history.at_version(Version{}), 3u);
  EXPECT_EQ(history.at_version(version_of({{7, 1}})), std::nullopt);
  EXPECT_EQ(history.at_version(version_of({{7, 2}, {8, 0}})), std::nullopt);
}

TEST(History, StepsOnAndCheckpointsKeepListOrder) {
  History history =
      history_of({step_of(id(1), std::nullopt, kTrunk), step_of(id(2), id(1), kBranch),
                  step_of(id(3), id(1), kTrunk), step_of(id(4), id(2), kBranch)},
                 {path_of(kTrunk), path_of(kBranch, id(1))}, kTrunk);
  // Step 4 is flagged before step 1, yet checkpoints() gives 1 and then 4: the order comes from
  // the step list, not from when the flags were set.
  history.steps[3].flag(std::nullopt);
  history.steps[0].flag(std::nullopt);
  const auto ids = [](const std::vector<const Step*>& steps) {
    std::vector<StepId> out;
    for (const Step* s : steps) out.push_back(s->id);
    return out;
  };
  EXPECT_EQ(ids(history.steps_on(kBranch)), (std::vector<StepId>{id(2), id(4)}));
  EXPECT_EQ(ids(history.steps_on(id(55))), std::vector<StepId>{});
  EXPECT_EQ(ids(history.checkpoints()), (std::vector<StepId>{id(1), id(4)}));
}

// The time index holds positions that may no longer fit the list, so a lookup checks each one
// before using it. After the three adds, time 5 holds positions 0, 2, 7, 1 and 0. Position 7 is
// past the end and position 1 holds a step of time 6, which leaves 0, 2 and 0.
TEST(History, StepsAtTimeSkipsStaleIndices) {
  History history = history_of(
      {step_of(timed_id(5, 1), std::nullopt, kTrunk), step_of(timed_id(6, 2), std::nullopt, kTrunk),
       step_of(timed_id(5, 3), std::nullopt, kTrunk)},
      {path_of(kTrunk)}, kTrunk);
  history.times.add(7, timed_id(5, 9));  // past the end
  history.times.add(1, timed_id(5, 9));  // step 1's id has another time
  history.times.add(0, timed_id(5, 1));  // listed twice: given twice
  std::vector<StepId> found;
  for (const Step* s : history.steps_at_time(5)) found.push_back(s->id);
  EXPECT_EQ(found, (std::vector<StepId>{timed_id(5, 1), timed_id(5, 3), timed_id(5, 1)}));
  ASSERT_EQ(history.steps_at_time(6).size(), 1u);
  EXPECT_EQ(history.steps_at_time(6)[0]->id, timed_id(6, 2));
  EXPECT_TRUE(history.steps_at_time(4).empty());
}

// Inserting at 1 moves the step of time 6 from position 1 to 2, so the stored positions have to be
// rebuilt or later lookups would miss it. The position may equal the size, which appends: 3 is
// accepted when there are three steps.
TEST(History, InsertRebuildsTheTimesAndStopsPastTheEnd) {
  History history = history_of({step_of(timed_id(5, 1), std::nullopt, kTrunk),
                                step_of(timed_id(6, 2), std::nullopt, kTrunk)},
                               {path_of(kTrunk)}, kTrunk);
  EXPECT_EQ(history.insert(1, step_of(timed_id(5, 3), std::nullopt, kTrunk)), timed_id(5, 3));
  EXPECT_EQ(history.insert(3, step_of(timed_id(7, 4), std::nullopt, kTrunk)), timed_id(7, 4));
  std::vector<StepId> order;
  for (const Step& s : history.steps) order.push_back(s.id);
  EXPECT_EQ(order,
            (std::vector<StepId>{timed_id(5, 1), timed_id(5, 3), timed_id(6, 2), timed_id(7, 4)}));
  StepTimes rebuilt;
  rebuilt.add(0, timed_id(5, 1));
  rebuilt.add(1, timed_id(5, 3));
  rebuilt.add(2, timed_id(6, 2));
  rebuilt.add(3, timed_id(7, 4));
  EXPECT_EQ(history.times, rebuilt);
  // The history now has four steps, so 5 lies beyond the append position and the call ends the
  // process with this message instead of returning an error.
  EXPECT_DEATH(history.insert(5, step_of(id(9), std::nullopt, kTrunk)),
               "a step is inserted within the history");
}

// Both calls create a missing checkpoint, and both keep the automatic mark of one that exists.
// They part when no name is given: flag leaves an existing checkpoint alone, while rename clears
// its name and stamps the time. That stamp lets a cleared name win over an older one when
// histories are absorbed. A new checkpoint without a name is marked automatic and carries no time.
TEST(Step, FlagAndRenameSetTheCheckpoint) {
  const DateTime now = instant(1'700'000'000, 5);
  const DateTime earlier = instant(1'600'000'000);
  const Checkpoint named_earlier{"old", false, earlier};
  const Checkpoint auto_flag{std::nullopt, true, std::nullopt};
  struct Case {
    const char* what;
    bool rename;
    std::optional<Checkpoint> before;
    std::optional<std::string> name;
    Checkpoint after;
  };
  const std::vector<Case> cases = {
      {"flag an unflagged step without a name", false, std::nullopt, std::nullopt, auto_flag},
      {"flag an unflagged step with a name", false, std::nullopt, "draft",
       Checkpoint{"draft", false, now}},
      {"flag a flagged step without a name", false, named_earlier, std::nullopt, named_earlier},
      {"flag a flagged step with a name", false, auto_flag, "draft",
       Checkpoint{"draft", true, now}},
      {"rename an unflagged step without a name", true, std::nullopt, std::nullopt, auto_flag},
      {"rename an unflagged step with a name", true, std::nullopt, "x",
       Checkpoint{"x", false, now}},
      {"rename a flagged step without a name", true, named_earlier, std::nullopt,
       Checkpoint{std::nullopt, false, now}},
      {"rename an automatic flag", true, auto_flag, "x", Checkpoint{"x", true, now}},
  };
  // The clock has to be held before the calls, because the expected checkpoints contain the exact
  // time that flag and rename stamp.
  FixedClockHold hold(now);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Step step = step_of(id(1), std::nullopt, kTrunk);
    step.checkpoint = c.before;
    if (c.rename) {
      step.rename(c.name);
    } else {
      step.flag(c.name);
    }
    EXPECT_EQ(step.checkpoint, c.after);
  }
}

// ---------------------------------------------------------------- absorb

// A history with something in every field that absorb reads.
History rich_history() {
  History history =
      history_of({step_of(id(1), std::nullopt, kTrunk, instant(1), version_of({{7, 0}})),
                  step_of(id(2), id(1), kTrunk, instant(2), version_of({{7, 1}})),
                  step_of(id(3), id(2), kBranch, instant(3), version_of({{8, 0}, {7, 1}})),
                  step_of(id(4), id(1), kTrunk, instant(4), version_of({{7, 2}}))},
                 {path_of(kTrunk, std::nullopt, "main"), path_of(kBranch, id(2))}, kBranch);
  history.steps[1].checkpoint = Checkpoint{"two", false, instant(10)};
  history.steps[2].checkpoint = Checkpoint{std::nullopt, true, std::nullopt};
  history.steps[2].merged = id(4);
  history.steps[3].kind = StepAction::Paste;
  history.paths[0].named_at = instant(20);
  history.paths[1].merged_into = id(4);
  // This version belongs to step 2, so the history is detached there while `on` names the branch,
  // whose head is step 3. An absorb that touched either field would show up in a comparison.
  history.at = version_of({{7, 1}});
  return history;
}

// Absorbing has to be repeatable: known ids must not be appended again, and equal names, versions
// and parents must leave the present values in place. Comparing whole histories covers the time
// index too.
TEST(HistoryAbsorb, AbsorbingACopyOfItselfChangesNothing) {
  History history = rich_history();
  const History copy = history.clone();
  history.absorb(copy);
  EXPECT_EQ(history, copy);
}

TEST(HistoryAbsorb, NewPathsAndStepsAreAppendedAndOnAndAtStay) {
  History history = rich_history();
  History other = rich_history();
  other.on = id(102);
  other.at = std::nullopt;
  other.paths.push_back(path_of(id(102), id(3), "side"));
  other.steps.push_back(step_of(timed_id(9, 5), id(3), id(102), instant(9)));
  // By the time this second entry is handled its id is known, so it is not appended. The path,
  // time and parent of the first entry stand: the walk up from parent 1 never meets parent 3, so
  // there is no parent repair either.
  other.steps.push_back(step_of(timed_id(9, 5), id(1), kTrunk, instant(10)));  // same id again
  history.absorb(other);
  EXPECT_EQ(history.on, kBranch);
  EXPECT_EQ(history.at, version_of({{7, 1}}));
  ASSERT_EQ(history.paths.size(), 3u);
  EXPECT_EQ(history.paths[2], path_of(id(102), id(3), "side"));
  ASSERT_EQ(history.steps.size(), 5u);
  EXPECT_EQ(history.steps[4], step_of(timed_id(9, 5), id(3), id(102), instant(9)));
  ASSERT_EQ(history.steps_at_time(9).size(), 1u);
  // The lookup gives pointers to the steps inside the history, not copies, and an appended step is
  // entered in the time index.
  EXPECT_EQ(history.steps_at_time(9)[0], &history.steps[4]);
}

// Time and name are compared as a pair, time first, and a missing value ranks below any present
// one. The incoming pair must be strictly greater, so a tie keeps the present pair. Both halves
// move together, which lets a later cleared name replace an earlier name.
TEST(HistoryAbsorb, PathNamesFollowTheGreaterNamePair) {
  const std::optional<DateTime> none;
  struct Case {
    const char* what;
    std::optional<std::string> present_name;
    std::optional<DateTime> present_at;
    std::optional<std::string> incoming_name;
    std::optional<DateTime> incoming_at;
    bool incoming_wins;
  };
  // An instant of 0 is still a time and beats none, even with the smaller name "a" against "z".
  // The last row needs unsigned bytes: 0xC3 is 195, above "z" at 122, but would be -61 as a signed
  // char.
  const std::vector<Case> cases = {
      {"later time", "b", instant(1), "a", instant(2), true},
      {"earlier time", "a", instant(2), "b", instant(1), false},
      {"equal time, greater name", "a", instant(1), "b", instant(1), true},
      {"equal time, smaller name", "b", instant(1), "a", instant(1), false},
      {"equal pair", "a", instant(1), "a", instant(1), false},
      {"equal time, a name over none", std::nullopt, instant(1), "a", instant(1), true},
      {"equal time, none under a name", "a", instant(1), std::nullopt, instant(1), false},
      {"a time over none", "z", none, "a", instant(0), true},
      {"no time under a time", "a", instant(0), "z", none, false},
      {"later time clears the name", "a", instant(1), std::nullopt, instant(2), true},
      {"names compare by bytes", "Z", instant(1), "a", instant(1), true},
      {"names compare by unsigned bytes", "z", instant(1), "\xC3\xA9", instant(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path present = path_of(kTrunk, std::nullopt, c.present_name);
    present.named_at = c.present_at;
    // The incoming path has a fork step and the present one has none, so the final check shows
    // that a known path does not take over `forked_from`, even when the incoming name wins.
    Path incoming = path_of(kTrunk, id(5), c.incoming_name);
    incoming.named_at = c.incoming_at;
    History history = history_of({}, {present}, kTrunk);
    history.absorb(history_of({}, {incoming}, kTrunk));
    ASSERT_EQ(history.paths.size(), 1u);
    const Path& result = history.paths[0];
    EXPECT_EQ(result.name, c.incoming_wins ? c.incoming_name : c.present_name);
    EXPECT_EQ(result.named_at, c.incoming_wins ? c.incoming_at : c.present_at);
    EXPECT_EQ(result.forked_from, std::nullopt);
  }
}

// The first value to arrive stays. After 7 is taken, absorbing 8 changes nothing, so unlike names
// this field depends on the order in which histories are absorbed.
TEST(HistoryAbsorb, MergedIntoIsTakenOnlyWhenThereIsNone) {
  Path present = path_of(kTrunk);
  Path incoming = path_of(kTrunk);
  incoming.merged_into = id(7);
  History history = history_of({}, {present}, kTrunk);
  history.absorb(history_of({}, {incoming}, kTrunk));
  EXPECT_EQ(history.paths[0].merged_into, id(7));
  incoming.merged_into = id(8);
  history.absorb(history_of({}, {incoming}, kTrunk));
  EXPECT_EQ(history.paths[0].merged_into, id(7));
}

// A step without a checkpoint takes the incoming one whole, automatic mark included. Once it has
// one, the name and its time follow the same pair rule as path names, and the present mark stays:
// an automatic "x" at 3 meeting a plain "y" at 4 becomes an automatic "y" at 4.
TEST(HistoryAbsorb, CheckpointsAreCopiedOrRenamedAndAutoIsKept) {
  const std::optional<Checkpoint> none;
  struct Case {
    const char* what;
    std::optional<Checkpoint> present;
    std::optional<Checkpoint> incoming;
    std::optional<Checkpoint> after;
  };
  const std::vector<Case> cases = {
      {"neither", none, none, none},
      {"only the incoming, copied whole", none, Checkpoint{"x", true, instant(3)},
       Checkpoint{"x", true, instant(3)}},
      {"only the present", Checkpoint{"x", false, instant(3)}, none,
       Checkpoint{"x", false, instant(3)}},
      {"later incoming name, auto kept", Checkpoint{"x", true, instant(3)},
       Checkpoint{"y", false, instant(4)}, Checkpoint{"y", true, instant(4)}},
      {"earlier incoming name", Checkpoint{"x", false, instant(3)},
       Checkpoint{"y", true, instant(2)}, Checkpoint{"x", false, instant(3)}},
      {"incoming clears the name later", Checkpoint{"x", false, instant(3)},
       Checkpoint{std::nullopt, false, instant(5)}, Checkpoint{std::nullopt, false, instant(5)}},
      {"equal pairs", Checkpoint{"x", false, instant(3)}, Checkpoint{"x", true, instant(3)},
       Checkpoint{"x", false, instant(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Step present = step_of(id(1), std::nullopt, kTrunk);
    present.checkpoint = c.present;
    Step incoming = present;
    incoming.checkpoint = c.incoming;
    History history = history_of({present}, {path_of(kTrunk)}, kTrunk);
    history.absorb(history_of({incoming}, {path_of(kTrunk)}, kTrunk));
    EXPECT_EQ(history.steps[0].checkpoint, c.after);
  }
}

// An incoming version replaces the present one when it covers it and goes further. {1: 5, 2: 0}
// passes {1: 5} because it adds peer 2. {1: 5} and {2: 9} do not cover each other, so the present
// one is kept and the two are not joined.
TEST(HistoryAbsorb, VersionsAreTakenOnlyWhenTheyPass) {
  struct Case {
    const char* what;
    Version present;
    Version incoming;
    Version after;
  };
  const std::vector<Case> cases = {
      {"incoming further on", version_of({{1, 3}}), version_of({{1, 5}}), version_of({{1, 5}})},
      {"incoming behind", version_of({{1, 5}}), version_of({{1, 3}}), version_of({{1, 5}})},
      {"incoming reaches more peers", version_of({{1, 5}}), version_of({{1, 5}, {2, 0}}),
       version_of({{1, 5}, {2, 0}})},
      {"concurrent", version_of({{1, 5}}), version_of({{2, 9}}), version_of({{1, 5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Step present = step_of(id(1), std::nullopt, kTrunk, instant(1), c.present);
    Step incoming = present;
    incoming.version = c.incoming;
    // These fields differ from the present step as well, so the whole-step comparison below would
    // fail if absorb copied any of them along with the version.
    incoming.at = instant(2);
    incoming.kind = Kind::Typing{};
    incoming.path = kBranch;
    incoming.merged = id(9);
    History history = history_of({present}, {path_of(kTrunk)}, kTrunk);
    history.absorb(history_of({incoming}, {path_of(kTrunk)}, kTrunk));
    EXPECT_EQ(history.steps[0].version, c.after);
    // Nothing else of a known step moves.
    Step expected = present;
    expected.version = c.after;
    EXPECT_EQ(history.steps[0], expected);
  }
}

// An incoming parent is taken when walking up from it over the merged steps reaches the present
// parent, so a repair can put steps between a step and its parent but cannot move it to another
// line. A step without a parent takes whatever parent comes in, even one that is not in the
// history.
TEST(HistoryAbsorb, ParentsAreRepairedOnlyAlongThePresentLine) {
  // Present: 1 -> 2 -> 3. Incoming steps named here are appended before the repairs run.
  struct Case {
    const char* what;
    std::optional<StepId> present_parent;  // of step 3
    std::vector<Step> incoming;            // besides step 3, which names `incoming_parent`
    StepId incoming_parent;
    std::optional<StepId> after;
  };
  // In the first row the walk from 20 reaches 2, so 3 moves under 20. In the row beside it, the
  // walk goes 21, 20, 1 and misses 2, so 3 stays. The same walk succeeds when the present parent
  // is 1. Steps 50 and 51 name each other, so the walk must also end when it comes round again.
  const std::vector<Case> cases = {
      {"a new step between the present parent and the step",
       id(2),
       {step_of(id(20), id(2), kTrunk)},
       id(20),
       id(20)},
      {"a longer new line down from the present parent",
       id(2),
       {step_of(id(20), id(2), kTrunk), step_of(id(21), id(20), kTrunk)},
       id(21),
       id(21)},
      {"a line beside the present parent",
       id(2),
       {step_of(id(20), id(1), kTrunk), step_of(id(21), id(20), kTrunk)},
       id(21),
       id(2)},
      {"a new line down from the present grandparent",
       id(1),
       {step_of(id(20), id(1), kTrunk), step_of(id(21), id(20), kTrunk)},
       id(21),
       id(21)},
      {"an unrelated root", id(2), {step_of(id(30), std::nullopt, kTrunk)}, id(30), id(2)},
      {"an unknown step", id(2), {}, id(40), id(2)},
      {"an unknown step for a step without a parent", std::nullopt, {}, id(40), id(40)},
      {"an unrelated root for a step without a parent",
       std::nullopt,
       {step_of(id(30), std::nullopt, kTrunk)},
       id(30),
       id(30)},
      {"a cycle never reaches the present parent",
       id(2),
       {step_of(id(50), id(51), kTrunk), step_of(id(51), id(50), kTrunk)},
       id(50),
       id(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    History history =
        history_of({step_of(id(1), std::nullopt, kTrunk), step_of(id(2), id(1), kTrunk),
                    step_of(id(3), c.present_parent, kTrunk)},
                   {path_of(kTrunk)}, kTrunk);
    std::vector<Step> incoming = c.incoming;
    incoming.push_back(step_of(id(3), c.incoming_parent, kTrunk));
    history.absorb(history_of(incoming, {path_of(kTrunk)}, kTrunk));
    EXPECT_EQ(history.steps[2].parent, c.after);
    // Step 3 was already known, so the list grows by the other incoming steps alone, including
    // those whose line was not accepted.
    EXPECT_EQ(history.steps.size(), 3 + c.incoming.size());
  }
}

TEST(HistoryAbsorb, RepairsRunInOrderOverTheMergedParents) {
  // Incoming: 3 hangs under 20, and 20 (known here, under 1) under 2. The first repair still
  // sees 20 under 1 and so keeps 3 under 2; the second then moves 20 under 2.
  History history = history_of({step_of(id(1), std::nullopt, kTrunk), step_of(id(2), id(1), kTrunk),
                                step_of(id(3), id(2), kTrunk), step_of(id(20), id(1), kTrunk)},
                               {path_of(kTrunk)}, kTrunk);
  // List order matters here. With the two incoming steps swapped, 20 would move under 2 first, and
  // the walk from 20 would then reach 2 and put 3 under 20. Absorbing the same history a second
  // time would lead there as well.
  history.absorb(history_of({step_of(id(3), id(20), kTrunk), step_of(id(20), id(2), kTrunk)},
                            {path_of(kTrunk)}, kTrunk));
  EXPECT_EQ(history.steps[2].parent, id(2));
  EXPECT_EQ(history.steps[3].parent, id(2));
}

}  // namespace checkpoint_test
}  // namespace quenna::checkpoint
