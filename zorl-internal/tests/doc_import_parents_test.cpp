// Snapshots whose containers hang deep or hang nowhere. A listening document hears every
// container of a loaded snapshot with its path from its root, however deep the nest. A container
// whose stored parent links reach no root (a blob that names no parent, a parent nobody stored)
// loads, reads and exports like any other, but is unreachable: it has no event path and takes no
// local edit; nothing stops the program.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/tests/doc_exchange.hpp"
#include "zorl-internal/utils/kv_wrapper.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests {
namespace {

using event::Index;
using event::Path;
using handler::Handler;
using handler::ListHandler;
using handler::MapHandler;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::InternalString;
using zorl_common::ZorlValue;

// What a root subscriber heard: every container diff's id and path, event after event.
struct HeardPaths {
  std::vector<std::pair<ContainerID, Path>> diffs;
  zorl::Subscription subscription;

  explicit HeardPaths(zorl::ZorlDoc& doc)
      : subscription(
            doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
                [this](const event::DiffEvent& e) {
                  for (const auto* diff : e.diffs) diffs.emplace_back(diff->id, diff->path);
                }))) {}

  // The steps heard for `id`, or none when it was not heard.
  std::optional<std::vector<Path::Step>> steps_of(const ContainerID& id) const {
    for (const auto& [heard, path] : diffs) {
      if (heard == id) return path.steps();
    }
    return std::nullopt;
  }
};

Index key(const char* name) { return Index{InternalString(name)}; }

Handler new_child(Handler parent, const char* at, ContainerType kind) {
  auto child = parent.get_if<MapHandler>()->insert_container(at, Handler::new_unattached(kind));
  EXPECT_TRUE(child) << child.error().message();
  return *child;
}

// Maps, a list and a text nested four deep: each container heard once, with every step from its
// root (a list element's place is its position).
TEST(DocImportEventPaths, EveryContainerIsHeardWithItsPathFromItsRoot) {
  Doc source(3);
  const Handler a = new_child(source.map().to_handler(), "a", ContainerType::Map);
  const Handler list = new_child(a, "l", ContainerType::List);
  auto b =
      list.get_if<ListHandler>()->insert_container(0, Handler::new_unattached(ContainerType::Map));
  ASSERT_TRUE(b);
  ASSERT_TRUE(list.get_if<ListHandler>()->insert(0, ZorlValue("before b")));
  const Handler text = new_child(*b, "t", ContainerType::Text);
  ASSERT_TRUE(source.list().insert(0, ZorlValue(1)));
  source.doc->commit_then_renew();

  Doc target;
  HeardPaths heard(*target.doc);
  (void)ok(target.import(source.snapshot()));
  const std::vector<Path::Step> to_b = {{kMap, key("m")},
                                        {a.id(), key("a")},
                                        {list.id(), key("l")},
                                        {b->id(), Index{std::size_t{1}}}};
  std::vector<Path::Step> to_text = to_b;
  to_text.emplace_back(text.id(), key("t"));
  const struct {
    ContainerID id;
    std::vector<Path::Step> steps;
  } cases[] = {
      {kMap, {{kMap, key("m")}}},
      {a.id(), {{kMap, key("m")}, {a.id(), key("a")}}},
      {list.id(), {{kMap, key("m")}, {a.id(), key("a")}, {list.id(), key("l")}}},
      {b->id(), to_b},
      {text.id(), to_text},
      {kList, {{kList, key("l")}}},
  };
  EXPECT_EQ(heard.diffs.size(), std::size(cases));
  for (const auto& c : cases) {
    EXPECT_EQ(heard.steps_of(c.id), c.steps) << zorl_common::debug_format::debug_string(c.id);
  }
}

