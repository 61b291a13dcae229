/*
 * Checks a map's state, where a deleted key stays as a tombstone with its stamp of lamport and
 * peer. Writes arrive by direct insert, by local op or by diff, and the diff's mode decides
 * whether stamps are compared before a write lands. The tests then compare entries, live length,
 * child lookup and reported events with a model or a case table. Snapshot tests pin the exact
 * bytes, read them back both lazily and fully through a ContainerWrapper, and feed hand-built
 * state parts to decode_snapshot_fast. Up to four entries, tombstones included, stay in a small
 * form without a child index.
 */
#include "zorl-internal/state/map_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/tests/damaged_bytes.hpp"

namespace zorl_internal::state::map_state {
namespace {

using Buf = std::vector<std::uint8_t>;
using delta::map_delta::ResolvedMapDelta;
using event::DiffApplyMode;
using zorl_common::Lamport;
using zorl_common::PeerID;

using zorl_common::kUnreachable;

ContainerIdx map_idx(std::uint32_t slot = 0) {
  return ContainerIdx::from_type_and_slot(ContainerType::Map, slot);
}

// Entries in iteration order, tombstones included.
std::vector<std::pair<std::string, MapValue>> entries_of(const MapState& map) {
  // Copies keys and entries out, so two maps can be compared whole, stamps and tombstones
  // included, whatever form each is in.
  std::vector<std::pair<std::string, MapValue>> out;
  map.entries().for_each([&](const InternalString& key, const MapValue& entry) {
    out.emplace_back(key.to_string(), entry);
  });
  return out;
}

// An error of another kind becomes text that no expected message equals, so the comparison fails
// and shows what really came back.
std::string decode_error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

// Eight bytes, lowest first, which is how a peer stands in the snapshot's peer table.
Buf peer_bytes(PeerID peer) {
  Buf out;
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(peer >> (8 * b)));
  return out;
}

// Joins parts in order, so an expected blob can be written as its separate sections.
Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns a reference into diff, so the diff must be kept in a variable for as long as the result
// is used.
const ResolvedMapDelta& resolved(const event::Diff& diff) {
  return std::get<ResolvedMapDelta>(diff.v);
}

// A missing value makes the op a deletion. Lamport and peer form the stamp that the written entry
// carries; the op's counter is fixed at 0.
op::RawOp map_set(ContainerIdx idx, std::string_view key, std::optional<ZorlValue> value,
                  Lamport lamport, PeerID peer) {
  return op::RawOp{{peer, 0}, lamport, idx, {op::content::MapSet{key, std::move(value)}}};
}

// The logged form of an op; the state reads only the raw op.
const op::Op kLogged{0, ContainerIdx(), {op::content::MapSet{}}};

TEST(MapSnapshot, StatePartHoldsDeletedKeysPeersAndStampsInKeyOrder) {
  // Every byte differs, so the expected bytes 01 to 08 prove the order in which a peer is written.
  const PeerID peer = 0x0807060504030201;
  MapState map(map_idx());
  // Written out of order: the stored form is in key order all the same.
  map.insert("b", MapValue{std::nullopt, 5, peer});
  map.insert("a", MapValue{ZorlValue(7), 3, peer});
  Buf out;
  map.encode_snapshot(out);

  // The value part holds live keys alone: a count of one, the key's length and byte, then its
  // value.
  Buf value_part = {0x01, 0x01, 'a'};
  ZorlValue(7).serialize(value_part);
  // After the value part come the deleted keys, the peer table and one stamp for each key, live or
  // deleted. A stamp is peer index and then lamport: 00 03 for "a" and 00 05 for "b".
  EXPECT_EQ(
      out,
      cat({value_part, {0x01, 0x01, 0x62}, {0x01}, peer_bytes(peer), {0x00, 0x03}, {0x00, 0x05}}));

  Buf empty;
  MapState(map_idx()).encode_snapshot(empty);
  // No live keys, no deleted keys and no peers: three zero counts, with no stamps after them.
  EXPECT_EQ(empty, (Buf{0x00, 0x00, 0x00}));
}

TEST(MapSnapshot, PeerTableFollowsFirstAppearanceOverLiveAndDeletedKeys) {
  MapState map(map_idx());
  // In key order the peers are 30 for "a", 20 for "b", 10 for "c" and 30 again for "d". The table
  // is therefore 30, 20, 10, and "d" reuses index 0. The order of insertion, which starts with
  // peer 10, must not show.
  map.insert("c", MapValue{ZorlValue(1), 1, 10});
  map.insert("a", MapValue{std::nullopt, 2, 30});
  map.insert("b", MapValue{ZorlValue(2), 3, 20});
  map.insert("d", MapValue{ZorlValue(3), 4, 30});
  Buf out;
  map.encode_snapshot(out);
  // Value part of three live keys, one deleted key "a", then peers 30, 20, 10.
  Buf value_part = {0x03};
  // The live keys in key order with the values given above; "a" is a tombstone and so has no place
  // in the value part.
  for (auto [key, v] : {std::pair{'b', 2}, {'c', 1}, {'d', 3}}) {
    value_part.insert(value_part.end(), {0x01, static_cast<std::uint8_t>(key)});
    ZorlValue(v).serialize(value_part);
  }
  // The last eight bytes are four stamps in key order: "a" is index 0 with lamport 2, "b" 1 with
  // 3, "c" 2 with 1 and "d" 0 with 4.
  EXPECT_EQ(out, cat({value_part,
                      {0x01, 0x01, 'a'},
                      {0x03},
                      peer_bytes(30),
                      peer_bytes(20),
                      peer_bytes(10),
                      {0x00, 0x02, 0x01, 0x03, 0x02, 0x01, 0x00, 0x04}}));
}

// The blob of a root map: header, then the state's own value and state parts.
Buf blob_of(const MapState& map) {
  Buf blob = {0x00, 0x01, 0x00};
  // The state's bytes are appended behind the header, which stays as it is.
  map.encode_snapshot(blob);
  return blob;
}

TEST(MapSnapshot, RandomMapsSurviveEncodeLazyReadsAndFullDecode) {
  const std::uint32_t seed = 20261213;
  std::mt19937 rng(seed);
  // Includes the empty key and a two-byte letter, so key lengths of zero and of more than one byte
  // for a letter are covered.
  const std::vector<std::string> keys = {"", "a", "ab", "b", "B", "\xC3\xA9", "key", "k2", "z"};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
    MapState map(map_idx());
    const int writes = static_cast<int>(rng() % 12);
    for (int i = 0; i < writes; ++i) {
      // Lamports span the full 32 bits and peers are multiples of 2^36, so long integers and the
      // upper peer bytes are both stored.
      MapValue entry{std::nullopt, static_cast<Lamport>(rng()), rng() % 4 * 0x1000000000ull};
      switch (rng() % 4) {
        case 0:
          break;  // a tombstone
        // The counter is the write's number, so no two writes in a round share a child and each
        // child has one key at most.
        case 1:
          entry.value = ZorlValue(ContainerID::new_normal(
              {rng() % 3, static_cast<zorl_common::Counter>(i)}, ContainerType::List));
          break;
        case 2:
          entry.value = ZorlValue(std::string(rng() % 5, 'x'));
          break;
        default:
          // Shifts the 32-bit random number down by 2^31, so about half of the integers are
          // negative.
          entry.value = ZorlValue(static_cast<std::int64_t>(rng()) - (1ll << 31));
      }
      map.insert(keys[rng() % keys.size()], std::move(entry));
    }

    const Buf blob = blob_of(map);
    auto lazy = container_wrapper::ContainerWrapper::try_new_from_bytes(zorl_common::Bytes(blob));
    ASSERT_TRUE(lazy.has_value());
    // Asks for every key, whether live, deleted or not written at all; for the last two the lazy
    // read must find nothing, as the map does.
    for (const auto& key : keys) EXPECT_EQ(lazy->map_get(map_idx(), key).value(), map.get(key));
    EXPECT_EQ(lazy->map_len(map_idx()).value(), map.len());
    EXPECT_EQ(lazy->try_get_value(map_idx(), 0).value(), map.get_value());

    // Done after the lazy reads, which are meant to run on the bytes before a decoded state
    // exists.
    ASSERT_TRUE(lazy->decode_state(map_idx(), {}, 0).has_value());
    const MapState* back = lazy->state()->get_if<MapState>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(entries_of(*back), entries_of(map));
    EXPECT_EQ(back->len(), map.len());
    // The child index is not stored, so the decoder has to rebuild it; the sizes agree for small
    // maps too, where both are 0.
    EXPECT_EQ(back->child_keys().size(), map.child_keys().size());
    map.entries().for_each([&](const InternalString& key, const MapValue& entry) {
      // A tombstone has no value to look into, so it gives a null pointer and is skipped.
      if (const auto* child = entry.value ? entry.value->get_if<ContainerID>() : nullptr) {
        EXPECT_EQ(back->get_child_index(*child), event::Index{key});
      }
    });
    EXPECT_EQ(lazy->encode().to_vector(), blob);
  }
}

