#include "zorl-internal/state/queries.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-internal/op/content.hpp"

namespace zorl_internal::state {
namespace {

using container::list::list_op::InnerListOp;
using delta::map_delta::MapDelta;
using delta::map_delta::MapValue;
using event::DiffApplyMode;
using event::InternalContainerDiff;
using op::content::ListOp;
using zorl_common::Bytes;
using zorl_common::ZorlList;
using zorl_common::ZorlMap;
using Buf = std::vector<std::uint8_t>;
using Kind = DocState::TextPositionKind;

struct QueryDoc {
  arena::SharedArena arena;
  std::shared_ptr<std::atomic<zorl_common::PeerID>> peer =
      std::make_shared<std::atomic<zorl_common::PeerID>>(1);
  DocState state{arena, {}, peer};
  zorl_common::Counter next = 0;

  ContainerIdx idx(const ContainerID& id) { return arena.register_container(id); }
  // One local op of peer 1 on a container the store holds.
  void local(const ContainerID& id, op::content::RawOpContent content, zorl_common::Counter len) {
    ASSERT_TRUE(state.store.ensure_container(id).has_value());
    const ContainerIdx c = idx(id);
    const auto lamport = static_cast<zorl_common::Lamport>(next);
    op::RawOp raw{{1, next}, lamport, c, content};
    op::Op logged = arena.inner_convert_op(std::move(content), 1, next, lamport, c);
    ASSERT_TRUE(state.apply_local_op(raw, logged).has_value());
    next += len;
  }
  void set(const ContainerID& map, std::string key, ZorlValue value) {
    local(map, {op::content::MapSet{std::move(key), std::move(value)}}, 1);
  }
  // The store's blobs, decoded into a fresh document that has not loaded any of them.
  std::unique_ptr<QueryDoc> reopen() {
    auto fresh = std::make_unique<QueryDoc>();
    EXPECT_TRUE(fresh->state.store.decode(state.store.encode()).has_value());
    return fresh;
  }
};

const auto kText = ContainerID::new_root("t", ContainerType::Text);
const auto kList = ContainerID::new_root("l", ContainerType::List);
const auto kCounter = ContainerID::new_root("c", ContainerType::Counter);

// "a😀b" with a bold mark over "a", a two-element list and a counter.
std::unique_ptr<QueryDoc> stored_text_and_list() {
  QueryDoc source;
  source.local(kText,
               {ListOp{ListOp::Insert{op::content::RawStr{std::string("a\U0001F600b"), 3}, 0}}}, 3);
  source.local(kText, {ListOp{InnerListOp::StyleStart{0, 1, "bold", true, 0x84}}}, 1);
  source.local(kText, {ListOp{InnerListOp::StyleEnd{}}}, 1);
  source.local(
      kList, {ListOp{ListOp::Insert{op::content::RawValues{std::vector<ZorlValue>{1, 2}}, 0}}}, 2);
  source.local(kCounter, {op::content::CounterIncrement{2.0}}, 1);
  return source.reopen();
}

TEST(DocStateQueries, TextLengthsComeFromTheStoredValuePart) {
  auto d = stored_text_and_list();
  const ContainerIdx text = d->idx(kText);
  const struct {
    std::uint8_t kind;
    std::size_t len;
  } lazy_cases[] = {{0, 6}, {1, 3}, {2, 4}, {3, 3}};
  for (const auto& c : lazy_cases) {
    auto len = d->state.get_text_len(text, c.kind);
    ASSERT_TRUE(len.has_value()) << int(c.kind);
    EXPECT_EQ(*len, c.len) << int(c.kind);
  }
  EXPECT_EQ(d->state.get_text_unicode_len(text), 3u);
  const auto* wrapper = d->state.store.inner().get_loaded(text);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_TRUE(wrapper->is_lazy());
  EXPECT_EQ(d->state.store.inner().value_cache_len(), 1u);

  // The entity length counts the mark's two anchors and needs the whole state; so does any
  // unit byte above the known ones.
  EXPECT_EQ(d->state.get_text_len(text, Kind::EntityIndex), 5u);
  EXPECT_EQ(d->state.get_text_len(text, std::uint8_t{9}), 5u);
  EXPECT_FALSE(d->state.store.inner().get_loaded(text)->is_lazy());
}

TEST(DocStateQueries, ListLengthsAndWhatTheyLeaveInTheStore) {
  auto d = stored_text_and_list();
  const auto& inner = d->state.store.inner();
  const ContainerIdx list = d->idx(kList);
  EXPECT_EQ(d->state.get_list_len(list), 2u);
  ASSERT_TRUE(inner.holds(list));
  EXPECT_TRUE(inner.get_loaded(list)->is_lazy());
  EXPECT_EQ(inner.value_cache_len(), 1u);

  // Another kind's blob answers 0.
  EXPECT_EQ(d->state.get_list_len(d->idx(kCounter)), 0u);
  // Nothing stored: 0, and the slot stays empty.
  for (const auto& id : {ContainerID::new_root("none", ContainerType::List),
                         ContainerID::new_root("none", ContainerType::Text)}) {
    const ContainerIdx idx = d->idx(id);
    EXPECT_EQ(d->state.get_list_len(idx), 0u);
    EXPECT_EQ(d->state.get_text_len(idx, Kind::Utf16Units), 0u);
    EXPECT_FALSE(inner.holds(idx));
  }
}

TEST(DocStateQueries, DeepValueReplacesChildrenAndMergeableMarkers) {
  QueryDoc source;
  const auto root = ContainerID::new_root("m", ContainerType::Map);
  const auto text = ContainerID::new_normal({1, 0}, ContainerType::Text);
  const auto inner_map = ContainerID::new_normal({1, 1}, ContainerType::Map);
  const auto counter = ContainerID::new_normal({1, 2}, ContainerType::Counter);
  source.next = 3;
  source.set(root, "text", ZorlValue(text));
  source.set(root, "map", ZorlValue(inner_map));
  source.set(inner_map, "c", ZorlValue(counter));
  source.local(text, {ListOp{ListOp::Insert{op::content::RawStr{std::string("abc"), 3}, 0}}}, 3);
  source.local(counter, {op::content::CounterIncrement{3.0}}, 1);
  // A mergeable child under "k": the map holds its marker, the child its own entries.
  const auto merged = ContainerID::new_mergeable(root, "k", ContainerType::Map);
  source.set(root, "k", zorl_common::mergeable_marker(root, "k", ContainerType::Map));
  source.set(merged, "x", ZorlValue(1));
  source.set(root, "plain", ZorlValue(7));
  auto d = source.reopen();

  auto value = d->state.get_container_deep_value(d->idx(root));
  ASSERT_TRUE(value.has_value()) << value.error().message();
  const ZorlValue expected(ZorlMap{
      {"text", ZorlValue(std::string("abc"))},
      {"map", ZorlValue(ZorlMap{{"c", ZorlValue(3.0)}})},
      {"k", ZorlValue(ZorlMap{{"x", ZorlValue(1)}})},
      {"plain", ZorlValue(7)},
  });
  EXPECT_EQ(*value, expected);

  // Nothing stored: the kind's empty value.
  const struct {
    ContainerType type;
    ZorlValue value;
  } defaults[] = {
      {ContainerType::Text, ZorlValue(std::string())},
      {ContainerType::Tree, ZorlValue(ZorlList{})},
      {ContainerType::Counter, ZorlValue(0.0)},
      {ContainerType::Map, ZorlValue(ZorlMap{})},
  };
  for (const auto& c : defaults) {
    EXPECT_EQ(d->state.get_container_deep_value(d->idx(ContainerID::new_root("none", c.type))),
              c.value);
  }
}

TEST(DocStateQueries, ReachabilityFollowsParentsThatStillHoldTheirChild) {
  QueryDoc source;
  const auto root = ContainerID::new_root("m", ContainerType::Map);
  const auto child = ContainerID::new_normal({1, 0}, ContainerType::Map);
  const auto grandchild = ContainerID::new_normal({1, 1}, ContainerType::List);
  const auto dropped = ContainerID::new_normal({1, 2}, ContainerType::Text);
  const auto merged = ContainerID::new_mergeable(root, "k", ContainerType::Map);
  const auto unmarked = ContainerID::new_mergeable(root, "plain", ContainerType::Map);
  source.next = 3;
  source.set(root, "child", ZorlValue(child));
  source.set(child, "list", ZorlValue(grandchild));
  source.set(root, "gone", ZorlValue(dropped));
  source.set(root, "gone", ZorlValue(1));
  source.set(root, "k", zorl_common::mergeable_marker(root, "k", ContainerType::Map));
  source.set(merged, "x", ZorlValue(1));
  source.set(root, "plain", ZorlValue(2));
  // A child that lost its place two levels up is unreachable too.
  const auto orphan_parent = ContainerID::new_normal({1, 20}, ContainerType::Map);
  const auto orphan = ContainerID::new_normal({1, 21}, ContainerType::Counter);
  source.set(root, "orphan", ZorlValue(orphan_parent));
  source.set(orphan_parent, "c", ZorlValue(orphan));
  source.set(root, "orphan", ZorlValue(3));

  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "live");
    std::unique_ptr<QueryDoc> reopened;
    QueryDoc* d = &source;
    if (stored) {
      reopened = source.reopen();
      d = reopened.get();
    }
    const struct {
      ContainerID id;
      bool reachable;
    } cases[] = {
        {root, true},   {child, true},     {grandchild, true}, {dropped, false},
        {merged, true}, {unmarked, false}, {orphan, false},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(d->state.get_reachable(c.id), c.reachable)
          << zorl_common::debug_format::debug_string(c.id);
    }
  }

