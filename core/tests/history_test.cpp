/*
 * Tests marking, checkout, continuing from a step, path naming and the error sentences. Some tests
 * use hand-built histories, where step n holds the made-up version n and no peer is needed. Others
 * drive a real peer beside its history: an edit changes the document, `mark` records the version
 * it then stands at as a step, and `checkout` or `continue_from` moves peer and history together.
 * An edit gets a step of its own only if it is marked before the next edit. The history's `at` and
 * the peer's detached state have to agree after each move.
 */
#include "core/history.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/collaboration.hpp"
#include "core/history/paths.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/tests/history_numbered.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::history {
namespace history_test {

using checkpoint::Checkpoint;
using checkpoint::Path;
using testing::fake_version;
using testing::flagged;
using testing::hand_history;
using testing::hand_path;
using testing::hand_step;
using testing::must;
using testing::path_id;
using testing::step_id;

// What flagging without a name leaves: no name, the automatic flag set and no naming time. Tests
// compare the whole value, so a stray time fails them too.
const Checkpoint kAutomatic{std::nullopt, true, std::nullopt};

// Every peer test starts from this document, a single run "a" with node id 2. `write` and
// `Trunk::text` find the run by that id, so the three must change together.
Peer one_run() {
  return must(Peer::from_document(
      4, document::Document{
             node::Node::seq(testing::id(1), {node::Node::text(testing::id(2), "a")}), {}, {}}));
}

// Aborts on an error because there is no `T` to hand back; a recorded failure alone would let the
// caller go on and read an empty result.
template <typename T>
T done(HistoryResult<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().message();
    std::abort();
  }
  return std::move(*result);
}
// Overloads the imported `testing::must` for operations that return nothing. With no value to
// unwrap, the failure is recorded and the test goes on.
inline void must(HistoryResult<void> result) {
  if (!result) ADD_FAILURE() << result.error().message();
}

// The version the document's state shows. While the peer is detached this is the version moved to,
// not the latest one it holds.
Version present(const Peer& peer) { return Version{peer.doc()->state_frontiers()}; }

// What the detached rule makes of the peer's checkout state.
std::optional<Version> detached_at(const Peer& peer) {
  // An attached peer gives none, which is what `History::at` should hold then.
  if (!peer.doc()->is_detached()) return std::nullopt;
  return present(peer);
}

// Appends to the run without recording a step; the caller decides when to `mark`.
void write(Peer& peer, std::string_view text) {
  // The end is a byte count, equal to the character count for the ASCII letters these tests write.
  const std::size_t end = must(must(peer.text(testing::id(2))).to_string()).size();
  must(peer.insert_text(testing::id(2), end, text));
}

// The step with this id.
const Step& step_of(const History& history, const StepId& id) {
  for (const Step& step : history.steps) {
    if (step.id == id) return step;
  }
  // A reference has to be bound to something, so a missing id records a failure and falls back to
  // the first step. The history must therefore hold at least one step.
  ADD_FAILURE() << "no step " << id.to_string();
  return history.steps.front();
}

// The time index as `History::insert` builds it.
checkpoint::StepTimes rebuilt_times(const History& history) {
  checkpoint::StepTimes times;
  // The index is built from list positions, so comparing it with `history.times` catches an
  // insertion that left later steps under their old positions.
  for (std::size_t i = 0; i < history.steps.size(); ++i) times.add(i, history.steps[i].id);
  return times;
}

