/*
 * Saves change stores to bytes and loads them into new ones, checking what is written, what is
 * parsed on import and what is refused. Tests build a history with typed, make and fill, flush it
 * with encode_all, export_from or flush_and_compact, then import the result into an empty store.
 * The stores share the fixture's arena, so container indices mean the same in each of them. Other
 * tests cover trimming changes against a known version and asking which root names a history
 * touches.
 */
#include "zorl-internal/oplog/change_store/import_export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/leb128.hpp"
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

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using op::Op;
using op::content::MapSet;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::InternalString;

class ImportExportTest : public ::testing::Test {
 protected:
  // Declared first because the initialisers of text and store below both use it.
  arena::SharedArena arena;
  ContainerIdx text = arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  ChangeStore store = ChangeStore::new_mem(arena, interval);

  ChangeStore new_store() const { return ChangeStore::new_mem(arena, interval); }

  ContainerIdx root_map(const std::string& name) const {
    return arena.register_container(ContainerID::new_root(name, ContainerType::Map));
  }

  // An op of n characters takes up n counters, so the peer's next op has to start at counter + n.
  Op text_op(Counter counter, std::size_t n) const {
    const auto allocated = arena.alloc_str_with_slice(std::string(n, 'a'));
    const InnerListOp::InsertText insert{allocated.slice, allocated.unicode_start,
                                         allocated.unicode_end - allocated.unicode_start,
                                         static_cast<std::uint32_t>(counter)};
    return {counter, text, {InnerListOp{insert}}};
  }

  // A change of `n` characters depending on `deps`, with its own message so that it stays a
  // change of its own.
  static Change make(PeerID peer, Counter counter, Lamport lamport, Frontiers deps,
                     std::vector<Op> ops) {
    Change change;
    change.id = ID{peer, counter};
    change.lamport = lamport;
    change.deps = std::move(deps);
    change.timestamp = 1000 + counter;
    change.commit_msg = std::make_shared<const std::string>(fmt::format("c{}", counter));
    for (Op& op : ops) change.ops.push(std::move(op));
    return change;
  }
  // The dependency is the id just before this change, meaning the last character of the previous
  // one, and a change at counter 0 depends on nothing.
  Change typed(PeerID peer, Counter counter, Lamport lamport, std::size_t n) const {
    Frontiers deps = counter == 0 ? Frontiers() : Frontiers(ID{peer, counter - 1});
    return make(peer, counter, lamport, std::move(deps), {text_op(counter, n)});
  }

  // Peer 1 types 3 changes of 3000 characters (three blocks), then peer 2 one of 10 on top.
  // Returns the history's version.
  std::pair<VersionVector, Frontiers> fill(ChangeStore& s) const {
    for (Counter c = 0; c < 9000; c += 3000)
      s.insert_change_inner(typed(1, c, c, 3000), true, true);
    // Peer 1's lamports equal its counters and end at 8999, so this change starts at lamport 9000.
    // It depends on 1@8999, which leaves 2@9 as the only head.
    s.insert_change_inner(make(2, 0, 9000, Frontiers(ID{1, 8999}), {text_op(0, 10)}), true, true);
    return {VersionVector{{1, 9000}, {2, 10}}, Frontiers(ID{2, 9})};
  }
};

// Looks only at the external store, not at blocks held in memory. Entries such as "vv" and "fr"
// are skipped because their keys do not parse as block ids.
std::vector<ID> stored_block_ids(const ChangeStore& store) {
  auto kv = store.external_kv()->lock();
  std::vector<ID> out;
  auto scan = kv->scan(kv_store::KeyBound::unbounded(), kv_store::KeyBound::unbounded());
  while (auto entry = scan.next()) {
    if (auto id = id_from_block_key(entry->first)) out.push_back(*id);
  }
  return out;
}