// Checks every invariant of a map against a plain ordered model.
void expect_matches(const MapState& map, const std::map<std::string, MapValue>& model) {
  // std::map orders strings by unsigned bytes, the order the map's entries must have, so the two
  // sequences can be compared directly.
  const std::vector<std::pair<std::string, MapValue>> want(model.begin(), model.end());
  // A failed ASSERT leaves this helper but not its caller, so a caller that loops must test
  // HasFatalFailure itself.
  ASSERT_EQ(entries_of(map), want);
  // Tombstones count towards the form: four entries are small even if none is live, and five are
  // large even if all are deleted.
  EXPECT_EQ(map.entries().is_small(), model.size() <= 4);
  std::size_t live = 0;
  std::size_t children = 0;
  zorl_common::ZorlMap value;
  for (const auto& [key, entry] : model) {
    if (!entry.value) continue;
    ++live;
    value.insert_or_assign(key, *entry.value);
    if (const auto* child = entry.value->get_if<ContainerID>()) {
      ++children;
      // The lookup has to work in the small form as well, where no index is held.
      EXPECT_EQ(map.get_child_index(*child), event::Index{InternalString(key)});
    }
  }
  EXPECT_EQ(map.len(), live);
  // Only a large map keeps a child index, and then exactly its children.
  EXPECT_EQ(map.child_keys().held(), model.size() > 4);
  EXPECT_EQ(map.child_keys().size(), model.size() > 4 ? children : 0);
  EXPECT_EQ(map.get_value(), ZorlValue(std::move(value)));
  // A map holding nothing but tombstones is not empty, since their stamps still have to be kept.
  EXPECT_EQ(map.is_state_empty(), model.empty());
}

