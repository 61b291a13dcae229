/*
 * Checks an op log, built on a fake block codec, through its lookups, imports, waiting changes,
 * rollback and causal replay. The fixture makes synthetic changes and either appends them at a
 * peer's end or sends them through the import path exactly as given. Import and rollback tests
 * compare snapshots of the log's observable state, taken before and after a step, so a leftover in
 * the changes, graph, waiting lists or arena shows up as inequality. IDs are written as (peer,
 * counter), and the ends of version vectors and ranges are exclusive.
 */
#include "zorl-internal/oplog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <tuple>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/tests/fake_block_codec.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::oplog {
namespace {

using container::idx::ContainerIdx;
using FakeOpLog = BasicOpLog<testing::FakeBlockCodec>;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::InternalString;
using zorl_common::ZorlValue;

class OpLogTest : public ::testing::Test {
 protected:
  // Runs after the member initializers, so the log already exists when the two root containers are
  // registered.
  OpLogTest() {
    map = arena.register_container(ContainerID::new_root(InternalString("m"), ContainerType::Map));
    list =
        arena.register_container(ContainerID::new_root(InternalString("l"), ContainerType::List));
  }

  // A change of `len` ops: one-atom map sets, or one list insert of `len` atoms.
  static Change make(ID id, Lamport lamport, Frontiers deps, std::uint32_t len, ContainerIdx on,
                     std::int64_t timestamp = 0) {
    Change c;
    c.id = id;
    c.lamport = lamport;
    c.deps = std::move(deps);
    c.timestamp = timestamp;
    if (on.get_type() == ContainerType::List) {
      op::content::InnerListOp::Insert insert;
      insert.slice = {op::content::SliceRange::kUnknownStart,
                      op::content::SliceRange::kUnknownStart + len};
      // The insert is one op however long it is, so counters id.counter to id.counter + len - 1
      // all fall in op 0.
      c.ops.push(op::Op{id.counter, on, {op::content::InnerListOp{insert}}});
    } else {
      for (std::uint32_t i = 0; i < len; ++i) {
        // Pushed unmerged to keep one op per atom. The op index then equals the offset from
        // id.counter, which the lookup test relies on.
        c.ops.push_unmerged(op::Op{id.counter + static_cast<Counter>(i),
                                   on,
                                   {op::content::MapSet{InternalString("k"), ZorlValue(1.0)}}});
      }
    }
    return c;
  }

  // Imports a change at the peer's end on `on`, with the lamport its deps give.
  ID add(PeerID peer, std::uint32_t len, Frontiers deps = {}, ContainerIdx* on = nullptr,
         std::int64_t timestamp = 0) {
    // The version vector holds the peer's exclusive end, which is the next free counter; an
    // unknown peer starts at 0. After add(1, 3), another add for peer 1 starts at (1, 3).
    const Counter cnt = log.dag().vv().get(peer).value_or(0);
    // The result is dereferenced unchecked, so the dependencies must already be in the log. Empty
    // dependencies give lamport 0, as the lookup test expects.
    const Lamport lamport = *log.dag().get_change_lamport_from_deps(deps);
    log.insert_new_change(make(ID{peer, cnt}, lamport, deps, len, on ? *on : map, timestamp),
                          false);
    // Returns the last op's ID, ready to use as a dependency: add(1, 3) on an empty log gives (1,
    // 2). This needs len to be at least 1.
    return ID{peer, cnt + static_cast<Counter>(len) - 1};
  }

  // Unlike add, this takes IDs and lamports as the caller wrote them, so a test can send gaps,
  // overlaps or unknown dependencies.
  std::expected<pending_changes::ImportedRanges, zorl_common::ZorlError> import(
      std::vector<Change> changes) {
    return apply_decoded_changes_to_oplog(log, std::move(changes));
  }