// A missing key and an empty value both come back as an empty vector, so comparing with a single 0
// byte also proves that the key exists.
std::vector<std::uint8_t> entry(const ChangeStore& store, std::string_view key) {
  auto value = store.external_kv()->lock()->get(
      std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  return value ? value->to_vector() : std::vector<std::uint8_t>{};
}

TEST_F(ImportExportTest, EmptyFlushWritesOnlyTheVersionAndStillImports) {
  const Bytes bytes = store.encode_all({}, {});
  EXPECT_EQ(entry(store, "vv"), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(entry(store, "fr"), (std::vector<std::uint8_t>{0}));
  // Just the version and the heads are written; a history without a start gets no "sv" or "sf".
  EXPECT_EQ(store.external_kv()->lock()->len(), 2u);

  ChangeStore filled = new_store();
  const auto [vv, frontiers] = fill(filled);
  const Bytes history = filled.encode_all(vv, frontiers);
  // The store already holds "vv" and "fr" from the flush above, and these alone must not make it
  // count as filled.
  auto imported = store.import_all(history);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->vv, vv);

  ChangeStore empty = new_store();
  auto from_empty = empty.import_all(bytes);
  ASSERT_TRUE(from_empty);
  EXPECT_TRUE(from_empty->vv.empty());
  EXPECT_TRUE(from_empty->frontiers.empty());
}

TEST_F(ImportExportTest, EncodeAllRoundTripsAndLoadsLazily) {
  const auto [vv, frontiers] = fill(store);
  // Taken before encoding, so that the comparison below would also notice a flush that altered the
  // history.
  const std::vector<std::string> expected = all_changes(store);
  const Bytes bytes = store.encode_all(vv, frontiers);
  EXPECT_EQ(stored_block_ids(store), (std::vector<ID>{{1, 0}, {1, 3000}, {1, 6000}, {2, 0}}));
  // The blocks stay in memory, flushed, with their changes.
  EXPECT_TRUE(store.cached_block(ID{1, 0})->flushed);
  EXPECT_TRUE(
      std::holds_alternative<Content::ParsedAndEncoded>(store.cached_block(ID{1, 0})->content.v));

  ChangeStore loaded = new_store();
  auto imported = loaded.import_all(bytes);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->vv, vv);
  EXPECT_EQ(imported->frontiers, frontiers);
  EXPECT_FALSE(imported->start);
  // Only the frontier's block and each peer's newest block were parsed.
  EXPECT_EQ(loaded.block_count(), 2u);
  // cached_block looks only in memory, while get_change below also loads from the external store.
  EXPECT_FALSE(loaded.cached_block(ID{1, 0}));

  // A block only in the external store is found and kept in the map, parsed.
  ASSERT_TRUE(loaded.get_change(ID{1, 10}));
  // The id asked for may lie inside a change: 1@10 is found in the one that starts at 1@0.
  EXPECT_EQ(loaded.get_change(ID{1, 10})->change().id, (ID{1, 0}));
  EXPECT_TRUE(
      std::holds_alternative<Content::ParsedAndEncoded>(loaded.cached_block(ID{1, 0})->content.v));
  // 9000 is one past peer 1's last id, and peer 3 has no changes at all.
  EXPECT_FALSE(loaded.get_change(ID{1, 9000}));
  EXPECT_FALSE(loaded.get_change(ID{3, 0}));
  // Lamport 4000 lies within the change covering 3000..6000, and the lookup gives that change's
  // start.
  EXPECT_EQ(loaded.get_change_by_lamport_lte(1, 4000)->change().id, (ID{1, 3000}));
  // Peer 2's first lamport is 9000, so nothing of it lies at or below 8999.
  EXPECT_FALSE(loaded.get_change_by_lamport_lte(2, 8999));
  EXPECT_EQ(all_changes(loaded), expected);

  // Appending to a stored block parses it, drops its bytes and clears `flushed`; the next
  // flush writes it again under its key.
  loaded.insert_change_inner(typed(1, 9000, 9010, 5), true, true);
  const std::optional<ChangesBlock> newest = loaded.cached_block(ID{1, 6000});
  EXPECT_TRUE(std::holds_alternative<Content::Parsed>(newest->content.v));
  EXPECT_FALSE(newest->flushed);
  const VersionVector grown{{1, 9005}, {2, 10}};
  // The appended change depends on peer 1's own last op and not on 2@9, so the history now has two
  // heads.
  const Frontiers heads{ID{1, 9004}, ID{2, 9}};
  const Bytes again = loaded.encode_all(grown, heads);
  ChangeStore reloaded = new_store();
  ASSERT_TRUE(reloaded.import_all(again));
  EXPECT_EQ(all_changes(reloaded), all_changes(loaded));
  // The five new characters went into the existing block at 6000, so there are still four.
  EXPECT_EQ(stored_block_ids(reloaded).size(), 4u);
}

