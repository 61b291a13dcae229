// Stored histories on the engine's own block format: cut, flushed, exported and imported again,
// refused when their dependencies cannot form a history, and undone after an import.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorl-internal/oplog.hpp"
#include "zorl-internal/oplog/change_store.hpp"
#include "zorl-internal/tests/fake_block_codec.hpp"

namespace zorl_internal::oplog {
namespace {

using change_store::ChangeStore;
using change_store::block_encode::ChangesBlock;
using change_store::block_encode::decode_block_range;
using change_store::block_encode::encode_block;
using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using op::Op;
using testing::all_changes;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::IdSpan;
using zorl_common::ZorlError;

class RealCodecHistoryTest : public ::testing::Test {
 protected:
  arena::SharedArena arena;
  ContainerIdx text = arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);

  ChangeStore new_store() const { return ChangeStore::new_mem(arena, interval); }

  // A change typing `s` at the text's start; deps default to the peer's previous op.
  Change typed(PeerID peer, Counter counter, Lamport lamport, const std::string& s,
               std::optional<Frontiers> deps = std::nullopt) const {
    const auto allocated = arena.alloc_str_with_slice(s);
    const InnerListOp::InsertText insert{allocated.slice, allocated.unicode_start,
                                         allocated.unicode_end - allocated.unicode_start, 0};
    Change change;
    change.id = ID{peer, counter};
    change.lamport = lamport;
    if (deps) {
      change.deps = *deps;
    } else if (counter > 0) {
      change.deps = Frontiers(ID{peer, counter - 1});
    }
    change.timestamp = 1000 + counter;
    change.commit_msg = std::make_shared<const std::string>(fmt::format("c{}", counter));
    change.ops.push(Op{counter, text, {InnerListOp{insert}}});
    return change;
  }

  // The text the store's changes of `peer` insert, in counter order.
  static std::string text_of(const ChangeStore& store, PeerID peer, Counter start, Counter end) {
    std::string out;
    for (const auto& found : store.iter_changes(IdSpan(peer, start, end))) {
      for (const Op& op : found.change().ops) {
        const auto& list = std::get<InnerListOp>(op.content.v);
        out += std::get<InnerListOp::InsertText>(list.v).slice.as_str();
      }
    }
    return out;
  }

  static std::vector<ID> stored_block_ids(const ChangeStore& store) {
    auto kv = store.external_kv()->lock();
    std::vector<ID> out;
    auto scan = kv->scan(kv_store::KeyBound::unbounded(), kv_store::KeyBound::unbounded());
    while (auto entry = scan.next()) {
      if (auto id = change_store::id_from_block_key(entry->first)) out.push_back(*id);
    }
    return out;
  }
};

TEST_F(RealCodecHistoryTest, BlocksAreFlushedAppendedToAndReadBack) {
  ChangeStore store = new_store();
  // Three changes of 3000 characters take a block each; one insert of 10,000 is cut to fit
  // blocks and merged back into a single change.
  const std::string chunk(3000, 'x');
  for (Counter c = 0; c < 9000; c += 3000)
    store.insert_change_inner(typed(1, c, c, chunk), true, true);
  const std::string long_text(10000, 'y');
  store.insert_change_inner(typed(2, 0, 9000, long_text, Frontiers(ID{1, 8999})), true, true);
  (void)store.encode_all(VersionVector{{1, 9000}, {2, 10000}}, Frontiers(ID{2, 9999}));
  ASSERT_EQ(stored_block_ids(store), (std::vector<ID>{{1, 0}, {1, 3000}, {1, 6000}, {2, 0}}));
  for (const ID id : stored_block_ids(store)) {
    const change_store::BlockKey key = change_store::block_key(id);
    const Bytes bytes = *store.external_kv()->lock()->get(std::span<const std::uint8_t>(key));
    auto range = decode_block_range(bytes.span());
    ASSERT_TRUE(range);
    EXPECT_EQ(range->counter_start, id.counter);
    EXPECT_EQ(range->counter_end, id.peer == 1 ? id.counter + 3000 : 10000);
    auto block = ChangesBlock::from_bytes(bytes);
    ASSERT_TRUE(block) << block.error().message();
    EXPECT_EQ(block->lamport_range.start, static_cast<Lamport>(id.peer == 1 ? id.counter : 9000));
  }

  // Appending after a flush changes the newest stored block; the next flush writes it again.
  store.insert_change_inner(typed(1, 9000, 19000, "yz", Frontiers({ID{1, 8999}, ID{2, 9999}})),
                            true, true);
  const VersionVector vv{{1, 9002}, {2, 10000}};
  const Frontiers frontiers(ID{1, 9001});
  const Bytes bytes = store.encode_all(vv, frontiers);

  arena::SharedArena other;
  ChangeStore loaded = ChangeStore::new_mem(other, interval);
  auto imported = loaded.import_all(bytes);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->vv, vv);
  EXPECT_EQ(imported->frontiers, frontiers);
  EXPECT_FALSE(imported->start);
  EXPECT_EQ(text_of(loaded, 1, 0, 9002), chunk + chunk + chunk + "yz");
  EXPECT_EQ(text_of(loaded, 2, 0, 10000), long_text);
  EXPECT_EQ(all_changes(loaded), all_changes(store));
  const auto cut = loaded.iter_changes(IdSpan(2, 0, 10000));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].change().ops.size(), 1u);
  ASSERT_TRUE(loaded.get_change(ID{1, 5000}));
  EXPECT_EQ(loaded.get_change(ID{1, 5000})->change().id, (ID{1, 3000}));
  EXPECT_EQ(loaded.get_change_by_lamport_lte(1, 19001)->change().id, (ID{1, 9000}));
}