// The first mark on an empty history makes a load step without a parent. A second mark at the same
// version finds that step already flagged and answers none.
TEST(HistoryMark, RecordsALoadStepThenAnswersNoneAtTheSameVersion) {
  Peer peer = one_run();
  History history = History::make_default();
  const std::optional<Step> first = mark(peer, history);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(history.steps.size(), 1u);
  EXPECT_EQ(history.steps[0], *first);
  EXPECT_TRUE(first->kind.is<kind::Kind::Load>());
  EXPECT_EQ(first->checkpoint, kAutomatic);
  EXPECT_EQ(first->parent, std::nullopt);
  EXPECT_EQ(first->path, history.on);
  EXPECT_EQ(first->version, present(peer));
  EXPECT_EQ(history.times, rebuilt_times(history));
  EXPECT_EQ(history.at, std::nullopt);

  // Flagged already: nothing more, not even the detached rule.
  history.at = fake_version(7);
  EXPECT_EQ(mark(peer, history), std::nullopt);
  EXPECT_EQ(history.steps.size(), 1u);
  // The peer is attached, so applying the rule would have cleared `at`. The planted version 7
  // surviving shows that `mark` returned before reaching it.
  EXPECT_EQ(history.at, fake_version(7));
  // Takes the planted version out again, so the next mark starts from the state the first one
  // left.
  history.at.reset();

  write(peer, "b");
  const std::optional<Step> second = mark(peer, history);
  ASSERT_TRUE(second.has_value());
  // Only the step that opened the history was a load; one made after an edit gets the unnamed kind
  // and follows the step before it.
  EXPECT_TRUE(second->kind.is<kind::Kind::Unnamed>());
  EXPECT_EQ(second->parent, first->id);
  EXPECT_EQ(history.times, rebuilt_times(history));
}

// A step that exists at the peer's version but carries no checkpoint is flagged in place: the same
// id comes back and no second step appears.
TEST(HistoryMark, FlagsAnUnflaggedStepAtThePresentVersion) {
  Peer peer = one_run();
  History history = History::make_default();
  Step recorded = hand_step(1, std::nullopt, 0, 0);
  // `hand_step` numbers its paths, and the default history has a path of its own, so the step has
  // to be put on that one.
  recorded.path = history.on;
  // The match is made by version, so the made-up version 1 must give way to the peer's real one.
  recorded.version = present(peer);
  history.steps.push_back(recorded);
  // The step was pushed straight into the list, so its index entry, at position 0, is added by
  // hand as well.
  history.times.add(0, recorded.id);
  const std::optional<Step> marked = mark(peer, history);
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->id, step_id(1));
  EXPECT_EQ(history.steps.size(), 1u);
  EXPECT_EQ(history.steps[0].checkpoint, kAutomatic);
}

// Neither "ab" nor "abc" is marked when written. The two later marks therefore each record a new
// step, which with the first makes three.
TEST(HistoryMark, TheDetachedRuleSetsAndClearsTheVersionStoodAt) {
  Peer peer = one_run();
  History history = History::make_default();
  ASSERT_TRUE(mark(peer, history));
  write(peer, "b");
  const Version middle = present(peer);
  write(peer, "c");
  const Version latest = present(peer);

  must(peer.move_to(middle));
  ASSERT_TRUE(peer.doc()->is_detached());
  const std::optional<Step> detached = mark(peer, history);
  ASSERT_TRUE(detached.has_value());
  EXPECT_EQ(detached->version, middle);
  EXPECT_EQ(history.at, middle);

  // Moving the peer itself to the latest version attaches it again, and that is what lets the next
  // mark clear `at`.
  must(peer.move_to(latest));
  ASSERT_FALSE(peer.doc()->is_detached());
  ASSERT_TRUE(mark(peer, history));
  EXPECT_EQ(history.at, std::nullopt);
  EXPECT_EQ(history.steps.size(), 3u);
}