TEST(MapState, RandomWritesAndRemovalsKeepEntriesChildKeysAndFormsRight) {
  const std::uint32_t seed = 7;
  std::mt19937 rng(seed);
  // Keys that order by bytes differently from a naive compare: a prefix, a capital, a
  // two-byte letter.
  const std::vector<std::string> keys = {"a", "ab", "abc", "B", "b", "\xC3\xA9", "\x7F", "c"};
  MapState map(map_idx());
  std::map<std::string, MapValue> model;
  // Children that were removed or overwritten. Each new child is built from the step number, so
  // none of these comes back and a lookup that finds one has met a stale pair.
  std::vector<ContainerID> dropped;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(fmt::format("seed {} step {}", seed, step));
    const std::string& key = keys[rng() % keys.size()];
    // Of eight outcomes, 0 and 1 remove the key, 2 to 4 write a child, 5 and 6 write a number and
    // 7 writes a tombstone.
    const unsigned what = rng() % 8;
    if (what < 2) {
      // A checkout removal.
      if (auto it = model.find(key); it != model.end()) {
        // The model still has the old entry at this point; after the erase the child's id could
        // not be read.
        if (it->second.value && it->second.value->get_if<ContainerID>()) {
          dropped.push_back(*it->second.value->get_if<ContainerID>());
        }
        model.erase(it);
      }
      // Called even when the key is absent, where it must change nothing. Unlike a tombstone write
      // it takes the entry away whole, so the map can shrink back to the small form.
      map.remove(key);
    } else {
      MapValue entry{std::nullopt, static_cast<Lamport>(step), 1};
      if (what < 5) {
        // A fresh child per write, so no child is held by two keys.
        entry.value = ZorlValue(ContainerID::new_normal({2, step}, ContainerType::Text));
      } else if (what < 7) {
        entry.value = ZorlValue(step);
      }
      auto old = model.find(key);
      // Any write over a child drops it, be it a number, a tombstone or another child.
      if (old != model.end() && old->second.value && old->second.value->get_if<ContainerID>()) {
        dropped.push_back(*old->second.value->get_if<ContainerID>());
      }
      model.insert_or_assign(key, entry);
      map.insert(key, entry);
    }
    expect_matches(map, model);
    if (step % 100 == 0) {
      for (const auto& child : dropped) EXPECT_EQ(map.get_child_index(child), std::nullopt);
    }
    // Stops at the first failed step, as every later step would build on a state that no longer
    // matches the model.
    if (HasFatalFailure()) return;
  }
}