TEST_F(ImportExportTest, ExportFromHoldsOnlyTheRange) {
  store.insert_change_inner(typed(1, 0, 0, 10), true, true);
  const VersionVector start{{1, 3}};
  const Frontiers start_frontiers(ID{1, 2});
  // The range 3..5 lies inside a single change of ten characters, so the export has to cut it at
  // both ends.
  const Bytes bytes =
      store.export_from(start, start_frontiers, VersionVector{{1, 5}}, Frontiers(ID{1, 4}));
  ChangeStore loaded = new_store();
  auto imported = loaded.import_all(bytes);
  ASSERT_TRUE(imported) << imported.error().message();
  ASSERT_TRUE(imported->start);
  EXPECT_EQ(imported->start->vv, start);
  EXPECT_EQ(imported->start->frontiers, start_frontiers);
  EXPECT_EQ(loaded.start_vv().to_vv(), start);
  EXPECT_EQ(loaded.start_frontiers(), start_frontiers);
  // The block is keyed by where the cut change begins, not by the start of the original change.
  EXPECT_EQ(stored_block_ids(loaded), (std::vector<ID>{{1, 3}}));
  const std::vector<std::string> changes = all_changes(loaded);
  ASSERT_EQ(changes.size(), 1u);
  const Change& change = loaded.get_change(ID{1, 3})->change();
  EXPECT_EQ(change.atom_len(), 2u);
  EXPECT_EQ(change.lamport, 3u);
  // The cut part depends on the op just before it, 1@2, which is outside the exported range, and
  // its lamport moves up by 3 in the same way.
  EXPECT_EQ(change.deps, Frontiers(ID{1, 2}));

  // Nothing between equal versions.
  const Bytes none = store.export_from(VersionVector{{1, 10}}, Frontiers(ID{1, 9}),
                                       VersionVector{{1, 10}}, Frontiers(ID{1, 9}));
  kv_store::MemKvStore kv;
  ASSERT_TRUE(kv.import_all(none));
  auto scan = kv.scan(kv_store::KeyBound::unbounded(), kv_store::KeyBound::unbounded());
  std::vector<std::string> keys;
  while (auto e = scan.next()) keys.emplace_back(e->first.as_string_view());
  // No block key is present, but the four version entries are, listed in key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"fr", "sf", "sv", "vv"}));
}

TEST_F(ImportExportTest, EncodeBlocksAppendsLengthPrefixedBlocks) {
  fill(store);
  // The leading byte shows that the blocks are appended after what is already there.
  std::vector<std::uint8_t> out = {0xAB};
  import_export::encode_blocks_in_store(store, arena, out);
  ASSERT_EQ(out[0], 0xAB);
  std::span<const std::uint8_t> rest(out.data() + 1, out.size() - 1);
  std::vector<ID> ids;
  while (!rest.empty()) {
    // read_u64 moves rest past the length prefix, so the block starts at the front of rest.
    auto len = zorl_common::leb128::read_u64(rest);
    ASSERT_TRUE(len);
    ASSERT_LE(*len, rest.size());
    auto block = ChangesBlock::from_bytes(Bytes::copy_from(rest.subspan(0, *len)));
    ASSERT_TRUE(block);
    ids.push_back(ID{block->peer, block->counter_range.start});
    rest = rest.subspan(*len);
  }
  EXPECT_EQ(ids, (std::vector<ID>{{1, 0}, {1, 3000}, {1, 6000}, {2, 0}}));
}

TEST_F(ImportExportTest, TrimRulesAgainstAReceivingHistory) {
  const auto spans = [](const std::vector<Change>& changes) {
    std::vector<std::pair<Counter, std::uint64_t>> out;
    for (const Change& c : changes) out.emplace_back(c.id.counter, c.atom_len());
    return out;
  };
  // This change has no ops and so covers no ids; both functions below must drop it.
  Change empty = make(1, 5, 5, Frontiers(ID{1, 4}), {});
  // With 10 as the known end, 8..12 is cut to 10..12, 3..8 is already known and goes, and 10..15
  // stays whole. These changes overlap on purpose and are never put in a store.
  std::vector<Change> changes = {typed(1, 8, 8, 4), typed(1, 3, 3, 5), typed(1, 10, 10, 5), empty};
  import_export::trim_decoded_block_changes(changes, 10);
  EXPECT_EQ(spans(changes), (std::vector<std::pair<Counter, std::uint64_t>>{{10, 2}, {10, 5}}));
  EXPECT_EQ(changes[0].lamport, 10u);
  // The cut change gets a lamport raised by the two ids removed and depends on the last of them.
  EXPECT_EQ(changes[0].deps, Frontiers(ID{1, 9}));

  std::vector<Change> collected;
  // The same rules apply per peer here. Peer 2 is not in the version, so its known end counts as 0
  // and its three ids are all kept.
  const VersionVector known{{1, 10}};
  for (const Change& c :
       {typed(1, 8, 8, 4), typed(1, 3, 3, 5), typed(1, 10, 10, 5), empty, typed(2, 0, 0, 3)}) {
    import_export::collect_snapshot_change_for_updates(c, known, collected);
  }
  EXPECT_EQ(spans(collected),
            (std::vector<std::pair<Counter, std::uint64_t>>{{10, 2}, {10, 5}, {0, 3}}));
}

