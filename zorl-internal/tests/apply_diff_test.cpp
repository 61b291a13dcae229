#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/diagnostics.hpp"
#include "zorl-internal/state/doc_state.hpp"

namespace zorl_internal::state {
namespace {

using delta::map_delta::MapDelta;
using delta::map_delta::MapValue;
using delta::map_delta::ResolvedMapDelta;
using event::DiffApplyMode;
using event::EventTrigger;
using event::InternalContainerDiff;
using event::InternalDocDiff;
using version::Frontiers;
using zorl_common::IdFull;
using RawItem = event::ListRawDelta::Item;
using Buf = std::vector<std::uint8_t>;
using zorl_common::Bytes;

Frontiers peer2_at(zorl_common::Counter counter) {
  return Frontiers(std::vector<zorl_common::ID>{{2, counter}});
}

// Built out of line: GCC 12 takes the variant inside an inlined insert item for uninitialised.
[[gnu::noinline]] RawItem insert_item(op::SliceWithId slice) {
  return RawItem::insert(std::move(slice));
}

struct ApplyDoc {
  arena::SharedArena arena;
  DocState state{arena, {}, std::make_shared<std::atomic<zorl_common::PeerID>>(1)};

  ContainerIdx root(std::string_view name, ContainerType type) {
    return arena.register_container(ContainerID::new_root(name, type));
  }
  // A child container whose parent the arena already knows, as the change log would tell it.
  ContainerIdx child(const ContainerID& id, ContainerIdx parent) {
    const ContainerIdx idx = arena.register_container(id);
    arena.set_parent(idx, parent);
    return idx;
  }
  event::InternalDiff list_insert(std::vector<ZorlValue> values, zorl_common::Counter counter) {
    event::ListRawDelta delta;
    delta.vec.push_back(insert_item(
        op::SliceWithId{arena.alloc_values(std::move(values)), std::nullopt,
                        IdFull{2, static_cast<zorl_common::Lamport>(counter), counter}}));
    return event::InternalDiff{std::move(delta)};
  }
};

event::InternalDiff map_set(std::string key, ZorlValue value, zorl_common::Lamport lamp = 1) {
  MapDelta delta;
  delta.updated.emplace(zorl_common::InternalString(key), MapValue{std::move(value), lamp, 2});
  return event::InternalDiff{std::move(delta)};
}

event::InternalDiff list_delete(std::size_t retain, std::size_t len) {
  event::ListRawDelta delta;
  if (retain != 0) delta.vec.push_back(RawItem::retain(retain));
  delta.vec.push_back(RawItem::del(len));
  return event::InternalDiff{std::move(delta)};
}

InternalContainerDiff entry(ContainerIdx idx, event::InternalDiff diff, bool bring_back = false) {
  return InternalContainerDiff{idx, bring_back, event::DiffVariant{std::move(diff)},
                               DiffApplyMode::Import};
}

InternalDocDiff batch(std::vector<InternalContainerDiff> entries, Frontiers version,
                      EventTrigger by = EventTrigger::Import) {
  return InternalDocDiff{"", by, std::move(entries), std::move(version)};
}

const event::Diff& external(const InternalContainerDiff& e) {
  return std::get<event::Diff>(e.diff.v);
}

std::vector<std::string> map_keys(const event::Diff& diff) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : std::get<ResolvedMapDelta>(diff.v).updated) {
    keys.emplace_back(key.as_str());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A root map gets a new child map holding a new list. The batch lists the deepest diff first;
// the events still come parent first, the two new containers each once and whole.
TEST(ApplyDiff, NewChildrenAreReportedWholeInDepthOrder) {
  ApplyDoc d;
  const auto root = d.root("root", ContainerType::Map);
  const auto child_id = ContainerID::new_normal({2, 0}, ContainerType::Map);
  const auto list_id = ContainerID::new_normal({2, 1}, ContainerType::List);
  const auto child = d.child(child_id, root);
  const auto list = d.child(list_id, child);
  d.state.start_recording();

  std::vector<InternalContainerDiff> entries;
  entries.push_back(entry(list, d.list_insert({ZorlValue(1), ZorlValue(2)}, 2)));
  entries.push_back(entry(child, map_set("list", ZorlValue(list_id))));
  entries.push_back(entry(root, map_set("child", ZorlValue(child_id))));
  ASSERT_TRUE(d.state.apply_diff(batch(std::move(entries), peer2_at(3)), DiffApplyMode::Import));

  EXPECT_EQ(d.state.frontiers, peer2_at(3));
  ASSERT_EQ(d.state.event_recorder.pending_diffs.size(), 1u);
  const auto& out = d.state.event_recorder.pending_diffs[0].diff;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].idx, root);
  EXPECT_FALSE(out[0].bring_back);
  EXPECT_EQ(map_keys(external(out[0])), std::vector<std::string>{"child"});
  EXPECT_EQ(out[1].idx, child);
  EXPECT_EQ(map_keys(external(out[1])), std::vector<std::string>{"list"});
  EXPECT_EQ(out[2].idx, list);
  EXPECT_EQ(std::get<event::ListDiff>(external(out[2]).v).len().data_len, 2u);
  EXPECT_EQ(d.state.store.try_get_value_ephemeral(list).value(),
            ZorlValue(zorl_common::ZorlList{1, 2}));
}