// Each path is its parent's with one step more, so a nest as deep as a read goes (the root map
// and 511 maps inside it; deeper ones are refused at import) is heard whole.
TEST(DocImportEventPaths, AMapNestAsDeepAsAReadGoesIsHeardWhole) {
  constexpr std::size_t kDepth = zorl_common::kMaxValueDepth - 1;
  Doc source;
  Handler at = source.map().to_handler();
  for (std::size_t i = 0; i < kDepth; ++i) at = new_child(at, "c", ContainerType::Map);
  source.doc->commit_then_renew();

  Doc target;
  HeardPaths heard(*target.doc);
  (void)ok(target.import(source.snapshot()));
  ASSERT_EQ(heard.diffs.size(), kDepth + 1);
  const auto deepest = heard.steps_of(at.id());
  ASSERT_TRUE(deepest.has_value());
  ASSERT_EQ(deepest->size(), kDepth + 1);
  EXPECT_EQ(deepest->front(), Path::Step(kMap, key("m")));
  for (std::size_t i = 1; i < deepest->size(); ++i) ASSERT_EQ((*deepest)[i].second, key("c")) << i;
}

// ---- snapshots whose parent links lead nowhere ----

// A snapshot's state section as a store to edit, and the snapshot with an edited state section.
utils::KvWrapper state_section_of(const Blob& snapshot) {
  auto body = encoding::fast_snapshot::_decode_snapshot_bytes(Bytes(snapshot).slice_from(22));
  EXPECT_TRUE(body && body->state_bytes);
  utils::KvWrapper state = utils::KvWrapper::new_mem();
  EXPECT_TRUE(state.import_all(*body->state_bytes));
  return state;
}

Blob with_state_section(const Blob& snapshot, const utils::KvWrapper& state) {
  auto body = encoding::fast_snapshot::_decode_snapshot_bytes(Bytes(snapshot).slice_from(22));
  body->state_bytes = state.export_all();
  return *encoding::encode_with_capacity(
      encoding::BlobMode::Snapshot, snapshot.size(), [&](std::vector<std::uint8_t>& out) {
        encoding::fast_snapshot::_encode_snapshot(*body, out);
        return std::expected<void, zorl_common::ZorlEncodeError>();
      });
}

// A container's state blob with the parent its header names replaced (none: no parent).
Bytes with_parent(const Bytes& blob, const std::optional<ContainerID>& parent) {
  auto header = state::container_wrapper::ContainerWrapper::decode_header(blob.span());
  EXPECT_TRUE(header);
  std::vector<std::uint8_t> out = {blob.span()[0]};
  zorl_common::leb128::write_unsigned(out, header->depth);
  out.push_back(parent ? 1 : 0);
  if (parent) parent->encode_compact(out);
  out.insert(out.end(), blob.span().begin() + static_cast<std::ptrdiff_t>(header->len),
             blob.span().end());
  return Bytes(std::move(out));
}

const ContainerID kUnstoredMap = ContainerID::new_normal({9, 6}, ContainerType::Map);

// A map "p" holding a map "q" (x = 1); then q's blob stored again under a map id the history
// never made, with no parent named: a map that hangs nowhere.
Blob map_naming_no_parent(ContainerID& orphan) {
  Doc source(4);
  const Handler p = new_child(source.map().to_handler(), "p", ContainerType::Map);
  const Handler q = new_child(p, "q", ContainerType::Map);
  EXPECT_TRUE(q.get_if<MapHandler>()->insert("x", ZorlValue(1)));
  source.doc->commit_then_renew();
  const Blob snapshot = source.snapshot();
  const utils::KvWrapper state = state_section_of(snapshot);
  orphan = ContainerID::new_normal({9, 5}, ContainerType::Map);
  state.insert(orphan.to_bytes(), with_parent(*state.get(q.id().to_bytes()), std::nullopt));
  return with_state_section(snapshot, state);
}

// A mergeable list of a map nobody stored (and no history made), holding a map nobody stored
// either, and 5: only the list's blob, in a snapshot with no history.
Blob mergeable_list_of_unstored_map(ContainerID& orphan) {
  Doc source(5);
  const Handler p = new_child(source.map().to_handler(), "p", ContainerType::Map);
  EXPECT_TRUE(p.get_if<MapHandler>()->insert(
      "ml", zorl_common::mergeable_marker(p.id(), "ml", ContainerType::List)));
  const ContainerID list_id = ContainerID::new_mergeable(p.id(), "ml", ContainerType::List);
  const ListHandler list = *source.doc->get_list(list_id).get_if<ListHandler>();
  EXPECT_TRUE(list.insert_container(0, Handler::new_unattached(ContainerType::Map)));
  EXPECT_TRUE(list.insert(1, ZorlValue(5)));
  source.doc->commit_then_renew();
  const Bytes list_blob = *state_section_of(source.snapshot()).get(list_id.to_bytes());

  orphan = ContainerID::new_mergeable(kUnstoredMap, "ml", ContainerType::List);
  const utils::KvWrapper state = utils::KvWrapper::new_mem();
  state.insert(orphan.to_bytes(), with_parent(list_blob, kUnstoredMap));
  return with_state_section(Doc().snapshot(), state);
}

