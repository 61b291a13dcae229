/*
 * Builds a small op log one op at a time and asks its history cache which map write, list element
 * value or list element position is current at a chosen version. The helpers that write go through
 * append, which takes the next counter and lamport from the log's own DAG, so the order of calls
 * in a test fixes the ids it expects. Queries run under the guard from log.history_cache().lock(),
 * and asking for an index builds it if it does not exist yet. The later tests seed entries from
 * state older than the log and check that undoing an import drops the indexes.
 */
#include "zorl-internal/history_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/container_store.hpp"
#include "zorl-internal/tests/fake_block_codec.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::history_cache {
namespace {

using change::Change;
using op::content::InnerListOp;
using op::content::MapSet;
using op::content::SliceRange;
using op::content::TreeOp;
using OpLog = oplog::BasicOpLog<testing::FakeBlockCodec>;
using version::Frontiers;
using zorl_common::ContainerID;
using zorl_common::ContainerType;

// A history built op by op: each call appends one change of one op at the peer's end,
// depending on the given heads (the peer's own last op by default).
class HistoryCacheTest : public ::testing::Test {
 protected:
  HistoryCacheTest() {
    map = arena.register_container(ContainerID::new_root(InternalString("m"), ContainerType::Map));
    list = arena.register_container(
        ContainerID::new_root(InternalString("ml"), ContainerType::MovableList));
    tree =
        arena.register_container(ContainerID::new_root(InternalString("t"), ContainerType::Tree));
  }

  // The counter is the peer's end in the log's version, or 0 for a peer without ops. The returned
  // id repeats what was handed to the log, so tests can compare query results with it.
  IdFull append(PeerID peer, op::content::InnerContent content, ContainerIdx on,
                std::optional<Frontiers> deps = std::nullopt) {
    const Counter cnt = log.dag().vv().get(peer).value_or(0);
    // A peer's first op defaults to the heads of the whole log, so it sees everything written so
    // far. To make it concurrent with other peers a test has to pass an empty Frontiers.
    Frontiers d = deps ? *deps : (cnt > 0 ? Frontiers(ID{peer, cnt - 1}) : log.dag().frontiers());
    // The lookup result is dereferenced directly, so the heads must name ops that are already in
    // the log.
    const Lamport lamport = *log.dag().get_change_lamport_from_deps(d);
    Change c;
    c.id = ID{peer, cnt};
    c.lamport = lamport;
    c.deps = std::move(d);
    c.ops.push(op::Op{cnt, on, std::move(content)});
    log.insert_new_change(std::move(c), false);
    return IdFull{peer, lamport, cnt};
  }

  // Without a value the MapSet carries none, which is how the deletion of a key is recorded.
  IdFull set_key(PeerID peer, const char* key, std::optional<double> value,
                 std::optional<Frontiers> deps = std::nullopt) {
    std::optional<ZorlValue> v;
    if (value) v = ZorlValue(*value);
    return append(peer, {MapSet{InternalString(key), std::move(v)}}, map, std::move(deps));
  }

  // Inserts one value into the movable list; the element's identity is the insert's IdLp.
  IdFull insert_elem(PeerID peer, double value) {
    const SliceRange slice = arena.alloc_values(std::vector<ZorlValue>{ZorlValue(value)});
    InnerListOp::Insert insert;
    insert.slice = slice;
    return append(peer, {InnerListOp{insert}}, list);
  }

  IdFull set_elem(PeerID peer, IdLp elem, double value) {
    return append(peer, {InnerListOp{InnerListOp::Set{elem, ZorlValue(value)}}}, list);
  }

  IdFull move_elem(PeerID peer, IdLp elem) {
    return append(peer, {InnerListOp{InnerListOp::Move{0, elem, 1}}}, list);
  }

  // The target uses the peer's next counter, which is the one append is about to assign, so the
  // node is named after the op that creates it. It has to be read before append moves the version
  // on.
  IdFull tree_op(PeerID peer) {
    auto op = std::make_shared<TreeOp>();
    op->target = zorl_common::TreeID{peer, log.dag().vv().get(peer).value_or(0)};
    op->position = {0x80};
    return append(peer, {std::shared_ptr<const TreeOp>(std::move(op))}, tree);
  }

  // Gives nothing when the version includes no write to the key, while a key whose latest write is
  // a deletion still gives an entry with an empty value. It holds the cache lock until it returns,
  // so a test should take its own guard only after its last call.
  std::optional<GroupedMapOpInfo> latest(const VersionVector& vv, const char* key) {
    auto cache = log.history_cache().lock();
    auto all = cache->checkout_index().map.get_container_latest_op_at_vv(map, vv, log);
    auto it = all.find(InternalString(key));
    if (it == all.end()) return std::nullopt;
    return it->second;
  }