// A checkout that brings a container back applies its own diff and reports its whole content,
// once; without the flag only the change is reported.
TEST(ApplyDiff, BringBackReportsTheWholeStateOnce) {
  for (const bool bring_back : {false, true}) {
    ApplyDoc d;
    const auto map = d.root("m", ContainerType::Map);
    ASSERT_TRUE(d.state.apply_diff(batch({entry(map, map_set("a", 1))}, peer2_at(0)),
                                   DiffApplyMode::Import));
    d.state.start_recording();
    ASSERT_TRUE(d.state.apply_diff(
        batch({entry(map, map_set("b", 2, 2), bring_back)}, peer2_at(1), EventTrigger::Checkout),
        DiffApplyMode::Checkout));
    const auto& out = d.state.event_recorder.pending_diffs.at(0).diff;
    ASSERT_EQ(out.size(), 1u) << bring_back;
    const std::vector<std::string> expected =
        bring_back ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"b"};
    EXPECT_EQ(map_keys(external(out[0])), expected);
  }
}

// Batches that change the state but leave no entry: recording off, an empty counter change, a
// container the arena cannot place, an empty batch.
TEST(ApplyDiff, EntriesThatLeaveNothingToReport) {
  struct Case {
    const char* name;
    bool recording;
    // Builds the batch; returns the counter whose total must be 1.5 afterwards, if any.
    std::function<std::vector<InternalContainerDiff>(ApplyDoc&)> make;
  };
  const auto counter_entry = [](ContainerIdx idx, double by) {
    return InternalContainerDiff{idx, false, event::DiffVariant{event::InternalDiff{by}},
                                 DiffApplyMode::Import};
  };
  const Case cases[] = {
      {"recording off", false,
       [&](ApplyDoc& d) {
         std::vector<InternalContainerDiff> out;
         out.push_back(counter_entry(d.root("c", ContainerType::Counter), 1.5));
         return out;
       }},
      {"zero increment", true,
       [&](ApplyDoc& d) {
         std::vector<InternalContainerDiff> out;
         out.push_back(counter_entry(d.root("c", ContainerType::Counter), 0.0));
         return out;
       }},
      {"depth not known", true,
       [&](ApplyDoc& d) {
         // A normal container with no recorded parent and nobody to ask.
         std::vector<InternalContainerDiff> out;
         out.push_back(counter_entry(
             d.arena.register_container(ContainerID::new_normal({5, 5}, ContainerType::Counter)),
             1.0));
         return out;
       }},
      {"empty batch", true, [](ApplyDoc&) { return std::vector<InternalContainerDiff>{}; }},
  };
  for (const auto& c : cases) {
    ApplyDoc d;
    if (c.recording) d.state.start_recording();
    zorl_common::diagnostics::set_sink([](const zorl_common::diagnostics::Event&) {});
    auto result = d.state.apply_diff(batch(c.make(d), peer2_at(7)), DiffApplyMode::Import);
    zorl_common::diagnostics::set_sink({});
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_EQ(d.state.frontiers, peer2_at(7)) << c.name;
    for (const auto& pending : d.state.event_recorder.pending_diffs) {
      EXPECT_TRUE(pending.diff.empty()) << c.name;
    }
  }
  // Recording off still applies the change.
  ApplyDoc d;
  const auto c = d.root("c", ContainerType::Counter);
  ASSERT_TRUE(
      d.state.apply_diff(batch({counter_entry(c, 1.5)}, peer2_at(1)), DiffApplyMode::Import));
  EXPECT_EQ(d.state.store.try_get_value_ephemeral(c).value(), ZorlValue(1.5));
}