// A version that already has a step gets no second one: only that step's checkpoint changes, by
// whether it had one and whether a name is given.
TEST(HistoryMarkAt, FlagsOrRenamesTheStepAlreadyAtTheVersion) {
  // Naming stamps the checkpoint with the clock's time, so the clock is held at second 500 until
  // the test ends.
  const testing::FixedClockHold clock(testing::second(500));
  struct Case {
    const char* what;
    std::optional<Checkpoint> before;
    std::optional<std::string> name;
    Checkpoint after;
  };
  // A checkpoint lists its name, the automatic flag and the naming time. Naming an automatic
  // checkpoint leaves the flag true and sets name and time, so "draft" gives {"draft", true, 500}.
  // Renaming replaces the old time, here 1 by 500. Without a name, no time is set.
  const std::vector<Case> cases = {
      {"unflagged, no name", std::nullopt, std::nullopt, kAutomatic},
      {"unflagged, named", std::nullopt, "draft", {"draft", false, testing::second(500)}},
      {"automatic, no name", kAutomatic, std::nullopt, kAutomatic},
      {"automatic, named", kAutomatic, "draft", {"draft", true, testing::second(500)}},
      {"named, renamed",
       Checkpoint{"old", false, testing::second(1)},
       "new",
       {"new", false, testing::second(500)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Step step = hand_step(1, std::nullopt, 1, 0);
    step.checkpoint = c.before;
    // Step 2 is the head of the path and step 1 holds version 1, so marking version 1 must pick
    // its step by version and not take the current one.
    History history = hand_history({hand_path(1)}, {step, hand_step(2, 1, 1, 10)}, 1);
    const Step marked = mark_at(history, fake_version(1), std::nullopt, c.name);
    EXPECT_EQ(marked.id, step_id(1));
    EXPECT_EQ(marked.checkpoint, c.after);
    EXPECT_EQ(history.steps[0], marked);
    EXPECT_EQ(history.steps.size(), 2u);
  }
}

TEST(HistoryMarkAt, SplicesANewStepBetweenAParentAndItsChildOnTheSamePath) {
  // 1 on path 1 with children 2 (path 1) and 3 (path 2), then 4 after 2.
  History history = hand_history({hand_path(1), hand_path(2, 1)},
                                 {hand_step(1, std::nullopt, 1, 0), hand_step(2, 1, 1, 10),
                                  hand_step(3, 1, 2, 20), hand_step(4, 2, 1, 30)},
                                 2);
  // The history is on path 2, but the new step takes path 1 from the step it is put after. Step 2,
  // the child on path 1, is hung under the new step. Step 3 branches off onto path 2 and keeps
  // parent 1, and step 4 keeps parent 2.
  const Step made = mark_at(history, fake_version(50), step_id(1), "between");
  ASSERT_EQ(history.steps.size(), 5u);
  EXPECT_EQ(history.steps[1], made);
  EXPECT_EQ(made.parent, step_id(1));
  EXPECT_EQ(made.path, path_id(1));
  EXPECT_EQ(made.version, fake_version(50));
  EXPECT_TRUE(made.kind.is<kind::Kind::Unnamed>());
  ASSERT_TRUE(made.checkpoint.has_value());
  EXPECT_EQ(made.checkpoint->name, "between");
  EXPECT_EQ(step_of(history, step_id(2)).parent, made.id);
  EXPECT_EQ(step_of(history, step_id(3)).parent, step_id(1));
  EXPECT_EQ(step_of(history, step_id(4)).parent, step_id(2));
  // The new step went in at position 1 and moved three others back by one, so their index entries
  // have to move as well.
  EXPECT_EQ(history.times, rebuilt_times(history));
}

TEST(HistoryMarkAt, WithoutAfterTheStepFollowsTheCurrentOneOrNothing) {
  struct Case {
    const char* what;
    History history;
    std::optional<StepId> after;
    std::optional<StepId> parent;
    PathId path;
    std::size_t index;
  };
  std::vector<Case> cases;
  // The history is on path 2, whose head is step 2. The new step follows it there and is appended
  // at position 2.
  cases.push_back({"after the current step",
                   hand_history({hand_path(1), hand_path(2, 1)},
                                {hand_step(1, std::nullopt, 1, 0), hand_step(2, 1, 2, 10)}, 2),
                   std::nullopt, step_id(2), path_id(2), 2});
  // With no steps there is nothing to follow: the step has no parent, starts the list and takes
  // its path from `history.on`.
  cases.push_back({"no current step", hand_history({hand_path(1)}, {}, 1), std::nullopt,
                   std::nullopt, path_id(1), 0});
  // An `after` that is not in the list: the current path, at the end, still spliced.
  cases.push_back(
      {"after a missing step",
       hand_history({hand_path(1)}, {hand_step(1, std::nullopt, 1, 0), hand_step(2, 9, 1, 10)}, 1),
       step_id(9), step_id(9), path_id(1), 2});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Step made = mark_at(c.history, fake_version(50), c.after, std::nullopt);
    EXPECT_EQ(made.parent, c.parent);
    EXPECT_EQ(made.path, c.path);
    EXPECT_EQ(made.checkpoint, kAutomatic);
    // Stops before the next line would read past the end of the list.
    ASSERT_LT(c.index, c.history.steps.size());
    EXPECT_EQ(c.history.steps[c.index], made);
  }
  // Step 2 also named the missing step 9 as its parent. The new step takes its place between them,
  // so step 2 now follows it even though it stands later in the list.
  EXPECT_EQ(step_of(cases[2].history, step_id(2)).parent, cases[2].history.steps[2].id);
}

// A real peer whose history holds the trunk A -> B -> C, each step marked after an edit.
struct Trunk {
  Peer peer = one_run();
  History history = History::make_default();
  // Ids are kept and not references to the steps, since a later mark may grow the vector and move
  // them.
  StepId a, b, c;
  Version va, vb, vc;

  // Each mark's result is read without a check. That holds because an edit comes before every mark
  // but the first, and `mark` answers none only at a version already flagged. Afterwards the peer
  // is attached at "abc", C is the current step and all three steps are flagged.
  Trunk() {
    va = present(peer);
    a = mark(peer, history)->id;
    write(peer, "b");
    vb = present(peer);
    b = mark(peer, history)->id;
    write(peer, "c");
    vc = present(peer);
    c = mark(peer, history)->id;
  }
  std::string text() const { return must(must(peer.text(testing::id(2))).to_string()); }
};

TEST(HistoryCheckout, TheHeadKeepsItsPathAndAMiddleStepOpensANewOneEachTime) {
  Trunk t;
  const PathId trunk = t.history.on;
  // C is both the current step and the head of the trunk, so no path is opened and the peer stays
  // attached.
  must(checkout(t.peer, t.history, t.c));
  EXPECT_EQ(t.history.on, trunk);
  EXPECT_EQ(t.history.paths.size(), 1u);
  EXPECT_EQ(t.history.at, std::nullopt);

  // In the second round the history already stands at B on an empty path forked from B. The
  // checkout opens another all the same, so the count goes from 1 to 2 and then 3.
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    must(checkout(t.peer, t.history, t.b));
    EXPECT_EQ(t.text(), "ab");
    EXPECT_EQ(t.history.at, t.vb);
    ASSERT_EQ(t.history.paths.size(), 1 + round);
    const Path& opened = t.history.paths.back();
    EXPECT_EQ(t.history.on, opened.id);
    EXPECT_EQ(opened.forked_from, t.b);
    EXPECT_EQ(opened.name, std::nullopt);
    EXPECT_EQ(opened.merged_into, std::nullopt);
    EXPECT_EQ(opened.named_at, std::nullopt);
    // `current` gives a position in the step list: B is the second step, so 1, although the new
    // path holds no step.
    EXPECT_EQ(*t.history.current(), 1u);
  }

  // Back at the head of the trunk. A checkout from a detached state stays detached even at
  // the latest version, and `at` says so.
  must(checkout(t.peer, t.history, t.c));
  EXPECT_EQ(t.history.on, trunk);
  EXPECT_EQ(t.history.paths.size(), 3u);
  EXPECT_EQ(t.history.at, detached_at(t.peer));
  EXPECT_EQ(t.text(), "abc");
}