  // Members initialize in declaration order, and the log's initializer reads both arena and
  // interval, so these two must stay above it.
  arena::SharedArena arena;
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  FakeOpLog log{arena, interval};
  ContainerIdx map;
  ContainerIdx list;
};

// Everything an import may change, in comparable form.
struct LogState {
  using ChangeFields = std::tuple<ID, Lamport, Frontiers, std::uint64_t>;
  using NodeFields = std::tuple<PeerID, Counter, Lamport, Frontiers, std::size_t, bool>;
  std::vector<ChangeFields> changes;
  std::size_t blocks = 0;
  std::vector<NodeFields> nodes;
  VersionVector vv;
  Frontiers frontiers;
  VersionVector unparsed;
  std::vector<ID> unhandled;
  std::vector<std::tuple<PeerID, Counter, std::vector<ID>>> pending;
  std::size_t containers = 0;
  std::int64_t visible = 0;

  static LogState of(const FakeOpLog& log) {
    LogState s;
    log.change_store().visit_all_changes(
        [&](const Change& c) { s.changes.emplace_back(c.id, c.lamport, c.deps, c.atom_len()); });
    s.blocks = log.change_store().block_count();
    for (const zorl_dag::AppDagNode& n : log.dag().loaded_nodes()) {
      s.nodes.emplace_back(n->peer, n->cnt, n->lamport, n->deps, n->len, n->has_successor);
    }
    s.vv = log.dag().vv();
    s.frontiers = log.dag().frontiers();
    s.unparsed = log.dag().unparsed_vv();
    s.unhandled = log.dag().unhandled_dep_points();
    for (const auto& [peer, entries] : log.pending_changes()) {
      for (const auto& [counter, waiting] : entries) {
        // IDs keep their order within an entry, so a rollback that reorders a waiting list is
        // noticed.
        std::vector<ID> ids;
        for (const PendingChange& pc : waiting) ids.push_back(pc.change.id);
        s.pending.emplace_back(peer, counter, ids);
      }
    }
    // Sorting the entries keeps the comparison independent of the order in which the waiting map
    // is iterated.
    std::sort(s.pending.begin(), s.pending.end());
    s.containers = log.arena().checkpoint_for_rollback().containers_len;
    s.visible = log.visible_op_count()->load();
    return s;
  }
  // Defaulted, so a field added to the snapshot joins the comparison by itself, but it must also
  // be filled in by of().
  friend bool operator==(const LogState&, const LogState&) = default;
};

TEST_F(OpLogTest, Lookups) {
  const ID a = add(1, 3, {}, &map, 5);   // lamports 0..2, three one-atom ops
  const ID b = add(2, 4, {}, &list, 3);  // one op of four atoms
  EXPECT_EQ(log.get_greatest_timestamp({}), 0);
  EXPECT_EQ(log.get_greatest_timestamp(Frontiers{a, b}), 5);

  // IdLp takes the lamport first, then the peer. Both changes start at lamport 0, so lamport and
  // counter coincide: lamport 3 of peer 2 is (2, 3).
  EXPECT_EQ(log.idlp_to_id(IdLp{1, 1}), (ID{1, 1}));
  EXPECT_EQ(log.idlp_to_id(IdLp{3, 2}), (ID{2, 3}));
  EXPECT_EQ(log.idlp_to_id(IdLp{3, 1}), std::nullopt);  // past the end of the peer's last change
  EXPECT_EQ(log.idlp_to_id(IdLp{0, 7}), std::nullopt);

  struct Case {
    ID id;
    std::optional<std::size_t> op;
  };
  // Peer 1 has one op per counter, so (1, 2) is op 2. Peer 2 has a single four-atom op, so (2, 2)
  // is still op 0. Counters 3 and 4 are the exclusive ends and find nothing.
  const Case cases[] = {{{1, 0}, 0}, {{1, 2}, 2}, {{1, 3}, std::nullopt},
                        {{2, 0}, 0}, {{2, 2}, 0}, {{2, 4}, std::nullopt}};
  for (const Case& c : cases) {
    auto found = log.get_op_that_includes(c.id);
    ASSERT_EQ(found.has_value(), c.op.has_value()) << fmt::format("{}", c.id);
    if (found) {
      EXPECT_EQ(found->op_index, *c.op) << fmt::format("{}", c.id);
    }
  }
}

TEST_F(OpLogTest, VisibleOpCountWrapsIn32Bits) {
  add(1, 3);
  add(2, 2);
  EXPECT_EQ(log.visible_op_count()->load(), 5);
  // Overwrites the version vector without adding changes, since the calculation is driven by its
  // ends. 2147483647 + 10 = 2147483657, and subtracting 4294967296 gives -2147483639.
  log.dag().vv_mut() = VersionVector{{1, 2147483647}, {2, 10}};
  EXPECT_EQ(log.calc_visible_op_count(), -2147483639);
}

TEST_F(OpLogTest, Preflight) {
  const ID a = add(1, 2);
  struct Case {
    const char* name;
    std::vector<Change> batch;
    ImportPreflight want;
  };
  // The log holds (1, 0..2). A batch that is wholly known or has unmet dependencies is not ready,
  // and the last case shows that its list op then does not count either. Three cases can reuse (2,
  // 0) because the preflight does not insert the batch.
  const Case cases[] = {
      {"known", {make({1, 0}, 0, {}, 2, map)}, {false, false, false}},
      {"ready on a map", {make({2, 0}, 0, Frontiers(a), 1, map)}, {true, false, false}},
      {"ready on a list", {make({2, 0}, 0, Frontiers(a), 1, list)}, {true, false, true}},
      {"unknown deps", {make({2, 0}, 0, Frontiers(ID{3, 0}), 1, list)}, {false, false, false}},
  };
  for (const Case& c : cases) {
    const ImportPreflight got = log.preflight_import_changes(c.batch);
    EXPECT_EQ(
        std::tie(got.has_ready_changes, got.deps_before_shallow_root, got.touches_list_or_tree),
        std::tie(c.want.has_ready_changes, c.want.deps_before_shallow_root,
                 c.want.touches_list_or_tree))
        << c.name;
  }
  // A list change already waiting counts once a ready change arrives.
  ASSERT_TRUE(import({make({3, 0}, 0, Frontiers(ID{4, 0}), 1, list)}));
  const std::vector<Change> ready{make({2, 0}, 0, Frontiers(a), 1, map)};
  EXPECT_TRUE(log.preflight_import_changes(ready).touches_list_or_tree);
}

TEST_F(OpLogTest, RollbackRestoresTheWholeOpLog) {
  const ID a = add(1, 10);
  add(2, 2, Frontiers(a));
  ASSERT_TRUE(import({make({3, 2}, 0, Frontiers(ID{3, 1}), 1, map)}));  // waits for (3, 1)
  ASSERT_TRUE(import({make({3, 5}, 0, Frontiers(ID{3, 4}), 1, map)}));  // waits for (3, 4)
  const LogState before = LogState::of(log);

  // The arena checkpoint has to be taken before the import, because it marks the container count
  // to return to once the child has been registered.
  log.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  const ContainerID child = ContainerID::new_normal(ID{4, 0}, ContainerType::Map);
  Change with_child = make({4, 0}, 0, Frontiers(ID{1, 4}), 1, map);  // splits (1, 0..10)
  // make gave this change a single map set, so the last op is the one to alter and std::get finds
  // the MapSet alternative.
  std::get<op::content::MapSet>(with_child.ops.back_mut().content.v).value = ZorlValue(child);
  ASSERT_TRUE(import({with_child,                                    // and registers a child
                      make({2, 2}, 0, Frontiers(ID{2, 1}), 2, map),  // extends a node
                      make({5, 0}, 0, Frontiers(ID{6, 0}), 1, map),  // waits: a new entry
                      make({3, 0}, 0, {}, 2, map)}));  // a new peer; takes and applies (3, 1)
  // Guards the next check: if the import had changed nothing, equality after the rollback would
  // prove nothing.
  ASSERT_NE(LogState::of(log), before);
  log.rollback_import();
  EXPECT_EQ(LogState::of(log), before);
  EXPECT_FALSE(log.import_rollback());

  // Rolling back after a commit changes nothing.
  log.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  // (2, 2) can be imported again only because the rollback put peer 2's end back to 2.
  ASSERT_TRUE(import({make({2, 2}, 0, Frontiers(ID{2, 1}), 2, map)}));
  log.commit_import_rollback();
  const LogState committed = LogState::of(log);
  log.rollback_import();
  EXPECT_EQ(LogState::of(log), committed);
}

TEST_F(OpLogTest, RollbackOnAnEmptyLogEmptiesIt) {
  const LogState empty = LogState::of(log);
  log.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  // (2, 0) depends on the middle of (1, 0..3), and (3, 4) waits for (3, 3), so the rollback has to
  // clear inserted changes, graph nodes and a waiting entry alike.
  ASSERT_TRUE(import({make({1, 0}, 0, {}, 3, list), make({2, 0}, 0, Frontiers(ID{1, 1}), 1, map),
                      make({3, 4}, 0, Frontiers(ID{3, 3}), 1, map)}));
  log.rollback_import();
  EXPECT_EQ(LogState::of(log), empty);
}

// The history forks and joins: (1, 0..3), then (2, 0..2) on top of it, then (1, 3..5) on both,
// while (3, 0) branches off at (1, 1), inside the first change.
TEST_F(OpLogTest, ReplayStepsCarryWhatEachChangeHasSeen) {
  const ID a = add(1, 3);
  const ID b = add(2, 2, Frontiers(a));
  const ID c = add(1, 2, Frontiers{a, b});
  const ID d = add(3, 1, Frontiers(ID{1, 1}));
  const VersionVector to{{1, 5}, {2, 2}, {3, 1}};
  Replay<testing::FakeBlockCodec> replay =
      log.iter_from_replay_base_causally({}, {}, to, Frontiers{c, d});
  EXPECT_EQ(replay.base, VersionVector());
  VersionVector walked;
  while (auto step = replay.walk.next()) {
    const Change& ch = step->change.change();
    // What the step's first op has seen, itself excluded.
    VersionVector seen = log.dag().get_vv(ID{ch.id.peer, step->start})->to_vv();
    // get_vv includes the op asked for, so the peer's own end is put back to the step's start. For
    // (1, 3) that turns {1: 4, 2: 2} into {1: 3, 2: 2}.
    seen.set(ch.id.peer, step->start);
    EXPECT_EQ(*step->version, seen) << fmt::format("{} from {}", ch.id, step->start);
    // Every dependency was walked before.
    for (ID dep : ch.deps) EXPECT_TRUE(walked.includes_id(dep)) << fmt::format("{}", ch.id);
    // Raised to the step's end, not the change's, because a step may cover just part of a change.
    walked.raise(ch.id.peer, step->end);
  }
  EXPECT_EQ(walked, to);

  // Without target frontiers the ancestor is empty and a greater target is an import.
  Replay<testing::FakeBlockCodec> plain =
      log.iter_from_replay_base_causally(VersionVector{{1, 1}}, Frontiers(ID{1, 0}), to, {});
  EXPECT_EQ(plain.mode, DiffCalcMode::Import);
  EXPECT_EQ(plain.base, VersionVector());
}

TEST_F(OpLogTest, WaitingChangeIsRetriedWhenItsDependencyArrives) {
  add(1, 2);
  // (2, 0) needs (3, 5); (2, 1) needs (2, 0); (4, 0) waits for (3, 2).
  auto first = import({make({2, 0}, 0, Frontiers(ID{3, 5}), 1, map),
                       make({2, 1}, 0, Frontiers(ID{2, 0}), 1, map),
                       make({4, 0}, 0, Frontiers(ID{3, 2}), 1, map)});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->applied.empty());
  // The two waiting changes of peer 2 are reported as one range, counters 0 up to but excluding 2.
  EXPECT_EQ(first->pending.get(2), (std::pair<Counter, Counter>{0, 2}));
  // Entries are keyed by the missing dependency, not by the waiting change, so (2, 1) is filed
  // under (2, 0), which is itself still waiting.
  EXPECT_EQ(LogState::of(log).pending,
            (std::vector<std::tuple<PeerID, Counter, std::vector<ID>>>{
                {2, 0, {ID{2, 1}}}, {3, 2, {ID{4, 0}}}, {3, 5, {ID{2, 0}}}}));

