/*
 * Checks three decisions about changes that come from other peers: whether a change is known,
 * ready or waiting for a particular op, how a rollback record restores the table of waiting
 * changes, and which changes may extend the DAG. The tests build their input with one helper that
 * sets a change's id, length, dependencies and lamport. No import is run; each test calls one
 * function directly on hand-made state. The last test needs a real DAG, since its answers depend
 * on lamports as well as counters.
 */
#include "zorl-internal/oplog/pending_changes.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::oplog::pending_changes {
namespace {

using container::idx::ContainerIdx;
using zorl_common::ContainerType;
using zorl_common::Lamport;
using zorl_dag::AppDag;
using zorl_dag::Frontiers;

// A change of one list insert of `len` atoms.
Change change(ID id, std::uint32_t len, Frontiers deps, Lamport lamport = 0) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  op::content::InnerListOp::Insert insert;
  // The width of the slice sets the length in atoms, so a change at counter 7 with len 2 covers
  // counters 7 and 8.
  insert.slice = {0, len};
  c.ops.push(op::Op{id.counter,
                    ContainerIdx::from_type_and_slot(ContainerType::List, 0),
                    {op::content::InnerListOp{insert}}});
  return c;
}

TEST(RemoteChangeApplyState, Classification) {
  // Each entry is the next counter expected, so peer 1 is known for 0 to 4 and peer 2 for 0 to 2.
  // A dependency on {2, 3} is therefore one op short. A change starting at 7 waits for 6, the op
  // just before it, and not for 5, the first one absent.
  const VersionVector vv{{1, 5}, {2, 3}};
  struct Case {
    Change c;
    RemoteChangeState want;
  };
  const Case cases[] = {
      {change({1, 0}, 5, {}), RemoteChangeState::known()},
      {change({1, 7}, 2, Frontiers(ID{2, 0})), RemoteChangeState::waiting({1, 6})},  // a gap
      {change({1, 5}, 2, Frontiers(ID{2, 3})), RemoteChangeState::waiting({2, 3})},
      {change({1, 3}, 4, Frontiers(ID{1, 2})), RemoteChangeState::ready()},  // known in part
      {change({9, 0}, 1, Frontiers{ID{2, 2}, ID{1, 4}}), RemoteChangeState::ready()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_change_apply_state(vv, c.c), c.want) << fmt::format("{}", c.c.id);
  }
}

using Entries = std::vector<std::tuple<PeerID, Counter, std::vector<ID>>>;

Entries entries(const PendingChanges& pending) {
  Entries out;
  for (const auto& [peer, by_counter] : pending) {
    for (const auto& [counter, waiting] : by_counter) {
      std::vector<ID> ids;
      for (const PendingChange& pc : waiting) ids.push_back(pc.change.id);
      out.emplace_back(peer, counter, ids);
    }
  }
  // Sorting makes the result independent of the order the tables are walked in. The ids within one
  // slot keep their own order, which the test also compares.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RestorePendingChanges, EachSlotPutsItsEntryBack) {
  PendingChanges pending;
  // Each waiting change gets its own peer, so the ids that remain tell exactly which changes were
  // kept.
  const auto pc = [](PeerID peer) { return PendingChange{change({peer, 0}, 1, {})}; };
  pending[1][0] = {pc(10), pc(11), pc(12)};  // grown from one change
  pending[1][4] = {pc(13)};                  // created by the import
  pending[2][0] = {pc(14)};                  // created: its peer goes too
  PendingChangesRollback rollback;
  // Prefix holds the length to cut back to: of 10, 11 and 12 only 10 stays.
  rollback[ID{1, 0}] = PendingSlot{PendingSlot::Prefix{1}};
  rollback[ID{1, 4}] = PendingSlot{PendingSlot::Absent{}};
  rollback[ID{2, 0}] = PendingSlot{PendingSlot::Absent{}};
  // The table has no entry for peer 3 at this point, so the restore has to create the slot and put
  // both changes in it.
  rollback[ID{3, 2}] = PendingSlot{PendingSlot::Saved{{pc(15), pc(16)}}};  // taken by a retry
  rollback[ID{4, 0}] = PendingSlot{PendingSlot::Prefix{2}};                // gone: nothing
  restore_pending_changes(pending, rollback);
  EXPECT_EQ(entries(pending), (Entries{{1, 0, {ID{10, 0}}}, {3, 2, {ID{15, 0}, ID{16, 0}}}}));
}

// The checks that keep changes which cannot continue their peer's history away from the DAG.
TEST(ContinuesHistory, RefusesWhatTheDagWouldStopOn) {
  AppDag dag(nullptr);
  dag.handle_new_change(ID{1, 0}, 0, {}, 3, false);  // lamports 0..2
  // Op {2, 1} has lamport 8, so a change built on it belongs at 9; a row giving 4 is accepted.
  // Peer 1 ends at lamport 2, so its next change belongs at 3 and a row giving 5 is refused.
  dag.handle_new_change(ID{2, 0}, 7, {}, 2, false);  // lamports 7..8
  struct Case {
    const char* name;
    Change c;
    bool ok;
  };
  // Two ops of 0x40000000 atoms each, starting at counter 0, end at 2147483648, one more than a
  // signed 32-bit counter can hold.
  Change too_long = change({3, 0}, 0x40000000, {});
  op::content::InnerListOp::Insert second;
  second.slice = {0, 0x40000000};
  too_long.ops.push_unmerged(
      op::Op{0x40000000, too_long.ops[0].container, {op::content::InnerListOp{second}}});
  const Case cases[] = {
      {"continues its peer", change({1, 3}, 2, Frontiers(ID{1, 2}), 3), true},
      {"new peer on a known op", change({3, 0}, 1, Frontiers(ID{2, 1}), 9), true},
      {"lamport below its deps' is raised", change({3, 0}, 1, Frontiers(ID{2, 1}), 4), true},
      {"starts past the known end", change({1, 4}, 1, Frontiers(ID{2, 1}), 9), false},
      {"starts inside the known part", change({1, 2}, 1, Frontiers(ID{1, 1}), 2), false},
      {"own dependency not the previous op", change({1, 3}, 1, Frontiers(ID{1, 1}), 3), false},
      {"own dependency at counter 0", change({3, 0}, 1, Frontiers(ID{3, -1}), 0), false},
      {"lamport above its deps'", change({1, 3}, 1, Frontiers(ID{1, 2}), 5), false},
      {"unknown dependency", change({3, 0}, 1, Frontiers(ID{4, 0}), 0), false},
      {"counters past the 32-bit end", too_long, false},
      {"lamports past the 32-bit end", change({3, 0}, 2, {}, 4294967295u), false},
  };
  for (const Case& c : cases) EXPECT_EQ(continues_history(dag, c.c), c.ok) << c.name;
}

}  // namespace
}  // namespace zorl_internal::oplog::pending_changes