// The two refusals differ in where they arise: step 41 is not in the history at all, while step 40
// is there but holds a version the peer does not have.
TEST(HistoryCheckout, UnknownAndTrimmedStepsChangeNothing) {
  Trunk t;
  const Step lost = flagged(hand_step(40, std::nullopt, 0, 0));
  t.history.steps.push_back(lost);
  t.history.times.add(t.history.steps.size() - 1, lost.id);
  // Copied after the lost step is added, so the comparison at the end covers just the four refused
  // calls.
  const History before = t.history.clone();
  const auto state = t.peer.doc()->state_frontiers();

  const auto unknown = checkout(t.peer, t.history, step_id(41));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is<HistoryError::CheckpointNotFound>());
  EXPECT_EQ(unknown.error().message(), "Checkpoint not found: " + step_id(41).to_string());

  const auto trimmed = checkout(t.peer, t.history, lost.id);
  ASSERT_FALSE(trimmed.has_value());
  EXPECT_EQ(trimmed.error().message(),
            "Checkpoint " + lost.id.to_string() +
                " was trimmed: the quenna as it was then is no longer kept.");
  const auto continued = continue_from(t.peer, t.history, lost.id);
  ASSERT_FALSE(continued.has_value());
  EXPECT_TRUE(continued.error().is<HistoryError::Trimmed>());
  EXPECT_TRUE(
      continue_from(t.peer, t.history, step_id(41)).error().is<HistoryError::CheckpointNotFound>());

  EXPECT_EQ(t.history, before);
  EXPECT_EQ(t.peer.doc()->state_frontiers(), state);
  EXPECT_FALSE(t.peer.doc()->is_detached());
}

