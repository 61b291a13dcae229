/*
 * Exercises AppDag both ways it gets nodes: changes inserted one by one, and blocks fetched from a
 * fake store when an operation is first asked for. The fixtures build a complete, a trimmed and a
 * stored history, and the tests check how nodes join and split, the vectors and lamports derived
 * from them, and the conversions between vectors and heads. Rollback tests compare snapshots of
 * the observable state taken before an import and after undoing it. The random tests at the end
 * compare vectors with an independently kept closure, or with a second DAG that the imports never
 * touch.
 */
#include "zorl-internal/oplog/zorl_dag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::oplog::zorl_dag {
namespace {

using zorl_common::ID;

// The lamport belongs to the first op and rises by one per op, so a change at lamport 10 with len
// 3 covers 10 to 12.
struct FakeChange {
  ID id;
  Lamport lamport = 0;
  Frontiers deps;
  std::size_t len = 1;
};

// has_successor is left at its default, because it describes what other nodes depend on and the
// change alone can't tell.
AppDagNode node_of(const FakeChange& c) {
  AppDagNodeInner inner;
  inner.peer = c.id.peer;
  inner.cnt = c.id.counter;
  inner.lamport = c.lamport;
  inner.deps = c.deps;
  inner.len = c.len;
  return AppDagNode(std::move(inner));
}

// Blocks of changes per peer, handing out their nodes the way the change store does, and
// remembering which lookups were made.
class FakeNodeSource : public DagNodeSource {
 public:
  // The block must not be empty, and its changes must be in counter order without gaps: the first
  // one supplies the key and the last one the end used by lookups.
  void add_block(std::vector<FakeChange> changes) {
    const ID key = changes.front().id;
    blocks_[key] = std::move(changes);
  }

  // Finds the last block starting at or before the ID, then rejects it if it belongs to another
  // peer or ends too early. With blocks at (1, 10) and (1, 20), a lookup of (1, 12) steps back
  // from (1, 20) to (1, 10), whose end of 20 lies above 12.
  std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const override {
    asked.push_back(id);
    auto it = blocks_.upper_bound(id);
    if (it == blocks_.begin()) return std::nullopt;
    --it;
    const FakeChange& last = it->second.back();
    if (it->first.peer != id.peer || id.counter >= last.id.counter + std::int64_t(last.len)) {
      return std::nullopt;
    }
    return nodes(it->second);
  }

  std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const override {
    asked_last.push_back(peer);
    // Searching from the largest counter lands just behind the peer's last block; stepping back
    // may reach a lower peer's block, hence the peer check below.
    auto it = blocks_.upper_bound(ID{peer, std::numeric_limits<Counter>::max()});
    if (it == blocks_.begin()) return std::nullopt;
    --it;
    if (it->first.peer != peer) return std::nullopt;
    return nodes(it->second);
  }

  // Mutable because the lookups are const, yet tests need to see which IDs were asked for and in
  // what order.
  mutable std::vector<ID> asked;
  mutable std::vector<PeerID> asked_last;

 private:
  // Adjacent changes that can join are merged here already, so a block of (1, 0) and (1, 5), five
  // ops each, comes out as one node of ten.
  static std::vector<AppDagNode> nodes(const std::vector<FakeChange>& changes) {
    std::vector<AppDagNode> out;
    for (const FakeChange& c : changes) push_rle_element(out, node_of(c));
    return out;
  }
  std::map<ID, std::vector<FakeChange>> blocks_;
};

// The structural fields of a node (not its vector cell).
using NodeFields = std::tuple<PeerID, Counter, Lamport, Frontiers, std::size_t, bool>;

// Leaving the vector cell out matters because it is filled on demand: merely asking for a vector
// would otherwise make two equal nodes differ.
NodeFields fields(const AppDagNode& n) {
  return {n->peer, n->cnt, n->lamport, n->deps, n->len, n->has_successor};
}

std::vector<NodeFields> all_fields(const AppDag& dag) {
  std::vector<NodeFields> out;
  for (const AppDagNode& n : dag.loaded_nodes()) out.push_back(fields(n));
  return out;
}

// Everything a rollback must restore.
struct DagState {
  std::vector<NodeFields> nodes;
  VersionVector vv;
  Frontiers frontiers;
  VersionVector unparsed;
  std::vector<ID> unhandled;
  Frontiers since;
  Frontiers root_deps;
  VersionVector since_vv;

