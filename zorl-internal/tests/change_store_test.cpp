/*
 * Exercises a change store that keeps each peer's changes in blocks, using a fake block codec and
 * an in-memory store. The fixture builds ops in one shared arena and feeds changes through
 * insert_change_inner, which must receive a peer's changes in counter order without gaps. The
 * tests then look at the cached blocks to see when changes merge, share a block or start a new
 * one, and query by id, span and lamport. Later tests check that lookup results outlive appends,
 * that a rollback restores the block map, and that lamport lookup agrees with a plain scan.
 */
#include "zorl-internal/oplog/change_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/diagnostics.hpp"
#include "zorl-internal/tests/fake_block_codec.hpp"

namespace zorl_internal::oplog::change_store {
namespace {

using Codec = testing::FakeBlockCodec;
using ChangeStore = BasicChangeStore<Codec>;
using ChangesBlock = ChangeStore::ChangesBlock;
using ChangeInBlock = ChangeStore::ChangeInBlock;
using ImportRollbackBlocks = ChangeStore::ImportRollbackBlocks;
using Content = Codec::ChangesBlockContent;
using testing::all_changes;

// The block's parsed changes; null when it is held as bytes only.
const std::vector<Change>* parsed(const ChangesBlock& block) {
  // The returned pointer is borrowed from the block, so it may be used only while that block
  // record lives. The tests keep the record in a local or use the pointer within one expression.
  const Content::Changes* changes = block.content.changes();
  return changes == nullptr ? nullptr : changes->get();
}

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using op::Op;
using op::content::MapSet;
using zorl_common::ContainerID;
using zorl_common::ContainerType;

// A document's arena with a root text "text" and a root map "m", and a store on it.
class ChangeStoreTest : public ::testing::Test {
 protected:
  // The order of these members matters, because they are initialised from top to bottom: the
  // containers need the arena, and the store needs both the arena and the interval.
  arena::SharedArena arena;
  ContainerIdx text = arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  // The interval is 1000, which is where the 1100 and 1101 of the merge test come from: 100 + 1000
  // still merges, one more does not.
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  ChangeStore store = ChangeStore::new_mem(arena, interval);

  // A further store on the same arena and interval, so ops built by the fixture can go into any of
  // them while the blocks stay separate.
  ChangeStore new_store() const { return ChangeStore::new_mem(arena, interval); }

  // Inserts `text` at `pos`; one-byte characters keep scalars and bytes equal.
  Op text_op(Counter counter, std::uint32_t pos, std::string_view s) const {
    // The text goes into the arena first; the op keeps only the slice, its start in unicode
    // scalars and its length, taken as end minus start.
    const auto allocated = arena.alloc_str_with_slice(s);
    const InnerListOp::InsertText insert{allocated.slice, allocated.unicode_start,
                                         allocated.unicode_end - allocated.unicode_start, pos};
    return {counter, text, {InnerListOp{insert}}};
  }
  Op map_op(Counter counter, ContainerIdx container) const {
    return {counter, container, {MapSet{"k", zorl_common::ZorlValue(1)}}};
  }
  Op map_op(Counter counter) const { return map_op(counter, map); }

  // Fills in just what it is given. The caller must make the op counters run on from `counter` and
  // choose the dependencies, since nothing here derives or checks them.
  static Change make(PeerID peer, Counter counter, Lamport lamport, Frontiers deps,
                     std::vector<Op> ops, std::int64_t timestamp = 0) {
    Change change;
    change.id = ID{peer, counter};
    change.lamport = lamport;
    change.deps = std::move(deps);
    change.timestamp = timestamp;
    for (Op& op : ops) change.ops.push(std::move(op));
    return change;
  }

