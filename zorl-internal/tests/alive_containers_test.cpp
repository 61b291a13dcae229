/*
 * Checks the walk behind ensure_all_alive_containers on hand-built blobs: when its cached set is
 * reused or dropped, how it reaches ordinary and mergeable children through map values, and how it
 * fails on contradictory parents or damaged bytes. The tests write blobs straight into the
 * key-value store of a fresh AliveDoc, run the walk, and then look at the returned set, the
 * arena's parent links and the cache.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/mergeable.hpp"
#include "zorl-internal/state/doc_state.hpp"

namespace zorl_internal::state {
namespace {

using zorl_common::Bytes;
using Buf = std::vector<std::uint8_t>;

struct AliveDoc {
  arena::SharedArena arena;
  DocState state{arena, {}, std::make_shared<std::atomic<zorl_common::PeerID>>(1)};

  ContainerIdx idx(const ContainerID& id) { return arena.register_container(id); }
  void store(const ContainerID& id, Buf blob) {
    state.store.inner().kv().insert(id.to_bytes(), Bytes(std::move(blob)));
    // As after a snapshot decode: the stored roots are not registered yet.
    state.store.inner().set_load_state(container_store::LoadState::NotLoaded);
  }
  // Keeps the set's own order, so comparing with a literal vector checks the order too. The
  // looked-up id is dereferenced unchecked, so each index must belong to this document's arena.
  std::vector<ContainerID> ids(const AliveSet& set) {
    std::vector<ContainerID> out;
    for (const ContainerIdx i : set) out.push_back(*arena.idx_to_id(i));
    return out;
  }
};

// A stored root map whose one key holds `value` (no deleted keys, one peer, one stamp).
Buf root_map_blob(std::string_view key, const ZorlValue& value) {
  Buf blob;
  blob.reserve(64);
  for (const std::uint8_t b : {0x00, 0x01, 0x00, 0x01}) blob.push_back(b);
  // The length takes a single byte, so keys must stay short: "x" is written as 1 and then the
  // letter, while 256 characters would wrap to length 0.
  blob.push_back(static_cast<std::uint8_t>(key.size()));
  for (const char c : key) blob.push_back(static_cast<std::uint8_t>(c));
  value.serialize(blob);
  for (int i = 0; i < 12; ++i) blob.push_back(i == 1 ? 0x01 : 0x00);
  return blob;
}

// An empty list stored under a parent: header and value part are all the walk reads.
Buf child_list_blob(const ContainerID& parent) {
  Buf blob = {0x01, 0x02, 0x01};
  parent.encode_compact(blob);
  blob.push_back(0x00);
  return blob;
}

const auto kA = ContainerID::new_root("a", ContainerType::Map);
const auto kB = ContainerID::new_root("b", ContainerType::Map);
const auto kChild = ContainerID::new_normal({3, 0}, ContainerType::List);

// A reused set shows as the same pointer. Moving the frontiers must build a new set, equal in
// content because no blob changed.
TEST(AliveContainers, CachedUntilTheVersionMoves) {
  AliveDoc d;
  d.store(kA, root_map_blob("x", ZorlValue(kChild)));
  d.store(kChild, child_list_blob(kA));
  auto first = d.state.ensure_all_alive_containers();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(d.ids(**first), (std::vector<ContainerID>{kA, kChild}));
  // The test never links the child to its map itself; the link comes out of the walk over the
  // stored data.
  EXPECT_EQ(d.arena.get_parent(d.idx(kChild)), d.idx(kA));

  auto again = d.state.ensure_all_alive_containers();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(first->get(), again->get());

  d.state.frontiers = version::Frontiers(std::vector<zorl_common::ID>{{1, 0}});
  auto moved = d.state.ensure_all_alive_containers();
  ASSERT_TRUE(moved.has_value());
  // `first` still owns the old set, so the new one cannot sit at the same address by chance.
  EXPECT_NE(first->get(), moved->get());
  EXPECT_EQ(**first, **moved);

  // Inside a transaction nothing is cached.
  d.state.in_txn = true;
  ASSERT_TRUE(d.state.ensure_all_alive_containers().has_value());
  // The calls above ran outside a transaction and may have left a set behind, so this also
  // requires that the walk clears it.
  EXPECT_FALSE(d.state.alive_containers_cache.has_value());
}

TEST(AliveContainers, MergeableChildIsAliveUnderItsMap) {
  AliveDoc d;
  const auto merged = ContainerID::new_mergeable(kA, "k", ContainerType::Text);
  // The map holds a marker instead of the child's id, so the walk has to work out the id from the
  // map, the key and the type.
  d.store(kA, root_map_blob("k", zorl_common::mergeable_marker(kA, "k", ContainerType::Text)));
  auto alive = d.state.ensure_all_alive_containers();
  ASSERT_TRUE(alive.has_value()) << alive.error().message();
  const auto ids = d.ids(**alive);
  EXPECT_NE(std::find(ids.begin(), ids.end(), merged), ids.end());
  // Without a blob the child gets a slot of its own.
  EXPECT_TRUE(d.state.store.contains_id(merged));

  EXPECT_EQ(d.state.get_logical_child_index(d.idx(kA), merged),
            event::Index{zorl_common::InternalString("k")});
  // An ordinary value under the key, or a parent that is no map, names no child.
  AliveDoc plain;
  plain.store(kA, root_map_blob("k", ZorlValue(5)));
  EXPECT_EQ(plain.state.get_logical_child_index(plain.idx(kA), merged), std::nullopt);
  const auto text = plain.idx(ContainerID::new_root("t", ContainerType::Text));
  EXPECT_EQ(plain.state.get_logical_child_index(text, kChild), std::nullopt);
}

TEST(AliveContainers, ConflictingParentsFail) {
  const auto dbg = [](const ContainerID& id) { return fmt::format("{:?}", id); };
  const struct {
    const char* name;
    std::function<void(AliveDoc&)> setup;
    std::string message;
  } cases[] = {
      {"held in two maps, child stored under the first",
       [](AliveDoc& d) {
         // Both maps claim the child and its blob names a, so the claim that fails is b's.
         d.store(kA, root_map_blob("x", ZorlValue(kChild)));
         d.store(kB, root_map_blob("y", ZorlValue(kChild)));
         d.store(kChild, child_list_blob(kA));
       },
       "container " + dbg(kChild) + " expects parent Some(" + dbg(kB) +
           "), but its snapshot state encodes parent Some(" + dbg(kA) + ")"},
      {"held in two maps, child not stored",
       [](AliveDoc& d) {
         // With no blob to compare, the arena's link decides: it already names b when the claim of
         // a is checked.
         d.store(kA, root_map_blob("x", ZorlValue(kChild)));
         d.store(kB, root_map_blob("y", ZorlValue(kChild)));
       },
       "container " + dbg(kChild) + " expects parent Some(" + dbg(kA) +
           "), but its registered parent is Some(" + dbg(kB) + ")"},
      {"stored under another parent",
       [](AliveDoc& d) {
         // A single map claims the child, yet the blob names b, which has nothing stored in this
         // document.
         d.store(kA, root_map_blob("x", ZorlValue(kChild)));
         d.store(kChild, child_list_blob(kB));
       },
       "container " + dbg(kChild) + " expects parent Some(" + dbg(kA) +
           "), but its snapshot state encodes parent Some(" + dbg(kB) + ")"},
  };
  for (const auto& c : cases) {
    // Parent links stay in the arena once set, so a shared document would let one case change the
    // error of the next.
    AliveDoc d;
    c.setup(d);
    auto alive = d.state.ensure_all_alive_containers();
    ASSERT_FALSE(alive.has_value()) << c.name;
    EXPECT_EQ(alive.error(), ZorlError(ZorlError::DecodeError{c.message})) << c.name;
    // A failed walk must leave no partial set that a later call could take for a full answer.
    EXPECT_FALSE(d.state.alive_containers_cache.has_value());
  }
}

// The map itself is sound, so the failure comes from the child it leads to. Against
// child_list_blob, the first case has 0x07 as its third byte where the helper writes 0x01; the
// second names no parent and puts 0x05 where the helper ends with 0x00.
TEST(AliveContainers, DamagedBlobsFailTheWalk) {
  const struct {
    const char* name;
    Buf blob;
  } cases[] = {
      {"header", {0x01, 0x02, 0x07}},
      {"value part", {0x01, 0x02, 0x00, 0x05}},
  };
  for (const auto& c : cases) {
    AliveDoc d;
    d.store(kA, root_map_blob("x", ZorlValue(kChild)));
    d.store(kChild, c.blob);
    auto alive = d.state.ensure_all_alive_containers();
    ASSERT_FALSE(alive.has_value()) << c.name;
    EXPECT_NE(alive.error().get_if<ZorlError::DecodeError>(), nullptr) << c.name;
    // The unreadable child must not stay behind as a held container after the error.
    EXPECT_FALSE(d.state.store.inner().holds(d.idx(kChild))) << c.name;
  }
}

}  // namespace
}  // namespace zorl_internal::state
