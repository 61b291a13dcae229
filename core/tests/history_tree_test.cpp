/*
 * Tests how `build_history_tree` condenses a history into its flagged steps. Each checkpoint hangs
 * under the nearest flagged step above it, found by following parents past unflagged steps, and
 * path names and the current step are carried up to a checkpoint in the same way. The histories
 * are hand-built, so step n has version n, and a letter F in the comments marks a flagged step.
 * Only the test of trimmed steps needs a real peer, to tell which versions can still be reached.
 * Several tests break the parent links on purpose, with missing parents or cycles, and the build
 * still has to end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/history/tree.hpp"
#include "core/tests/history_numbered.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::history::tree {
namespace history_tree_test {

using testing::flagged;
using testing::hand_history;
using testing::hand_path;
using testing::hand_step;
using testing::path_id;
using testing::step_id;

std::vector<StepId> ids(std::initializer_list<std::uint64_t> numbers) {
  std::vector<StepId> out;
  for (const auto n : numbers) out.push_back(step_id(n));
  return out;
}

// Wrapped as an optional so that the tables can set it beside `std::nullopt` and compare it with
// `up`.
std::optional<StepId> opt(std::uint64_t n) { return step_id(n); }

// The ids of a list of steps.
std::vector<StepId> ids_of(const std::vector<Step>& steps) {
  std::vector<StepId> out;
  for (const Step& step : steps) out.push_back(step.id);
  return out;
}

TEST(HistoryTree, AHistoryWithoutCheckpointsStillListsItsPathsAndCurrentStep) {
  const History history = hand_history(
      {hand_path(1), hand_path(2, 2)},
      {hand_step(1, std::nullopt, 1, 10), hand_step(2, 1, 1, 20), hand_step(3, 2, 2, 30)}, 1);
  const Source tree = build_history_tree(history);
  EXPECT_TRUE(tree.nodes.empty());
  EXPECT_TRUE(tree.roots.empty());
  EXPECT_TRUE(tree.names.empty());
  EXPECT_TRUE(tree.labels.empty());
  EXPECT_TRUE(tree.trimmed.empty());
  ASSERT_EQ(tree.steps_by_path.size(), 2u);
  EXPECT_EQ(ids_of(tree.steps_by_path.at(path_id(1))), ids({1, 2}));
  EXPECT_EQ(ids_of(tree.steps_by_path.at(path_id(2))), ids({3}));
  ASSERT_TRUE(tree.current.has_value());
  // The current step is the head of the path the history is on, so 2 on path 1, although step 3 on
  // path 2 is newer.
  EXPECT_EQ(tree.current->id, step_id(2));
  EXPECT_EQ(tree.current_flagged, std::nullopt);
  EXPECT_EQ(tree.on, path_id(1));
  EXPECT_EQ(tree.paths, history.paths);
}

// Trunk 1F 2 3F 4 5F 10F(merged 4); path 2 from 3: 6 7F 11F(merged 99); 8F under a missing
// parent. Times put 7 before 5 and 8 before 1.
History branching_history() {
  // The merge source, step 4, is not flagged, so the tree should show the merge as coming from 3,
  // the nearest flagged step above it.
  auto ten = flagged(hand_step(10, 5, 1, 60));
  ten.merged = step_id(4);
  // Step 99 does not exist, so this merge must leave no link in the tree.
  auto eleven = flagged(hand_step(11, 7, 2, 70));
  eleven.merged = step_id(99);
  return hand_history(
      {hand_path(1), hand_path(2, 3)},
      {flagged(hand_step(1, std::nullopt, 1, 10)), hand_step(2, 1, 1, 20),
       flagged(hand_step(3, 2, 1, 30)), hand_step(4, 3, 1, 40), flagged(hand_step(5, 4, 1, 50)),
       hand_step(6, 3, 2, 35), flagged(hand_step(7, 6, 2, 36)), flagged(hand_step(8, 99, 2, 5)),
       ten, eleven},
      1);
}

TEST(HistoryTree, CheckpointsHangUnderTheNearestFlaggedStepAbove) {
  const Source tree = build_history_tree(branching_history());
  struct Case {
    std::uint64_t node;
    std::optional<StepId> up;
    std::optional<StepId> merged_up;
    std::vector<StepId> children;
  };
  // Step 7 follows 6, which is not flagged, so the walk goes on to 3. Children are ordered by
  // time: 7 at second 36 comes before 5 at second 50. Step 8 has a missing parent and ends up
  // without a checkpoint above it.
  const std::vector<Case> cases = {
      {1, std::nullopt, std::nullopt, ids({3})},
      {3, opt(1), std::nullopt, ids({7, 5})},
      {5, opt(3), std::nullopt, ids({10})},
      {7, opt(3), std::nullopt, ids({11})},
      {8, std::nullopt, std::nullopt, {}},
      {10, opt(5), opt(3), {}},
      {11, opt(7), std::nullopt, {}},
  };
  ASSERT_EQ(tree.nodes.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const CheckpointNode& node = tree.nodes.at(step_id(c.node));
    EXPECT_EQ(node.step.id, step_id(c.node));
    EXPECT_EQ(node.up, c.up);
    EXPECT_EQ(node.merged_up, c.merged_up);
    EXPECT_EQ(node.children, c.children);
  }
  // Roots are ordered by time too: 8 at second 5, then 1 at second 10.
  EXPECT_EQ(tree.roots, ids({8, 1}));
  // The steps of a path keep the order of the history's list; by time, 8 would come first.
  EXPECT_EQ(ids_of(tree.steps_by_path.at(path_id(2))), ids({6, 7, 8, 11}));
}

TEST(HistoryTree, TheCurrentStepAndItsCheckpoint) {
  struct Case {
    const char* what;
    std::optional<std::int32_t> at;  // the version of this step
    std::uint64_t on;
    std::optional<StepId> current;
    std::optional<StepId> current_flagged;
  };
  // A version in `at` decides the current step before the path does. Without one it is the head of
  // the path, or the fork step if the path is empty: path 3 forks from 6, whose nearest flagged
  // step is 3. An unknown path gives neither.
  const std::vector<Case> cases = {
      {"flagged step at the version", 5, 1, opt(5), opt(5)},
      {"unflagged step at the version", 4, 1, opt(4), opt(3)},
      {"head of the current path", std::nullopt, 1, opt(10), opt(10)},
      {"head on a branch", std::nullopt, 2, opt(11), opt(11)},
      {"an empty path's fork step", std::nullopt, 3, opt(6), opt(3)},
      {"an unknown path", std::nullopt, 4, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    History history = branching_history();
    history.paths.push_back(hand_path(3, 6));
    // Version n belongs to step n, so this makes step n the one stood at.
    if (c.at) history.at = testing::fake_version(*c.at);
    history.on = path_id(c.on);
    const Source tree = build_history_tree(history);
    EXPECT_EQ(tree.current ? std::optional(tree.current->id) : std::nullopt, c.current);
    EXPECT_EQ(tree.current_flagged, c.current_flagged);
    EXPECT_EQ(tree.on, path_id(c.on));
  }
}

TEST(HistoryTree, PathNamesAreShownAtTheCheckpointTheirHeadsReached) {
  // Trunk "main": 1F 2. Paths from 2: "b" with 3F, "B" with 4, "a" and "dup" empty. Paths from
  // 3: "dup" with 5, "" empty, and an unnamed one with 6. "lost" forks from a missing step;
  // "orphan" holds 7, which reaches no checkpoint.
  const History history =
      hand_history({hand_path(1, std::nullopt, "main"), hand_path(2, 2, "b"), hand_path(3, 2, "B"),
                    hand_path(4, 2, "a"), hand_path(5, 99, "lost"), hand_path(6, 3, "dup"),
                    hand_path(7, 2, "dup"), hand_path(8, 3), hand_path(9, std::nullopt, "orphan"),
                    hand_path(10, 3, "")},
                   {flagged(hand_step(1, std::nullopt, 1, 10)), hand_step(2, 1, 1, 20),
                    flagged(hand_step(3, 2, 2, 30)), hand_step(4, 2, 3, 31), hand_step(5, 3, 6, 40),
                    hand_step(6, 3, 8, 41), hand_step(7, std::nullopt, 9, 42)},
                   1);
  // Each name climbs from its path's head, or from the fork step of an empty path. "B" goes from 4
  // to 2 to 1; "a" starts at 2 and reaches 1; "b" is already at 3. One "dup" goes from 5 to 3, the
  // other from 2 to 1, so both checkpoints show it.
  const Source tree = build_history_tree(history);
  ASSERT_EQ(tree.labels.size(), 2u);
  // Byte order: "" < "B" < "a" < "b" < "dup" < "main".
  EXPECT_EQ(tree.labels.at(step_id(1)), (std::vector<std::string>{"B", "a", "dup", "main"}));
  // The unnamed path's head, 6, reaches step 3 as well but adds no label, while the empty name
  // does.
  EXPECT_EQ(tree.labels.at(step_id(3)), (std::vector<std::string>{"", "b", "dup"}));
  const absl::flat_hash_map<std::string, StepId> names = {
      {"main", step_id(1)}, {"b", step_id(3)}, {"B", step_id(1)},
      {"a", step_id(1)},    {"", step_id(3)},  {"dup", step_id(1)},  // the later "dup" path
  };
  // "lost" and "orphan" are absent because their walks end without meeting a checkpoint.
  EXPECT_EQ(tree.names, names);
  // Every path has its list, even the empty ones.
  EXPECT_EQ(tree.steps_by_path.size(), 10u);
  EXPECT_TRUE(tree.steps_by_path.at(path_id(5)).empty());
}

// Step 2 names path 42, which the history does not list. Its steps are grouped under that id and
// not dropped or mixed into path 1.
TEST(HistoryTree, StepsOfAPathMissingFromTheListGetTheirOwnEntry) {
  const History history =
      hand_history({hand_path(1)}, {hand_step(1, std::nullopt, 1, 10), hand_step(2, 1, 42, 20)}, 1);
  const Source tree = build_history_tree(history);
  EXPECT_EQ(ids_of(tree.steps_by_path.at(path_id(1))), ids({1}));
  EXPECT_EQ(ids_of(tree.steps_by_path.at(path_id(42))), ids({2}));
}

TEST(HistoryTree, AParentCycleEndsTheWalk) {
  // 1 and 2 name each other as parents, 3 names itself; 4F hangs below the cycle.
  const History history =
      hand_history({hand_path(1)},
                   {hand_step(1, 2, 1, 10), hand_step(2, 1, 1, 20), hand_step(3, 3, 1, 30),
                    flagged(hand_step(4, 1, 1, 40)), flagged(hand_step(5, 4, 1, 50))},
                   1);
  // The map holds pointers into `history.steps`, so the history has to outlive it and its list
  // must not grow meanwhile.
  StepsById by_id;
  for (const Step& step : history.steps) by_id[step.id] = &step;
  const absl::flat_hash_set<StepId> marked = {step_id(4), step_id(5)};
  // From 1 the walk goes to 2 and back to 1 without meeting a flag; it has to notice the repeat
  // and give up. Step 3 loops on itself, and 77 is not in the map at all.
  EXPECT_EQ(flagged_at_or_above(by_id, marked, step_id(1)), std::nullopt);
  EXPECT_EQ(flagged_at_or_above(by_id, marked, step_id(3)), std::nullopt);
  EXPECT_EQ(flagged_at_or_above(by_id, marked, step_id(77)), std::nullopt);
  // The search starts with the step itself, so a flagged step is its own answer.
  EXPECT_EQ(flagged_at_or_above(by_id, marked, step_id(4)), opt(4));

  const Source tree = build_history_tree(history);
  // The walk up from 4 enters the cycle and finds nothing, so 4 becomes a root and still carries
  // its child 5.
  EXPECT_EQ(tree.roots, ids({4}));
  EXPECT_EQ(tree.nodes.at(step_id(4)).up, std::nullopt);
  EXPECT_EQ(tree.nodes.at(step_id(4)).children, ids({5}));
}

TEST(HistoryTree, ACheckpointInsideAParentCycleIsNotItsOwnChild) {
  // 1F follows 2, which follows 1: the walk up from 1's parent comes back to 1.
  const History history =
      hand_history({hand_path(1)}, {flagged(hand_step(1, 2, 1, 10)), hand_step(2, 1, 1, 20)}, 1);
  const Source tree = build_history_tree(history);
  // The only flagged step the walk can meet is 1 itself. Taken as its parent, it would leave the
  // tree without a root, so it must count as having none.
  EXPECT_EQ(tree.roots, ids({1}));
  EXPECT_EQ(tree.nodes.at(step_id(1)).up, std::nullopt);
  EXPECT_TRUE(tree.nodes.at(step_id(1)).children.empty());
}

TEST(HistoryTree, TrimmedNodesNeedAPeer) {
  using testing::must;
  collaboration::Peer peer = must(collaboration::Peer::from_document(
      3, document::Document{
             node::Node::seq(testing::id(1), {node::Node::text(testing::id(2), "x")}), {}, {}}));
  // Step 1 holds the document's real version; 2 and 3 name changes it never held.
  auto kept = flagged(hand_step(1, std::nullopt, 1, 30));
  kept.version = collaboration::version::Version{peer.doc()->state_frontiers()};
  const History history = hand_history(
      {hand_path(1)}, {kept, flagged(hand_step(2, 1, 1, 20)), flagged(hand_step(3, 1, 1, 10))}, 1);
  // Whether a version can still be reached is a question for the peer. Without one no step is
  // reported as trimmed, even 2 and 3.
  EXPECT_TRUE(build_history_tree(history).trimmed.empty());
  // Ordered by time, so 3 at second 10 comes before 2 at second 20.
  EXPECT_EQ(build_history_tree(history, &peer).trimmed, ids({3, 2}));
}

}  // namespace history_tree_test
}  // namespace quenna::history::tree