TEST(ApplyDiff, UnknownDepthIsLoggedAndSkipped) {
  ApplyDoc d;
  std::vector<std::string> lines;
  zorl_common::diagnostics::set_sink(
      [&](const zorl_common::diagnostics::Event& e) { lines.emplace_back(e.message); });
  const auto lost = ContainerID::new_normal({5, 5}, ContainerType::Counter);
  const auto idx = d.arena.register_container(lost);
  auto result = d.state.apply_diff(
      batch({InternalContainerDiff{idx, false, event::DiffVariant{event::InternalDiff{1.0}},
                                   DiffApplyMode::Import}},
            peer2_at(1)),
      DiffApplyMode::Import);
  zorl_common::diagnostics::set_sink({});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(d.state.store.inner().holds(idx));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], fmt::format("{:?} is not in arena. It could be a dangling container that "
                                  "was deleted before the shallow start version.",
                                  lost));
}

TEST(ApplyDiff, RefusedInsideATransaction) {
  ApplyDoc d;
  d.state.in_txn = true;
  auto result = d.state.apply_diff(batch({}, peer2_at(1)), DiffApplyMode::Import);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error(),
      ZorlError(ZorlError::TransactionError{"apply_diff should not be called in a transaction"}));
  EXPECT_EQ(d.state.frontiers, Frontiers());
}

// A stored two-element list and a stored counter, read back into a fresh document whose store
// holds them only as blobs.
struct Stored {
  ApplyDoc d;
  ContainerIdx list;
  ContainerIdx counter;
  Stored() {
    ApplyDoc source;
    const auto l = source.root("l", ContainerType::List);
    const auto c = source.root("c", ContainerType::Counter);
    std::vector<InternalContainerDiff> entries;
    entries.push_back(entry(l, source.list_insert({ZorlValue(1), ZorlValue(2)}, 0)));
    entries.push_back(InternalContainerDiff{c, false, event::DiffVariant{event::InternalDiff{4.0}},
                                            DiffApplyMode::Import});
    EXPECT_TRUE(
        source.state.apply_diff(batch(std::move(entries), peer2_at(1)), DiffApplyMode::Import));
    EXPECT_TRUE(d.state.store.decode(source.state.store.encode()).has_value());
    list = d.root("l", ContainerType::List);
    counter = d.root("c", ContainerType::Counter);
  }
};

// A list diff that does not fit fails the whole batch before anything changes, wherever it
// stands: no state, no version, no dead-container pruning, no batch closed.
TEST(ApplyDiff, ABadListDiffAnywhereChangesNothing) {
  const auto counter_entry = [](ContainerIdx idx) {
    return InternalContainerDiff{idx, false, event::DiffVariant{event::InternalDiff{1.0}},
                                 DiffApplyMode::Import};
  };
  for (int run = 0; run < 6; ++run) {
    const int position = run % 3;
    const bool to_absent = run >= 3;
    Stored s;
    const auto absent = s.d.root("empty", ContainerType::List);
    s.d.state.dead_containers_cache.emplace(s.counter, false);
    s.d.state.start_recording();
    s.d.state.pre_txn("", EventTrigger::Local);
    s.d.state.record_diff(batch({}, peer2_at(0), EventTrigger::Local));
    const Bytes before = s.d.state.store.encode();

    std::vector<InternalContainerDiff> entries;
    entries.push_back(counter_entry(s.counter));
    entries.push_back(entry(s.list, s.d.list_insert({ZorlValue(3)}, 5)));
    // Past the end of the stored list, or of a list that has nothing stored yet.
    auto bad = to_absent ? entry(absent, list_delete(0, 1)) : entry(s.list, list_delete(1, 5));
    entries.insert(entries.begin() + position, std::move(bad));
    auto result =
        s.d.state.apply_diff(batch(std::move(entries), peer2_at(9)), DiffApplyMode::Import);
    ASSERT_FALSE(result.has_value()) << run;
    EXPECT_TRUE(std::ranges::equal(s.d.state.store.encode().span(), before.span())) << run;
    EXPECT_EQ(s.d.state.frontiers, Frontiers());
    EXPECT_EQ(s.d.state.dead_containers_cache.size(), 1u);
    EXPECT_TRUE(s.d.state.event_recorder.ready_events.empty());
    EXPECT_EQ(s.d.state.store.try_get_value_ephemeral(s.counter).value(), ZorlValue(4.0));
  }
}

