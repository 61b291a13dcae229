// Callbacks that run inside a commit: what they may do to the document, and what a failing one
// leaves behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/txn/commit_when_drop.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {
namespace {

using zorl_common::ID;

using tests::kText;
using tests::text;
using tests::type;

constexpr PeerID kPeer = 3;

std::string read(ZorlDoc& doc) { return text(doc).to_string().value_or("<unreadable>"); }

using tests::new_doc;

std::optional<std::uint64_t> change_len(ZorlDoc& doc, ID id) {
  auto found = doc.oplog().lock()->change_store().get_change(id);
  if (!found) return std::nullopt;
  return found->change().atom_len();
}

// A pre-commit subscriber holds only the transaction slot: it can read the state and the change
// log, which already show the change's ops, while the change is not stored yet.
TEST(CommitPath, PreCommitSubscriberReadsTheDocument) {
  auto doc = new_doc(kPeer);
  std::string seen_text;
  Frontiers seen_frontiers;
  bool stored_yet = true;
  auto pre = doc->subscribe_pre_commit([&](const pre_commit::PreCommitCallbackPayload&) {
    seen_text = read(*doc);
    seen_frontiers = doc->oplog_frontiers();
    stored_yet = change_len(*doc, ID{kPeer, 0}).has_value();
    return true;
  });
  type(*doc, 0, "abc");
  doc->commit_then_renew();
  EXPECT_EQ(seen_text, "abc");
  EXPECT_EQ(seen_frontiers, Frontiers(ID{kPeer, 2}));
  EXPECT_FALSE(stored_yet);
  EXPECT_EQ(change_len(*doc, ID{kPeer, 0}), 3u);
}

// A local-update subscriber runs with no lock held: it may edit and commit; its own commit's
// update reaches it after the current one.
TEST(CommitPath, LocalUpdateSubscriberThatCommits) {
  auto doc = new_doc(kPeer);
  std::vector<std::vector<std::uint8_t>> updates;
  auto local = doc->subscribe_local_update([&](const std::vector<std::uint8_t>& bytes) {
    updates.push_back(bytes);
    if (updates.size() == 1) {
      type(*doc, 3, "x");
      doc->commit_then_renew();
    }
    return true;
  });
  type(*doc, 0, "abc");
  doc->commit_then_renew();

  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(doc->oplog_frontiers(), Frontiers(ID{kPeer, 3}));
  EXPECT_TRUE(doc->txn().lock()->has_value());
  auto reader = ZorlDoc::new_doc();
  for (const auto& update : updates) ASSERT_TRUE(reader->import_(update).has_value());
  EXPECT_EQ(read(*reader), "abcx");
}

// A barrier commit hands back the slot only with no transaction in it: a callback that edits
// (opening a transaction) has its edit committed by the same call.
TEST(CommitPath, BarrierCommitsWhatACallbackOpened) {
  auto doc = new_doc(kPeer);
  int calls = 0;
  auto local = doc->subscribe_local_update([&](const std::vector<std::uint8_t>&) {
    if (++calls == 1) type(*doc, 3, "x");
    return true;
  });
  type(*doc, 0, "abc");
  txn::CommitOptions barrier;
  barrier.immediate_renew = false;
  auto [options, slot] = doc->commit_internal(barrier, true);
  ASSERT_TRUE(slot.has_value());
  EXPECT_FALSE((*slot)->has_value());
  EXPECT_FALSE(options.has_value());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(doc->oplog_frontiers(), Frontiers(ID{kPeer, 3}));
  EXPECT_FALSE(doc->state().lock()->is_in_txn());
  slot.reset();
  doc->renew_txn_if_auto_commit(std::move(options));
  type(*doc, 4, "y");
  EXPECT_EQ(read(*doc), "abcxy");
}

// Over a transaction without ops the guard commits nothing, and neither its options nor the
// transaction's carry over to the next transaction.
TEST(CommitPath, CommitWhenDropOverAnEmptyTransaction) {
  auto doc = new_doc(kPeer);
  int pre_commits = 0;
  auto pre = doc->subscribe_pre_commit([&](const auto&) {
    ++pre_commits;
    return true;
  });
  txn::CommitOptions pending;
  pending.with_commit_msg("pending");
  doc->set_next_commit_options(pending);
  {
    txn::CommitOptions guard;
    guard.with_origin("undo").with_commit_msg("guard");
    guard.timestamp = 9;
    txn::CommitWhenDrop dropping(doc, guard);
  }
  EXPECT_EQ(pre_commits, 0);
  EXPECT_TRUE(doc->oplog_frontiers().empty());
  auto slot = doc->txn().lock();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->commit_msg(), nullptr);
  EXPECT_EQ((*slot)->origin().as_str(), "");
  EXPECT_FALSE((*slot)->timestamp().has_value());
}