  // Copies everything by value, so the snapshot stays as it was while the DAG changes. The
  // unparsed vector is included, which makes loading a block count as a change that rollback has
  // to undo.
  static DagState of(const AppDag& dag) {
    return {all_fields(dag),
            dag.vv(),
            dag.frontiers(),
            dag.unparsed_vv(),
            dag.unhandled_dep_points(),
            dag.shallow_since_frontiers(),
            dag.shallow_root_frontiers_deps(),
            dag.shallow_since_vv().to_vv()};
  }
  friend bool operator==(const DagState&, const DagState&) = default;
};

class DagTest : public ::testing::Test {
 protected:
  // Imports a change of `len` ops at the peer's end, with the lamport its deps give.
  ID add(PeerID peer, std::size_t len, Frontiers deps = {}) {
    const Counter cnt = dag.vv().get(peer).value_or(0);
    // Every dependency must be known to the DAG, since an unknown one yields no lamport to
    // dereference.
    const Lamport lamport = *dag.get_change_lamport_from_deps(deps);
    dag.handle_new_change(ID{peer, cnt}, lamport, deps, len, false);
    // Returns the last op, not the first, so the result can be used directly as the dependency of
    // a following change.
    return ID{peer, cnt + static_cast<Counter>(len) - 1};
  }