  // A plain root is reachable without the arena ever seeing it; a normal id the document does
  // not have is not, and the arena does not learn it.
  QueryDoc empty;
  const auto unseen_root = ContainerID::new_root("unseen", ContainerType::Text);
  const auto unknown = ContainerID::new_normal({5, 5}, ContainerType::List);
  EXPECT_TRUE(empty.state.get_reachable(unseen_root));
  EXPECT_FALSE(empty.state.get_reachable(unknown));
  EXPECT_FALSE(empty.arena.id_to_idx(unseen_root).has_value());
  EXPECT_FALSE(empty.arena.id_to_idx(unknown).has_value());
}

// Stored parent links come from outside: a ring, or a child whose blob records no parent,
// answers false instead of walking forever or stopping the program.
TEST(DocStateQueries, ReachabilityOverBrokenParentLinks) {
  QueryDoc ring;
  const auto a = ContainerID::new_normal({9, 4}, ContainerType::Map);
  const auto b = ContainerID::new_normal({9, 5}, ContainerType::Map);
  const auto root = ContainerID::new_root("r", ContainerType::Map);
  ring.set(root, "a", ZorlValue(a));
  ring.set(a, "b", ZorlValue(b));
  // b now holds a and a holds b, while the root keeps its entry: a ring of known depths.
  ring.set(b, "a", ZorlValue(a));
  EXPECT_FALSE(ring.state.get_reachable(a));

  QueryDoc source;
  const auto parentless = ContainerID::new_normal({9, 6}, ContainerType::List);
  // A list blob: kind, depth 2, no parent, an empty value part.
  source.state.store.inner().kv().insert(parentless.to_bytes(), Bytes(Buf{0x01, 0x02, 0x00, 0x00}));
  auto d = source.reopen();
  EXPECT_TRUE(d->state.does_container_exist(parentless));
  EXPECT_FALSE(d->state.get_reachable(parentless));
}