  // (3, 0..3) wakes (4, 0) only; (3, 3..6) then wakes (2, 0), which wakes (2, 1).
  auto second = import({make({3, 0}, 0, {}, 3, map)});
  ASSERT_TRUE(second);
  EXPECT_EQ(log.dag().vv(), (VersionVector{{1, 2}, {3, 3}, {4, 1}}));
  ASSERT_TRUE(import({make({3, 3}, 3, Frontiers(ID{3, 2}), 3, map)}));
  EXPECT_EQ(log.dag().vv(), (VersionVector{{1, 2}, {2, 2}, {3, 6}, {4, 1}}));
  EXPECT_TRUE(log.pending_changes().empty());
  // The waiting changes were made with lamport 0, but the dependencies decide: (3, 5) has lamport
  // 5, so (2, 0) gets 6 and (2, 1) gets 7.
  EXPECT_EQ(log.dag().get_lamport(ID{2, 1}), 7u);
}

TEST_F(OpLogTest, PartlyKnownChangeInsertsOnlyItsTail) {
  add(1, 3);
  VersionRange range;
  // The change covers (1, 1..6) and the log already has (1, 0..3), so counters 1 and 2 are skipped
  // and the reported range starts at 3.
  ASSERT_TRUE(log.apply_change_from_remote({make({1, 1}, 1, Frontiers(ID{1, 0}), 5, map)}, range));
  EXPECT_EQ(range.get(1), (std::pair<Counter, Counter>{3, 6}));
  auto found = log.change_store().get_change(ID{1, 4});
  ASSERT_TRUE(found);
  EXPECT_EQ(log.dag().vv(), (VersionVector{{1, 6}}));
  EXPECT_EQ(log.dag().loaded_nodes().size(), 1u);  // the tail depended on (1, 2): joined
}

