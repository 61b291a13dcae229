/*
 * Exercises the store that keeps a document's containers as wrappers in slots, above a key-value
 * table of encoded blobs. A read wraps a blob lazily, asking for a mutable state decodes it and
 * marks the wrapper unflushed, and a flush writes unflushed wrappers back under the bytes of their
 * ids. The tests often plant blobs straight into the table, then look at both the slots and the
 * table to see which of these steps took place. Errors in a blob must come back as values and
 * leave the slots as they were, while broken preconditions stop the process.
 */
#include "zorl-internal/state/container_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/leb128.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-kv-store/block_cache.hpp"

namespace zorl_internal::state::container_store {
namespace {

using Buf = std::vector<std::uint8_t>;

std::string decode_error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

// A document's store with its own arena and configuration.
struct StoreDoc {
  // Members are built in declaration order, and the store's initializer takes the arena, the
  // configuration and the peer, so these three must stay above it.
  arena::SharedArena arena;
  configure::Configure config;
  SharedPeer peer = std::make_shared<std::atomic<zorl_common::PeerID>>(1);
  ContainerStore store{arena, config, peer};

  ContainerIdx reg(const ContainerID& id) { return arena.register_container(id); }
  const KvWrapper& kv() { return store.inner().kv(); }
  // An index can be registered in the arena before the store has a slot for it, so an index past
  // the end answers an empty optional. That fallback is static because the function returns a
  // reference.
  const std::optional<ContainerWrapper>& slot(ContainerIdx idx) {
    static const std::optional<ContainerWrapper> none;
    const auto& slots = store.inner().slots();
    return idx.to_index() < slots.size() ? slots[idx.to_index()] : none;
  }
};

ContainerID root(std::string_view name, ContainerType type) {
  return ContainerID::new_root(name, type);
}

// The blob of a root map holding key "k" = I64 n.
Buf map_blob(std::int64_t n) {
  // The bytes are kind Map, depth 1, no parent, one entry, a key of length 1, the key, and the tag
  // of an I64. With n = 5 the zigzag number that follows is 10, the single byte 0x0A.
  Buf blob = {0x00, 0x01, 0x00, 0x01, 0x01, 'k', 0x03};
  zorl_common::leb128::write_zigzag64(blob, n);
  // No deleted key, one peer (0), and the key's stamp (peer index 0, lamport 0).
  blob.insert(blob.end(), {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00});
  return blob;
}

// Writes below the store, which therefore has no wrapper for the container until something reads
// it.
void put(StoreDoc& doc, const ContainerID& id, const Buf& blob) {
  doc.kv().insert(id.to_bytes(), Bytes(blob));
}

TEST(ContainerStore, RootCounterFlushesAndReadsBackLazily) {
  StoreDoc doc;
  const auto id = root("c", ContainerType::Counter);
  ASSERT_TRUE(doc.store.ensure_container(id).has_value());
  doc.store.flush();
  // The first byte is the Counter's kind byte 5 with the high bit set, followed by the length of
  // the name and the name itself.
  const Buf key = {0x85, 0x01, 'c'};
  EXPECT_EQ(id.to_bytes(), key);
  auto blob = doc.kv().get(key);
  ASSERT_TRUE(blob.has_value());
  // The header says Counter, depth 1, no parent; the eight zero bytes are the value 0.0 as a
  // double.
  EXPECT_EQ(blob->to_vector(), (Buf{0x05, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));

  StoreDoc other;
  // No frontiers were stored with the containers, so decoding succeeds and reports none.
  ASSERT_EQ(other.store.decode(doc.store.encode()).value(), std::nullopt);
  // Decoding takes in the table without wrapping its blobs; each is fetched when its container is
  // asked for.
  EXPECT_EQ(other.store.inner().load_state(), LoadState::NotLoaded);
  // An index has meaning only within its own arena, so the id has to be registered again in the
  // second document.
  const auto idx = other.reg(id);
  ContainerWrapper* wrapper = other.store.inner().get_mut(idx).value();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->try_get_value(idx, 1).value(), ZorlValue(0.0));
  // Reading the value needs only the value part of the blob, so the wrapper has not built a state.
  EXPECT_TRUE(wrapper->is_lazy());

  State* state = other.store.get_or_create_mut(idx).value();
  ASSERT_NE(state->get_if<CounterState>(), nullptr);
  EXPECT_EQ(state->get_value(), ZorlValue(0.0));
  // Handing out a mutable state marks the wrapper unflushed even if nothing is changed through it,
  // because the caller may write to it at any time.
  EXPECT_FALSE(other.slot(idx)->flushed());
}

TEST(ContainerStore, NewEmptyStatesAreWrittenReadOnlyBlobsAreNot) {
  StoreDoc doc;
  const auto fresh = root("fresh", ContainerType::Map);
  const auto stored = root("stored", ContainerType::Map);
  put(doc, stored, map_blob(5));
  // With no blob under its key the container is created with an empty state, which still has to be
  // written. The one with a blob is wrapped as it stands and counts as flushed already.
  ASSERT_TRUE(doc.store.ensure_container(fresh).has_value());
  ASSERT_TRUE(doc.store.ensure_container(stored).has_value());
  const auto fresh_idx = doc.reg(fresh);
  const auto stored_idx = doc.reg(stored);
  EXPECT_FALSE(doc.slot(fresh_idx)->flushed());
  EXPECT_TRUE(doc.slot(stored_idx)->flushed());
  EXPECT_EQ(doc.store.map_get(stored_idx, "k").value(), ZorlValue(5));

  doc.store.flush();
  // After the three header bytes come zero entries, zero deleted keys and zero peers.
  EXPECT_EQ(doc.kv().get(fresh.to_bytes())->to_vector(), (Buf{0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(doc.slot(fresh_idx)->flushed());
  // The flush passed over this wrapper: reading a key left it clean and lazy, so there was nothing
  // to encode.
  EXPECT_TRUE(doc.slot(stored_idx)->is_lazy());

  ASSERT_TRUE(doc.store.get_or_create_mut(stored_idx).has_value());
  EXPECT_FALSE(doc.slot(stored_idx)->is_lazy());
  EXPECT_FALSE(doc.slot(stored_idx)->flushed());
  doc.store.flush();
  EXPECT_TRUE(doc.slot(stored_idx)->flushed());
  // This time the bytes come from encoding the decoded state, and they match the planted blob
  // exactly.
  EXPECT_EQ(doc.kv().get(stored.to_bytes())->to_vector(), map_blob(5));
}

TEST(ContainerStore, ValueCacheGivesSecondChancesThenEvicts) {
  StoreDoc doc;
  constexpr std::size_t kCap = InnerStore::kValueCacheCapacity;
  std::vector<ContainerIdx> idx;
  // This makes two maps more than the cache holds, one for each of the two evictions below.
  // Registering them reads nothing, so the cache is still empty after the loop.
  for (std::size_t i = 0; i <= kCap + 1; ++i) {
    const auto id = root(fmt::format("m{}", i), ContainerType::Map);
    put(doc, id, map_blob(static_cast<std::int64_t>(i)));
    idx.push_back(doc.reg(id));
  }
  for (std::size_t i = 0; i < kCap; ++i) {
    ASSERT_EQ(doc.store.map_get(idx[i], "k").value(), ZorlValue(static_cast<std::int64_t>(i)));
  }
  EXPECT_EQ(doc.store.inner().value_cache_len(), kCap);
  // The cache is exactly full, and no wrapper has been dropped yet.
  EXPECT_FALSE(doc.store.inner().unloaded());

  // The 2049th read clears every mark in one pass and then evicts the first container read.
  ASSERT_TRUE(doc.store.map_get(idx[kCap], "k").has_value());
  EXPECT_FALSE(doc.slot(idx[0]).has_value());
  // The flag records that a slot was emptied while its blob remains in the table, so load_all has
  // to read blobs again.
  EXPECT_TRUE(doc.store.inner().unloaded());
  EXPECT_EQ(doc.store.inner().value_cache_len(), kCap);
  // The range includes the newest container, whose mark is cleared too. From here on, only a
  // container read again is spared by the next sweep.
  for (std::size_t i = 1; i <= kCap; ++i) {
    ASSERT_TRUE(doc.slot(idx[i]).has_value()) << i;
    EXPECT_FALSE(doc.slot(idx[i])->recently_used()) << i;
    EXPECT_TRUE(doc.slot(idx[i])->in_cache()) << i;
  }

  // Reading the second again protects it: the 2050th evicts the third.
  ASSERT_TRUE(doc.store.map_get(idx[1], "k").has_value());
  ASSERT_TRUE(doc.store.map_get(idx[kCap + 1], "k").has_value());
  EXPECT_TRUE(doc.slot(idx[1]).has_value());
  EXPECT_FALSE(doc.slot(idx[2]).has_value());

  // An evicted container comes back from its blob; the others keep their wrappers.
  ASSERT_TRUE(doc.slot(idx[kCap]).has_value());
  // The address is compared after load_all, so the wrapper must be neither replaced nor moved. The
  // highest index has been read by now, so loading needs no further slots.
  const ContainerWrapper* kept = &*doc.slot(idx[kCap]);
  ASSERT_TRUE(doc.store.load_all().has_value());
  EXPECT_EQ(doc.store.inner().load_state(), LoadState::AllLoaded);
  EXPECT_FALSE(doc.store.inner().unloaded());
  ASSERT_TRUE(doc.slot(idx[2]).has_value());
  // The reloaded container is a new lazy wrapper without the value it had decoded before the
  // eviction, whereas the kept one below still has its value.
  EXPECT_TRUE(doc.slot(idx[2])->is_lazy());
  EXPECT_FALSE(doc.slot(idx[2])->is_value_decoded());
  EXPECT_EQ(&*doc.slot(idx[kCap]), kept);
  EXPECT_TRUE(doc.slot(idx[kCap])->is_value_decoded());
}

TEST(ContainerStore, DecodedStatesAreNeverEvicted) {
  StoreDoc doc;
  const auto id = root("m", ContainerType::Map);
  put(doc, id, map_blob(1));
  const auto idx = doc.reg(id);
  ASSERT_TRUE(doc.store.get_or_create_mut(idx).has_value());
  // Asks for tracking directly, and the request must be ignored for a decoded state: dropping one
  // could lose changes that no blob holds yet.
  doc.store.inner().track_value_cache(idx);
  EXPECT_EQ(doc.store.inner().value_cache_len(), 0u);
}

TEST(ContainerStore, ClearedDeletedRootsLoseOnlyTheirBlob) {
  StoreDoc doc;
  // The three maps differ in one respect each: the first is deleted and empty, the second deleted
  // but still holding a key, the third empty but not deleted. Only the first may lose its blob.
  const auto cleared = root("gone", ContainerType::Map);
  const auto kept = root("kept", ContainerType::Map);
  const auto live = root("live", ContainerType::Map);
  put(doc, kept, map_blob(1));
  ASSERT_TRUE(doc.store.ensure_container(cleared).has_value());
  ASSERT_TRUE(doc.store.ensure_container(live).has_value());
  doc.store.flush();
  ASSERT_TRUE(doc.kv().get(cleared.to_bytes()).has_value());

  {
    // The flush below has to consult this same set, so the lock is held in a block of its own and
    // released first.
    auto deleted = doc.config.deleted_root_containers->lock();
    deleted->insert(cleared);
    deleted->insert(kept);
  }
  // The read gives this container a wrapper, so the flush meets a deleted root whose value is not
  // empty.
  ASSERT_TRUE(doc.store.map_get(doc.reg(kept), "k").has_value());
  doc.store.flush();
  EXPECT_FALSE(doc.kv().get(cleared.to_bytes()).has_value());
  // Only the stored blob goes; the wrapper stays in its slot and the container can still be used.
  EXPECT_TRUE(doc.slot(doc.reg(cleared)).has_value());
  EXPECT_EQ(doc.kv().get(kept.to_bytes())->to_vector(), map_blob(1));
  EXPECT_TRUE(doc.kv().get(live.to_bytes()).has_value());
}

// A flush writes every container's blob under its own key, however creation order and key
// order differ, and a later flush lays its keys between those written before.
TEST(ContainerStore, FlushesWriteEachBlobUnderItsOwnKey) {
  StoreDoc doc;
  const ContainerType kinds[] = {ContainerType::Map,         ContainerType::List,
                                 ContainerType::Text,        ContainerType::Tree,
                                 ContainerType::MovableList, ContainerType::Counter};
  std::vector<ContainerID> made;
  // Round 1 moves the root names from z, w, t, q to y, v, s, p and raises each counter by one, so
  // no id repeats between the batches.
  const auto make = [&](int round) {
    // Counters whose little-endian keys sort otherwise than the counters, and roots named in
    // reverse; each batch spans the kinds, whose empty blobs differ.
    for (int i = 0; i < 12; ++i) {
      const ContainerType kind = kinds[static_cast<std::size_t>(i + round) % std::size(kinds)];
      // In round 0, i = 1 gives 2805 (bytes F5 0A) and i = 11 gives 255 (bytes FF 00), so the
      // smaller counter has the larger key.
      const int counter = (12 - i) * 255 + round;
      made.push_back(i % 3 == 0 ? root(std::string(1, static_cast<char>('z' - i - round)), kind)
                                : ContainerID::new_normal({7, counter}, kind));
      ASSERT_TRUE(doc.store.ensure_container(made.back()).has_value());
    }
  };
  const auto check = [&](const std::string& when) {
    for (const ContainerID& id : made) {
      const auto& wrapper = doc.slot(doc.reg(id));
      ASSERT_TRUE(wrapper.has_value()) << when;
      EXPECT_TRUE(wrapper->flushed()) << when;
      auto blob = doc.kv().get(id.to_bytes());
      ASSERT_TRUE(blob.has_value()) << when;
      EXPECT_EQ(blob->to_vector(), wrapper->encode().to_vector()) << when;
      // The kind is read from the stored bytes themselves, which exposes a blob written under the
      // key of a container of another kind.
      EXPECT_EQ(ContainerWrapper::decode_header(blob->span())->kind, id.container_type()) << when;
    }
  };
  make(0);
  doc.store.flush();
  check("first flush");
  make(1);
  doc.store.flush();
  check("second flush");
}

TEST(ContainerStore, DecodeTakesFrontiersAndInstallsTheParentResolver) {
  const auto parent_id = root("p", ContainerType::Map);
  const auto child_id = ContainerID::new_normal({4, 9}, ContainerType::Text);
  const auto frontiers = version::Frontiers(std::vector<zorl_common::ID>{{4, 9}});

  KvWrapper section = KvWrapper::new_mem();
  section.insert(parent_id.to_bytes(), Bytes(map_blob(1)));
  // This is the start of a Text at depth 2 with the flag for a parent set. The parent's compact id
  // follows, then an empty value part and a zero byte for the state part.
  Buf child_blob = {0x02, 0x02, 0x01};
  parent_id.encode_compact(child_blob);
  child_blob.insert(child_blob.end(), {0x00, 0x00});
  section.insert(child_id.to_bytes(), Bytes(child_blob));
  // Exported before the frontiers entry is added, so the two tables differ in that entry alone.
  const Bytes without_fr = section.export_all();
  section.insert(Buf{'f', 'r'}, Bytes(frontiers.encode()));
  const Bytes with_fr = section.export_all();

  StoreDoc doc;
  EXPECT_EQ(doc.store.decode(with_fr).value(), frontiers);
  // The frontiers travel under a key of their own next to the containers. Decoding takes that
  // entry out, so it cannot later be mistaken for a container's blob.
  EXPECT_FALSE(doc.kv().get(Buf{'f', 'r'}).has_value());
  const auto child = doc.reg(child_id);
  // Nobody set a parent in this fresh arena. The lookup succeeds through the resolver that
  // decoding installed, which finds the parent named in the child's blob.
  const auto parent = doc.arena.get_parent(child);
  EXPECT_EQ(parent, doc.arena.id_to_idx(parent_id));
  EXPECT_TRUE(doc.store.contains_id(child_id));
  EXPECT_FALSE(doc.store.contains_id(root("nothing", ContainerType::List)));

  StoreDoc plain;
  EXPECT_EQ(plain.store.decode(without_fr).value(), std::nullopt);
  ASSERT_TRUE(plain.store.load_all().has_value());
  // One slot for the parent and one for the child.
  EXPECT_EQ(plain.store.inner().slots().size(), 2u);
}

TEST(ContainerStore, DecodeFailuresAreErrors) {
  StoreDoc bad_import;
  auto failed = bad_import.store.decode(Bytes(Buf{1, 2, 3, 4, 5}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<ZorlError::DecodeError>());

  KvWrapper section = KvWrapper::new_mem();
  section.insert(root("m", ContainerType::Map).to_bytes(), Bytes(map_blob(1)));
  section.insert(Buf{'f', 'r'}, Bytes(Buf{0xFF}));
  StoreDoc bad_frontiers;
  EXPECT_FALSE(bad_frontiers.store.decode(section.export_all()).has_value());
  // The frontiers are rejected after the table has been imported, so the containers are present
  // although the call returned an error.
  EXPECT_TRUE(bad_frontiers.store.contains_id(root("m", ContainerType::Map)));
}

TEST(ContainerStore, AbsentContainersStayAbsent) {
  StoreDoc doc;
  const auto idx = doc.reg(root("none", ContainerType::List));
  EXPECT_EQ(doc.store.try_get_value_ephemeral(idx).value(), std::nullopt);
  EXPECT_EQ(doc.store.get_container_mut(idx).value(), nullptr);
  EXPECT_EQ(doc.store.map_get(doc.reg(root("none", ContainerType::Map)), "k").value(),
            std::nullopt);
  // None of the three reads above may leave a slot behind for a container that does not exist.
  EXPECT_TRUE(doc.store.inner().slots().empty());

  const auto stored = root("s", ContainerType::Map);
  put(doc, stored, map_blob(2));
  const auto stored_idx = doc.reg(stored);
  EXPECT_EQ(doc.store.try_get_value_ephemeral(stored_idx)
                .value()
                ->get_if<zorl_common::ZorlMapValue>()
                ->size(),
            1u);
  // The ephemeral read decoded the value from the blob and kept no wrapper.
  EXPECT_TRUE(doc.store.inner().slots().empty());
  ASSERT_NE(doc.store.get_container_mut(stored_idx).value(), nullptr);
  // Unlike the inner store's get_mut, this accessor hands back a container whose state is decoded.
  EXPECT_FALSE(doc.slot(stored_idx)->is_lazy());
}

// Blobs flushed together are stored apart: one kept in the store (a container not changed
// since) must not keep alive the others, written again by later flushes.
TEST(ContainerStore, BlobsFlushedTogetherHoldOnlyTheirOwnBytes) {
  StoreDoc doc;
  std::vector<ContainerIdx> made;
  for (int i = 0; i < 4; ++i) {
    made.push_back(doc.reg(ContainerID::new_normal(zorl_common::ID(5, i), ContainerType::Map)));
    // Asking for the state of a container without a blob creates it empty and unflushed, so all
    // four are written by the one flush.
    const auto state = doc.store.get_or_create_mut(made.back());
    ASSERT_TRUE(state.has_value());
  }
  doc.store.flush();
  // No stored key or blob runs on into another's bytes.
  std::vector<Bytes> parts;
  for (auto& [key, blob] : doc.kv().scan_all_entries()) {
    parts.push_back(std::move(key));
    parts.push_back(std::move(blob));
  }
  // Four containers with a key and a blob each; keys sit at even positions and blobs at odd ones.
  ASSERT_EQ(parts.size(), 8u);
  for (std::size_t i = 1; i < parts.size(); i += 2) {
    for (const Bytes& other : parts) {
      // Slices cut from one shared buffer would touch, the end of one being the start of the next.
      // The comparison is by address, so it tells separate storage from equal content.
      EXPECT_NE(parts[i].data() + parts[i].size(), other.data()) << "blob " << i / 2;
    }
  }
}

// A store read from a file whose blocks are too large for the table's cache (a long book's
// tree is one value of megabytes): a new container must not decode them again to learn that
// the store holds no blob of its own.
TEST(ContainerStore, NewContainersOverAStoredTableDecodeNoBlock) {
  StoreDoc written;
  // A small blob first, and last a value past the cache's share of a shard.
  put(written, ContainerID::new_normal(zorl_common::ID(3, 0), ContainerType::Map), map_blob(1));
  put(written, root("book", ContainerType::Tree),
      Buf(zorl_kv_store::block_cache::BlockCache::SHARD_CAPACITY + 1024, 0x5a));
  const Bytes table = written.kv().export_all();

  StoreDoc doc;
  ASSERT_TRUE(doc.kv().import_all(table).has_value());
  // Adds up the blocks decoded so far over the tables of the key-value store.
  auto decoded = [&] {
    std::size_t n = 0;
    for (const auto& t : doc.kv().store()->lock()->ss_table()) n += t.decoded_block_count();
    return n;
  };
  // The count is taken after the import, so blocks decoded by the import itself do not matter.
  const std::size_t before = decoded();
  for (int i = 0; i < 20; ++i) {
    // No blob was stored for peer 7, so each lookup must miss, and the container is then created
    // empty.
    const auto idx = doc.reg(ContainerID::new_normal(zorl_common::ID(7, i), ContainerType::Map));
    const auto state = doc.store.get_or_create_mut(idx);
    ASSERT_TRUE(state.has_value());
    EXPECT_NE(*state, nullptr);
  }
  EXPECT_EQ(decoded(), before);
}

TEST(ContainerStore, CorruptBlobsReturnErrorsAndLeaveSlotsAsTheyWere) {
  StoreDoc doc;
  const auto bad_header = root("h", ContainerType::Counter);
  const auto bad_value = root("v", ContainerType::Counter);
  const auto bad_map = root("m", ContainerType::Map);
  // Each blob breaks at a different depth. The first has a parent flag that is neither 0 nor 1,
  // the second a sound header but four of the eight value bytes, and the third announces four
  // entries and ends.
  put(doc, bad_header, {0x05, 0x01, 0x07});
  put(doc, bad_value, {0x05, 0x01, 0x00, 1, 2, 3, 4});
  put(doc, bad_map, {0x00, 0x01, 0x00, 0x04});

  auto ensured = doc.store.ensure_container(bad_header);
  ASSERT_FALSE(ensured.has_value());
  EXPECT_EQ(decode_error_text(ensured.error()), "Decode container state failed");
  EXPECT_FALSE(doc.slot(doc.reg(bad_header)).has_value());

  const auto value_idx = doc.reg(bad_value);
  EXPECT_EQ(decode_error_text(doc.store.get_or_create_mut(value_idx).error()),
            "Decode counter value failed");
  // The wrapper is put in its slot only after decoding succeeds, so a failed first access leaves
  // the slot empty.
  EXPECT_FALSE(doc.slot(value_idx).has_value());
  EXPECT_FALSE(doc.store.try_get_value_ephemeral(value_idx).has_value());
  EXPECT_FALSE(doc.store.get_container_mut(value_idx).has_value());
  // Ensuring a container checks only the header, so the bad value is accepted here. The next
  // failure then meets an existing wrapper, which must stay lazy.
  ASSERT_TRUE(doc.store.ensure_container(bad_value).has_value());
  EXPECT_FALSE(doc.store.get_or_create_mut(value_idx).has_value());
  EXPECT_TRUE(doc.slot(value_idx)->is_lazy());

  const auto map_idx = doc.reg(bad_map);
  EXPECT_EQ(decode_error_text(doc.store.map_get(map_idx, "k").error()), "Decode map value failed");
  EXPECT_FALSE(doc.slot(map_idx).has_value());

  // load_all checks every blob first, so a bad one changes nothing.
  doc.store.inner().set_load_state(LoadState::NotLoaded);
  const std::size_t slots_before = doc.store.inner().slots().size();
  EXPECT_FALSE(doc.store.load_all().has_value());
  EXPECT_EQ(doc.store.inner().slots().size(), slots_before);
  EXPECT_FALSE(doc.slot(map_idx).has_value());
}

// A blob names its own kind; under a key of another kind it is refused, not read as that kind.
TEST(ContainerStore, BlobsOfAnotherKindThanTheirKeyAreErrors) {
  StoreDoc doc;
  const auto counter_as_map = root("m", ContainerType::Map);
  const auto map_as_counter = root("c", ContainerType::Counter);
  // Both blobs are well formed by themselves; only the key they are stored under disagrees with
  // their first byte.
  put(doc, counter_as_map, {0x05, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  put(doc, map_as_counter, map_blob(1));
  const std::string refused = "container state of another kind than its id";

  const auto map_idx = doc.reg(counter_as_map);
  EXPECT_EQ(decode_error_text(doc.store.map_get(map_idx, "k").error()), refused);
  EXPECT_EQ(decode_error_text(doc.store.get_or_create_mut(map_idx).error()), refused);
  const auto counter_idx = doc.reg(map_as_counter);
  EXPECT_EQ(decode_error_text(doc.store.get_container_mut(counter_idx).error()), refused);
  EXPECT_FALSE(doc.slot(map_idx).has_value());
  EXPECT_FALSE(doc.slot(counter_idx).has_value());

  // The same check has to hold on the path that loads everything, not just on single lookups.
  doc.store.inner().set_load_state(LoadState::NotLoaded);
  auto all = doc.store.load_all();
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(decode_error_text(all.error()), refused);
}

TEST(ContainerStoreDeathTest, PreconditionsStop) {
  StoreDoc doc;
  ASSERT_TRUE(doc.store.ensure_container(root("c", ContainerType::Counter)).has_value());
  // The flush puts a blob in the table, and decoding requires an empty one. The process stops on
  // that, not on the empty input.
  doc.store.flush();
  EXPECT_DEATH((void)doc.store.decode(Bytes()), "assertion failed: self.kv.is_empty\\(\\)");
  // The shallow root store can be set once; the second call stops the process.
  doc.store.set_shallow_root_store(InnerStore(doc.arena, doc.config));
  EXPECT_DEATH(doc.store.set_shallow_root_store(InnerStore(doc.arena, doc.config)),
               "assertion failed: self.shallow_root_store.is_none\\(\\)");
}

TEST(DocState, StartsAsANewDocument) {
  arena::SharedArena arena;
  DocState state(arena, {}, std::make_shared<std::atomic<zorl_common::PeerID>>(3));
  EXPECT_FALSE(state.is_in_txn());
  EXPECT_EQ(state.frontiers.size(), 0u);
  EXPECT_TRUE(state.store.inner().slots().empty());
  // The store reads the peer through the shared atomic that was passed to the document state.
  EXPECT_EQ(state.store.peer(), 3u);
}

}  // namespace
}  // namespace zorl_internal::state::container_store