// A checkout of the current head stays on its path, but continuing from it forks a new one. Peer
// and text stay as they are, because the version does not change.
TEST(HistoryContinue, FromTheCurrentStepOpensANewPathAndTwiceIsRefused) {
  Trunk t;
  const PathId trunk = t.history.on;
  const Continued continued = done(continue_from(t.peer, t.history, t.c));
  EXPECT_EQ(continued.step, step_of(t.history, t.c));
  EXPECT_EQ(continued.marked, std::nullopt);  // C was flagged when it was marked
  ASSERT_EQ(t.history.paths.size(), 2u);
  EXPECT_EQ(t.history.on, t.history.paths[1].id);
  EXPECT_NE(t.history.on, trunk);
  EXPECT_EQ(t.history.paths[1].forked_from, t.c);
  EXPECT_EQ(t.history.at, std::nullopt);
  EXPECT_EQ(t.text(), "abc");

  const History before = t.history.clone();
  // The history is now on an empty path forked from C, which is exactly what a second call would
  // make, so it is refused and nothing changes.
  const auto again = continue_from(t.peer, t.history, t.c);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<HistoryError::PathBegun>());
  EXPECT_EQ(again.error().message(),
            "A path from here has been begun already. Write on it, or go somewhere else and "
            "continue from there.");
  EXPECT_EQ(t.history, before);

  // The marking done before the refusal stays: the step left behind is flagged again.
  for (Step& step : t.history.steps) {
    if (step.id == t.c) step.checkpoint.reset();
  }
  // A refusal does not undo the flagging: C gets its automatic checkpoint back, and still no third
  // path is opened.
  const auto refused = continue_from(t.peer, t.history, t.c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<HistoryError::PathBegun>());
  EXPECT_EQ(step_of(t.history, t.c).checkpoint, kAutomatic);
  EXPECT_EQ(t.history.paths.size(), 2u);
}

TEST(HistoryContinue, FromAnEarlierStepMarksTheVersionLeftAndBranches) {
  Trunk t;
  write(t.peer, "d");  // an edit no step records yet
  const Version left = present(t.peer);
  // Positions follow the order of marking, so 1 is B.
  t.history.steps[1].checkpoint.reset();  // B unflagged

  const Continued continued = done(continue_from(t.peer, t.history, t.b));
  // The version being left, "abcd", has no step, so it is recorded first, after C. Only then does
  // the peer go back to B, which is flagged on the way. The list ends with four steps: A, B, C and
  // the one just made.
  ASSERT_TRUE(continued.marked.has_value());
  EXPECT_EQ(continued.marked->version, left);
  EXPECT_EQ(continued.marked->parent, t.c);
  EXPECT_TRUE(continued.marked->kind.is<kind::Kind::Unnamed>());
  EXPECT_EQ(continued.marked->checkpoint, kAutomatic);
  EXPECT_EQ(continued.step.id, t.b);
  EXPECT_EQ(continued.step.checkpoint, kAutomatic);
  EXPECT_EQ(step_of(t.history, t.b).checkpoint, kAutomatic);

  EXPECT_EQ(t.text(), "ab");
  EXPECT_EQ(t.history.at, t.vb);
  ASSERT_EQ(t.history.paths.size(), 2u);
  EXPECT_EQ(t.history.on, t.history.paths[1].id);
  EXPECT_EQ(t.history.paths[1].forked_from, t.b);
  EXPECT_EQ(t.history.steps.size(), 4u);
}

