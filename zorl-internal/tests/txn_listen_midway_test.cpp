// A subscriber that joins while a transaction has ops hears only the ops after it joined. The
// event it gets must be the one it would get had the earlier ops been committed on their own
// just before it subscribed: same diffs, same versions, same document afterwards.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/counter.hpp"
#include "zorl-internal/handler/movable_list.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/version/frontiers.hpp"
#include "zorl-internal/zorl.hpp"

// Named for this file: a batched build puts several test files in one translation unit.
namespace zorl_internal::txn_listen_midway {
namespace {

using delta::tree::TreeParentId;
using handler::CounterHandler;
using handler::Handler;
using handler::ListHandler;
using handler::MapHandler;
using handler::MovableListHandler;
using handler::TextHandler;
using handler::TreeHandler;
using tests::ok;
using zorl::ZorlDoc;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::TreeID;
using zorl_common::ZorlValue;

constexpr auto kChars = handler::TextPositionKind::UnicodeChars;

// One container of every kind under a root map, created and committed before the edits.
struct Doc {
  std::shared_ptr<ZorlDoc> doc = tests::new_doc(7);
  MapHandler root =
      *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();
  TextHandler text = child<TextHandler>("t", TextHandler::new_detached());
  ListHandler list = child<ListHandler>("l", ListHandler::new_detached());
  MovableListHandler mlist = child<MovableListHandler>("ml", MovableListHandler::new_detached());
  TreeHandler tree = child<TreeHandler>("tr", TreeHandler::new_detached());
  CounterHandler counter = child<CounterHandler>("c", CounterHandler::new_detached());
  std::vector<TreeID> nodes;
  std::vector<Handler> children;
  std::vector<event::DocDiff> events;
  std::optional<zorl::Subscription> listening;

  Doc() { doc->commit_then_renew(); }

  template <typename H>
  H child(const char* key, H detached) {
    auto made = root.insert_container(key, Handler(std::move(detached)));
    EXPECT_TRUE(made.has_value());
    return *made->template get_if<H>();
  }
  void listen() {
    listening =
        doc->subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [this](const event::DiffEvent& e) { events.push_back(e.doc_diff); }));
  }
  std::string value() { return fmt::format("{}", *root.get_deep_value()); }
};

using Step = std::function<void(Doc&)>;