TEST_F(ImportExportTest, DamagedStoresAreRefused) {
  const auto [vv, frontiers] = fill(store);
  // The blocks must be in the external store, because the cases read and edit them there.
  store.flush_and_compact(vv, frontiers);
  const auto key = [](std::string_view k) { return std::vector<std::uint8_t>(k.begin(), k.end()); };
  // The block must exist, since the lookup is dereferenced directly.
  const auto block_bytes = [&](ID id) {
    const BlockKey k = block_key(id);
    return *store.external_kv()->lock()->get(std::span<const std::uint8_t>(k));
  };
  const auto bk = [](ID id) {
    const BlockKey k = block_key(id);
    return std::vector<std::uint8_t>(k.begin(), k.end());
  };
  const Bytes first = block_bytes(ID{1, 0});
  const Bytes newest = block_bytes(ID{1, 6000});
  std::vector<Change> newest_changes;
  for (const ChangeInBlock& c : store.iter_changes(IdSpan(1, 6000, 9000))) {
    newest_changes.push_back(c.change());
  }
  // These are the changes of the newest block encoded with the codec's last flag set. Import
  // parses a peer's newest block but not its older ones, so damage that shows only in parsing has
  // to be placed there.
  const Bytes unparsable = Codec::encode(newest_changes, arena, true);
  // Peer 2's change with lamports 2^31 - 5 .. 2^31 + 4, which no container state can store.
  const Bytes late = Codec::encode(
      {make(2, 0, 2147483643, Frontiers(ID{1, 8999}), {text_op(0, 10)})}, arena, false);
  using Edit = std::function<void(kv_store::KvStore&)>;
  struct Case {
    const char* name;
    Edit edit;
  };
  // Keys and values are captured by copy because the returned edits are stored in the table and
  // run later.
  const auto set = [](std::vector<std::uint8_t> k, Bytes v) {
    return [k, v](kv_store::KvStore& kv) { kv.set(k, v); };
  };
  const auto drop = [](std::vector<std::uint8_t> k) {
    return [k](kv_store::KvStore& kv) { kv.remove(k); };
  };
  const Bytes junk = Bytes::copy_from(std::string_view("\xFF\xFF\xFF"));
  // Each edit starts from a valid store whose version is {1: 9000, 2: 10}, so 9500 claims ops that
  // do not exist and 6000 leaves out the last block. The "sv" and "sf" entries are optional, but
  // junk in them must still be refused.
  const std::vector<Case> cases = {
      {"no vv", drop(key("vv"))},
      {"bad vv", set(key("vv"), junk)},
      {"no fr", drop(key("fr"))},
      {"bad fr", set(key("fr"), junk)},
      {"bad sv", set(key("sv"), junk)},
      {"bad sf", set(key("sf"), junk)},
      {"frontier change missing", set(key("fr"), Bytes(Frontiers(ID{2, 20}).encode()))},
      {"vv claims more", set(key("vv"), Bytes(VersionVector{{1, 9500}, {2, 10}}.encode()))},
      {"vv claims less", set(key("vv"), Bytes(VersionVector{{1, 6000}, {2, 10}}.encode()))},
      {"peer missing from vv", set(key("vv"), Bytes(VersionVector{{1, 9000}}.encode()))},
      {"block missing", drop(bk(ID{1, 3000}))},
      {"key of another counter",
       [&](kv_store::KvStore& kv) {
         kv.remove(bk(ID{1, 3000}));
         // This locks the original store while the edit holds the lock of its clone, so the two do
         // not block each other.
         kv.set(bk(ID{1, 3001}), block_bytes(ID{1, 3000}));
       }},
      {"block of another peer", set(bk(ID{3, 0}), first)},
      {"overlapping blocks", set(bk(ID{1, 6000}), first)},
      {"undecodable block", set(bk(ID{1, 3000}), junk)},
      {"newest block truncated", set(bk(ID{1, 6000}), newest.slice(0, newest.size() - 1))},
      {"newest block unparsable", set(bk(ID{1, 6000}), unparsable)},
      {"lamports past 2^31 - 1", set(bk(ID{2, 0}), late)},
  };
  for (const Case& c : cases) {
    // Every case edits its own clone, so damage does not carry over from one case to the next.
    auto copy = store.external_kv()->lock()->clone_store();
    c.edit(*copy->lock());
    // Exporting after the edit keeps the outer format valid, so import gets as far as checking the
    // entries themselves.
    const Bytes damaged = copy->lock()->export_all();
    ChangeStore target = new_store();
    auto result = target.import_all(damaged);
    // The assert stops at the first damaged store that is accepted, since error() could not be
    // read for the check below.
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(
        std::holds_alternative<ZorlError::DecodeDataCorruptionError>(result.error().variant()))
        << c.name << ": " << result.error().message();
  }
  ChangeStore target = new_store();
  // Bytes that are no store at all fail with DecodeError, unlike a readable store with bad
  // entries, which gives DecodeDataCorruptionError.
  auto garbage = target.import_all(junk);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(std::holds_alternative<ZorlError::DecodeError>(garbage.error().variant()));
}