TEST_F(RealCodecHistoryTest, ExportFromHoldsOnlyTheRangeAndImportsAtItsStart) {
  ChangeStore store = new_store();
  store.insert_change_inner(typed(1, 0, 0, "abcdefghij"), true, true);
  store.insert_change_inner(typed(2, 0, 10, "Z", Frontiers(ID{1, 9})), true, true);
  const Bytes bytes = store.export_from(VersionVector{{1, 3}}, Frontiers(ID{1, 2}),
                                        VersionVector{{1, 5}}, Frontiers(ID{1, 4}));

  ChangeStore loaded = new_store();
  auto imported = loaded.import_all(bytes);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->vv, (VersionVector{{1, 5}}));
  EXPECT_EQ(imported->frontiers, Frontiers(ID{1, 4}));
  ASSERT_TRUE(imported->start);
  EXPECT_EQ(imported->start->vv, (VersionVector{{1, 3}}));
  EXPECT_EQ(imported->start->frontiers, Frontiers(ID{1, 2}));
  EXPECT_EQ(loaded.start_vv().get(1), 3);
  EXPECT_EQ(loaded.start_frontiers(), Frontiers(ID{1, 2}));

  const auto changes = loaded.iter_changes(IdSpan(1, 3, 10));
  ASSERT_EQ(changes.size(), 1u);
  const Change& change = changes[0].change();
  EXPECT_EQ(change.id, (ID{1, 3}));
  EXPECT_EQ(change.atom_len(), 2u);
  EXPECT_EQ(change.lamport, 3u);
  EXPECT_EQ(change.deps, Frontiers(ID{1, 2}));
  EXPECT_EQ(text_of(loaded, 1, 3, 5), "de");
  EXPECT_TRUE(loaded.iter_changes(IdSpan(2, 0, 1)).empty());
}

// Stored histories written block by block, each block from its own changes, so that their
// dependencies can be anything.
class StoredDepsTest : public RealCodecHistoryTest {
 protected:
  // A dependency on this peer is one on the block's own peer written as an ordinary dependency
  // (the writer always stores those as the previous-op flag): the peer table entry is patched.
  static constexpr PeerID kOwn = 0x5151515151515151;

  struct History {
    std::vector<std::vector<Change>> blocks;
    VersionVector vv;
    Frontiers frontiers;
    std::optional<VersionVector> start_vv;
    Frontiers start_frontiers;
  };