  // A text change of `n` one-byte characters continuing the peer's own history.
  Change typing(PeerID peer, Counter counter, Lamport lamport, std::size_t n,
                std::int64_t timestamp = 0) const {
    // Counter 0 has no earlier op to depend on. For later counters the dependency is the peer's
    // previous op, which is one of the conditions for merging with the change before.
    Frontiers deps = counter == 0 ? Frontiers() : Frontiers(ID{peer, counter - 1});
    // The insert position equals the counter, so successive calls for one peer type on at the end
    // of the same text.
    return make(peer, counter, lamport, std::move(deps),
                {text_op(counter, static_cast<std::uint32_t>(counter), std::string(n, 'a'))},
                timestamp);
  }
};

// Gives 0 for a block held as bytes only, so a count of 1 or more also shows that the block is
// parsed.
std::size_t change_count(const ChangesBlock& block) {
  const std::vector<Change>* changes = parsed(block);
  return changes == nullptr ? 0 : changes->size();
}

TEST_F(ChangeStoreTest, EmptyStoreAnswersNothing) {
  EXPECT_FALSE(store.get_change(ID{1, 0}));
  EXPECT_FALSE(store.get_change_by_lamport_lte(1, 10));
  EXPECT_FALSE(store.get_dag_nodes_that_contains(ID{1, 0}));
  EXPECT_FALSE(store.get_last_dag_nodes_for_peer(1));
  EXPECT_TRUE(store.iter_changes(IdSpan(1, 0, 10)).empty());
  EXPECT_TRUE(all_changes(store).empty());
}

TEST_F(ChangeStoreTest, FirstChangeMakesAParsedUnflushedBlock) {
  // The last argument is whether the merge interval applies; with it off, a later timestamp alone
  // is enough to keep two changes apart.
  store.insert_change_inner(typing(1, 0, 0, 10), true, true);
  const std::optional<ChangesBlock> block = store.cached_block(ID{1, 0});
  ASSERT_TRUE(block);
  EXPECT_TRUE(std::holds_alternative<Content::Parsed>(block->content.v));
  EXPECT_FALSE(block->flushed);
  // Ten one-byte characters are estimated at 14, that is 4 on top of the text. The size test below
  // relies on the same sum.
  EXPECT_EQ(block->estimated_size, 14u);
  EXPECT_EQ(block->counter_range.start, 0);
  EXPECT_EQ(block->counter_range.end, 10);
  EXPECT_EQ(block->lamport_range.end, 10u);
}

TEST_F(ChangeStoreTest, BlockTakesChangesUpToTheLimit) {
  // A block estimated at 4000 whose last change cannot merge the next: 96 more fit exactly.
  for (std::size_t extra : {92u, 93u}) {
    ChangeStore s = new_store();
    s.insert_change_inner(typing(1, 0, 0, 3996), true, false);
    ASSERT_EQ(s.cached_block(ID{1, 0})->estimated_size, 4000u);
    // Depending on another peer keeps it from merging.
    s.insert_change_inner(
        make(1, 3996, 5000, Frontiers(ID{2, 0}), {text_op(3996, 3996, std::string(extra, 'b'))}),
        true, false);
    // In the first case the lamport end comes from the second change, 5000 + 92 = 5092, regardless
    // of the gap after the first change.
    if (extra == 92) {
      EXPECT_EQ(s.block_count(), 1u);
      EXPECT_EQ(change_count(*s.cached_block(ID{1, 0})), 2u);
      EXPECT_EQ(s.cached_block(ID{1, 0})->estimated_size, 4096u);
      EXPECT_EQ(s.cached_block(ID{1, 0})->lamport_range.end, 5092u);
    } else {
      EXPECT_EQ(s.block_count(), 2u);
      // The new block starts its own estimate: 93 + 4 = 97.
      EXPECT_EQ(s.cached_block(ID{1, 3996})->estimated_size, 97u);
    }
  }
}

TEST_F(ChangeStoreTest, LargeTextIsCutAndMergedBackIntoOneChange) {
  store.insert_change_inner(typing(1, 0, 0, 10000), true, true);
  ASSERT_EQ(store.block_count(), 1u);
  const std::optional<ChangesBlock> block = store.cached_block(ID{1, 0});
  ASSERT_EQ(change_count(*block), 1u);
  const Change& change = parsed(*block)->front();
  // The pieces must join at the op level too, not only as changes, so one op covers all 10000
  // counters.
  EXPECT_EQ(change.ops.size(), 1u);
  EXPECT_EQ(change.atom_len(), 10000u);
  // The estimate stands at 4096 although the block covers 10000 counters, so it must not be taken
  // as the length of the block's contents.
  EXPECT_EQ(block->estimated_size, 4096u);
  EXPECT_EQ(block->counter_range.end, 10000);
}

// Without the interval, the second change merges only if its timestamp is equal or earlier (100
// and 90, but not 101). With it, up to 1000 later is accepted.
TEST_F(ChangeStoreTest, MergeIntervalOnlyForTransactions) {
  struct Case {
    std::int64_t second_timestamp;
    bool use_merge_interval;
    std::size_t changes;
  };
  for (const Case& c : {Case{100, false, 1}, Case{90, false, 1}, Case{101, false, 2},
                        Case{1100, true, 1}, Case{1101, true, 2}}) {
    ChangeStore s = new_store();
    s.insert_change_inner(make(1, 0, 0, {}, {map_op(0)}, 100), true, c.use_merge_interval);
    // Counter and dependency continue the first change exactly, which leaves the timestamp as the
    // only thing that can prevent the merge.
    s.insert_change_inner(make(1, 1, 1, Frontiers(ID{1, 0}), {map_op(1)}, c.second_timestamp), true,
                          c.use_merge_interval);
    EXPECT_EQ(change_count(*s.cached_block(ID{1, 0})), c.changes)
        << c.second_timestamp << " " << c.use_merge_interval;
  }
}

TEST_F(ChangeStoreTest, AppendMustContinueThePeer) {
  store.insert_change_inner(typing(1, 0, 0, 5), true, true);
  // The peer ends at 5, so a change starting at 6 would leave a hole. The death test runs the
  // statement in a child process, and the store here is not touched.
  EXPECT_DEATH(store.insert_change_inner(typing(1, 6, 6, 1), true, true),
               "counter should be continuous");
}

TEST_F(ChangeStoreTest, LookupsByIdAndSpan) {
  // Peer 1: [0, 10) and [10, 13) (not mergeable: a commit message); peer 2: [0, 4).
  store.insert_change_inner(typing(1, 0, 0, 10), true, true);
  // The change starts at lamport 20 although the previous one ends at 10. The gap is used by the
  // lamport lookups further down.
  Change second = typing(1, 10, 20, 3);
  second.commit_msg = std::make_shared<const std::string>("m");
  store.insert_change_inner(std::move(second), true, true);
  store.insert_change_inner(typing(2, 0, 5, 4), true, true);

  // Both the first and the last op of a change must lead to the whole change.
  for (Counter c : {0, 9}) EXPECT_EQ(store.get_change(ID{1, c})->change().id, (ID{1, 0})) << c;
  EXPECT_EQ(store.get_change(ID{1, 12})->change().id, (ID{1, 10}));
  // The end is exclusive: 13 is the next free counter, not an op.
  EXPECT_FALSE(store.get_change(ID{1, 13}));
  EXPECT_FALSE(store.get_change(ID{3, 0}));

  struct Span {
    Counter start, end;
    std::vector<Counter> changes;
  };
  // A span yields each change it touches, uncut: 5..7 lies inside the first change and gives the
  // change that starts at 0, and 9..11 touches both. The empty span 4..4 gives nothing, although
  // op 4 exists.
  for (const Span& s : {Span{5, 7, {0}}, Span{0, 13, {0, 10}}, Span{9, 11, {0, 10}},
                        Span{10, 11, {10}}, Span{13, 20, {}}, Span{4, 4, {}}}) {
    std::vector<Counter> got;
    for (const ChangeInBlock& c : store.iter_changes(IdSpan(1, s.start, s.end))) {
      got.push_back(c.change().id.counter);
    }
    EXPECT_EQ(got, s.changes) << s.start << ".." << s.end;
  }
  // A reversed span stops the program, unlike the empty one above, which simply yields no changes.
  EXPECT_DEATH(store.iter_changes(IdSpan(1, 5, 2)),
               "assertion failed: id_span.counter.start < id_span.counter.end");

  // Lamports: peer 1 has [0, 10) and [20, 23).
  EXPECT_FALSE(store.get_change_by_lamport_lte(2, 4));
  // Lamport 15 falls into the gap between 10 and 20, so the answer is the last change that starts
  // at or before it, even though that change does not contain 15.
  EXPECT_EQ(store.get_change_by_lamport_lte(1, 15)->change().id, (ID{1, 0}));
  EXPECT_EQ(store.get_change_by_lamport_lte(1, 21)->change().id, (ID{1, 10}));
  EXPECT_EQ(store.get_change_by_lamport_lte(1, 1000)->change().id, (ID{1, 10}));

  auto nodes = store.get_dag_nodes_that_contains(ID{1, 11});
  ASSERT_TRUE(nodes);
  // The list also holds the node of the other change in the block, so a caller still has to pick
  // out the node that contains the id; here it is the second.
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[1]->cnt, 10);
  EXPECT_EQ((*nodes)[1]->len, 3u);
  EXPECT_FALSE(store.get_dag_nodes_that_contains(ID{1, 13}));
  EXPECT_EQ(store.get_last_dag_nodes_for_peer(2)->size(), 1u);
}

TEST_F(ChangeStoreTest, LookupResultsKeepTheirBlockAcrossAppends) {
  store.insert_change_inner(make(1, 0, 0, {}, {map_op(0)}), true, false);
  // The result keeps hold of the block as it was at this moment. The next append merges into the
  // same change, so it must work on a copy or this result would change under its holder.
  const std::optional<ChangeInBlock> before = store.get_change(ID{1, 0});
  store.insert_change_inner(make(1, 1, 1, Frontiers(ID{1, 0}), {map_op(1)}), true, false);
  EXPECT_EQ(before->change().atom_len(), 1u);
  EXPECT_EQ(store.get_change(ID{1, 0})->change().atom_len(), 2u);
}

// An import appends to a peer's newest block (merging into its last change, then pushing a
// change of a later time) and starts another peer's block; the rollback puts the block map back
// as it was, whether the block was changed in place or copied because a lookup held it.
TEST_F(ChangeStoreTest, RollbackPutsAppendedBlocksBackAsTheyWere) {
  // Without a holder the block can be changed in place; with one it has to be copied. The two ways
  // leave different things to undo, so both are run.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by a lookup" : "appended in place");
    ChangeStore s = new_store();
    s.insert_change_inner(make(1, 0, 0, {}, {map_op(0)}, 5), true, false);
    // Timestamp 9 is later than 5 and the interval is off, so the block starts out with two
    // changes and a merge has a last change to extend.
    s.insert_change_inner(make(1, 1, 1, Frontiers(ID{1, 0}), {map_op(1)}, 9), true, false);
    // Copied field by field: a kept copy of the record would share its change list.
    const Counter counter_end = s.cached_block(ID{1, 0})->counter_range.end;
    const Lamport lamport_end = s.cached_block(ID{1, 0})->lamport_range.end;
    const std::size_t estimate = s.cached_block(ID{1, 0})->estimated_size;
    const bool flushed = s.cached_block(ID{1, 0})->flushed;
    ASSERT_EQ(parsed(*s.cached_block(ID{1, 0}))->size(), 2u);
    std::optional<ChangeInBlock> lookup;
    if (held) lookup = s.get_change(ID{1, 1});

    ImportRollbackBlocks rollback;
    // Records where the store stood before the import: peer 1 ended at counter 2, and peer 2 has
    // no entry because it had no changes.
    rollback.change_store_vv.set(1, 2);
    // An equal timestamp makes this one merge into the second change, so the rollback must shorten
    // a change and not merely drop whole ones.
    s.insert_change_inner(make(1, 2, 2, Frontiers(ID{1, 1}), {map_op(2)}, 9), true, false,
                          &rollback);
    // Timestamp 20 is later than 9, so this one is pushed as a third change.
    s.insert_change_inner(make(1, 3, 3, Frontiers(ID{1, 2}), {map_op(3)}, 20), true, false,
                          &rollback);
    s.insert_change_inner(make(2, 0, 4, Frontiers(ID{1, 3}), {map_op(0)}), true, false, &rollback);
    // Confirms that the import did both, the push and the merge; otherwise the rollback would be
    // tested on nothing.
    ASSERT_EQ(parsed(*s.cached_block(ID{1, 0}))->size(), 3u);
    ASSERT_EQ(parsed(*s.cached_block(ID{1, 0}))->at(1).atom_len(), 2u);

    s.rollback_blocks(rollback);
    const std::optional<ChangesBlock> after = s.cached_block(ID{1, 0});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->counter_range.start, 0);
    EXPECT_EQ(after->counter_range.end, counter_end);
    EXPECT_EQ(after->lamport_range.end, lamport_end);
    EXPECT_EQ(after->estimated_size, estimate);
    EXPECT_EQ(after->flushed, flushed);
    ASSERT_EQ(parsed(*after)->size(), 2u);
    // The merged op must be gone from the change's length and from its op list alike.
    EXPECT_EQ(parsed(*after)->at(1).atom_len(), 1u);
    EXPECT_EQ(parsed(*after)->at(1).ops.size(), 1u);
    // Peer 2 had no block before the import, so its block has to be removed entirely.
    EXPECT_FALSE(s.cached_block(ID{2, 0}));
    EXPECT_FALSE(s.get_change(ID{1, 2}));
    // The store goes on from where it was put back.
    s.insert_change_inner(make(1, 2, 2, Frontiers(ID{1, 1}), {map_op(2)}, 30), true, false);
    EXPECT_EQ(parsed(*s.cached_block(ID{1, 0}))->size(), 3u);
    if (held) {
      // The result taken before the import still shows the single op it was taken with, after both
      // the import and the rollback.
      EXPECT_EQ(lookup->change().atom_len(), 1u);
    }
  }
}