// The position a cursor names, which must not be an error.
std::optional<std::size_t> position_of(DocState& state, const cursor::Cursor& cursor) {
  auto position = state.get_relative_position(cursor, true);
  EXPECT_TRUE(position.has_value()) << position.error().message();
  return position.value_or(std::nullopt);
}

TEST(DocStateQueries, CursorPositions) {
  using cursor::CursorSide;
  auto d = stored_text_and_list();
  // Ids: the text's characters 0..2, the bold mark's start 3 and end 4; the list's elements 5, 6.
  const struct {
    const char* name;
    ContainerID container;
    std::optional<zorl_common::ID> id;
    CursorSide side;
    std::optional<std::size_t> position;
  } cases[] = {
      {"text char", kText, zorl_common::ID{1, 2}, CursorSide::Middle, 2},
      {"text emoji", kText, zorl_common::ID{1, 1}, CursorSide::Left, 1},
      {"text mark start", kText, zorl_common::ID{1, 3}, CursorSide::Middle, 0},
      {"text other peer", kText, zorl_common::ID{2, 0}, CursorSide::Middle, std::nullopt},
      {"text start", kText, std::nullopt, CursorSide::Left, 0},
      // Scalars, not entities: the mark's anchors do not count.
      {"text end", kText, std::nullopt, CursorSide::Right, 3},
      {"text end middle", kText, std::nullopt, CursorSide::Middle, 3},
      {"list second", kList, zorl_common::ID{1, 6}, CursorSide::Middle, 1},
      {"list start", kList, std::nullopt, CursorSide::Left, 0},
      {"list end", kList, std::nullopt, CursorSide::Right, 2},
      {"nothing stored", ContainerID::new_root("none", ContainerType::List), std::nullopt,
       CursorSide::Right, std::nullopt},
      // Cursor bytes can name any container; kinds without positions have no answer.
      {"counter", kCounter, std::nullopt, CursorSide::Right, std::nullopt},
      {"counter left", kCounter, std::nullopt, CursorSide::Left, std::nullopt},
      {"counter anchored", kCounter, zorl_common::ID{1, 7}, CursorSide::Middle, std::nullopt},
  };
  for (const auto& c : cases) {
    const cursor::Cursor cursor{c.id, c.container, c.side, 0};
    EXPECT_EQ(position_of(d->state, cursor), c.position) << c.name;
    EXPECT_TRUE(d->arena.id_to_idx(c.container).has_value()) << c.name;
  }

  // A deleted element has no position (the document then looks into history); the elements
  // after it move up.
  d->next = 20;
  d->local(kList, {ListOp{InnerListOp::Delete{{{1, 20}, {0, 1}}}}}, 1);
  const cursor::Cursor deleted{zorl_common::ID{1, 5}, kList, CursorSide::Middle, 0};
  const cursor::Cursor kept{zorl_common::ID{1, 6}, kList, CursorSide::Middle, 0};
  EXPECT_EQ(position_of(d->state, deleted), std::nullopt);
  EXPECT_EQ(position_of(d->state, kept), std::optional<std::size_t>(0));
}