TEST(MapState, ALocalDeleteLeavesATombstoneWithItsStamp) {
  arena::SharedArena arena;
  MapState map(map_idx());
  ASSERT_TRUE(map.apply_local_op(map_set(map_idx(), "k", ZorlValue(1), 3, 7), kLogged));
  ASSERT_TRUE(map.apply_local_op(map_set(map_idx(), "j", ZorlValue(2), 4, 7), kLogged));
  // A local delete with stamp lamport 9, peer 8 replaces the value written at 3, 7.
  ASSERT_TRUE(map.apply_local_op(map_set(map_idx(), "k", std::nullopt, 9, 8), kLogged));

  EXPECT_EQ(map.get("k"), std::nullopt);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(map.get_value(), ZorlValue(zorl_common::ZorlMap{{"j", ZorlValue(2)}}));
  // "k" no longer counts in len or get_value, yet its entry remains.
  EXPECT_FALSE(map.is_state_empty());
  const auto diff = map.to_diff(ApplyContext{{}, DiffApplyMode::Checkout, &arena});
  // The whole-state diff lists the deleted key too, with no value and the deleting op's stamp, so
  // a receiver learns of the deletion as well.
  const auto& k = resolved(diff).updated.at("k");
  EXPECT_EQ(k.value, std::nullopt);
  EXPECT_EQ(k.idlp, (zorl_common::IdLp{9, 8}));
  EXPECT_EQ(resolved(diff).updated.at("j").value, handler::ValueOrHandler(ZorlValue(2)));
}

TEST(MapState, OverwritingAChildReportsItDeletedAndDropsItsPair) {
  arena::SharedArena arena;
  const auto child = ContainerID::new_normal({1, 1}, ContainerType::List);
  MapState map(map_idx());
  auto first = map.apply_local_op(map_set(map_idx(), "k", ZorlValue(child), 1, 1), kLogged);
  EXPECT_TRUE(first->deleted_containers.empty());
  EXPECT_EQ(map.get_child_index(child), event::Index{InternalString("k")});

  // The same child written again keeps its pair.
  ASSERT_TRUE(map.apply_local_op(map_set(map_idx(), "k", ZorlValue(child), 2, 1), kLogged));
  // Writing the same child over itself must not end with its lookup entry removed as if the old
  // child had gone.
  EXPECT_EQ(map.get_child_index(child), event::Index{InternalString("k")});

  // A plain value over a child: the op reports the child as deleted and its key can no longer be
  // found.
  auto overwritten = map.apply_local_op(map_set(map_idx(), "k", ZorlValue("text"), 3, 1), kLogged);
  EXPECT_EQ(overwritten->deleted_containers, std::vector<ContainerID>{child});
  EXPECT_EQ(map.get_child_index(child), std::nullopt);
  EXPECT_EQ(map.child_keys().size(), 0u);
}

struct ModeCase {
  const char* name;
  DiffApplyMode mode;
  std::string key;
  // Two kinds of nothing: no MapValue at all asks for the entry to be removed, while a MapValue
  // without a value writes a tombstone with a stamp.
  std::optional<MapValue> update;
  // What the key holds afterwards (none: no entry at all), and whether the event reports it.
  std::optional<MapValue> stored;
  bool reported;
};