// A pre-commit subscriber that throws: the caller gets the exception, but the change is
// committed whole (with what the subscribers set before the throw), its events are delivered,
// and the document takes the next edit in a reopened transaction. Whether the caller asked to
// keep the slot or not, it is released.
TEST(CommitPath, ThrowingPreCommitSubscriberLeavesTheDocumentUsable) {
  struct Case {
    const char* name;
    std::function<void(ZorlDoc&)> commit;
  };
  const Case cases[] = {
      {"commit_then_renew", [](ZorlDoc& doc) { doc.commit_then_renew(); }},
      {"barrier",
       [](ZorlDoc& doc) {
         txn::CommitOptions barrier;
         barrier.immediate_renew = false;
         (void)doc.commit_internal(barrier, true);
       }},
      {"export", [](ZorlDoc& doc) { (void)doc.export_(ExportMode{ExportMode::Snapshot{}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = new_doc(kPeer);
    bool fail = true;
    auto pre = doc->subscribe_pre_commit([&](const pre_commit::PreCommitCallbackPayload& payload) {
      payload.modifier.set_message("stamped");
      if (fail) throw std::runtime_error("stamp failed");
      return true;
    });
    int events = 0;
    auto root =
        doc->subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [&](const event::DiffEvent&) { ++events; }));

    type(*doc, 0, "abc");
    EXPECT_THROW(c.commit(*doc), std::runtime_error);
    EXPECT_FALSE(doc->txn().is_locked());
    EXPECT_EQ(change_len(*doc, ID{kPeer, 0}), 3u);
    {
      auto stored = doc->oplog().lock()->change_store().get_change(ID{kPeer, 0});
      ASSERT_TRUE(stored && stored->change().commit_msg);
      EXPECT_EQ(*stored->change().commit_msg, "stamped");
    }
    EXPECT_FALSE(doc->oplog().lock()->uncommitted_change().has_value());
    EXPECT_EQ(events, 1);
    {
      auto slot = doc->txn().lock();
      ASSERT_TRUE(slot->has_value());
      EXPECT_TRUE((*slot)->local_ops().empty());
    }

    fail = false;
    type(*doc, 3, "d");
    doc->commit_then_renew();
    EXPECT_EQ(read(*doc), "abcd");
    EXPECT_EQ(doc->oplog_frontiers(), Frontiers(ID{kPeer, 3}));
    EXPECT_EQ(events, 2);
  }
}

// Several subscribers throw during one commit: the commit still goes in and the caller gets
// the first exception thrown, whichever comes later (events and local updates run after the
// pre-commit subscribers, and those after the first-commit notice).
TEST(CommitPath, TheFirstExceptionThrownReachesTheCaller) {
  struct Case {
    const char* name;
    bool first_commit, pre_commit, event, update;
    const char* expected;
  };
  const Case cases[] = {
      {"first commit alone", true, false, false, false, "first commit"},
      {"first commit, then pre-commit", true, true, false, false, "first commit"},
      {"pre-commit, then event", false, true, true, false, "pre-commit"},
      {"pre-commit, then local update", false, true, false, true, "pre-commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = new_doc(kPeer);
    bool armed = true;
    const auto maybe_throw = [&](bool on, const char* what) {
      if (armed && on) throw std::runtime_error(what);
    };
    auto first = doc->first_commit_subscribers().insert(subscription::FixedKey{}, [&](const auto&) {
      maybe_throw(c.first_commit, "first commit");
      return true;
    });
    auto pre = doc->subscribe_pre_commit([&](const auto&) {
      maybe_throw(c.pre_commit, "pre-commit");
      return true;
    });
    auto root =
        doc->subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [&](const event::DiffEvent&) { maybe_throw(c.event, "event"); }));
    auto local = doc->subscribe_local_update([&](const auto&) {
      maybe_throw(c.update, "local update");
      return true;
    });

    type(*doc, 0, "abc");
    try {
      doc->commit_then_renew();
      ADD_FAILURE() << "the commit should rethrow";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.expected);
    }
    EXPECT_FALSE(doc->txn().is_locked());
    EXPECT_EQ(change_len(*doc, ID{kPeer, 0}), 3u);

    armed = false;
    type(*doc, 3, "d");
    doc->commit_then_renew();
    EXPECT_EQ(read(*doc), "abcd");
    EXPECT_EQ(doc->oplog_frontiers(), Frontiers(ID{kPeer, 3}));
  }
}

// A subscriber that throws in the commit that a peer-id change makes first: the ops keep the
// old id, the new id is in use and announced all the same, and then the caller gets the
// exception.
TEST(CommitPath, PeerIdChangeWhoseCommitThrowsStillAnnouncesTheNewId) {
  constexpr PeerID kNext = 8;
  auto doc = new_doc(kPeer);
  bool fail = true;
  auto pre = doc->subscribe_pre_commit([&](const auto&) {
    if (fail) throw std::runtime_error("stamp failed");
    return true;
  });
  std::vector<ID> announced;
  auto peers = doc->subscribe_peer_id_change([&](const ID& id) {
    announced.push_back(id);
    return true;
  });

  type(*doc, 0, "abc");
  EXPECT_THROW((void)doc->set_peer_id(kNext), std::runtime_error);
  EXPECT_EQ(doc->peer_id(), kNext);
  EXPECT_EQ(announced, (std::vector<ID>{ID{kNext, 0}}));
  EXPECT_EQ(change_len(*doc, ID{kPeer, 0}), 3u);

  fail = false;
  type(*doc, 3, "d");
  doc->commit_then_renew();
  EXPECT_EQ(read(*doc), "abcd");
  EXPECT_EQ(change_len(*doc, ID{kNext, 0}), 1u);
}

}  // namespace
}  // namespace zorl_internal::zorl