// Random histories of three peers with long lamport gaps between a peer's changes: lookups by
// lamport agree with a linear scan over the changes, with the blocks in memory and stored.
TEST_F(ChangeStoreTest, LamportLookupAgreesWithLinearScan) {
  // The seeds are fixed, so a failure repeats with the same history, and the seed is part of the
  // failure message.
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    ChangeStore s = new_store();
    Counter counters[3] = {0, 0, 0};
    Lamport lamport = 0;
    VersionVector vv;
    Frontiers heads;
    for (int i = 0; i < 120; ++i) {
      const PeerID peer = rng() % 3;
      // Most changes have 1 to 40 ops, but about one in six may have up to 3000. Blocks close at
      // an estimate of 4096, so the peers get several blocks of uneven size.
      const std::size_t len = 1 + rng() % (rng() % 6 == 0 ? 3000 : 40);
      // About one step in three jumps ahead by up to 89999, which leaves wide lamport ranges that
      // no change covers.
      lamport += rng() % 3 == 0 ? rng() % 90000 : 0;
      // Later timestamps keep changes from merging across lamport gaps.
      s.insert_change_inner(typing(peer, counters[peer], lamport, len, i), true, false);
      counters[peer] += static_cast<Counter>(len);
      // One lamport clock serves all three peers, so a peer's lamports rise from change to change
      // and no two changes overlap.
      lamport += static_cast<Lamport>(len);
      // The version vector holds the exclusive end, while the head is the last op itself, hence
      // the minus 1.
      vv.set(peer, counters[peer]);
      heads.push(ID{peer, counters[peer] - 1});
    }
    struct Seen {
      PeerID peer;
      Lamport lamport;
      ID id;
    };
    std::vector<Seen> seen;
    s.visit_all_changes([&](const Change& c) { seen.push_back({c.id.peer, c.lamport, c.id}); });
    // The last match wins, which is right only because a peer's changes are visited in rising
    // order. With none at or below the target, the result is empty.
    const auto oracle = [&](PeerID peer, Lamport target) -> std::optional<ID> {
      std::optional<ID> best;
      for (const Seen& c : seen) {
        if (c.peer == peer && c.lamport <= target) best = c.id;
      }
      return best;
    };
    // The second store is filled from the encoded form of the first, so its lookups start from
    // stored blocks instead of changes inserted one by one.
    ChangeStore stored = new_store();
    ASSERT_TRUE(stored.import_all(s.encode_all(vv, heads)));
    for (int probe = 0; probe < 300; ++probe) {
      const PeerID peer = rng() % 3;
      // Targets reach up to 9 past the final lamport, so lookups beyond the end are covered. The
      // added 10 also keeps the divisor above zero.
      const Lamport target = rng() % (lamport + 10);
      const std::optional<ID> expected = oracle(peer, target);
      for (const ChangeStore* store : {&s, &stored}) {
        const auto found = store->get_change_by_lamport_lte(peer, target);
        // A lookup that finds nothing is turned into an empty id, so cases without an answer are
        // compared too.
        ASSERT_EQ(found ? std::optional<ID>(found->change().id) : std::nullopt, expected)
            << "seed " << seed << " peer " << peer << " target " << target
            << (store == &s ? " in memory" : " stored");
      }
    }
  }
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store