TEST(MapState, DiffsApplyByModeAndReportWhatTheyWrote) {
  // Every case starts from these two entries: "k" live at lamport 10, peer 5, and "t" deleted at
  // lamport 20, peer 5.
  const MapValue k{ZorlValue(1), 10, 5};
  const MapValue tomb{std::nullopt, 20, 5};
  // Both import modes compare lamport first and peer second, and an equal stamp is let through.
  // Peer 4 at lamport 10 loses to peer 5, and lamport 9 loses even with peer 99, while lamport 11
  // wins with peer 1. Linear and Checkout write without comparing: stamp 1, 1 replaces 10, 5.
  const ModeCase cases[] = {
      {"equal stamp applies", DiffApplyMode::Import, "k", MapValue{ZorlValue(2), 10, 5},
       MapValue{ZorlValue(2), 10, 5}, true},
      {"same lamport, smaller peer", DiffApplyMode::Import, "k", MapValue{ZorlValue(2), 10, 4}, k,
       false},
      {"smaller lamport, larger peer", DiffApplyMode::ImportGreaterUpdates, "k",
       MapValue{ZorlValue(2), 9, 99}, k, false},
      {"greater stamp", DiffApplyMode::ImportGreaterUpdates, "k", MapValue{ZorlValue(2), 11, 1},
       MapValue{ZorlValue(2), 11, 1}, true},
      {"greater tombstone blocks", DiffApplyMode::Import, "t", MapValue{ZorlValue(3), 19, 9}, tomb,
       false},
      {"new key", DiffApplyMode::Import, "n", MapValue{ZorlValue(4), 1, 1},
       MapValue{ZorlValue(4), 1, 1}, true},
      {"linear overwrites a greater stamp", DiffApplyMode::Linear, "k",
       MapValue{ZorlValue(2), 1, 1}, MapValue{ZorlValue(2), 1, 1}, true},
      {"checkout overwrites a greater stamp", DiffApplyMode::Checkout, "k",
       MapValue{std::nullopt, 1, 1}, MapValue{std::nullopt, 1, 1}, true},
      {"checkout removal", DiffApplyMode::Checkout, "k", std::nullopt, std::nullopt, true},
      // A write over a tombstone brings the key back.
      {"newer import revives a tombstone", DiffApplyMode::Import, "t",
       MapValue{ZorlValue(3), 21, 1}, MapValue{ZorlValue(3), 21, 1}, true},
      {"linear revives a tombstone", DiffApplyMode::Linear, "t", MapValue{ZorlValue(3), 1, 1},
       MapValue{ZorlValue(3), 1, 1}, true},
      {"checkout revives a tombstone", DiffApplyMode::Checkout, "t", MapValue{ZorlValue(3), 1, 1},
       MapValue{ZorlValue(3), 1, 1}, true},
  };
  arena::SharedArena arena;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapState map(map_idx());
    map.insert("k", k);
    map.insert("t", tomb);
    event::MapDelta delta;
    delta.updated.insert_or_assign(c.key, c.update);
    const event::Diff diff =
        map.apply_diff_and_convert(event::InternalDiff{delta}, ApplyContext{{}, c.mode, &arena});

    // The entry itself is read because get() gives the same answer for a tombstone and for a key
    // with no entry.
    const MapValue* stored = map.entries().get(c.key);
    EXPECT_EQ(stored == nullptr ? std::nullopt : std::optional(*stored), c.stored);
    const std::optional<ZorlValue> shown = c.stored ? c.stored->value : std::nullopt;
    EXPECT_EQ(map.get(c.key), shown);
    // Only "k" starts live; the written key's own liveness replaces its share.
    EXPECT_EQ(map.len(), (c.key == "k" ? 0u : 1u) + (shown ? 1u : 0u));
    const auto& updated = resolved(diff).updated;
    // A write that loses on its stamp leaves the event empty as well as the state.
    ASSERT_EQ(updated.size(), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    const auto& report = updated.at(c.key);
    // A removal brings no stamp of its own, so the event carries the largest lamport with peer 0.
    if (!c.update) {
      EXPECT_EQ(report.value, std::nullopt);
      EXPECT_EQ(report.idlp, (zorl_common::IdLp{4294967295u, 0}));
    } else {
      EXPECT_EQ(report.idlp, c.update->idlp());
      // Turns a handler back into a plain value before comparing. For a tombstone both sides are
      // empty.
      EXPECT_EQ(report.value ? std::optional(report.value->to_value()) : std::nullopt,
                c.update->value);
    }
  }
}