TEST_F(ImportExportTest, ImportIntoAFilledStoreStops) {
  const auto [vv, frontiers] = fill(store);
  // The flush puts blocks into this store's own external store, so it no longer counts as empty
  // when the import begins.
  const Bytes bytes = store.encode_all(vv, frontiers);
  EXPECT_DEATH((void)store.import_all(bytes), "kv store should be empty when using decode_all");
}

TEST_F(ImportExportTest, RootNamesOfTheHistory) {
  const ContainerIdx stored = root_map("stored");
  // Registered in the arena but not yet written by any op, so the first question about it must
  // answer false.
  const ContainerIdx later = root_map("later");
  const ContainerIdx mergeable = root_map("\xF0\x9F\xA4\x9D:$stored>k");
  const auto set_op = [](Counter counter, ContainerIdx container) {
    return Op{counter, container, {MapSet{"k", zorl_common::ZorlValue(1)}}};
  };
  store.insert_change_inner(make(1, 0, 0, {}, {set_op(0, stored), set_op(1, mergeable)}), true,
                            true);
  const Bytes bytes = store.encode_all(VersionVector{{1, 2}}, Frontiers(ID{1, 1}));
  ChangeStore loaded = new_store();
  ASSERT_TRUE(loaded.import_all(bytes));
  const std::vector<InternalString> none;
  // With no names to ask about there is nothing that could match.
  EXPECT_FALSE(loaded.old_history_may_touch_root_names(none));
  const std::vector<InternalString> stored_name = {"x", "stored"};
  const std::vector<InternalString> later_name = {"later"};
  const std::vector<InternalString> mergeable_name = {"\xF0\x9F\xA4\x9D:$stored>k"};
  // One matching name is enough; "x" occurs nowhere in the history.
  EXPECT_TRUE(loaded.old_history_may_touch_root_names(stored_name));
  EXPECT_FALSE(loaded.old_history_may_touch_root_names(later_name));
  // The history does write to this container, yet its name is not reported.
  EXPECT_FALSE(loaded.old_history_may_touch_root_names(mergeable_name));
  // Kept current by appending after the scan.
  loaded.insert_change_inner(make(1, 2, 2, Frontiers(ID{1, 1}), {set_op(2, later)}), true, true);
  EXPECT_TRUE(loaded.old_history_may_touch_root_names(later_name));

  // Past the byte cap every question answers true.
  ChangeStore big = new_store();
  // Asking while the store is empty makes the scan happen first, so the names below arrive through
  // later appends.
  EXPECT_FALSE(big.old_history_may_touch_root_names(later_name));
  Counter counter = 0;
  for (char c : std::string("abcde")) {
    // Five names of 60000 bytes add up to 300000. Each change depends on the one before it, which
    // keeps the peer's history a single chain.
    big.insert_change_inner(
        make(1, counter, counter, counter == 0 ? Frontiers() : Frontiers(ID{1, counter - 1}),
             {set_op(counter, root_map(std::string(60000, c)))}),
        true, true);
    ++counter;
  }
  // "later" is not among the five names, so a true answer can come only from having passed the
  // cap.
  EXPECT_TRUE(big.old_history_may_touch_root_names(later_name));
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store