TEST(DocImportParentLinks, ContainersThatHangNowhereAreUnreachableAndNothingStops) {
  struct Case {
    const char* name;
    Blob (*make)(ContainerID&);
  };
  const Case cases[] = {
      {"a map naming no parent", &map_naming_no_parent},
      {"a mergeable list of a map nobody stored", &mergeable_list_of_unstored_map},
  };
  for (const Case& c : cases) {
    ContainerID orphan = kUnstoredMap;
    const Blob crafted = c.make(orphan);
    for (const bool subscribed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (subscribed ? ", with a root subscriber" : ""));
      Doc target(7);
      std::optional<HeardPaths> heard;
      if (subscribed) heard.emplace(*target.doc);
      (void)ok(target.import(crafted));
      if (heard) {
        EXPECT_FALSE(heard->steps_of(orphan).has_value());
      }
      EXPECT_FALSE(target.doc->state().lock()->get_reachable(orphan));
      const ZorlValue value = target.deep(orphan);

      // A local edit finds the container deleted, and the document keeps its history.
      const auto before = target.doc->oplog_frontiers();
      auto handler = target.doc->get_handler(orphan);
      ASSERT_TRUE(handler.has_value());
      auto edited = orphan.container_type() == ContainerType::Map
                        ? handler->get_if<MapHandler>()->insert("y", ZorlValue(2))
                        : handler->get_if<ListHandler>()->insert(0, ZorlValue(2));
      ASSERT_FALSE(edited);
      EXPECT_TRUE(edited.error().is<zorl_common::ZorlError::ContainerDeleted>());
      target.doc->commit_then_renew();
      EXPECT_EQ(target.doc->oplog_frontiers(), before);

      // Both exports keep the container as it was stored.
      for (const auto& mode : {zorl::ExportMode{zorl::ExportMode::Snapshot{}},
                               zorl::ExportMode{zorl::ExportMode::StateOnly{}}}) {
        auto exported = target.doc->export_(mode);
        ASSERT_TRUE(exported) << exported.error().message();
        Doc again;
        (void)ok(again.import(*exported));
        EXPECT_EQ(again.deep(orphan), value);
      }
    }
  }
}

// A deleted tree node brought back by another peer's move takes edits of its metadata again:
// the record of containers found deleted is not kept past the move.
TEST(DocImportParents, ANodeBroughtBackByAMoveTakesEditsAgain) {
  using delta::tree::TreeParentId;
  Doc a(1);
  Doc b(2);
  const auto n = ok(a.tree().create(TreeParentId::root()));
  ok(ok(a.tree().get_meta(n)).insert("k", ZorlValue(1)));
  a.doc->commit_then_renew();
  ok(b.import(a.updates()));
  ok(b.tree().delete_(n));
  b.doc->commit_then_renew();
  EXPECT_FALSE(ok(b.tree().get_meta(n)).insert("k", ZorlValue(2)).has_value());
  // `a` has not seen the deletion; its later move wins.
  for (int i = 0; i < 20; ++i) ok(a.map().insert("x", ZorlValue(i)));
  const auto other = ok(a.tree().create(TreeParentId::root()));
  ok(a.tree().mov(n, TreeParentId::node(other)));
  a.doc->commit_then_renew();
  ok(b.import(a.updates(b.vv())));
  ASSERT_FALSE(ok(b.tree().is_node_deleted(n)));
  EXPECT_TRUE(ok(b.tree().get_meta(n)).insert("k", ZorlValue(4)).has_value());
}

}  // namespace
}  // namespace zorl_internal::tests