// Typing that grows one op across steps, backspace runs, marks, and every other kind, the
// containers taking turns so that each keeps hints on both sides of any subscription point.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = {
      [](Doc& d) { ok(d.text.insert(0, "hello", kChars)); },
      [](Doc& d) { ok(d.text.insert(5, " world", kChars)); },
      [](Doc& d) { ok(d.list.insert(0, ZorlValue("a"))); },
      [](Doc& d) { ok(d.text.insert(11, "!!", kChars)); },
      [](Doc& d) { ok(d.text.delete_(12, 1, kChars)); },
      [](Doc& d) { ok(d.text.delete_(11, 1, kChars)); },
      [](Doc& d) { ok(d.text.delete_(10, 1, kChars)); },
      [](Doc& d) { ok(d.list.insert(1, ZorlValue("b"))); },
      [](Doc& d) { ok(d.list.insert(2, ZorlValue("c"))); },
      [](Doc& d) { ok(d.text.mark(0, 4, "bold", ZorlValue(true))); },
      [](Doc& d) { ok(d.text.insert(2, "XY", kChars)); },
      [](Doc& d) { ok(d.mlist.insert(0, ZorlValue(1))); },
      [](Doc& d) { ok(d.mlist.insert(1, ZorlValue(2))); },
      [](Doc& d) { ok(d.list.delete_(0, 2)); },
      [](Doc& d) { ok(d.mlist.insert(2, ZorlValue(3))); },
      [](Doc& d) { ok(d.mlist.mov(0, 2)); },
      [](Doc& d) { ok(d.root.insert("k", ZorlValue(1))); },
      [](Doc& d) { ok(d.mlist.delete_(0, 2)); },
      [](Doc& d) { ok(d.root.insert("k", ZorlValue(2))); },
      [](Doc& d) { d.nodes.push_back(*d.tree.create(TreeParentId::root())); },
      [](Doc& d) { ok(d.counter.increment(1.5)); },
      [](Doc& d) { d.nodes.push_back(*d.tree.create(TreeParentId::root())); },
      [](Doc& d) { ok(d.text.mark(1, 3, "bold", ZorlValue())); },
      [](Doc& d) { ok(d.tree.mov(d.nodes[1], TreeParentId::node(d.nodes[0]))); },
      [](Doc& d) { ok(d.counter.increment(-0.5)); },
      [](Doc& d) { ok(d.root.delete_("k")); },
      [](Doc& d) { ok(d.text.insert(0, "ab", kChars)); },
      [](Doc& d) { ok(d.text.insert(2, "cd", kChars)); },
      [](Doc& d) { ok(d.tree.delete_(d.nodes[0])); },
      [](Doc& d) { ok(d.text.delete_(0, 4, kChars)); },
      // Multi-byte characters: an op grown across the subscription is cut by characters.
      [](Doc& d) { ok(d.text.insert(1, "hé", kChars)); },
      [](Doc& d) { ok(d.text.insert(3, "wö😀", kChars)); },
      [](Doc& d) { ok(d.text.insert(6, "ß", kChars)); },
      // Typing on at the end of a bold run carries the style.
      [](Doc& d) { ok(d.text.mark(0, 3, "bold", ZorlValue(true))); },
      [](Doc& d) { ok(d.text.insert(3, "B", kChars)); },
      [](Doc& d) { ok(d.text.insert(4, "C", kChars)); },
      // Children created inside the transaction, edited on both sides of the subscription.
      [](Doc& d) {
        auto made = d.mlist.insert_container(0, Handler(TextHandler::new_detached()));
        ASSERT_TRUE(made.has_value());
        ok(made->get_if<TextHandler>()->insert(0, "in", kChars));
        d.children.push_back(*made);
      },
      [](Doc& d) { ok(d.children.at(0).get_if<TextHandler>()->insert(2, "side", kChars)); },
      [](Doc& d) {
        auto made = d.list.insert_container(0, Handler(MapHandler::new_detached()));
        ASSERT_TRUE(made.has_value());
        ok(made->get_if<MapHandler>()->insert("x", ZorlValue(1)));
      },
      [](Doc& d) { ok(d.mlist.mov(1, 0)); },
  };
  return all;
}

std::string describe(const event::DocDiff& e) {
  std::string out = fmt::format("{} -> {}\n", e.from, e.to);
  for (const event::ContainerDiff& c : e.diff) {
    out += fmt::format("{}: ", c.id);
    event::fmt_debug(out, c.diff, false);
    out += '\n';
  }
  return out;
}

TEST(TxnListenMidway, TheEventMatchesCommittingTheUnheardOpsFirst) {
  const std::size_t n = steps().size();
  for (std::size_t joined = 0; joined <= n; ++joined) {
    SCOPED_TRACE(fmt::format("subscribed before step {}", joined));
    // One transaction, the subscriber joining inside it.
    Doc midway;
    for (std::size_t i = 0; i < joined; ++i) steps()[i](midway);
    midway.listen();
    for (std::size_t i = joined; i < n; ++i) steps()[i](midway);
    midway.doc->commit_then_renew();

    // The unheard ops committed first, and only the rest heard.
    Doc split;
    for (std::size_t i = 0; i < joined; ++i) steps()[i](split);
    split.doc->commit_then_renew();
    split.listen();
    for (std::size_t i = joined; i < n; ++i) steps()[i](split);
    split.doc->commit_then_renew();

    ASSERT_EQ(midway.value(), split.value());
    ASSERT_EQ(midway.events.size(), joined < n ? 1u : 0u);
    ASSERT_EQ(split.events.size(), midway.events.size());
    for (std::size_t i = 0; i < midway.events.size(); ++i) {
      EXPECT_EQ(describe(midway.events[i]), describe(split.events[i]));
    }
  }
}

}  // namespace
}  // namespace zorl_internal::txn_listen_midway