TEST_F(OpLogTest, RetryWakesEntriesInOrderAndRefilesWhatStillWaits) {
  // Entry (3, 0) holds a change of peer 2; entry (3, 1) one of peer 3 after a gap, which also
  // needs (8, 0).
  ASSERT_TRUE(import({make({2, 0}, 0, Frontiers(ID{3, 0}), 1, map),
                      make({3, 2}, 0, Frontiers{ID{3, 1}, ID{8, 0}}, 1, map)}));
  VersionRange range;
  std::vector<zorl_common::IdSpan> dropped;
  log.try_apply_pending({ID{7, 0}, ID{3, -1}}, range, dropped);  // no entries / negative: nothing
  EXPECT_EQ(LogState::of(log).pending.size(), 2u);
  EXPECT_TRUE(dropped.empty());

  // One change ending at (3, 1) wakes both entries. (2, 0) goes in, while (3, 2) still lacks (8,
  // 0) and is filed again under that ID.
  ASSERT_TRUE(import({make({3, 0}, 0, {}, 2, map)}));
  EXPECT_EQ(log.dag().vv(), (VersionVector{{2, 1}, {3, 2}}));
  EXPECT_EQ(LogState::of(log).pending,
            (std::vector<std::tuple<PeerID, Counter, std::vector<ID>>>{{8, 0, {ID{3, 2}}}}));
}