TEST(DocStateQueries, MovableListCursorsCountElementHoldingItems) {
  QueryDoc d;
  const auto list_id = ContainerID::new_root("ml", ContainerType::MovableList);
  const ContainerIdx idx = d.idx(list_id);
  using zorl_common::IdFull;
  using zorl_common::IdLp;
  movable_list_state::inner::InnerState inner;
  const auto push = [&](IdFull id, bool alive) {
    std::optional<movable_list_state::inner::PushedElement> element;
    if (alive) {
      element = movable_list_state::inner::PushedElement{zorl_common::CompactIdLp(id.idlp()),
                                                         ZorlValue(1), id.idlp()};
    }
    inner.push_inner(id, std::move(element));
  };
  // Items: alive (1,0), a moved-away slot (1,1), alive (1,2), alive (2,5).
  push(IdFull{1, 0, 0}, true);
  push(IdFull{1, 1, 1}, false);
  push(IdFull{1, 2, 2}, true);
  push(IdFull{2, 5, 5}, true);
  d.state.store.inner().insert_entry(
      idx,
      container_wrapper::ContainerWrapper(State(MovableListState(idx, std::move(inner))), d.arena));
  const struct {
    std::optional<zorl_common::ID> id;
    cursor::CursorSide side;
    std::optional<std::size_t> position;
  } cases[] = {
      {zorl_common::ID{1, 0}, cursor::CursorSide::Middle, 0},
      {zorl_common::ID{1, 1}, cursor::CursorSide::Middle, 1},
      {zorl_common::ID{1, 2}, cursor::CursorSide::Middle, 1},
      {zorl_common::ID{2, 5}, cursor::CursorSide::Middle, 2},
      {zorl_common::ID{3, 0}, cursor::CursorSide::Middle, std::nullopt},
      {std::nullopt, cursor::CursorSide::Right, 3},
      {std::nullopt, cursor::CursorSide::Left, 0},
  };
  for (const auto& c : cases) {
    const cursor::Cursor cursor{c.id, list_id, c.side, 0};
    EXPECT_EQ(position_of(d.state, cursor), c.position) << (c.id ? c.id->counter : -1);
  }
}