TEST(HistoryContinue, FromTheHeadOfAnotherPathTakesThatPath) {
  Trunk t;
  const PathId trunk = t.history.on;
  must(checkout(t.peer, t.history, t.a));  // opens a path from A
  ASSERT_NE(t.history.on, trunk);
  // C is the head of the trunk, so the history returns to the trunk and opens no third path.
  // Nothing is marked, since the step left behind, A, is flagged already.
  const Continued continued = done(continue_from(t.peer, t.history, t.c));
  EXPECT_EQ(continued.marked, std::nullopt);
  EXPECT_EQ(t.history.on, trunk);
  EXPECT_EQ(t.history.paths.size(), 2u);
  EXPECT_EQ(t.history.at, detached_at(t.peer));
  EXPECT_EQ(t.text(), "abc");
}

TEST(HistoryErrors, EveryVariantHasItsSentence) {
  const Ulid u = step_id(0x1234);
  const std::string text = u.to_string();
  struct Case {
    HistoryError error;
    std::string message;
  };
  // The expected IO and JSON sentences take their second half from the wrapped error itself, so
  // they do not depend on the wording of the system or the parser.
  const std::vector<Case> cases = {
      {HistoryError::Collaboration{CollaborationError::Unreachable{}},
       "Document error: the quenna at that version is no longer kept"},
      {HistoryError::Io{std::make_error_code(std::errc::no_such_file_or_directory)},
       "IO error: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {HistoryError::Json{json::Error::missing("id")},
       "JSON error: " + json::Error::missing("id").message()},
      {HistoryError::CheckpointNotFound{u}, "Checkpoint not found: " + text},
      {HistoryError::PathNotFound{"side"}, "Path not found: side"},
      {HistoryError::PathIdNotFound{u}, "Path not found: " + text},
      {HistoryError::PathNameTaken{"side"}, "There is already a path called side"},
      {HistoryError::PathBegun{},
       "A path from here has been begun already. Write on it, or go somewhere else and continue "
       "from there."},
      {HistoryError::NoHistory{}, "No history. Run 'quenna commit' first."},
      {HistoryError::Trimmed{u},
       "Checkpoint " + text + " was trimmed: the quenna as it was then is no longer kept."},
      {HistoryError::TrimWouldDrop{u},
       "The quenna is on a version this trim would drop. Check out checkpoint " + text +
           " or one made after it first."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(HistoryPaths, NamesCompareByBytesAndTheEmptyNameIsAName) {
  const testing::FixedClockHold clock(testing::second(900));
  History history = hand_history(
      {hand_path(1, std::nullopt, "main"), hand_path(2), hand_path(3, std::nullopt, "Side")}, {},
      1);
  struct Case {
    std::uint64_t path;
    std::string name;
    std::optional<std::string> error;
  };
  // The rows share one history and build on each other: path 2 becomes "MAIN" and then "", and
  // that is why path 3 is refused "" two rows on. A path may keep its own name, and names that
  // differ only in case do not clash.
  const std::vector<Case> cases = {
      {1, "main", std::nullopt},  // its own name again
      {2, "main", "There is already a path called main"},
      {2, "MAIN", std::nullopt},
      {3, "side", std::nullopt},
      {2, "", std::nullopt},
      {3, "", "There is already a path called "},
      {7, "x", "Path not found: " + path_id(7).to_string()},
      // A name no saved history could carry.
      {2, "bad \xFF", "Document error: Invalid argument (The path's name is not valid UTF-8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const History before = history.clone();
    const auto named = paths::name_path_by_id(history, path_id(c.path), c.name);
    if (c.error) {
      ASSERT_FALSE(named.has_value());
      EXPECT_EQ(named.error().message(), *c.error);
      EXPECT_EQ(history, before);
      continue;
    }
    ASSERT_TRUE(named.has_value()) << named.error().message();
    // Paths 1 to 3 stand at positions 0 to 2.
    const Path& path = history.paths[c.path - 1];
    EXPECT_EQ(path.name, c.name);
    EXPECT_EQ(path.named_at, testing::second(900));
  }
  // The last rows were refused, so path 2 still has the empty name, which is not the same as
  // having none.
  EXPECT_EQ(history.paths[1].name, std::optional<std::string>(""));
}

}  // namespace history_test
}  // namespace quenna::history