TEST(MapStateDeathTest, AnUpdateWithoutValueOutsideCheckoutStops) {
  arena::SharedArena arena;
  // Taking an entry away whole is a checkout step. In the other three modes an update without a
  // MapValue breaks a precondition and stops the process.
  for (auto mode :
       {DiffApplyMode::Import, DiffApplyMode::ImportGreaterUpdates, DiffApplyMode::Linear}) {
    MapState map(map_idx());
    event::MapDelta delta;
    delta.updated.insert_or_assign("k", std::nullopt);
    // The arena is supplied, so the stop comes from the missing value and not from the context.
    const ApplyContext ctx{{}, mode, &arena};
    EXPECT_DEATH(map.apply_diff_and_convert(event::InternalDiff{delta}, ctx), "assertion failed");
  }
  MapState map(map_idx());
  const ApplyContext ctx{{}, DiffApplyMode::Checkout, &arena};
  EXPECT_DEATH(map.apply_diff_and_convert(event::InternalDiff{2.0}, ctx), kUnreachable);
  // A default context stops the call even when the delta has nothing to apply.
  EXPECT_DEATH(map.apply_diff_and_convert(event::InternalDiff{event::MapDelta{}}, {}),
               "the document should be alive");
  // An op meant for another kind of container stops the process instead of returning an error.
  const op::RawOp increment{{}, 0, map_idx(), {op::content::CounterIncrement{}}};
  EXPECT_DEATH((void)map.apply_local_op(increment, kLogged), kUnreachable);
}

TEST(MapState, ChildrenAndMergeableMarkersAreReportedAsHandlers) {
  arena::SharedArena arena;
  const auto own = ContainerID::new_root("m", ContainerType::Map);
  // The marker below is made from the map's own id, so the map must carry the index under which
  // the arena knows that id.
  const ContainerIdx idx = arena.register_container(own);
  const auto child = ContainerID::new_normal({3, 4}, ContainerType::Tree);
  // The bytes depend on the parent's id, the key and the child's type together, so they mean a
  // child in this map under "doc" and nowhere else.
  const ZorlValue marker = zorl_common::mergeable_marker(own, "doc", ContainerType::Text);
  // The same bytes under another key are only bytes.
  const ZorlValue stray = marker;

  MapState map(idx);
  event::MapDelta delta;
  delta.updated.insert_or_assign("doc", MapValue{marker, 1, 1});
  delta.updated.insert_or_assign("other", MapValue{stray, 1, 1});
  delta.updated.insert_or_assign("tree", MapValue{ZorlValue(child), 1, 1});
  const event::Diff diff = map.apply_diff_and_convert(
      event::InternalDiff{delta}, ApplyContext{{}, DiffApplyMode::Import, &arena});

  const auto& updated = resolved(diff).updated;
  // The child's id is derived from parent, key and type and is not stored in the map; the event
  // must arrive at the same id.
  const auto mergeable = ContainerID::new_mergeable(own, "doc", ContainerType::Text);
  const handler::Handler* doc = updated.at("doc").value->as_handler();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->id(), mergeable);
  EXPECT_EQ(doc->c_type(), ContainerType::Text);
  // Reporting the child also registers it, and the handler holds the index that the arena then
  // gives for the id.
  EXPECT_EQ(arena.id_to_idx(mergeable), doc->attached()->idx);
  // Under a key it was not made for, the marker is passed on as an ordinary value.
  EXPECT_EQ(updated.at("other").value, handler::ValueOrHandler(stray));
  const handler::Handler* tree = updated.at("tree").value->as_handler();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->id(), child);
  EXPECT_EQ(arena.id_to_idx(child), tree->attached()->idx);

  // The state keeps the marker's bytes.
  EXPECT_EQ(map.get("doc"), marker);
  EXPECT_EQ(map.get_value().get_if<zorl_common::ZorlMapValue>()->get().at("doc"), marker);
  // Only the event translates a marker. The state sees bytes, so the mergeable child has no entry
  // in its child lookup.
  EXPECT_EQ(map.get_child_index(mergeable), std::nullopt);
  // to_diff translates it the same way.
  const auto whole = map.to_diff(ApplyContext{{}, DiffApplyMode::Checkout, &arena});
  EXPECT_EQ(resolved(whole).updated.at("doc").value->as_handler()->id(), mergeable);
}

