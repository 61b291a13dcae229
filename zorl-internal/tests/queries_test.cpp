#include "zorl-internal/state/queries.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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

struct Doc {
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
    op::Op logged = arena.inner_convert_op(content, 1, next, lamport, c);
    ASSERT_TRUE(state.apply_local_op(raw, logged).has_value());
    next += len;
  }
  void set(const ContainerID& map, std::string key, ZorlValue value) {
    local(map, {op::content::MapSet{std::move(key), std::move(value)}}, 1);
  }
  // The store's blobs, decoded into a fresh document that has not loaded any of them.
  std::unique_ptr<Doc> reopen() {
    auto fresh = std::make_unique<Doc>();
    EXPECT_TRUE(fresh->state.store.decode(state.store.encode()).has_value());
    return fresh;
  }
};

const auto kText = ContainerID::new_root("t", ContainerType::Text);
const auto kList = ContainerID::new_root("l", ContainerType::List);
const auto kCounter = ContainerID::new_root("c", ContainerType::Counter);

// "a😀b" with a bold mark over "a", a two-element list and a counter.
std::unique_ptr<Doc> stored_text_and_list() {
  Doc source;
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
  Doc source;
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
    Doc d;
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