// Damaged stored states are found by the check before any change.
TEST(ApplyDiff, DamagedBlobsFailTheCheck) {
  const struct {
    const char* name;
    Buf blob;
  } cases[] = {
      {"header", {0x01, 0x01, 0x07}},
      {"value part", {0x01, 0x01, 0x00, 0x05, 0x03}},
      {"state part", {0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Stored s;
    const auto l = ContainerID::new_root("l", ContainerType::List);
    s.d.state.store.inner().kv().insert(l.to_bytes(), Bytes(c.blob));
    s.d.state.dead_containers_cache.emplace(s.counter, false);
    std::vector<InternalContainerDiff> entries;
    entries.push_back(InternalContainerDiff{
        s.counter, false, event::DiffVariant{event::InternalDiff{1.0}}, DiffApplyMode::Import});
    entries.push_back(entry(s.list, s.d.list_insert({ZorlValue(3)}, 5)));
    auto result =
        s.d.state.apply_diff(batch(std::move(entries), peer2_at(9)), DiffApplyMode::Checkout);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_NE(result.error().get_if<ZorlError::DecodeError>(), nullptr)
        << c.name << ": " << result.error().message();
    EXPECT_EQ(s.d.state.store.try_get_value_ephemeral(s.counter).value(), ZorlValue(4.0));
    EXPECT_EQ(s.d.state.dead_containers_cache.size(), 1u);
    EXPECT_EQ(s.d.state.frontiers, Frontiers());
  }
}

// A child reported whole whose stored state turns out damaged only when the level step decodes
// it: the error returns at once, the parent's change stays, the version does not move and
// nothing is recorded.
TEST(ApplyDiff, ALevelStepDecodeErrorStopsWithEarlierChangesKept) {
  ApplyDoc d;
  const auto root_id = ContainerID::new_root("m", ContainerType::Map);
  const auto root = d.arena.register_container(root_id);
  const auto child_id = ContainerID::new_normal({2, 0}, ContainerType::List);
  d.child(child_id, root);
  // A list blob under the map: a sound header and empty value part, a damaged state part.
  Buf blob = {0x01, 0x02, 0x01};
  root_id.encode_compact(blob);
  blob.insert(blob.end(), {0x00, 0xFF, 0xFF, 0xFF});
  d.state.store.inner().kv().insert(child_id.to_bytes(), Bytes(blob));
  d.state.start_recording();

  auto result =
      d.state.apply_diff(batch({entry(root, map_set("child", ZorlValue(child_id)))}, peer2_at(1)),
                         DiffApplyMode::Import);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().get_if<ZorlError::DecodeError>(), nullptr) << result.error().message();
  EXPECT_EQ(d.state.store.try_get_value_ephemeral(root).value(),
            ZorlValue(zorl_common::ZorlMap{{"child", ZorlValue(child_id)}}));
  EXPECT_EQ(d.state.frontiers, Frontiers());
  EXPECT_TRUE(d.state.event_recorder.pending_diffs.empty());
  EXPECT_TRUE(d.state.event_recorder.ready_events.empty());
}

// Checkouts empty the dead-container cache; other modes keep only confirmed entries.
TEST(ApplyDiff, DeadContainerCachePruning) {
  for (const auto mode : {DiffApplyMode::Checkout, DiffApplyMode::Import}) {
    ApplyDoc d;
    const auto a = d.root("a", ContainerType::Map);
    const auto b = d.root("b", ContainerType::Map);
    d.state.dead_containers_cache.emplace(a, true);
    d.state.dead_containers_cache.emplace(b, false);
    ASSERT_TRUE(d.state.apply_diff(batch({}, peer2_at(1)), mode));
    EXPECT_EQ(d.state.dead_containers_cache.size(), mode == DiffApplyMode::Checkout ? 0u : 1u);
    EXPECT_EQ(d.state.dead_containers_cache.contains(a), mode != DiffApplyMode::Checkout);
  }
}

}  // namespace
}  // namespace zorl_internal::state