// A state part of one live key "k" and one deleted key "d" is 01 01 'd' | peers | stamps for
// "d" then "k".
TEST(MapSnapshot, EveryDecodeFaultHasItsMessage) {
  const ZorlValue one_key(zorl_common::ZorlMap{{"k", ZorlValue(1)}});
  // With no live keys, the repeated "d" can clash just with itself.
  const ZorlValue empty(zorl_common::ZorlMap{});
  const Buf one_peer = cat({{0x01}, peer_bytes(9)});
  // Each part is valid up to its fault, so the check meant is the one reached. The large peer
  // count is 2^61, which at 8 bytes a peer is 2^64. In the lamport case 0x10 is shifted by 28
  // bits, giving 2^32, one more than a lamport can hold. Index 1 is out of range with one peer.
  // Unlike the list's state part, this one may have no bytes after the last stamp.
  const struct {
    const char* name;
    ZorlValue value;
    Buf part;
    std::string message;
  } cases[] = {
      {"no deleted-key count", one_key, {}, "Decode map keys_with_none_value failed"},
      {"deleted key cut short",
       one_key,
       {0x01, 0x02, 'd'},
       "Decode map keys_with_none_value failed"},
      {"deleted key not UTF-8",
       one_key,
       {0x01, 0x01, 0xFF},
       "Decode map keys_with_none_value failed"},
      {"no peer count", one_key, {0x00}, "Decode map state failed: invalid peer table length"},
      {"peer count too large",
       one_key,
       {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
       "Decode map state failed: peer table byte length overflow"},
      {"peers cut short",
       one_key,
       {0x00, 0x01, 0x09, 0x00},
       "Decode map state failed: truncated peer table"},
      {"stamps end early", one_key, cat({{0x00}, one_peer, {0x00}}),
       "Decode map state failed: invalid integer"},
      {"stamp too long", one_key,
       cat({{0x00}, one_peer, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}),
       "Decode map state failed: invalid integer"},
      {"lamport 2^32", one_key, cat({{0x00}, one_peer, {0x00, 0x80, 0x80, 0x80, 0x80, 0x10}}),
       "Decode map state failed: lamport overflow"},
      {"peer index past the table", one_key, cat({{0x00}, one_peer, {0x01, 0x03}}),
       "Decode map state failed: peer index out of range"},
      {"a byte after the stamps", one_key, cat({{0x00}, one_peer, {0x00, 0x03, 0x00}}),
       "Decode map state failed"},
      {"a key both live and deleted", one_key, cat({{0x01, 0x01, 'k'}, one_peer, {0, 1, 0, 2}}),
       "Decode map state failed: duplicate key"},
      {"a key deleted twice", empty, cat({{0x02, 0x01, 'd', 0x01, 'd'}, one_peer, {0, 1, 0, 2}}),
       "Decode map state failed: duplicate key"},
  };
  for (const auto& c : cases) {
    auto decoded = MapState::decode_snapshot_fast(map_idx(), c.value, c.part);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decode_error_text(decoded.error()), c.message) << c.name;
  }

  auto fine = MapState::decode_snapshot_fast(
      map_idx(), one_key, cat({{0x01, 0x01, 'd'}, one_peer, {0x00, 0x05, 0x00, 0x03}}));
  ASSERT_TRUE(fine.has_value());
  // Both stamps use peer index 0, which is peer 9; "d" gets lamport 5 and stays a tombstone, "k"
  // gets lamport 3.
  EXPECT_EQ(entries_of(*fine),
            (std::vector<std::pair<std::string, MapValue>>{{"d", MapValue{std::nullopt, 5, 9}},
                                                           {"k", MapValue{ZorlValue(1), 3, 9}}}));
}

TEST(MapSnapshot, DamagedBlobsGiveErrorsNotCrashes) {
  MapState map(map_idx());
  // Six keys alternate between deleted and live, with three peers and lamports up to 1500, so
  // every section of the blob has content and some stamps take more than one byte.
  for (int i = 0; i < 6; ++i) {
    map.insert(std::string(1, static_cast<char>('a' + i)),
               MapValue{i % 2 ? std::optional(ZorlValue(i)) : std::nullopt,
                        static_cast<Lamport>(i * 300), static_cast<PeerID>(i % 3)});
  }
  const Buf blob = blob_of(map);
  const auto try_decode = [](const Buf& bytes) {
    auto w = container_wrapper::ContainerWrapper::try_new_from_bytes(zorl_common::Bytes(bytes));
    // The wrapper may already refuse the bytes; if it does not, the decoder must return, with
    // either outcome accepted.
    if (w) (void)w->decode_state(map_idx(), {}, 0);
  };
  tests::for_each_damaged(blob, try_decode);
}

}  // namespace
}  // namespace zorl_internal::state::map_state