// A tree's value names each node's metadata map: the deep value puts the map's own deep value
// there, children included, and the alive walk reaches every metadata map from the tree.
TEST(DocStateQueries, TreeMetadataMapsInDeepValueAndAliveSet) {
  QueryDoc source;
  const auto tree = ContainerID::new_root("tree", ContainerType::Tree);
  const auto create = [&](zorl_common::TreeID node, std::optional<zorl_common::TreeID> parent) {
    source.next = node.counter;
    source.local(tree,
                 {std::make_shared<const op::content::TreeOp>(
                     op::content::TreeOp{op::content::TreeOp::Kind::Create, node, parent, {0x80}})},
                 1);
  };
  const zorl_common::TreeID top{1, 0};
  const zorl_common::TreeID below{1, 1};
  create(top, std::nullopt);
  create(below, top);
  const auto meta_of = [](zorl_common::TreeID node) {
    return ContainerID::new_normal({node.peer, node.counter}, ContainerType::Map);
  };
  const auto note = ContainerID::new_normal({1, 5}, ContainerType::Text);
  source.next = 2;
  source.set(meta_of(top), "title", ZorlValue(std::string("Part one")));
  source.set(meta_of(below), "note", ZorlValue(note));
  source.local(note, {ListOp{ListOp::Insert{op::content::RawStr{std::string("hi"), 2}, 0}}}, 2);
  auto d = source.reopen();

  auto value = d->state.get_container_deep_value(d->idx(tree));
  ASSERT_TRUE(value.has_value()) << value.error().message();
  const auto& nodes = value->get_if<zorl_common::ZorlListValue>()->get();
  ASSERT_EQ(nodes.size(), 1u);
  const auto& top_node = nodes[0].get_if<zorl_common::ZorlMapValue>()->get();
  EXPECT_EQ(top_node.at("meta"), ZorlValue(ZorlMap{{"title", ZorlValue(std::string("Part one"))}}));
  const auto& children = top_node.at("children").get_if<zorl_common::ZorlListValue>()->get();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].get_if<zorl_common::ZorlMapValue>()->get().at("meta"),
            ZorlValue(ZorlMap{{"note", ZorlValue(std::string("hi"))}}));

  auto alive = d->state.ensure_all_alive_containers();
  ASSERT_TRUE(alive.has_value()) << alive.error().message();
  for (const auto& id : {tree, meta_of(top), meta_of(below), note}) {
    EXPECT_TRUE(std::ranges::find(**alive, d->idx(id)) != (*alive)->end())
        << zorl_common::debug_format::debug_string(id);
  }
  EXPECT_EQ(d->arena.get_parent(d->idx(meta_of(below))), d->idx(tree));
}

// Stored containers can nest in a ring or without end; the deep value stops at the depth a
// value may have instead of recursing until the stack runs out, and refuses a container named
// in two places instead of expanding it again for each.
TEST(DocStateQueries, DeepValueBoundsContainerNesting) {
  const auto root = ContainerID::new_root("r", ContainerType::Map);
  const auto map_at = [](std::size_t level) {
    return ContainerID::new_normal({2, static_cast<zorl_common::Counter>(level)},
                                   ContainerType::Map);
  };
  // The root and 511 maps below it is as deep as a value goes; one more level is refused.
  for (const std::size_t levels : {zorl_common::kMaxValueDepth, zorl_common::kMaxValueDepth + 1}) {
    QueryDoc source;
    source.set(root, "c", ZorlValue(map_at(1)));
    for (std::size_t level = 1; level + 1 < levels; ++level) {
      source.set(map_at(level), "c", ZorlValue(map_at(level + 1)));
    }
    auto d = source.reopen();
    auto value = d->state.get_container_deep_value(d->idx(root));
    EXPECT_EQ(value.has_value(), levels == zorl_common::kMaxValueDepth) << levels;
    if (!value) {
      EXPECT_NE(value.error().get_if<ZorlError::DecodeError>(), nullptr) << levels;
    }
  }

  QueryDoc ring;
  const auto a = map_at(1);
  const auto b = map_at(2);
  ring.set(root, "a", ZorlValue(a));
  ring.set(a, "b", ZorlValue(b));
  ring.set(b, "a", ZorlValue(a));
  auto d = ring.reopen();
  auto value = d->state.get_container_deep_value(d->idx(root));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), "Decode error: (container held twice)");

  // Each map holds the next under two keys: expanding every copy would take 2^40 steps.
  QueryDoc fan_out;
  fan_out.set(root, "c", ZorlValue(map_at(1)));
  for (std::size_t level = 1; level < 40; ++level) {
    fan_out.set(map_at(level), "c", ZorlValue(map_at(level + 1)));
    fan_out.set(map_at(level), "d", ZorlValue(map_at(level + 1)));
  }
  auto wide = fan_out.reopen();
  value = wide->state.get_container_deep_value(wide->idx(root));
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), "Decode error: (container held twice)");

  // A sound document asked twice: each call starts with nothing expanded.
  QueryDoc twice;
  twice.set(root, "a", ZorlValue(a));
  twice.set(a, "b", ZorlValue(b));
  auto t = twice.reopen();
  for (int call = 0; call < 2; ++call) {
    auto once = t->state.get_container_deep_value(t->idx(root));
    ASSERT_TRUE(once.has_value()) << call;
  }
}