  // Declared before dag, whose initializer reads it; members are initialized in declaration order.
  std::shared_ptr<FakeNodeSource> store = std::make_shared<FakeNodeSource>();
  AppDag dag{store};
};

TEST_F(DagTest, ChangeOnItsPeersLastOpJoinsTheNodeUnlessItHasASuccessor) {
  const ID a1 = add(1, 3);
  // The change depends on exactly (1, 2), the peer's last op, and its lamport 3 continues the
  // node, so the two become one node of five ops.
  const ID a2 = add(1, 2, Frontiers(a1));
  ASSERT_EQ(all_fields(dag), (std::vector<NodeFields>{{1, 0, 0, {}, 5, false}}));

  // Peer 2 depends on the last op: the node is marked, not split; then peer 1 goes on.
  const ID b = add(2, 1, Frontiers(a2));
  add(1, 1, Frontiers(a2));
  // Joining (1, 5) to the first node would move that node's last op away from (1, 4), on which
  // peer 2 depends. Both new nodes have lamport 5 because they are concurrent.
  EXPECT_EQ(all_fields(dag), (std::vector<NodeFields>{{1, 0, 0, {}, 5, true},
                                                      {1, 5, 5, Frontiers(a2), 1, false},
                                                      {2, 0, 5, Frontiers(a2), 1, false}}));
  EXPECT_EQ(dag.frontiers(), (Frontiers{ID{1, 5}, b}));
  EXPECT_EQ(dag.vv(), (VersionVector{{1, 6}, {2, 1}}));
}

TEST_F(DagTest, DependencyOnTheMiddleOfANodeSplitsIt) {
  add(1, 10);
  // The handle is taken and its vector computed before the split, so the split meets a node whose
  // vector cell is already filled.
  AppDagNode before = dag.get(ID{1, 0});
  (void)dag.ensure_vv_for(before);
  add(2, 1, Frontiers(ID{1, 3}));

  EXPECT_EQ(all_fields(dag), (std::vector<NodeFields>{{1, 0, 0, {}, 4, true},
                                                      {1, 4, 4, Frontiers(ID{1, 3}), 6, false},
                                                      {2, 0, 4, Frontiers(ID{1, 3}), 1, false}}));
  // The old handle still sees the node whole; the right part carries a vector of its own.
  EXPECT_EQ(before->len, 10u);
  // A node's own vector leaves out its ops: the right part starts at counter 4 and sees the four
  // before it. get_vv, by contrast, includes the ID asked for.
  EXPECT_EQ(dag.get(ID{1, 4})->vv.get()->to_vv(), (VersionVector{{1, 4}}));
  EXPECT_EQ(dag.get_vv(ID{2, 0})->to_vv(), (VersionVector{{1, 4}, {2, 1}}));
}

TEST_F(DagTest, GetVvInTheMiddleOfANodeStopsAtTheId) {
  const ID a = add(1, 4);
  add(2, 10, Frontiers(a));
  // Counter 6 is the seventh op of peer 2, hence an end of 7 and not the node's full 10; the peer
  // 1 part comes from the node's dependency.
  EXPECT_EQ(dag.get_vv(ID{2, 6})->to_vv(), (VersionVector{{1, 4}, {2, 7}}));
  EXPECT_EQ(dag.get_vv(ID{2, 0})->to_vv(), (VersionVector{{1, 4}, {2, 1}}));
  // Counter 10 is one past the last op, so there is no vector, just as for a peer that is not
  // known at all.
  EXPECT_FALSE(dag.get_vv(ID{2, 10}));
  EXPECT_FALSE(dag.get_vv(ID{3, 0}));
}

TEST_F(DagTest, LamportsFromDependencies) {
  const ID four = add(1, 5);   // lamports 0..4
  const ID nine = add(2, 10);  // lamports 0..9
  EXPECT_EQ(dag.get_change_lamport_from_deps({}), 0u);
  // The result is one above the highest dependency, max(4, 9) + 1 = 10. A single unknown
  // dependency makes the whole answer empty.
  EXPECT_EQ(dag.get_change_lamport_from_deps(Frontiers{four, nine}), 10u);
  EXPECT_EQ(dag.get_change_lamport_from_deps(Frontiers{four, ID{3, 0}}), std::nullopt);
  EXPECT_EQ(dag.get_lamport(ID{2, 3}), 3u);
  EXPECT_EQ(dag.get_lamport(ID{2, 10}), std::nullopt);

  Lamport high = 20;
  // These dependencies would give 10, which is below the 20 already held. When a dependency is
  // unknown, the call returns false and leaves the argument untouched.
  EXPECT_TRUE(dag.calc_unknown_lamport_change(Frontiers{four, nine}, high));
  EXPECT_EQ(high, 20u);  // never lowered
  Lamport low = 2;
  EXPECT_FALSE(dag.calc_unknown_lamport_change(Frontiers(ID{3, 0}), low));
  EXPECT_EQ(low, 2u);
}

TEST_F(DagTest, VersionConversionsOnACompleteHistory) {
  const ID a = add(1, 3);
  const ID b = add(2, 2);
  const ID c = add(3, 1, Frontiers{a, b});
  EXPECT_EQ(dag.frontiers_to_vv({}), VersionVector());
  EXPECT_EQ(dag.frontiers_to_vv(Frontiers(c)), (VersionVector{{1, 3}, {2, 2}, {3, 1}}));
  EXPECT_EQ(dag.frontiers_to_vv(Frontiers(ID{9, 0})), std::nullopt);
  EXPECT_EQ(dag.vv_to_frontiers({}), Frontiers());
  // Heads that another head already includes are dropped.
  EXPECT_EQ(dag.vv_to_frontiers(VersionVector{{1, 3}, {2, 2}, {3, 1}}), Frontiers(c));
  // The ends 2 and 2 give the last ops (1, 1) and (2, 1). Neither includes the other, so both stay
  // as heads.
  EXPECT_EQ(dag.vv_to_frontiers(VersionVector{{1, 2}, {2, 2}}), (Frontiers{ID{1, 1}, b}));

  // There are two layers of result: value() fails if an ID is unknown, while an empty optional
  // inside it means both sides are known but concurrent.
  const auto cmp = [&](const Frontiers& x, const Frontiers& y) {
    return dag.cmp_frontiers(x, y).value();
  };
  EXPECT_EQ(cmp(Frontiers(a), Frontiers(c)), std::partial_ordering::less);
  EXPECT_EQ(cmp(Frontiers(c), Frontiers(c)), std::partial_ordering::equivalent);
  EXPECT_EQ(cmp(Frontiers(a), Frontiers(b)), std::nullopt);
  EXPECT_FALSE(dag.cmp_frontiers(Frontiers(a), Frontiers(ID{9, 9})).has_value());

  // Without a shallow root nothing has been trimmed, so even the empty frontiers are not before
  // it, unlike in the trimmed fixture.
  for (const Frontiers& f : {Frontiers(), Frontiers(a), Frontiers{a, b}}) {
    EXPECT_FALSE(dag.is_before_shallow_root(f));
    EXPECT_FALSE(dag.import_deps_before_shallow_root(f));
  }
}

// A trimmed history: peer 1's ops 0..4 and peer 2's op 0 are gone; the kept history starts at
// (1, 5), whose node depends on (1, 4) and (2, 0).
class TrimmedDagTest : public DagTest {
 protected:
  // The root is set first, and the version is seeded with the trimmed ends so that a change at (1,
  // 5) continues peer 1 although its earlier ops have no nodes. Its three ops take lamports 10 to
  // 12, which gives (3, 0) lamport 13.
  void SetUp() override {
    const Frontiers root_deps{ID{1, 4}, ID{2, 0}};
    ImVersionVector since_vv;
    since_vv.set(1, 5);
    since_vv.set(2, 1);
    dag.set_shallow_root(Frontiers(ID{1, 5}), root_deps, since_vv);
    dag.vv_mut() = VersionVector{{1, 5}, {2, 1}};
    dag.handle_new_change(ID{1, 5}, 10, root_deps, 3, false);
    dag.handle_new_change(ID{3, 0}, 13, Frontiers(ID{1, 7}), 2, false);
  }
};

TEST_F(TrimmedDagTest, RootVersionIsTheTrimmedVector) {
  const VersionVector since{{1, 5}, {2, 1}};
  // The dependencies (1, 4) and (2, 0) have no nodes to walk, so their version has to come from
  // the stored trimmed vector.
  EXPECT_EQ(dag.frontiers_to_vv(dag.shallow_root_frontiers_deps()), since);
  EXPECT_EQ(dag.ensure_vv_for(dag.get(ID{1, 5})).to_vv(), since);
  // The node depends on (1, 7), which gives {1: 8, 2: 1} by way of the root; op (3, 1) itself adds
  // an end of 2 for peer 3.
  EXPECT_EQ(dag.frontiers_to_vv(Frontiers(ID{3, 1})), (VersionVector{{1, 8}, {2, 1}, {3, 2}}));
  EXPECT_EQ(dag.get_lamport(ID{1, 6}), 11u);
}

TEST_F(TrimmedDagTest, BeforeShallowRoot) {
  struct Case {
    Frontiers f;
    bool before;
  };
  const Case cases[] = {
      {Frontiers(), true},
      {Frontiers(ID{1, 5}), false},           // the start itself
      {Frontiers{ID{1, 5}, ID{3, 0}}, true},  // the start and another ID
      {Frontiers(ID{1, 3}), true},            // a trimmed op
      {Frontiers(ID{3, 1}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dag.is_before_shallow_root(c.f), c.before) << fmt::format("{:?}", c.f);

  // The root's own dependencies count as before it here, since a change built on them attaches
  // below the first kept op.
  const Case import_cases[] = {
      {Frontiers(), true},
      {dag.shallow_root_frontiers_deps(), true},
      {Frontiers(ID{1, 6}), false},
      {Frontiers(ID{1, 2}), true},  // trimmed: its vector is less than the trimmed one
      {Frontiers(ID{2, 0}), true},
      {Frontiers(ID{4, 0}), false},  // unknown, not trimmed
  };
  for (const Case& c : import_cases) {
    EXPECT_EQ(dag.import_deps_before_shallow_root(c.f), c.before) << fmt::format("{:?}", c.f);
  }
}

TEST_F(TrimmedDagTest, VvToFrontiersSkipsWhollyTrimmedPeers) {
  EXPECT_EQ(dag.vv_to_frontiers({}), Frontiers());
  // Peer 1's end of 5 would name the trimmed op (1, 4), so the first kept op stands for it. An end
  // of 3 below maps to the same place.
  EXPECT_EQ(dag.vv_to_frontiers(VersionVector{{1, 5}, {2, 1}}), Frontiers(ID{1, 5}));
  EXPECT_EQ(dag.vv_to_frontiers(VersionVector{{1, 3}}), Frontiers(ID{1, 5}));
  // Peer 3's op (3, 0) already includes (1, 7), so peer 1 adds no head, and peer 2 has no kept op
  // that could be one.
  EXPECT_EQ(dag.vv_to_frontiers(VersionVector{{1, 8}, {2, 1}, {3, 1}}), Frontiers(ID{3, 0}));
}

// A stored history of peer 1, counters 0..30 in three blocks, and peer 2 (one block) on it.
class LazyDagTest : public DagTest {
 protected:
  // Only the ends and heads are handed to the DAG; no node exists until an op is asked for. Peer 2
  // starts at lamport 15 because it depends on (1, 14), whose lamport is 14.
  void SetUp() override {
    store->add_block({{ID{1, 0}, 0, {}, 5}, {ID{1, 5}, 5, Frontiers(ID{1, 4}), 5}});
    store->add_block({{ID{1, 10}, 10, Frontiers(ID{1, 9}), 10}});
    store->add_block({{ID{1, 20}, 20, Frontiers(ID{1, 19}), 10}});
    store->add_block({{ID{2, 0}, 15, Frontiers(ID{1, 14}), 4}});
    dag.set_stored_history(VersionVector{{1, 30}, {2, 4}}, Frontiers{ID{1, 29}, ID{2, 3}});
  }
};

TEST_F(LazyDagTest, LoadsNewestBlocksFirstDownToTheAskedCounter) {
  // Both IDs lie outside the stored ends, so they are answered without a store lookup.
  EXPECT_FALSE(dag.get(ID{1, 30}));
  EXPECT_FALSE(dag.get(ID{3, 0}));
  EXPECT_TRUE(store->asked.empty());

  AppDagNode node = dag.get(ID{1, 12});
  ASSERT_TRUE(node);
  EXPECT_EQ(fields(node), (NodeFields{1, 10, 10, Frontiers(ID{1, 9}), 10, false}));
  // Each lookup asks for the last op not loaded yet: 29 brings in the block 20 to 29, then 19
  // brings in 10 to 19, which holds 12.
  EXPECT_EQ(store->asked, (std::vector<ID>{ID{1, 29}, ID{1, 19}}));
  EXPECT_EQ(dag.unparsed_vv(), (VersionVector{{1, 10}, {2, 4}}));

  // The first block starts at 0: its two changes join into one node and the peer is done.
  EXPECT_EQ(fields(dag.get(ID{1, 7})), (NodeFields{1, 0, 0, {}, 10, false}));
  EXPECT_EQ(dag.unparsed_vv(), (VersionVector{{2, 4}}));
  EXPECT_EQ(dag.get_vv(ID{1, 25})->to_vv(), (VersionVector{{1, 26}}));
}

TEST_F(LazyDagTest, UnloadedDependencyTargetIsCutWhenItsBlockLoads) {
  // Loading peer 2 sees its dependency on (1, 14), whose block is not loaded yet.
  ASSERT_TRUE(dag.get(ID{2, 0}));
  EXPECT_EQ(dag.unhandled_dep_points(), (std::vector<ID>{ID{1, 14}}));

  // The block 10 to 19 is cut after counter 14 as it loads, so the waiting dependency again points
  // at the last op of a node, and the point is removed.
  EXPECT_TRUE(dag.get(ID{1, 11}));
  EXPECT_TRUE(dag.unhandled_dep_points().empty());
  EXPECT_EQ(all_fields(dag), (std::vector<NodeFields>{{1, 10, 10, Frontiers(ID{1, 9}), 5, true},
                                                      {1, 15, 15, Frontiers(ID{1, 14}), 5, false},
                                                      {1, 20, 20, Frontiers(ID{1, 19}), 10, false},
                                                      {2, 0, 15, Frontiers(ID{1, 14}), 4, false}}));
  EXPECT_EQ(dag.get_vv(ID{2, 3})->to_vv(), (VersionVector{{1, 15}, {2, 4}}));
}

TEST_F(LazyDagTest, BlockReachingAboveTheUnloadedEndKeepsOnlyThePartBelow) {
  // The stored history ends at 25 although the newest block reaches 30; the change that
  // continues the peer loads the block's part below 25 first.
  AppDag partial(store);
  partial.set_stored_history(VersionVector{{1, 25}}, Frontiers(ID{1, 24}));
  partial.handle_new_change(ID{1, 25}, 25, Frontiers(ID{1, 24}), 5, false);
  // The block's node is cut from ten ops to five and marked as having a successor, so the change
  // at 25 starts a node of its own instead of joining.
  EXPECT_EQ(fields(partial.get(ID{1, 22})), (NodeFields{1, 20, 20, Frontiers(ID{1, 19}), 5, true}));
  EXPECT_EQ(fields(partial.get(ID{1, 27})),
            (NodeFields{1, 25, 25, Frontiers(ID{1, 24}), 5, false}));
}

TEST_F(LazyDagTest, ChangeContinuingAnUnloadedPeerLoadsItsLastBlock) {
  // The last block has to be loaded before the change can join it: ten stored ops plus two new
  // ones make a node of 12.
  dag.handle_new_change(ID{1, 30}, 30, Frontiers(ID{1, 29}), 2, false);
  EXPECT_EQ(store->asked_last, (std::vector<PeerID>{1}));
  EXPECT_EQ(fields(dag.get(ID{1, 31})), (NodeFields{1, 20, 20, Frontiers(ID{1, 19}), 12, false}));
}

TEST_F(LazyDagTest, BlockMissingFromTheStoreStops) {
  // The store is empty while the history claims three ops for peer 1, so the first lookup can't be
  // met and must stop the process.
  AppDag broken(std::make_shared<FakeNodeSource>());
  broken.set_stored_history(VersionVector{{1, 3}}, Frontiers(ID{1, 2}));
  EXPECT_DEATH(broken.get(ID{1, 0}), "Id:.* is not in change store");
}

// Stored blocks whose dependencies loop back would have the vector walk put the same nodes back
// on its stack forever; it stops with a message instead.
TEST(DagLoopTest, LoopingStoredDependenciesStop) {
  struct Case {
    const char* name;
    std::vector<std::vector<FakeChange>> blocks;
    VersionVector vv;
    Frontiers heads;
  };
  // In the second case the node covers counters 0 and 1 and depends on counter 1, so finding its
  // vector would first need that same vector.
  const std::vector<Case> cases = {
      {"two peers depend on each other",
       {{{ID{1, 0}, 0, Frontiers(ID{2, 0}), 1}}, {{ID{2, 0}, 0, Frontiers(ID{1, 0}), 1}}},
       VersionVector{{1, 1}, {2, 1}},
       Frontiers{ID{1, 0}, ID{2, 0}}},
      {"a node depends on its own later op",
       {{{ID{1, 0}, 0, Frontiers(ID{1, 1}), 2}}},
       VersionVector{{1, 2}},
       Frontiers(ID{1, 1})},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<FakeNodeSource>();
    for (const auto& block : c.blocks) store->add_block(block);
    AppDag dag(store);
    // Setting the history is expected to succeed even with a loop; the walk is what finds it, once
    // a vector is asked for.
    dag.set_stored_history(c.vv, c.heads);
    EXPECT_DEATH((void)dag.get_vv(ID{1, 0}), "dependencies form a loop") << c.name;
  }
}

TEST_F(DagTest, PendingTransactionNodeAnswersForItsOps) {
  const ID a = add(1, 2);
  AppDagNodeInner inner;
  inner.peer = 1;
  inner.cnt = 2;
  inner.lamport = 2;
  inner.deps = Frontiers(a);
  inner.len = 3;
  dag.set_pending_txn_node(AppDagNode(inner));
  // The test moves the version and heads past the pending ops itself, so that lookups up to (1, 4)
  // lie within the known history.
  dag.vv_mut().set(1, 5);
  dag.frontiers_mut() = Frontiers(ID{1, 4});
  EXPECT_EQ(dag.get_lamport(ID{1, 4}), 4u);

  // With the last argument true, the change takes over the pending node, so it may start at
  // counter 2 although the version already ends at 5. It then joins the first node: 2 + 3 ops.
  dag.handle_new_change(ID{1, 2}, 2, Frontiers(a), 3, true);
  EXPECT_FALSE(dag.pending_txn_node());
  EXPECT_EQ(all_fields(dag), (std::vector<NodeFields>{{1, 0, 0, {}, 5, false}}));
}

TEST_F(DagTest, BrokenInsertionsStop) {
  add(1, 3);
  // The true flag needs a pending node to take, and none was set here.
  EXPECT_DEATH(dag.handle_new_change(ID{1, 2}, 0, {}, 1, true),
               "pending_txn_node.take\\(\\).is_some\\(\\)");
  // Peer 1 ends at 3, so a start at 4 would leave counter 3 without an op.
  EXPECT_DEATH(dag.handle_new_change(ID{1, 4}, 4, Frontiers(ID{1, 2}), 1, false), "left == right");
  // The counter continues the node but the lamport does not: after ops at 0 to 2 the next one must
  // be 3, not 7.
  EXPECT_DEATH(dag.handle_new_change(ID{1, 3}, 7, Frontiers(ID{1, 2}), 1, false),
               "lamport is not continuous");
}

// ensure_vv_for keeps its own stack: a history as deep as this would overflow a recursive walk.
TEST_F(DagTest, EnsureVvForWalksALongChainWithoutRecursion) {
  constexpr int kNodes = 100000;
  ID last{};
  // The peers alternate and each change depends only on the other peer's last op, so no two can
  // join and the chain really has 100000 nodes.
  for (int i = 0; i < kNodes; ++i) {
    last = add(i % 2 == 0 ? 1 : 2, 1, i == 0 ? Frontiers() : Frontiers(last));
  }
  EXPECT_EQ(dag.get_vv(last)->to_vv(), (VersionVector{{1, kNodes / 2}, {2, kNodes / 2}}));
}

TEST_F(DagTest, RollbackRestoresEverythingTheImportTouched) {
  // Peer 1 in two blocks stored, peer 2 loaded, then an import.
  store->add_block({{ID{1, 0}, 0, {}, 10}});
  store->add_block({{ID{1, 10}, 10, Frontiers(ID{1, 9}), 10}});
  dag.set_stored_history(VersionVector{{1, 20}}, Frontiers(ID{1, 19}));
  (void)dag.get(ID{1, 15});
  // With just the block from 10 upwards loaded, the imports below can hit a loaded node, an
  // unloaded one and a peer that is new.
  dag.handle_new_change(ID{2, 0}, 20, Frontiers(ID{1, 19}), 5, false);
  ASSERT_EQ(dag.unparsed_vv(), (VersionVector{{1, 10}}));
  const DagState before = DagState::of(dag);

  dag.begin_rollback_record();
  ASSERT_TRUE(dag.is_recording());
  dag.handle_new_change(ID{2, 5}, 25, Frontiers(ID{2, 4}), 3, false);   // extends a node
  // Depending on (1, 12) cuts the node 10 to 19 into 10 to 12 and 13 to 19, so undoing the import
  // has to put the two parts together again.
  dag.handle_new_change(ID{3, 0}, 13, Frontiers(ID{1, 12}), 1, false);  // splits one, new peer
  dag.handle_new_change(ID{4, 0}, 6, Frontiers(ID{1, 5}), 1, false);    // waits: (1, 5) unloaded
  ASSERT_EQ(dag.unhandled_dep_points(), (std::vector<ID>{ID{1, 5}}));
  (void)dag.get(ID{1, 0});  // loads and removes the point
  ASSERT_TRUE(dag.unhandled_dep_points().empty());
  ASSERT_NE(DagState::of(dag), before);

  dag.rollback_to_record();
  EXPECT_EQ(DagState::of(dag), before);
  // Rolling back also drops the record, so a new one must be begun before the next import.
  EXPECT_FALSE(dag.rollback_record());

  // After a commit there is nothing left to undo.
  dag.begin_rollback_record();
  dag.handle_new_change(ID{2, 5}, 25, Frontiers(ID{2, 4}), 3, false);
  dag.commit_rollback_record();
  const DagState committed = DagState::of(dag);
  // With no record left, this call must change nothing.
  dag.rollback_to_record();
  EXPECT_EQ(DagState::of(dag), committed);
}

TEST_F(DagTest, RollbackOnAnEmptyDagEmptiesIt) {
  dag.begin_rollback_record();
  // On an empty DAG no record is kept, yet the rollback must still clear the nodes, the version,
  // the heads and the waiting point on (5, 0).
  EXPECT_FALSE(dag.is_recording());
  add(1, 3);
  dag.handle_new_change(ID{2, 0}, 0, Frontiers(ID{5, 0}), 1, false);
  ASSERT_FALSE(dag.unhandled_dep_points().empty());
  dag.rollback_to_record();
  EXPECT_EQ(DagState::of(dag), DagState::of(AppDag(store)));
}

// Random histories of three peers against a closure oracle, read from a DAG built by
// insertion and from one that loads the same history lazily from blocks.
TEST(DagPropertyTest, VectorsMatchAnOracleEagerAndLazy) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    auto store = std::make_shared<FakeNodeSource>();
    AppDag eager(store);
    std::map<PeerID, std::vector<FakeChange>> by_peer;
    std::map<ID, VersionVector> oracle;  // the vector of every change's first op, itself excluded
    // Takes the last change starting at or before the ID and raises its own peer to include the
    // op. If the change at (1, 4) saw {1: 4, 2: 2}, then (1, 5) gives {1: 6, 2: 2}. The ID must
    // belong to a recorded change.
    const auto full_vv = [&](ID id) {
      auto it = std::prev(oracle.upper_bound(id));
      VersionVector v = it->second;
      v.raise(id.peer, id.counter + 1);
      return v;
    };
    for (int step = 0; step < 80; ++step) {
      const PeerID peer = 1 + rng() % 3;
      const Counter cnt = eager.vv().get(peer).value_or(0);
      Frontiers deps;
      if (cnt > 0) deps.push(ID{peer, cnt - 1});
      for (PeerID other = 1; other <= 3; ++other) {
        const Counter end = eager.vv().get(other).value_or(0);
        // Any counter below the other peer's end may be picked, so dependencies often fall inside
        // a node and force splits.
        if (other != peer && end > 0 && rng() % 3 == 0) {
          deps.push(ID{other, static_cast<Counter>(rng() % end)});
        }
      }
      const std::size_t len = 1 + rng() % 4;
      const Lamport lamport = *eager.get_change_lamport_from_deps(deps);
      eager.handle_new_change(ID{peer, cnt}, lamport, deps, len, false);
      VersionVector seen;
      // The expected vector is the union of the dependencies' vectors, taken from the oracle
      // alone, so an error in the DAG's own vectors can't leak into it.
      for (ID d : deps) seen.extend_to_include_vv(full_vv(d));
      oracle[ID{peer, cnt}] = seen;
      by_peer[peer].push_back({ID{peer, cnt}, lamport, deps, len});
    }
    for (auto& [peer, changes] : by_peer) {
      for (std::size_t i = 0; i < changes.size();) {
        // Blocks hold one to three changes, capped at what is left, so block borders fall in
        // different places from one seed to the next.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 3, changes.size() - i);
        store->add_block({changes.begin() + i, changes.begin() + i + n});
        i += n;
      }
    }
    AppDag lazy(store);
    lazy.set_stored_history(eager.vv(), eager.frontiers());

    std::vector<ID> ids;
    for (const auto& [peer, end] : eager.vv()) {
      for (Counter c = 0; c < end; ++c) ids.push_back(ID{peer, c});
    }
    // Random order varies which blocks load first and whether a dependency is seen before or after
    // its target is loaded.
    std::shuffle(ids.begin(), ids.end(), rng);
    for (ID id : ids) {
      const VersionVector want = full_vv(id);
      ASSERT_EQ(eager.get_vv(id)->to_vv(), want) << fmt::format("{}", id);
      ASSERT_EQ(lazy.get_vv(id)->to_vv(), want) << fmt::format("{}", id);
      ASSERT_EQ(lazy.get_lamport(id), eager.get_lamport(id));
    }
    // Every op has been read by now, so every block is loaded and no dependency may still be
    // waiting.
    EXPECT_TRUE(lazy.unhandled_dep_points().empty());
    // Heads worked out from the version alone must equal those kept up to date during insertion.
    EXPECT_EQ(lazy.vv_to_frontiers(lazy.vv()), eager.frontiers());
    // Every dependency of a loaded node points at the last op of the node holding it.
    for (const AppDag* d : {&eager, &lazy}) {
      for (const AppDagNode& n : d->loaded_nodes()) {
        for (ID dep : n->deps) {
          AppDagNode target = d->get(dep);
          ASSERT_TRUE(target);
          EXPECT_EQ(target->id_last(), dep);
          // A dependency from the same peer may leave the flag unset: in the stored history above,
          // the node 10 to 19 stays unmarked although the node at 20 depends on it.
          EXPECT_TRUE(target->has_successor || dep.peer == n->peer);
        }
      }
    }
  }
}

// Random imports into a partly loaded DAG, undone by its record: the DAG must come back whole
// and still answer every vector of the kept history as before.
TEST(DagPropertyTest, RollbackUndoesRandomImports) {
  // These tallies guard against a test that passes because the random imports never did anything
  // worth undoing.
  int changed = 0;
  int unhandled = 0;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    const auto random_deps = [&](const AppDag& d, PeerID peer) {
      Frontiers deps;
      const Counter own = d.vv().get(peer).value_or(0);
      if (own > 0) deps.push(ID{peer, own - 1});
      for (const auto& [other, end] : d.vv()) {
        if (other != peer && end > 0 && rng() % 2 == 0) {
          deps.push(ID{other, static_cast<Counter>(rng() % end)});
        }
      }
      return deps;
    };
    const auto import_one = [&](AppDag& d, PeerID peer) {
      const Frontiers deps = random_deps(d, peer);
      // The ID is taken before the import, because handling the change moves the peer's end.
      const ID id{peer, d.vv().get(peer).value_or(0)};
      d.handle_new_change(id, *d.get_change_lamport_from_deps(deps), deps, 1 + rng() % 3, false);
      // The length was drawn inside the call above and is returned as 0; the loop that builds the
      // history sets it from how far the end moved, such as 4 to 6 for a len of 2.
      return FakeChange{id, *d.get_lamport(id), deps, 0};
    };

    // A stored history of three peers, in blocks of up to three changes.
    auto store = std::make_shared<FakeNodeSource>();
    AppDag builder(store);
    std::map<PeerID, std::vector<FakeChange>> by_peer;
    for (int step = 0; step < 30; ++step) {
      const PeerID peer = 1 + rng() % 3;
      FakeChange c = import_one(builder, peer);
      c.len = static_cast<std::size_t>(builder.vv().get(peer).value_or(0) - c.id.counter);
      by_peer[peer].push_back(c);
    }
    for (auto& [peer, changes] : by_peer) {
      for (std::size_t i = 0; i < changes.size();) {
        const std::size_t n = std::min<std::size_t>(1 + rng() % 3, changes.size() - i);
        store->add_block({changes.begin() + i, changes.begin() + i + n});
        i += n;
      }
    }
    AppDag dag(store);
    dag.set_stored_history(builder.vv(), builder.frontiers());
    std::vector<ID> ids;
    for (const auto& [peer, end] : builder.vv()) {
      for (Counter c = 0; c < end; ++c) ids.push_back(ID{peer, c});
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    // Only a third of the IDs are read, so how much is loaded before the record begins varies with
    // the seed.
    for (std::size_t i = 0; i < ids.size() / 3; ++i) (void)dag.get(ids[i]);

    const DagState before = DagState::of(dag);
    dag.begin_rollback_record();
    for (int step = 0; step < 10; ++step) {
      // About one step in three reads a stored op, which may load blocks during the recording; the
      // others import a change, with peer 4 starting out unknown.
      const std::uint32_t what = rng() % 3;
      if (what == 0) {
        (void)dag.get(ids[rng() % ids.size()]);
      } else {
        (void)import_one(dag, 1 + rng() % 4);
      }
    }
    changed += DagState::of(dag) != before;
    // The log has to be read before the rollback, which discards the record.
    unhandled += !dag.rollback_record()->dep_point_log.empty();
    dag.rollback_to_record();
    ASSERT_EQ(DagState::of(dag), before);
    // The builder got no imports after its history was stored, so it is the reference. The
    // comparison also loads whatever is still unloaded, showing that lazy loading works after an
    // undo.
    for (ID id : ids) ASSERT_EQ(dag.get_vv(id)->to_vv(), builder.get_vv(id)->to_vv());
  }
  // The imports did change the DAG, and some of them touched the waiting dependency points.
  EXPECT_EQ(changed, 30);
  EXPECT_GT(unhandled, 0);
}

}  // namespace
}  // namespace zorl_internal::oplog::zorl_dag