  arena::SharedArena arena;
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(0);
  // Its initialiser reads arena and interval, and members are initialised in declaration order, so
  // both must stay declared above it.
  OpLog log{arena, interval};
  ContainerIdx map;
  ContainerIdx list;
  ContainerIdx tree;
};

TEST_F(HistoryCacheTest, LatestWritePerKeyAtAVersion) {
  // Peers 1 and 2 write "a" concurrently at equal lamports; peer 1 then deletes "b" only; peer
  // 2 writes "c" after seeing everything.
  const IdFull a1 = set_key(1, "a", 1.0);
  // The empty heads keep this write concurrent with a1. By default it would depend on a1 and get a
  // higher lamport, and there would be no tie for the peer id to break.
  const IdFull a2 = set_key(2, "a", 2.0, Frontiers());
  ASSERT_EQ(a1.lamport, a2.lamport);
  const IdFull b1 = set_key(1, "b", std::nullopt);
  // Peer 2 already has an op, so the default would be a2 alone; the log's heads make this write
  // follow b1 as well.
  const IdFull c2 = set_key(2, "c", 3.0, log.dag().frontiers());

  struct Case {
    const char* name;
    // Each peer maps to the exclusive end of its included counters: {1, 1} holds a1 alone, and {1,
    // 2} holds a1 and b1.
    VersionVector vv;
    const char* key;
    std::optional<GroupedMapOpInfo> want;
  };
  const std::vector<Case> cases = {
      {"equal lamports: greater peer",
       {{1, 2}, {2, 2}},
       "a",
       GroupedMapOpInfo{ZorlValue(2.0), a2.lamport, 2}},
      {"only the lower peer's write",
       {{1, 1}},
       "a",
       GroupedMapOpInfo{ZorlValue(1.0), a1.lamport, 1}},
      {"only a deletion: present, no value",
       {{1, 2}},
       "b",
       GroupedMapOpInfo{std::nullopt, b1.lamport, 1}},
      {"no write included: absent", {{2, 1}}, "b", std::nullopt},
      {"empty version: absent", {}, "a", std::nullopt},
      {"later write", {{1, 2}, {2, 2}}, "c", GroupedMapOpInfo{ZorlValue(3.0), c2.lamport, 2}},
      {"later write excluded", {{1, 2}, {2, 1}}, "c", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(latest(c.vv, c.key), c.want) << c.name;

  auto cache = log.history_cache().lock();
  // The deleted key "b" is counted as well, which makes three with "a" and "c".
  EXPECT_EQ(
      cache->checkout_index().map.get_container_latest_op_at_vv(map, {{1, 2}, {2, 2}}, log).size(),
      3u);
}

TEST_F(HistoryCacheTest, SeededMapEntriesAreInEveryVersion) {
  set_key(1, "x", 1.0);
  const IdFull later = set_key(1, "k", 5.0);
  auto cache = log.history_cache().lock();
  // This first access indexes the two writes in the log, so the seeded "k" joins a key that
  // already has an entry.
  MapHistoryCache& index = cache->checkout_index().map;
  // A write from before a trimmed start, older than the kept one.
  index.insert_seeded(map, InternalString("k"), ZorlValue(9.0), 0, 7);
  index.insert_seeded(map, InternalString("gone"), std::nullopt, 0, 7);

  // Peer 7 appears in no version asked here, yet both seeded entries are found. "x" and the later
  // "k" belong to peer 1 and stay out, which leaves two.
  auto empty = index.get_container_latest_op_at_vv(map, VersionVector(), log);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty.at(InternalString("k")), (GroupedMapOpInfo{ZorlValue(9.0), 0, 7}));
  EXPECT_EQ(empty.at(InternalString("gone")), (GroupedMapOpInfo{std::nullopt, 0, 7}));
  // Once the kept write is included it wins by lamport.
  auto all = index.get_container_latest_op_at_vv(map, {{1, 2}}, log);
  EXPECT_EQ(all.at(InternalString("k")), (GroupedMapOpInfo{ZorlValue(5.0), later.lamport, 1}));
}

TEST_F(HistoryCacheTest, ElementValueAndPositionAtAVersion) {
  const IdFull ins = insert_elem(1, 10.0);
  const IdLp elem = ins.idlp();
  const IdFull never_moved_ins = insert_elem(1, 20.0);
  // Peer 2's first op depends on both insertions, so the lamports run 0 and 1 for them, 2 for the
  // set and 3 for the move. In versions, {2, 1} includes the set only and {2, 2} the move too.
  const IdFull set = set_elem(2, elem, 11.0);
  const IdFull move = move_elem(2, elem);

  auto cache = log.history_cache().lock();
  const MovableListHistoryCache& index = cache->checkout_index().movable_list;
  // This is 2^32 - 1, above every lamport used here, so the bound leaves nothing out.
  constexpr Lamport kAll = 4294967295u;

  // Value: the insertion's until the set is included.
  EXPECT_EQ(index.last_value(elem, {{1, 1}}, kAll, log), (std::pair{ZorlValue(10.0), elem}));
  EXPECT_EQ(index.last_value(elem, {{1, 2}, {2, 1}}, kAll, log),
            (std::pair{ZorlValue(11.0), set.idlp()}));
  // An element whose insertion is outside the version has no value at all.
  EXPECT_EQ(index.last_value(elem, {}, kAll, log), std::nullopt);
  // A lamport bound below the set leaves it out.
  EXPECT_EQ(index.last_value(elem, {{1, 2}, {2, 2}}, set.lamport - 1, log),
            (std::pair{ZorlValue(10.0), elem}));

  // Position: the insertion's (with the element's lamport) until the move is included.
  EXPECT_EQ(index.last_pos(elem, {{1, 1}}, kAll, log), ins);
  EXPECT_EQ(index.last_pos(elem, {{1, 2}, {2, 2}}, kAll, log), move);
  EXPECT_EQ(index.last_pos(elem, {}, kAll, log), std::nullopt);
  // Without any move the position falls back to the insertion, even in a version that holds
  // another element's move.
  EXPECT_EQ(index.last_pos(never_moved_ins.idlp(), {{1, 2}, {2, 2}}, kAll, log), never_moved_ins);
  EXPECT_EQ(index.last_value(never_moved_ins.idlp(), {{1, 2}}, kAll, log),
            (std::pair{ZorlValue(20.0), never_moved_ins.idlp()}));
}

TEST_F(HistoryCacheTest, SeededElementValueIsInEveryVersion) {
  const IdFull ins = insert_elem(1, 10.0);
  auto cache = log.history_cache().lock();
  MovableListHistoryCache& index = cache->checkout_index().movable_list;
  // The value must be found in the empty version, written by the element's own id. The position is
  // asked at {9, 1}, which includes op 0 of peer 9.
  index.insert_seeded(IdLp{0, 9}, ZorlValue(3.0), IdFull{9, 0, 0});
  EXPECT_EQ(index.last_value(IdLp{0, 9}, {}, 4294967295u, log),
            (std::pair{ZorlValue(3.0), IdLp{0, 9}}));
  // A seeded position names the item's op, like any move.
  EXPECT_EQ(index.last_pos(IdLp{0, 9}, {{9, 1}}, 4294967295u, log), (IdFull{9, 0, 0}));
  (void)ins;
}

TEST_F(HistoryCacheTest, IndexesAreBuiltOnNeedAndKeptCurrent) {
  set_key(1, "a", 1.0);
  tree_op(1);
  {
    // The enclosing scope releases this guard before the appends below, which have to update the
    // same cache.
    auto cache = log.history_cache().lock();
    // These checks come first because checkout_index() and importing_index() would build what is
    // being tested for.
    EXPECT_FALSE(cache->has_checkout_index());
    EXPECT_FALSE(cache->has_importing_index());
    cache->ensure_importing_index();
    EXPECT_FALSE(cache->has_checkout_index());
    EXPECT_EQ(cache->importing_index(tree).ops.size(), 1u);
    // Mark the importing index: building the checkout index must leave it alone.
    cache->importing_index(tree).ops.clear();
    cache->ensure_all_indexes();
    EXPECT_TRUE(cache->importing_index(tree).ops.empty());
    EXPECT_EQ(cache->for_checkout()->map.entries().size(), 1u);
  }
  // New changes reach both indexes once they exist.
  set_key(2, "a", 2.0);
  tree_op(2);
  auto cache = log.history_cache().lock();
  EXPECT_EQ(cache->for_checkout()->map.entries().size(), 2u);
  // The first tree op was cleared above, so only the new one is here.
  EXPECT_EQ(cache->importing_index(tree).ops.size(), 1u);
  // A second full pass over ops already indexed adds nothing.
  cache->init_cache_by_visit_all_change_slow(true, true);
  EXPECT_EQ(cache->for_checkout()->map.entries().size(), 2u);
  // The full pass finds the cleared first tree op again beside the one already present, giving
  // two, while the map stays at its two writes.
  EXPECT_EQ(cache->importing_index(tree).ops.size(), 2u);
}

TEST_F(HistoryCacheTest, RolledBackImportDiscardsBothIndexes) {
  set_key(1, "a", 1.0);
  log.history_cache().lock()->ensure_all_indexes();
  // The arena checkpoint is taken before the write that will be undone, so the rollback has a
  // point to return to.
  log.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  set_key(2, "a", 2.0, Frontiers());
  log.rollback_import();

  auto cache = log.history_cache().lock();
  // Both flags must be read before checkout_index() below, which builds the index afresh.
  EXPECT_FALSE(cache->has_checkout_index());
  EXPECT_FALSE(cache->has_importing_index());
  // Rebuilt from what remains: the rolled-back write is gone.
  EXPECT_EQ(cache->checkout_index().map.entries().size(), 1u);
}

// The log stays empty here, so whatever the indexes return can only come from the seeded state.
TEST_F(HistoryCacheTest, SeedsIndexesFromTheShallowRootState) {
  using state::container_wrapper::ContainerWrapper;
  state::container_store::InnerStore inner(arena, configure::Configure{});
  // Writes from before a trimmed start: a kept key and a deleted one.
  state::MapState m(map);
  m.insert(InternalString("k"), {ZorlValue(9.0), 3, 7});
  m.insert(InternalString("gone"), {std::nullopt, 2, 7});
  inner.insert_entry(map, ContainerWrapper(state::State(std::move(m)), arena));
  // One element (inserted as 0@5) sitting in the list item made by 4@5.
  state::MovableListState l(list);
  // IdLp takes the lamport and then the peer, while IdFull takes peer, lamport and counter. The
  // element is thus lamport 0 of peer 5, and its item is lamport 1, counter 4 of the same peer.
  const IdLp elem{0, 5};
  const IdFull item{5, 1, 4};
  l.inner_mut().push_inner(item, state::movable_list_state::inner::PushedElement{
                                     zorl_common::CompactIdLp(elem), ZorlValue(4.0), elem});
  inner.insert_entry(list, ContainerWrapper(state::State(std::move(l)), arena));
  // One node (created by 0@5) last moved under the root by 1@5.
  state::TreeState t(tree, 0);
  const zorl_common::TreeID node{5, 0};
  const IdFull moved{5, 2, 1};
  ASSERT_TRUE(t.mov(node, delta::tree::TreeParentId::root(), moved,
                    zorl_fractional_index::FractionalIndex::from_bytes({0x80}), false));
  inner.insert_entry(tree, ContainerWrapper(state::State(std::move(t)), arena));

  auto cache = log.history_cache().lock();
  // The store has to be set before the first index is asked for, since it is read while the index
  // is built.
  cache->set_shallow_root_store(std::make_shared<ShallowRootStore>(std::move(inner)));
  ForCheckout& index = cache->checkout_index();

  auto keys = index.map.get_container_latest_op_at_vv(map, VersionVector(), log);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.at(InternalString("k")), (GroupedMapOpInfo{ZorlValue(9.0), 3, 7}));
  EXPECT_EQ(keys.at(InternalString("gone")), (GroupedMapOpInfo{std::nullopt, 2, 7}));

  // The value is reported under the item's id, not the element's own.
  EXPECT_EQ(index.movable_list.last_value(elem, VersionVector(), 4294967295u, log),
            (std::pair{ZorlValue(4.0), item.idlp()}));
  // The item's counter is 4, so 5 is the smallest end that includes it.
  EXPECT_EQ(index.movable_list.last_pos(elem, {{5, 5}}, 4294967295u, log), item);

  HistoryCacheForImporting& trees = cache->importing_index(tree);
  // The state keeps only the node's last move, so one op stands for both its creation and that
  // move.
  ASSERT_EQ(trees.ops.size(), 1u);
  const auto& [op, counter] = trees.ops.at(moved.idlp());
  EXPECT_EQ(counter, moved.counter);
  EXPECT_EQ(op->target, node);
  EXPECT_EQ(op->parent, std::nullopt);
  EXPECT_EQ(op->position, std::vector<std::uint8_t>{0x80});
  // The move has counter 1, so the end is 2 and the version also covers the creating op 0.
  EXPECT_EQ(trees.diff_cache->lock()->current_vv(), (VersionVector{{5, 2}}));
}

}  // namespace
}  // namespace zorl_internal::history_cache