  Bytes stored(const History& h) const {
    kv_store::KvStore kv;
    const auto set = [&](std::string_view key, std::vector<std::uint8_t> value) {
      kv.set(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
             Bytes(std::move(value)));
    };
    for (const std::vector<Change>& block : h.blocks) {
      const PeerID peer = block.front().id.peer;
      std::vector<std::uint8_t> bytes = encode_block(block, arena);
      for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
        std::uint64_t v = 0;
        std::memcpy(&v, bytes.data() + i, 8);
        if (v == kOwn) std::memcpy(bytes.data() + i, &peer, 8);
      }
      const auto key = change_store::block_key(block.front().id);
      kv.set(std::span<const std::uint8_t>(key), Bytes(std::move(bytes)));
    }
    set("vv", h.vv.encode());
    set("fr", h.frontiers.encode());
    if (h.start_vv) {
      set("sv", h.start_vv->encode());
      set("sf", h.start_frontiers.encode());
    }
    return kv.export_all();
  }

  Change on(PeerID peer, Counter counter, Lamport lamport, Frontiers deps,
            const std::string& s = "ab") const {
    return typed(peer, counter, lamport, s, std::move(deps));
  }
};

TEST_F(StoredDepsTest, DependenciesThatCannotFormAHistoryAreRefused) {
  // Sound: peer 1 [0, 2) [2, 4) in one block, peer 2 [0, 2) on top of (1, 3).
  const auto history = [&](Frontiers p1_second, Frontiers p2_first) {
    return History{
        {{on(1, 0, 0, {}), on(1, 2, 2, std::move(p1_second))}, {on(2, 0, 4, std::move(p2_first))}},
        VersionVector{{1, 4}, {2, 2}},
        Frontiers(ID{2, 1}),
        std::nullopt,
        {}};
  };
  struct Case {
    const char* name;
    History history;
    bool sound;
  };
  const std::vector<Case> cases = {
      {"sound", history(Frontiers(ID{1, 1}), Frontiers(ID{1, 3})), true},
      {"on another peer as well", history(Frontiers({ID{1, 1}, ID{2, 0}}), Frontiers(ID{1, 1})),
       true},
      {"previous op as an ordinary dependency",
       history(Frontiers(ID{kOwn, 1}), Frontiers(ID{1, 3})), true},
      {"own op of the change itself", history(Frontiers(ID{kOwn, 2}), Frontiers(ID{1, 3})), false},
      {"own op after the change", history(Frontiers(ID{kOwn, 3}), Frontiers(ID{1, 3})), false},
      {"past the stored version", history(Frontiers(ID{1, 1}), Frontiers(ID{1, 4})), false},
      {"a peer the history lacks", history(Frontiers(ID{1, 1}), Frontiers(ID{3, 0})), false},
      // A peer writing on top of what it merged names only the merged op, which covers its own
      // previous op: the engine's own commits store such changes.
      {"continuing change whose previous op another dependency covers",
       history(Frontiers(ID{2, 0}), Frontiers(ID{1, 1})), true},
      {"continuing change naming nothing", history({}, Frontiers(ID{1, 3})), true},
      {"continuing change on an older own op", history(Frontiers(ID{kOwn, 0}), Frontiers(ID{1, 3})),
       false},
      {"first change depending on itself", history(Frontiers(ID{1, 1}), Frontiers(ID{kOwn, 1})),
       false},
      // (1, 2) waits for (2, 0), which waits for (1, 3): a loop through the middle of changes.
      {"loop across peers", history(Frontiers({ID{1, 1}, ID{2, 0}}), Frontiers(ID{1, 3})), false},
      // (2, 0) waits for (1, 2), which follows (1, 1) unnamed, whose change waits for (2, 0).
      {"loop through an unnamed previous op",
       History{{{on(1, 0, 0, Frontiers(ID{2, 0})), on(1, 2, 2, {})},
                {on(2, 0, 4, Frontiers(ID{1, 2}))}},
               VersionVector{{1, 4}, {2, 2}},
               Frontiers(ID{2, 1}),
               std::nullopt,
               {}},
       false},
      {"loop of two first changes",
       History{{{on(1, 0, 0, Frontiers(ID{2, 0}))}, {on(2, 0, 1, Frontiers(ID{1, 0}))}},
               VersionVector{{1, 2}, {2, 2}},
               Frontiers({ID{1, 1}, ID{2, 1}}),
               std::nullopt,
               {}},
       false},
      // A trimmed history: dependencies below its start point into the trimmed part.
      {"trimmed start",
       History{{{on(1, 3, 3, Frontiers(ID{1, 2}))}, {on(2, 5, 9, Frontiers({ID{2, 4}, ID{1, 1}}))}},
               VersionVector{{1, 5}, {2, 7}},
               Frontiers({ID{1, 4}, ID{2, 6}}),
               VersionVector{{1, 3}, {2, 5}},
               Frontiers({ID{1, 2}, ID{2, 4}})},
       true},
      {"trimmed start following its previous op unnamed",
       History{{{on(1, 3, 3, {})}},
               VersionVector{{1, 5}},
               Frontiers(ID{1, 4}),
               VersionVector{{1, 3}},
               Frontiers(ID{1, 2})},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = stored(c.history);
    // The target was flushed once while empty; a refused import must leave it so.
    ChangeStore target = new_store();
    (void)target.encode_all({}, {});
    const Bytes before = target.external_kv()->lock()->export_all();
    auto imported = target.import_all(bytes);
    if (c.sound) {
      ASSERT_TRUE(imported) << imported.error().message();
      continue;
    }
    ASSERT_FALSE(imported);
    EXPECT_TRUE(
        std::holds_alternative<ZorlError::DecodeDataCorruptionError>(imported.error().variant()))
        << imported.error().message();
    EXPECT_EQ(target.block_count(), 0u);
    EXPECT_EQ(target.external_kv()->lock()->export_all(), before);
    EXPECT_TRUE(target.start_vv().empty());
    // Nothing of the refused history is left in the way of a sound one.
    auto sound = target.import_all(stored(cases[0].history));
    ASSERT_TRUE(sound) << sound.error().message();
    EXPECT_EQ(text_of(target, 2, 0, 2), "ab");
  }
}

// What an import into the op log may change, in comparable form.
std::vector<std::string> log_state(const OpLog& log) {
  std::vector<std::string> out = all_changes(log.change_store());
  out.push_back(fmt::format("blocks {} vv {} frontiers {} visible {}",
                            log.change_store().block_count(), log.dag().vv(), log.dag().frontiers(),
                            log.visible_op_count()->load()));
  for (const zorl_dag::AppDagNode& n : log.dag().loaded_nodes()) {
    out.push_back(fmt::format("node {}@{} L{} len {} deps {} succ {}", n->cnt, n->peer, n->lamport,
                              n->len, n->deps, n->has_successor));
  }
  return out;
}

TEST_F(RealCodecHistoryTest, RollbackOfAnImportOverFlushedBlocks) {
  OpLog log(arena, interval);
  log.insert_new_change(typed(1, 0, 0, "hello"), false);
  log.insert_new_change(typed(2, 0, 5, "ab", Frontiers(ID{1, 4})), false);
  log.change_store().flush_and_compact(log.dag().vv(), log.dag().frontiers());
  const std::vector<std::string> before = log_state(log);
  const std::string text_before = text_of(log.change_store(), 1, 0, 5);

  log.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  // Extends peer 1's flushed block, splits peer 1's node, and adds peer 3.
  ASSERT_TRUE(apply_decoded_changes_to_oplog(
      log, {typed(1, 5, 7, " world", Frontiers({ID{1, 4}, ID{2, 1}})),
            typed(3, 0, 3, "zz", Frontiers(ID{1, 2}))}));
  ASSERT_NE(log_state(log), before);
  EXPECT_EQ(text_of(log.change_store(), 1, 0, 11), "hello world");
  log.rollback_import();
  EXPECT_EQ(log_state(log), before);
  EXPECT_EQ(text_of(log.change_store(), 1, 0, 5), text_before);

  // The restored blocks still agree with what was flushed: the history grows, flushes and
  // reads back in a fresh store.
  ASSERT_TRUE(
      apply_decoded_changes_to_oplog(log, {typed(1, 5, 7, "!", Frontiers({ID{1, 4}, ID{2, 1}}))}));
  const Bytes bytes = log.change_store().encode_all(log.dag().vv(), log.dag().frontiers());
  ChangeStore loaded = new_store();
  auto imported = loaded.import_all(bytes);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->vv, (VersionVector{{1, 6}, {2, 2}}));
  EXPECT_EQ(text_of(loaded, 1, 0, 6), "hello!");
  EXPECT_EQ(all_changes(loaded), all_changes(log.change_store()));
}

}  // namespace
}  // namespace zorl_internal::oplog
