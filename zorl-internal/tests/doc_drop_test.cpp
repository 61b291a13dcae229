#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {
namespace {

using subscription::FixedKey;
using zorl_common::ContainerType;
using zorl_common::ID;

using tests::kText;
using tests::text;
using tests::type;

constexpr PeerID kDropPeer = 5;

using tests::new_doc;

// What a document told its subscribers.
struct SubscriberLog {
  int pre_commits = 0;
  std::vector<PeerID> first_commits;
  int events = 0;
  std::vector<std::vector<std::uint8_t>> updates;
  std::vector<Subscription> subscriptions;

  void forget() {
    pre_commits = 0;
    first_commits.clear();
    events = 0;
    updates.clear();
  }
  void listen(ZorlDoc& doc) {
    subscriptions.push_back(doc.subscribe_pre_commit([this](const auto&) {
      ++pre_commits;
      return true;
    }));
    subscriptions.push_back(
        doc.first_commit_subscribers().insert(FixedKey{}, [this](const PeerID& peer) {
          first_commits.push_back(peer);
          return true;
        }));
    subscriptions.push_back(doc.subscribe_local_update([this](const std::vector<std::uint8_t>& b) {
      updates.push_back(b);
      return true;
    }));
    subscriptions.push_back(
        doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [this](const event::DiffEvent&) { ++events; })));
  }
};

// Other handles keep the document and its pending edits; the last one commits them as one
// change, through the same commit as any other (first-commit notice, events, local updates).
TEST(DocDrop, OnlyTheLastHandleCommitsPendingEditsAsOneChange) {
  auto doc = new_doc(kDropPeer);
  auto other = doc;
  SubscriberLog heard;
  heard.listen(*doc);
  type(*doc, 0, "ab");
  type(*doc, 2, "c");
  const auto store = doc->oplog().lock()->change_store();

  doc.reset();
  EXPECT_EQ(heard.pre_commits, 0);
  EXPECT_TRUE(heard.updates.empty());
  EXPECT_FALSE(store.get_change(ID{kDropPeer, 0}).has_value());
  EXPECT_EQ((*other->txn().lock())->local_ops().size(), 1u);

  other.reset();
  EXPECT_EQ(heard.pre_commits, 1);
  EXPECT_EQ(heard.first_commits, std::vector<PeerID>{kDropPeer});
  EXPECT_EQ(heard.events, 1);
  const auto change = store.get_change(ID{kDropPeer, 0});
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->change().atom_len(), 3u);

  ASSERT_EQ(heard.updates.size(), 1u);
  auto reader = ZorlDoc::new_doc();
  ASSERT_TRUE(reader->import_(heard.updates[0]).has_value());
  EXPECT_EQ(*text(*reader).to_string(), "abc");
}

// Nothing pending: the drop commits nothing and tells nobody.
TEST(DocDrop, NothingPendingCommitsNothing) {
  auto doc = new_doc(kDropPeer);
  SubscriberLog heard;
  heard.listen(*doc);
  type(*doc, 0, "ab");
  doc->commit_then_renew();
  heard.forget();
  doc.reset();
  EXPECT_EQ(heard.pre_commits, 0);
  EXPECT_TRUE(heard.first_commits.empty());
  EXPECT_TRUE(heard.updates.empty());
}

// A pre-commit subscriber that throws while the last handle goes cannot stop the drop: the
// edits are committed and the exception goes no further.
TEST(DocDrop, ThrowingPreCommitSubscriberStillCommits) {
  auto doc = new_doc(kDropPeer);
  auto thrower = doc->subscribe_pre_commit([](const auto& payload) -> bool {
    payload.modifier.set_message("stamped");
    throw std::runtime_error("stamp failed");
  });
  type(*doc, 0, "abc");
  const auto store = doc->oplog().lock()->change_store();
  doc.reset();
  const auto change = store.get_change(ID{kDropPeer, 0});
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->change().atom_len(), 3u);
  ASSERT_TRUE(change->change().commit_msg);
  EXPECT_EQ(*change->change().commit_msg, "stamped");
}

// A first-commit subscriber that throws while the last handle goes: the notice comes before
// the commit, and the pending edits are committed all the same.
TEST(DocDrop, ThrowingFirstCommitSubscriberStillCommits) {
  auto doc = new_doc(kDropPeer);
  int pre_commits = 0;
  auto thrower = doc->first_commit_subscribers().insert(
      FixedKey{}, [](const PeerID&) -> bool { throw std::runtime_error("first commit failed"); });
  auto pre = doc->subscribe_pre_commit([&](const auto&) {
    ++pre_commits;
    return true;
  });
  type(*doc, 0, "abc");
  const auto store = doc->oplog().lock()->change_store();
  doc.reset();
  EXPECT_EQ(pre_commits, 1);
  const auto change = store.get_change(ID{kDropPeer, 0});
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->change().atom_len(), 3u);
}

// The events of the drop's commit cannot hand out a handler of the document that is going
// away (reading through one would reach no document): a child container made by the pending
// edits comes as its plain container value.
TEST(DocDrop, EventsOfTheDropHoldNoHandlerOfTheGoneDocument) {
  auto doc = new_doc(kDropPeer);
  int checked = 0;
  auto root =
      doc->subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
          [&](const event::DiffEvent& event) {
            for (const event::ContainerDiff* diff : event.diffs) {
              const auto* entries = std::get_if<event::ResolvedMapDelta>(&diff->diff.v);
              if (entries == nullptr) continue;
              for (const auto& [key, entry] : entries->updated) {
                ASSERT_TRUE(entry.value.has_value());
                if (const handler::Handler* h = entry.value->as_handler()) {
                  ASSERT_TRUE(h->attached() == nullptr || h->attached()->doc != nullptr);
                }
                const zorl_common::ZorlValue value = entry.value->to_value();
                EXPECT_NE(value.get_if<ContainerID>(), nullptr);
                ++checked;
              }
            }
          }));
  {
    // Attached handlers hold the document: they go before the last handle does.
    auto map = *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))
                    ->get_if<handler::MapHandler>();
    auto child =
        map.insert_container("child", handler::Handler::new_unattached(ContainerType::Text));
    ASSERT_TRUE(child.has_value()) << child.error().message();
  }
  doc.reset();
  EXPECT_EQ(checked, 1);
}

}  // namespace
}  // namespace zorl_internal::zorl