TEST(DocStateQueries, RetentionRootsAreTheStoredRoots) {
  auto d = stored_text_and_list();
  d->idx(ContainerID::new_root("never stored", ContainerType::Map));
  EXPECT_EQ(d->state.store.inner().load_state(), container_store::LoadState::NotLoaded);
  auto roots = d->state.existing_retention_roots();
  ASSERT_TRUE(roots.has_value());
  std::vector<ContainerID> ids;
  for (const ContainerIdx idx : *roots) ids.push_back(*d->arena.idx_to_id(idx));
  std::sort(ids.begin(), ids.end(),
            [](const ContainerID& a, const ContainerID& b) { return a.to_bytes() < b.to_bytes(); });
  std::vector<ContainerID> expected{kText, kList, kCounter};
  std::sort(expected.begin(), expected.end(),
            [](const ContainerID& a, const ContainerID& b) { return a.to_bytes() < b.to_bytes(); });
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(d->state.store.inner().load_state(), container_store::LoadState::RootsRegistered);
}

// Damage in each part of a stored text: only the reads that reach it fail, with the blob's
// DecodeError, and the store keeps no wrapper for it.
TEST(DocStateQueries, DamagedBlobsGiveDecodeErrors) {
  const struct {
    const char* name;
    Buf blob;
    bool len_fails;     // lengths in UTF-8, Unicode, UTF-16
    bool entity_fails;  // the entity length decodes the state part
    bool load_all_fails;
  } cases[] = {
      {"header", {0x02, 0x01, 0x07}, true, true, true},
      {"value part", {0x02, 0x01, 0x00, 0x05, 'a'}, true, true, false},
      {"state part", {0x02, 0x01, 0x00, 0x01, 'a', 0xFF, 0xFF, 0xFF, 0xFF}, false, true, false},
  };
  for (const auto& c : cases) {
    QueryDoc d;
    d.state.store.inner().kv().insert(kText.to_bytes(), Bytes(c.blob));
    d.state.store.inner().set_load_state(container_store::LoadState::NotLoaded);
    const ContainerIdx text = d.idx(kText);
    const auto check = [&](const auto& result, bool fails, const char* what) {
      EXPECT_EQ(result.has_value(), !fails) << c.name << " " << what;
      if (!result.has_value()) {
        EXPECT_NE(result.error().template get_if<ZorlError::DecodeError>(), nullptr)
            << c.name << " " << what << ": " << result.error().message();
      }
    };
    for (const auto kind : {Kind::Utf8Bytes, Kind::UnicodeChars, Kind::Utf16Units}) {
      check(d.state.get_text_len(text, kind), c.len_fails, "length");
    }
    check(d.state.get_container_deep_value(text), c.len_fails, "deep value");
    // A cursor position decodes the whole state.
    check(d.state.get_relative_position({std::nullopt, kText, cursor::CursorSide::Right, 0}, true),
          c.entity_fails, "cursor position");
    if (c.len_fails) {
      EXPECT_FALSE(d.state.store.inner().holds(text)) << c.name;
    }
    check(d.state.get_text_len(text, Kind::EntityIndex), c.entity_fails, "entity length");
    EXPECT_FALSE(d.state.store.inner().holds(text) &&
                 !d.state.store.inner().get_loaded(text)->is_lazy())
        << c.name;
    check(d.state.store.load_all(), c.load_all_fails, "load_all");
    EXPECT_TRUE(
        std::ranges::equal(d.state.store.inner().kv().get(kText.to_bytes())->span(), c.blob))
        << c.name;
  }
}

}  // namespace
}  // namespace zorl_internal::state
