/*
 * These tests drive DocState through three jobs: turning recorded container diffs into document
 * events, applying local ops, and deciding whether a snapshot can be imported or a container
 * exists. The event tests register containers in the arena, start recording, record diffs, convert
 * the pending batch and then read ready_events. Where a path runs through a non-root container,
 * the test links it to its parent in the arena and also writes the parent map's encoded bytes into
 * the store, because the path search needs both the link and the child's key. Dropped containers
 * are checked through the diagnostics they emit.
 */
#include "zorl-internal/state/doc_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/diagnostics.hpp"

namespace zorl_internal::state {
namespace {

using event::EventTrigger;
using event::InternalContainerDiff;
using event::InternalDocDiff;
using version::Frontiers;
using Buf = std::vector<std::uint8_t>;

// The arena is declared before the state because members are initialised in declaration order and
// the state is constructed from it. Tests register containers through the arena and the state sees
// them, so both work on the same registry.
struct Fixture {
  arena::SharedArena arena;
  DocState state{arena, {}, std::make_shared<std::atomic<zorl_common::PeerID>>(1)};
};

// Builds a version with a single head, the op of peer 1 at the given counter. Counter 0 is already
// a real op, so peer1_at(0) differs from the empty Frontiers().
Frontiers peer1_at(zorl_common::Counter counter) {
  return Frontiers(std::vector<zorl_common::ID>{{1, counter}});
}

// Wraps one counter increment as a whole document diff. The version is the one the document has
// reached after the diff, and it ends up as the event's "to" when this is the last diff of its
// batch.
InternalDocDiff counter_diff(ContainerIdx idx, double increment, std::string_view origin,
                             EventTrigger by, Frontiers version) {
  InternalContainerDiff container{idx, false, event::DiffVariant{event::Diff{increment}},
                                  event::DiffApplyMode::Linear};
  return InternalDocDiff{origin, by, {std::move(container)}, std::move(version)};
}

// Captures diagnostics as "message" or "message id=value", with their levels and targets.
struct Sink {
  // The three vectors grow together, so the same index in each describes the same diagnostic.
  std::vector<std::string> lines;
  std::vector<zorl_common::diagnostics::Level> levels;
  std::vector<std::string> targets;
  // The installed callback captures this, so a Sink has to stay at one address while it is
  // installed. A second live Sink would replace the first one's callback.
  Sink() {
    zorl_common::diagnostics::set_sink([this](const zorl_common::diagnostics::Event& e) {
      std::string line(e.message);
      for (const auto& f : e.fields) line += " " + std::string(f.name) + "=" + f.value;
      lines.push_back(line);
      levels.push_back(e.level);
      targets.emplace_back(e.target);
    });
  }
  // An empty sink is set before the vectors are destroyed, so no later diagnostic can write into
  // them. Tests declare the Sink after the Fixture, which means it is removed before the state is
  // torn down.
  ~Sink() { zorl_common::diagnostics::set_sink({}); }
};

TEST(EventRecorder, OneOriginBecomesOneEventAndEventsChain) {
  Fixture f;
  const auto c = f.arena.register_container(ContainerID::new_root("c", ContainerType::Counter));
  f.state.start_recording();
  f.state.pre_txn("a", EventTrigger::Local);
  f.state.record_diff(counter_diff(c, 2, "a", EventTrigger::Local, peer1_at(0)));
  // The origin and trigger match the open batch, so this call leaves it open and the next diff
  // joins it.
  f.state.pre_txn("a", EventTrigger::Local);
  f.state.record_diff(counter_diff(c, 3, "a", EventTrigger::Local, peer1_at(1)));
  EXPECT_TRUE(f.state.event_recorder.ready_events.empty());

  // Another origin closes the batch first.
  f.state.pre_txn("b", EventTrigger::Local);
  // The event is ready before any diff of "b" is recorded: pre_txn itself closes the batch when
  // the origin changes.
  ASSERT_EQ(f.state.event_recorder.ready_events.size(), 1u);
  // This refers to an element inside ready_events, so it is read only before the next conversion
  // adds another event.
  const event::DocDiff& first = f.state.event_recorder.ready_events[0];
  // The event spans the whole batch: it starts at the empty version where recording began and ends
  // at the version of the last diff, counter 1.
  EXPECT_EQ(first.from, Frontiers());
  EXPECT_EQ(first.to, peer1_at(1));
  EXPECT_EQ(first.origin.as_str(), "a");
  EXPECT_EQ(first.by, EventTrigger::Local);
  ASSERT_EQ(first.diff.size(), 1u);
  // The increments 2 and 3 are merged into one container diff of 5, which is why the diff list has
  // a single entry.
  EXPECT_EQ(*first.diff[0].diff.as_counter(), 5.0);
  EXPECT_EQ(first.diff[0].path.size(), 1u);

  f.state.record_diff(counter_diff(c, 1, "b", EventTrigger::Local, peer1_at(2)));
  f.state.convert_current_batch_diff_into_event();
  ASSERT_EQ(f.state.event_recorder.ready_events.size(), 2u);
  // Each event starts where the previous one ended, here counter 1, and batch_start_version moves
  // on to counter 2 as the start of the next.
  EXPECT_EQ(f.state.event_recorder.ready_events[1].from, peer1_at(1));
  EXPECT_EQ(f.state.event_recorder.batch_start_version, peer1_at(2));

  // Nothing pending: nothing happens.
  f.state.convert_current_batch_diff_into_event();
  EXPECT_EQ(f.state.event_recorder.ready_events.size(), 2u);
}

TEST(EventRecorder, RecordsNothingWhenOffOrEmpty) {
  Fixture f;
  const auto c = f.arena.register_container(ContainerID::new_root("c", ContainerType::Counter));
  // Recording has not been started, so the diff is ignored although it has content.
  f.state.record_diff(counter_diff(c, 2, "", EventTrigger::Local, peer1_at(0)));
  EXPECT_TRUE(f.state.event_recorder.pending_diffs.empty());
  f.state.start_recording();
  // Now recording is on, but a diff that touches no container is not queued either.
  f.state.record_diff(InternalDocDiff{"", EventTrigger::Local, {}, peer1_at(0)});
  EXPECT_TRUE(f.state.event_recorder.pending_diffs.empty());
}

TEST(EventRecorderDeathTest, ATriggerChangeWithoutPreTxnStops) {
  Fixture f;
  const auto c = f.arena.register_container(ContainerID::new_root("c", ContainerType::Counter));
  f.state.start_recording();
  f.state.record_diff(counter_diff(c, 2, "", EventTrigger::Local, peer1_at(0)));
  // EXPECT_DEATH runs the statement in a child process, so the stop leaves this process's state as
  // it was: one pending Local diff and a usable recorder.
  EXPECT_DEATH(f.state.record_diff(counter_diff(c, 1, "", EventTrigger::Import, peer1_at(1))),
               "should call pre_txn before record_diff");
  // With pre_txn, the import starts a batch of its own.
  f.state.pre_txn("", EventTrigger::Import);
  f.state.record_diff(counter_diff(c, 1, "", EventTrigger::Import, peer1_at(1)));
  // The one ready event is the Local batch that pre_txn closed. The Import diff is still pending,
  // as nothing has converted it yet.
  EXPECT_EQ(f.state.event_recorder.ready_events.size(), 1u);
  EXPECT_DEATH(f.state.diffs_to_event({}, Frontiers()), "diffs is empty");
}

// A root map "root" whose key "list" holds the list container, and the list's blob.
void store_map_with_list(Fixture& f, const ContainerID& map, const ContainerID& list) {
  // The byte 0x04 is the length of "list" and must change with the key. Tests that use this helper
  // and check paths rely on that key.
  Buf blob = {0x00, 0x01, 0x00, 0x01, 0x04, 'l', 'i', 's', 't', 0x07};
  list.encode_compact(blob);
  // No deleted key, one peer (0), and the key's stamp (peer index 0, lamport 0).
  blob.insert(blob.end(), {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00});
  // The bytes go straight to the key-value layer, so nothing is registered or linked in the arena.
  // Callers must still call set_parent, or the child has no known parent.
  f.state.store.inner().kv().insert(map.to_bytes(), zorl_common::Bytes(blob));
}

TEST(EventPaths, ParentsComeFirstWithPathsFromTheRoot) {
  Fixture f;
  const auto map_id = ContainerID::new_root("root", ContainerType::Map);
  const auto list_id = ContainerID::new_normal({9, 4}, ContainerType::List);
  store_map_with_list(f, map_id, list_id);
  const auto map = f.arena.register_container(map_id);
  const auto list = f.arena.register_container(list_id);
  f.arena.set_parent(list, map);

  f.state.start_recording();
  InternalDocDiff diff{"", EventTrigger::Local, {}, peer1_at(0)};
  // The child is pushed before its parent, so the expected order can only come from sorting by
  // path depth: one entry for the map, two for the list.
  diff.diff.push_back({list, false, {event::Diff{event::ListDiff{}}}, {}});
  diff.diff.push_back({map, false, {event::Diff{event::ResolvedMapDelta{}}}, {}});
  f.state.record_diff(std::move(diff));
  f.state.convert_current_batch_diff_into_event();
  const auto& event = f.state.event_recorder.ready_events.at(0);
  ASSERT_EQ(event.diff.size(), 2u);
  EXPECT_EQ(event.diff[0].id, map_id);
  // Each path entry pairs a container with its position in its parent. A root has no parent, so
  // its own name stands there.
  EXPECT_EQ(event.diff[0].path,
            (Path{{map_id, event::Index{zorl_common::InternalString("root")}}}));
  EXPECT_EQ(event.diff[1].id, list_id);
  EXPECT_EQ(event.diff[1].path,
            (Path{{map_id, event::Index{zorl_common::InternalString("root")}},
                  {list_id, event::Index{zorl_common::InternalString("list")}}}));
}

TEST(EventPaths, EqualDepthsOrderByCounterAndMissingChildrenAreDropped) {
  Fixture f;
  const auto map_id = ContainerID::new_root("root", ContainerType::Map);
  const auto listed = ContainerID::new_normal({9, 4}, ContainerType::List);
  store_map_with_list(f, map_id, listed);
  const auto map = f.arena.register_container(map_id);
  const auto late = f.arena.register_container(listed);
  f.arena.set_parent(late, map);
  // The arena says this container belongs to the map, but the map's blob lists only the other
  // child. No key can be found for it, so it has no path.
  const auto dropped =
      f.arena.register_container(ContainerID::new_normal({1, 2}, ContainerType::Counter));
  f.arena.set_parent(dropped, map);
  const auto early_root =
      f.arena.register_container(ContainerID::new_root("early", ContainerType::Counter));

  Sink sink;
  f.state.start_recording();
  InternalDocDiff diff{"", EventTrigger::Local, {}, peer1_at(0)};
  diff.diff.push_back({late, false, {event::Diff{event::ListDiff{}}}, {}});
  diff.diff.push_back({dropped, false, {event::Diff{1.0}}, {}});
  diff.diff.push_back({early_root, false, {event::Diff{1.0}}, {}});
  f.state.record_diff(std::move(diff));
  f.state.convert_current_batch_diff_into_event();
  const auto& event = f.state.event_recorder.ready_events.at(0);
  ASSERT_EQ(event.diff.size(), 2u);
  // The root's path has one entry and the list's has two, so the root comes first although it was
  // recorded last.
  EXPECT_EQ(event.diff[0].idx, early_root);
  EXPECT_EQ(event.diff[1].idx, late);
  EXPECT_EQ(sink.lines, std::vector<std::string>{"Missing in parent's children"});
}

// Stored blobs can name each other as parent and child in a ring; the path walk stops.
TEST(EventPaths, ParentRingsAreDroppedNotWalkedForever) {
  Fixture f;
  const auto a_id = ContainerID::new_normal({9, 4}, ContainerType::Map);
  const auto b_id = ContainerID::new_normal({9, 5}, ContainerType::Map);
  // Each blob names the other container as its child, so every key lookup succeeds and only the
  // cycle check can end the walk.
  store_map_with_list(f, a_id, b_id);
  store_map_with_list(f, b_id, a_id);
  const auto a = f.arena.register_container(a_id);
  const auto b = f.arena.register_container(b_id);
  f.arena.set_parent(a, b);
  f.arena.set_parent(b, a);

  Sink sink;
  f.state.start_recording();
  InternalDocDiff diff{"", EventTrigger::Local, {}, peer1_at(0)};
  diff.diff.push_back({a, false, {event::Diff{event::ResolvedMapDelta{}}}, {}});
  f.state.record_diff(std::move(diff));
  f.state.convert_current_batch_diff_into_event();
  // Both an absent event and an event without diffs are accepted. The || stops early on an empty
  // list, so at(0) is not reached then.
  EXPECT_TRUE(f.state.event_recorder.ready_events.empty() ||
              f.state.event_recorder.ready_events.at(0).diff.empty());
  EXPECT_EQ(sink.lines, std::vector<std::string>{"Parent cycle"});
}

// A container without a parent is left out of the event, and why is reported with its id.
TEST(EventPaths, ParentlessContainersAreDroppedWithTheirReason) {
  // This root is used only to build the mergeable id below; it is not registered in the arena.
  const auto root = ContainerID::new_root("root", ContainerType::Map);
  const struct {
    ContainerID id;
    // The expected text differs in form: the normal id is printed in quotes, the mergeable one
    // without. In the literal, a \x escape swallows every hex digit after it, so the character
    // that follows an escape matters when editing.
    std::string line;
  } cases[] = {
      {ContainerID::new_normal({9, 4}, ContainerType::Counter),
       "Missing parent - container is deleted id=\"cid:4@9:Counter\""},
      {ContainerID::new_mergeable(root, "k", ContainerType::Counter),
       "Missing parent - mergeable container is inactive "
       "id=cid:root-\xF0\x9F\xA4\x9D:$root>k:Counter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f;
    const auto idx = f.arena.register_container(c.id);
    // Known to have no parent, so the path search does not ask the resolver.
    f.arena.set_parent(idx, std::nullopt);
    // A container that keeps its path ensures there is an event to inspect, and shows that one
    // dropped container does not discard the rest of the batch.
    const auto kept =
        f.arena.register_container(ContainerID::new_root("kept", ContainerType::Counter));

    Sink sink;
    f.state.start_recording();
    InternalDocDiff diff{"", EventTrigger::Local, {}, peer1_at(0)};
    diff.diff.push_back({idx, false, {event::Diff{1.0}}, {}});
    diff.diff.push_back({kept, false, {event::Diff{1.0}}, {}});
    f.state.record_diff(std::move(diff));
    f.state.convert_current_batch_diff_into_event();
    const auto& event = f.state.event_recorder.ready_events.at(0);
    ASSERT_EQ(event.diff.size(), 1u);
    EXPECT_EQ(event.diff[0].idx, kept);
    EXPECT_EQ(sink.lines, std::vector<std::string>{c.line});
    // A known lack of a parent is reported as Info, while an unknown link, tested further down, is
    // a Warn.
    EXPECT_EQ(sink.levels,
              std::vector<zorl_common::diagnostics::Level>{zorl_common::diagnostics::Level::Info});
    EXPECT_EQ(sink.targets, std::vector<std::string>{"zorl_internal::state"});
  }
}

// A link nobody can tell (no record and no stored blob to ask) makes the container, and what
// hangs below it, unreachable: left out of the event with a warning, not a stop.
TEST(EventPaths, ContainersAboveAnUnknownLinkAreDroppedWithAWarning) {
  Fixture f;
  const auto orphan_id = ContainerID::new_normal({9, 4}, ContainerType::Map);
  const auto child_id = ContainerID::new_normal({9, 5}, ContainerType::List);
  // The orphan's blob lists the child, so the child's own step resolves and the walk fails one
  // level up, at the orphan. Unlike the parentless case, set_parent is never called for the
  // orphan, not even with nullopt.
  store_map_with_list(f, orphan_id, child_id);
  const auto orphan = f.arena.register_container(orphan_id);
  const auto child = f.arena.register_container(child_id);
  f.arena.set_parent(child, orphan);
  const auto kept =
      f.arena.register_container(ContainerID::new_root("kept", ContainerType::Counter));

  Sink sink;
  f.state.start_recording();
  InternalDocDiff diff{"", EventTrigger::Local, {}, peer1_at(0)};
  diff.diff.push_back({child, false, {event::Diff{event::ListDiff{}}}, {}});
  diff.diff.push_back({orphan, false, {event::Diff{event::ResolvedMapDelta{}}}, {}});
  diff.diff.push_back({kept, false, {event::Diff{1.0}}, {}});
  f.state.record_diff(std::move(diff));
  f.state.convert_current_batch_diff_into_event();
  const auto& event = f.state.event_recorder.ready_events.at(0);
  ASSERT_EQ(event.diff.size(), 1u);
  EXPECT_EQ(event.diff[0].idx, kept);
  // There is one warning per dropped container: the walk from the child ends at the orphan, and
  // the orphan's own walk fails at once.
  EXPECT_EQ(sink.lines,
            (std::vector<std::string>{"Parent is not registered", "Parent is not registered"}));
  EXPECT_EQ(sink.levels,
            (std::vector<zorl_common::diagnostics::Level>{zorl_common::diagnostics::Level::Warn,
                                                          zorl_common::diagnostics::Level::Warn}));
  EXPECT_FALSE(f.state.get_path(child).has_value());
}

TEST(EventPaths, EqualDepthNormalContainersOrderByCounterWhateverThePeer) {
  Fixture f;
  const auto map_id = ContainerID::new_root("root", ContainerType::Map);
  // The ids are {peer, counter}. Counter 4 of peer 9 must sort before counter 8 of peer 1, whereas
  // ordering by peer first would give the reverse.
  const auto high = ContainerID::new_normal({1, 8}, ContainerType::List);
  const auto low = ContainerID::new_normal({9, 4}, ContainerType::List);
  Buf blob = {0x00, 0x01, 0x00, 0x02, 0x01, 'a', 0x07};
  // encode_compact appends to the blob, so each child id has to be written right after its key and
  // before the next key begins.
  high.encode_compact(blob);
  blob.insert(blob.end(), {0x01, 'b', 0x07});
  low.encode_compact(blob);
  // No deleted key, one peer (0), and both keys' stamps (peer index 0, lamport 0).
  blob.insert(blob.end(), {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00});
  f.state.store.inner().kv().insert(map_id.to_bytes(), zorl_common::Bytes(blob));
  const auto map = f.arena.register_container(map_id);
  const auto high_idx = f.arena.register_container(high);
  const auto low_idx = f.arena.register_container(low);
  f.arena.set_parent(high_idx, map);
  f.arena.set_parent(low_idx, map);

  f.state.start_recording();
  InternalDocDiff diff{"", EventTrigger::Import, {}, peer1_at(0)};
  diff.diff.push_back({high_idx, false, {event::Diff{event::ListDiff{}}}, {}});
  diff.diff.push_back({low_idx, false, {event::Diff{event::ListDiff{}}}, {}});
  f.state.record_diff(std::move(diff));
  f.state.convert_current_batch_diff_into_event();
  const auto& event = f.state.event_recorder.ready_events.at(0);
  ASSERT_EQ(event.diff.size(), 2u);
  EXPECT_EQ(event.diff[0].id, low);
  EXPECT_EQ(event.diff[1].id, high);
  // The later entry sits under key "a" and the earlier one under "b", so the order does not follow
  // the map keys either.
  EXPECT_EQ(event.diff[1].path.back().second, event::Index{zorl_common::InternalString("a")});
}

TEST(LocalOps, CounterEndToEndAndTreeNodesRegisterTheirMetaMap) {
  Fixture f;
  const auto counter_id = ContainerID::new_root("n", ContainerType::Counter);
  ASSERT_TRUE(f.state.store.ensure_container(counter_id).has_value());
  // The lookup relies on ensure_container having registered the id in the arena.
  const auto counter = f.arena.id_to_idx(counter_id).value();
  // The same increment is given twice, as the raw op that changes the state and as the op in its
  // logged form, so both must carry the same container and the value 2.5.
  op::RawOp raw{{1, 0}, 0, counter, {op::content::CounterIncrement{2.5}}};
  op::Op logged{
      0, counter, {op::content::FutureInnerContent{op::content::FutureInnerContent::Counter{2.5}}}};
  ASSERT_TRUE(f.state.apply_local_op(raw, logged).has_value());
  EXPECT_EQ(f.state.store.try_get_value_ephemeral(counter).value(), zorl_common::ZorlValue(2.5));

  const auto tree = f.arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  auto op_content = std::make_shared<const op::content::TreeOp>(
      op::content::TreeOp{op::content::TreeOp::Kind::Create, {7, 3}, std::nullopt, {0x80}});
  op::RawOp tree_raw{{7, 3}, 0, tree, {op_content}};
  op::Op tree_logged{3, tree, {op_content}};
  (void)f.state.apply_local_op(tree_raw, tree_logged);
  // The id of the create op, peer 7 and counter 3, is also the node's id and the id of its meta
  // map. Applying the op must register that map, link it to the tree and add it to the store. The
  // call's result is discarded, so these checks alone decide the test.
  const auto meta_id = ContainerID::new_normal({7, 3}, ContainerType::Map);
  const auto meta = f.arena.id_to_idx(meta_id);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(f.arena.get_parent(*meta), tree);
  EXPECT_TRUE(f.state.store.contains_id(meta_id));
}

TEST(DocStateChecks, SnapshotImportNeedsAnUnusedDocument) {
  Fixture f;
  for (auto type :
       {ContainerType::Map, ContainerType::List, ContainerType::Text, ContainerType::Tree}) {
    ASSERT_TRUE(f.state.store.ensure_container(ContainerID::new_root("r", type)).has_value());
  }
  // Four root containers that exist but hold nothing do not count as use of the document.
  EXPECT_TRUE(f.state.can_import_snapshot());
  f.state.in_txn = true;
  EXPECT_FALSE(f.state.can_import_snapshot());
  f.state.in_txn = false;
  // A Counter root blocks the import merely by existing, unlike the four types above, even though
  // nothing was added to it.
  ASSERT_TRUE(f.state.store.ensure_container(ContainerID::new_root("c", ContainerType::Counter))
                  .has_value());
  EXPECT_FALSE(f.state.can_import_snapshot());
}

TEST(DocStateChecks, ContainerExistence) {
  Fixture f;
  // A root counts as existing without being registered or stored, whatever its name's length; 300
  // characters is tried here.
  EXPECT_TRUE(f.state.does_container_exist(
      ContainerID::new_root(std::string(300, 'x'), ContainerType::Map)));
  const auto parent = ContainerID::new_root("p", ContainerType::Map);
  const auto mergeable = ContainerID::new_mergeable(parent, "k", ContainerType::Text);
  EXPECT_FALSE(f.state.does_container_exist(mergeable));
  const auto normal = ContainerID::new_normal({4, 4}, ContainerType::List);
  EXPECT_FALSE(f.state.does_container_exist(normal));
  // Once the normal container has a parent link that leads to a root, it exists. The two
  // registrations may run in either order, which does not matter because no index value is
  // checked.
  f.arena.set_parent(f.arena.register_container(normal), f.arena.register_container(parent));
  EXPECT_TRUE(f.state.does_container_exist(normal));
}

TEST(DocStateChecks, ResetKeepsRecordingFromTheEmptyVersion) {
  Fixture f;
  const auto c = f.arena.register_container(ContainerID::new_root("c", ContainerType::Counter));
  // The version, the pending diff, the transaction flag and both caches are all given non-empty
  // values first, so that each check after the reset can fail.
  f.state.frontiers = peer1_at(3);
  f.state.start_recording();
  f.state.record_diff(counter_diff(c, 2, "", EventTrigger::Import, peer1_at(4)));
  f.state.in_txn = true;
  f.state.dead_containers_cache.emplace(c, true);
  f.state.alive_containers_cache =
      AliveContainersCache{peer1_at(3), {c}, std::make_shared<AliveSet>()};
  ASSERT_TRUE(f.state.store.ensure_container(ContainerID::new_root("c", ContainerType::Counter))
                  .has_value());
  f.state.reset_to_empty_for_failed_snapshot_import();
  // Recording stays on, but the pending diff is discarded and the batch start returns to the empty
  // version, so the next event would start from there and not from counter 3.
  EXPECT_TRUE(f.state.event_recorder.recording);
  EXPECT_EQ(f.state.event_recorder.batch_start_version, Frontiers());
  EXPECT_TRUE(f.state.event_recorder.pending_diffs.empty());
  EXPECT_EQ(f.state.frontiers, Frontiers());
  EXPECT_FALSE(f.state.in_txn);
  EXPECT_TRUE(f.state.dead_containers_cache.empty());
  EXPECT_FALSE(f.state.alive_containers_cache.has_value());
  EXPECT_TRUE(f.state.store.inner().slots().empty());
}

}  // namespace
}  // namespace zorl_internal::state