TEST_F(OpLogTest, RollbackRestoresWaitingLists) {
  ASSERT_TRUE(import({make({2, 0}, 0, Frontiers(ID{3, 0}), 1, map),     // entry (3, 0)
                      make({4, 0}, 0, Frontiers(ID{3, 1}), 1, map)}));  // entry (3, 1)
  const LogState before = LogState::of(log);
  log.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  // The batch touches the waiting map in three ways: an entry grows, one is created and one is
  // removed. (3, 0) is a single atom, so entry (3, 1) is not woken.
  ASSERT_TRUE(import({make({5, 0}, 0, Frontiers(ID{3, 1}), 1, map),  // grows (3, 1)
                      make({6, 0}, 0, Frontiers(ID{7, 0}), 1, map),  // new entry, new peer
                      make({3, 0}, 0, {}, 1, map)}));                // takes (3, 0)
  ASSERT_NE(LogState::of(log).pending, before.pending);
  log.rollback_import();
  EXPECT_EQ(LogState::of(log), before);
}

// Changes that cannot continue their peer's history are refused, never stopped on, and leave
// the op log as it was.
TEST_F(OpLogTest, BadImportedChangesAreRefused) {
  add(1, 3);
  struct Case {
    const char* name;
    std::vector<Change> batch;  // the bad change is the first
  };
  // Two ops of 2^30 atoms: the change ends past the largest counter.
  Change too_long = make({2, 0}, 0, {}, 0x40000000, list);
  op::content::InnerListOp::Insert second;
  second.slice = {op::content::SliceRange::kUnknownStart,
                  op::content::SliceRange::kUnknownStart + 0x40000000};
  // Starts where the first op ends. Together they end at 2 * 1073741824 = 2147483648, one more
  // than the largest signed 32-bit value.
  too_long.ops.push_unmerged(op::Op{0x40000000, list, {op::content::InnerListOp{second}}});
  // Peer 1 ends at 3, so its next change must start at (1, 3) and, if it names its own peer,
  // depend on (1, 2). The gap case starts at 5 with its dependency known, so it is refused instead
  // of being left to wait.
  const Case cases[] = {
      {"own dependency not the previous op", {make({1, 3}, 0, Frontiers(ID{1, 1}), 1, map)}},
      {"gap with known dependencies", {make({1, 5}, 0, Frontiers(ID{1, 2}), 1, map)}},
      {"own dependency before counter 0", {make({2, 0}, 0, Frontiers(ID{2, -1}), 1, map)}},
      {"counters past the 32-bit end", {too_long}},
      // Deferred (its dependency arrives later in the batch), then applied with its own
      // decoded lamport, which the dependency does not give.
      {"lamport above its dependencies'",
       {make({2, 0}, 90, Frontiers(ID{3, 0}), 1, map), make({3, 0}, 0, {}, 1, map)}},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, since the cases share one log.
    const LogState before = LogState::of(log);
    auto result = import(c.batch);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().is<zorl_common::ZorlError::DecodeDataCorruptionError>()) << c.name;
    EXPECT_FALSE(log.dag().get(c.batch.front().id)) << c.name;
    // In the two-change batch the valid (3, 0) has gone in by the time the waiting change is
    // refused, so the whole state is compared for single-change batches only.
    if (c.batch.size() == 1) {
      EXPECT_EQ(LogState::of(log), before) << c.name;
    }
  }
}

TEST_F(OpLogTest, BadWaitingChangeIsDroppedOnRetry) {
  ASSERT_TRUE(import({make({2, 0}, 90, Frontiers(ID{3, 0}), 1, map)}));
  ASSERT_FALSE(log.pending_changes().empty());
  // (3, 0) has lamport 0, so its dependent should have 1, not 90. The waiting change came from an
  // earlier import, so it is discarded and this import still succeeds; within one batch the same
  // mismatch is an error.
  ASSERT_TRUE(import({make({3, 0}, 0, {}, 1, map)}));
  EXPECT_TRUE(log.pending_changes().empty());
  EXPECT_EQ(log.dag().vv(), (VersionVector{{3, 1}}));
}

}  // namespace
}  // namespace zorl_internal::oplog
