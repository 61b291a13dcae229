/*
 * Checks a ZorlDoc from creation to destruction: root containers, peer ids, auto-commit
 * transactions, change merging, events and update blobs. Most tests type into the one transaction
 * held in the document's slot and then commit. The commit files the pending ops as a stored
 * change, tells the subscribers and, unless told otherwise, opens the next transaction. Slot,
 * change log and state are reached through separate locks, so many tests hold a guard only briefly
 * or close its scope before the next call. Typing through the helper needs auto-commit to be on,
 * because it expects an open transaction.
 */
#include "zorl-internal/zorl.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/test_support.hpp"

namespace zorl_internal::zorl {
namespace {

using op::content::ListOp;
using op::content::RawOpContent;
using txn::EventHint;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::InternalString;

using tests::kText;
// Two roots of different kinds, so a getter of the wrong kind can be tried on each. The second is
// also the parent map of the mergeable child.
const ContainerID kTree = ContainerID::new_root("quenna", ContainerType::Tree);
const ContainerID kComments = ContainerID::new_root("comments", ContainerType::Map);

// Types `text` at `pos` into the open auto-commit transaction.
void type_in_slot(ZorlDoc& doc, std::string text, std::uint32_t pos) {
  // The index is looked up before the slot is locked, so nothing get_text does can meet a lock
  // taken by this function.
  const ContainerIdx idx = doc.get_text(kText).attached()->idx;
  auto slot = doc.txn().lock();
  // A failed ASSERT returns from this helper only. The calling test carries on, so its later
  // checks may fail as a consequence.
  ASSERT_TRUE(slot->has_value());
  // The length counts Unicode scalars, not bytes, and must be taken before the text is moved into
  // the op below.
  const auto len = static_cast<std::uint32_t>(zorl_common::utf::scalar_count(text));
  RawOpContent insert{ListOp{ListOp::Insert{op::content::RawStr{std::move(text), len}, pos}}};
  ASSERT_TRUE((*slot)->apply_local_op(idx, std::move(insert),
                                      {EventHint::TextInsert{pos, len, len, {}}}, doc));
}

// Gives the length of the whole stored change found for `id`, which makes merging visible: two
// one-character commits give 2 if joined and 1 if not. It gives 0 when no stored change is found,
// as for ops still pending in a transaction.
std::uint64_t stored_change_len(ZorlDoc& doc, ID id) {
  auto found = doc.oplog().lock()->change_store().get_change(id);
  return found ? found->change().atom_len() : 0;
}

TEST(ZorlDoc, NewDocument) {
  auto doc = ZorlDoc::new_doc();
  EXPECT_TRUE(doc->oplog_frontiers().empty());
  EXPECT_TRUE(doc->state_frontiers().empty());
  // A new document has no transaction until auto-commit is started or one is asked for.
  EXPECT_FALSE(doc->txn().lock()->has_value());
  EXPECT_FALSE(doc->auto_commit());
  EXPECT_FALSE(doc->is_detached());
  EXPECT_NE(doc->peer_id(), kInvalidPeer);
  EXPECT_NE(doc->peer_id(), ZorlDoc::new_doc()->peer_id());
  EXPECT_FALSE(doc->config().record_timestamp_enabled());
  EXPECT_EQ(doc->config().merge_interval(), 1000);
  // The state reaches back to its document.
  EXPECT_EQ(doc->state().lock()->doc.lock(), doc);
}

TEST(ZorlDoc, RootsAndHandlers) {
  auto doc = ZorlDoc::new_doc();
  const ContainerID never_written = ContainerID::new_root("never", ContainerType::List);
  // A root counts as existing by its name alone, even though nothing was written to it and the
  // store holds no state for it yet.
  EXPECT_TRUE(doc->has_container(never_written));
  // Registering the id only yields an index to ask with; it does not create the state, so this
  // check leaves the answer unchanged.
  EXPECT_FALSE(
      doc->state().lock()->store.inner().holds(doc->arena().register_container(never_written)));
  // A handler brings the root's state into being.
  auto list = doc->get_handler(never_written);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->c_type(), ContainerType::List);
  EXPECT_EQ(list->attached()->doc, doc);
  EXPECT_TRUE(doc->state().lock()->store.inner().holds(list->attached()->idx));

  auto tree = doc->try_get_tree(kTree);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->id(), kTree);
  EXPECT_TRUE(doc->try_get_map(kComments).has_value());
  // The wrong kind answers none.
  EXPECT_FALSE(doc->try_get_map(kTree).has_value());
  EXPECT_FALSE(doc->try_get_tree(kComments).has_value());
  // A normal container the document never made.
  const ContainerID stranger = ContainerID::new_normal(ID{5, 0}, ContainerType::Map);
  // A normal id names the op that created the container, here counter 0 of peer 5. This document
  // has no such op, so unlike a root it cannot be assumed to exist.
  EXPECT_FALSE(doc->has_container(stranger));
  EXPECT_FALSE(doc->get_handler(stranger).has_value());
  EXPECT_FALSE(doc->try_get_map(stranger).has_value());
}

TEST(ZorlDoc, MergeableRootNames) {
  auto doc = ZorlDoc::new_doc();
  // The prefix with a payload that does not parse: an ordinary root.
  const ContainerID odd = ContainerID::new_root(
      InternalString(std::string(zorl_common::kMergeablePrefix) + ">>"), ContainerType::Map);
  // Guards the premise: if this name parsed as mergeable, the checks below would be testing the
  // other case.
  ASSERT_FALSE(odd.is_mergeable());
  EXPECT_TRUE(doc->has_container(odd));
  doc->ensure_root_container(odd);
  EXPECT_TRUE(doc->state().lock()->store.inner().holds(doc->arena().register_container(odd)));

  // A real mergeable child that its map does not hold.
  const ContainerID child = ContainerID::new_mergeable(kComments, "k", ContainerType::Text);
  ASSERT_TRUE(child.is_mergeable());
  EXPECT_FALSE(doc->has_container(child));
  // Ensuring the child does not make it exist. That depends on its parent map holding it, and
  // kComments is empty here.
  doc->ensure_root_container(child);
  EXPECT_FALSE(doc->has_container(child));
}

// EXPECT_DEATH runs its statement in a child process, so the parent's document is still intact for
// the next check. The text is a pattern that has to be found somewhere in the error output.
TEST(ZorlDocDeathTest, TypedGettersStopOnMissingContainers) {
  auto doc = ZorlDoc::new_doc();
  const ContainerID missing = ContainerID::new_normal(ID{5, 0}, ContainerType::Text);
  EXPECT_DEATH(doc->get_text(missing),
               "The container does not exist in the document. Use `try_get_text` or "
               "`get_container` to check for existence.");
  // kText does exist, but as a text root. A kind mismatch stops the process just as an absent
  // container does, and the message names the matching try_ getter.
  EXPECT_DEATH(doc->get_list(kText), "Use `try_get_list`");
  EXPECT_DEATH(doc->get_movable_list(kText), "Use `try_get_movable_list`");
}

TEST(ZorlDocDeathTest, FailureInsideTheStateLockPoisonsIt) {
  auto doc = ZorlDoc::new_doc();
  try {
    auto state = doc->state().lock();
    // Leaves the state half changed: the exception unwinds through the live guard, and nothing
    // sets this flag back. Poisoning keeps later callers from reading such a state.
    state->in_txn = true;
    throw std::runtime_error("failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH(doc->state_frontiers(), "poisoned ZorlMutex");
  // The other locks stay usable.
  EXPECT_TRUE(doc->oplog_frontiers().empty());
}

TEST(ZorlDoc, PeerIdWithoutAutoCommit) {
  auto doc = ZorlDoc::new_doc();
  // An invalid id comes back as an error value, and the peer id is not touched.
  auto refused = doc->set_peer_id(kInvalidPeer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ZorlError(ZorlError::InvalidPeerID{}));

  ASSERT_TRUE(doc->set_peer_id(7).has_value());
  EXPECT_EQ(doc->peer_id(), 7u);
  {
    // The transaction lives in this block only, so it is committed and gone before the peer is
    // renewed below.
    auto t = doc->txn_with_origin("");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->peer(), 7u);
    // The ops of a transaction carry the peer it was started with, 7 here, so a change is refused
    // while it is open.
    auto during = doc->set_peer_id(8);
    ASSERT_FALSE(during.has_value());
    EXPECT_EQ(during.error().message(),
              "Transaction error (Cannot change peer id during transaction)");
    EXPECT_EQ(doc->peer_id(), 7u);
    ASSERT_TRUE(t->_commit().has_value());
  }
  // Unlike set_peer_id, this call returns no error and stops the process if a transaction is open,
  // so the commit above has to come first.
  doc->renew_peer_id();
  EXPECT_NE(doc->peer_id(), 7u);
  EXPECT_NE(doc->peer_id(), kInvalidPeer);
  auto next = doc->txn_with_origin("");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->peer(), doc->peer_id());
}

TEST(ZorlDocDeathTest, RenewingThePeerInsideATransactionStops) {
  auto doc = ZorlDoc::new_doc();
  auto t = doc->txn_with_origin("");
  ASSERT_TRUE(t.has_value());
  EXPECT_DEATH(doc->renew_peer_id(), "Cannot change peer id during transaction");
}

TEST(ZorlDoc, AutoCommitKeepsATransactionOpen) {
  auto doc = ZorlDoc::new_doc();
  doc->start_auto_commit();
  EXPECT_TRUE(doc->auto_commit());
  EXPECT_TRUE(doc->txn().lock()->has_value());
  // A second start keeps the open transaction.
  const auto first_start = (*doc->txn().lock())->start_counter();
  doc->start_auto_commit();
  EXPECT_EQ((*doc->txn().lock())->start_counter(), first_start);

  txn::CommitOptions options;
  options.with_commit_msg("kept");
  // With a transaction already open, the options go straight into it, which is why the message can
  // be read back at once.
  doc->set_next_commit_options(options);
  EXPECT_EQ(*(*doc->txn().lock())->commit_msg(), "kept");

  type_in_slot(*doc, "ab", 0);
  doc->commit_then_renew();
  auto slot = doc->txn().lock();
  ASSERT_TRUE(slot->has_value());
  // "ab" used counters 0 and 1, so the renewed transaction starts at 2.
  EXPECT_EQ((*slot)->start_counter(), 2);
  // The message belonged to the commit that used it and is not carried into the next transaction.
  EXPECT_EQ((*slot)->commit_msg(), nullptr);
}

TEST(ZorlDoc, RenewingThePeerWithAutoCommitCommitsUnderTheOldOne) {
  auto doc = tests::new_doc();
  const PeerID old_peer = doc->peer_id();
  std::vector<ID> announced;
  auto peers = doc->subscribe_peer_id_change([&](const ID& id) {
    // Told once the pending ops are in, under the old peer.
    EXPECT_EQ(stored_change_len(*doc, ID{old_peer, 0}), 3u);
    announced.push_back(id);
    return true;
  });
  type_in_slot(*doc, "abc", 0);
  doc->renew_peer_id();
  EXPECT_NE(doc->peer_id(), old_peer);
  // The announced id pairs the new peer with counter 0, the first one it will use, since it has no
  // ops yet.
  EXPECT_EQ(announced, (std::vector<ID>{ID{doc->peer_id(), 0}}));
  EXPECT_EQ(stored_change_len(*doc, ID{old_peer, 0}), 3u);
  EXPECT_TRUE(doc->state().lock()->is_in_txn());  // the reopened transaction
  auto slot = doc->txn().lock();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->peer(), doc->peer_id());
  EXPECT_EQ((*slot)->start_counter(), 0);
  // "abc" took counters 0 to 2 of the old peer. The new peer counts from 0 again, but its
  // transaction still builds on the old peer's last op.
  EXPECT_EQ((*slot)->frontiers(), Frontiers(ID{old_peer, 2}));
}

TEST(ZorlDoc, CommitsMergeWithinTheConfiguredInterval) {
  struct Case {
    std::int64_t interval;
    std::int64_t gap;
    bool merged;
  };
  // The limit is inclusive: a gap equal to the interval merges and one more does not. A second
  // commit stamped earlier than the first, at 950 after 1000, also merges.
  for (const Case c : {Case{1000, 1000, true}, Case{1000, 1001, false}, Case{10, 10, true},
                       Case{10, 11, false}, Case{10, -50, true}}) {
    SCOPED_TRACE(::testing::Message() << "interval " << c.interval << " gap " << c.gap);
    auto doc = ZorlDoc::new_doc();
    doc->config().set_merge_interval(c.interval);
    doc->start_auto_commit();
    const PeerID peer = doc->peer_id();
    txn::CommitOptions at;
    // Explicit timestamps keep the result independent of the clock: a gap of 1001 stamps the
    // second commit 2001.
    at.timestamp = 1000;
    type_in_slot(*doc, "a", 0);
    // The default options reopen a transaction after the commit, and the next type_in_slot needs
    // it.
    doc->commit_internal(at, false);
    at.timestamp = 1000 + c.gap;
    type_in_slot(*doc, "b", 1);
    doc->commit_internal(at, false);
    EXPECT_EQ(stored_change_len(*doc, ID{peer, 0}), c.merged ? 2u : 1u);
    // Merging changes only how ops are grouped into changes. The counters stay 0 and 1, so the
    // frontier is the same in each case.
    EXPECT_EQ(doc->oplog_frontiers(), Frontiers(ID{peer, 1}));
    EXPECT_EQ(doc->state_frontiers(), Frontiers(ID{peer, 1}));
  }
}

TEST(ZorlDoc, EmptyBarrierCommitHandsItsOptionsBack) {
  auto doc = tests::new_doc();
  txn::CommitOptions pending;
  pending.with_commit_msg("later");
  pending.timestamp = 9;
  doc->set_next_commit_options(pending);

  txn::CommitOptions barrier;
  // Keeps the slot empty after the commit, so no new transaction can begin until the caller asks
  // for one.
  barrier.immediate_renew = false;
  // Passing true returns the slot guard still locked. As the transaction had no ops, its own
  // pending options come back too, instead of being lost with it.
  auto [options, slot] = doc->commit_internal(barrier, true);
  ASSERT_TRUE(slot.has_value());
  EXPECT_FALSE((*slot)->has_value());
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(*options->commit_msg, "later");
  EXPECT_EQ(options->timestamp, 9);
  // The guard has to go first, because renewing must put a new transaction into this same slot.
  slot.reset();
  doc->renew_txn_if_auto_commit(options);
  auto reopened = doc->txn().lock();
  ASSERT_TRUE(reopened->has_value());
  EXPECT_EQ(*(*reopened)->commit_msg(), "later");
  // The empty commit left no trace in the change log.
  EXPECT_TRUE(doc->oplog_frontiers().empty());
}

// Edits from several threads serialise on the transaction slot; the change log and the state
// stay in step with the one open transaction throughout.
TEST(ZorlDoc, EditsFromSeveralThreadsSerialise) {
  auto doc = tests::new_doc();
  constexpr int kPerThread = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&] {
      // Position 0 is valid whatever the other threads have inserted, so the interleaving cannot
      // make an insert fail.
      for (int i = 0; i < kPerThread; ++i) type_in_slot(*doc, "x", 0);
    });
  }
  for (auto& w : writers) w.join();
  const PeerID peer = doc->peer_id();
  auto slot = doc->txn().lock();
  // Three writers with 200 ops each give 600, the next free counter, and the last op is therefore
  // 599. No commit is called here, yet the change log's version and the state already include the
  // ops of the open transaction.
  EXPECT_EQ((*slot)->next_counter(), 3 * kPerThread);
  EXPECT_EQ(doc->oplog().lock()->dag().vv().get(peer), 3 * kPerThread);
  EXPECT_EQ(doc->state_frontiers(), Frontiers(ID{peer, 3 * kPerThread - 1}));
}

// The last handle goes with auto-commit on and ops pending: they are committed on the way out,
// without taking a lock the destruction already holds.
TEST(ZorlDoc, DroppingTheLastHandleWithPendingOps) {
  auto doc = tests::new_doc();
  type_in_slot(*doc, "abc", 0);
  const PeerID peer = doc->peer_id();
  // A copy of the store handle shares its blocks, so it outlives the document.
  const auto store = doc->oplog().lock()->change_store();
  // Pending ops reach the change store only on commit, so finding the change after the reset
  // proves that destruction committed it.
  EXPECT_FALSE(store.get_change(ID{peer, 0}));
  doc.reset();
  const auto committed = store.get_change(ID{peer, 0});
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->change().atom_len(), 3u);
}

TEST(ZorlDoc, TextStyleTableIsReplacedWhole) {
  auto doc = ZorlDoc::new_doc();
  configure::StyleConfigMap only_code;
  only_code.insert("code", {container::richtext::config::ExpandRule::Both});
  doc->config_text_style(only_code);
  auto styles = doc->config().text_style_config->read();
  // The new map holds only "code". The table is swapped rather than merged, so no other key is
  // found in it.
  EXPECT_FALSE(styles->get("bold").has_value());
  // Keys are looked up by their part before ':'.
  auto flag = styles->_get_style_flag("code:1", false);
  ASSERT_TRUE(flag.has_value());
  EXPECT_TRUE(flag->expand_before());
  EXPECT_TRUE(flag->expand_after());
}

// ---- events and subscriptions ----

using EventCallback = std::function<void(const event::DiffEvent&)>;
// Wraps the callback in the shared, const form that the subscribe calls take.
subscription::Subscriber on_event(EventCallback callback) {
  return std::make_shared<const EventCallback>(std::move(callback));
}

// Commits under a label that callbacks can read back from the event, which is how the tests tell
// deliveries apart.
void commit_as(ZorlDoc& doc, std::string_view origin) {
  txn::CommitOptions options;
  options.with_origin(origin);
  doc.commit_internal(options, false);
}

// Root subscribers hear every commit in registration order; a commit made by a callback is
// delivered after the current delivery, to everybody; a subscriber dropped during a delivery
// still hears that event and none after it.
TEST(ZorlDocEvents, DeliveryOrderThroughCommits) {
  auto doc = tests::new_doc();
  std::vector<std::string> heard;
  // Optional, so that A's callback can drop it in the middle of a delivery. It is declared before
  // `a`, whose callback refers to it, and so outlives that subscription.
  std::optional<Subscription> b;
  Subscription a = doc->subscribe_root(on_event([&](const event::DiffEvent& event) {
    const std::string origin = event.doc_diff.origin.to_string();
    heard.push_back("A:" + origin);
    if (origin == "two") {
      // Only "two" triggers a further commit, so the nesting ends after one step. That commit
      // returns before its event is delivered, hence "A:two returns" comes ahead of both "B:two"
      // and "A:three".
      type_in_slot(*doc, "x", 0);
      commit_as(*doc, "three");
      heard.push_back("A:two returns");
    }
    // B has not yet been called for "four" at this point. It still hears it, but "five" reaches A
    // alone.
    if (origin == "four") b.reset();
  }));
  b.emplace(doc->subscribe_root(on_event([&](const event::DiffEvent& event) {
    EXPECT_EQ(event.doc_diff.by, event::EventTrigger::Local);
    heard.push_back("B:" + event.doc_diff.origin.to_string());
  })));
  for (std::string_view origin : {"one", "two", "four", "five"}) {
    type_in_slot(*doc, "x", 0);
    commit_as(*doc, origin);
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"A:one", "B:one", "A:two", "A:two returns", "B:two",
                                             "A:three", "B:three", "A:four", "B:four", "A:five"}));
}

TEST(ZorlDocEvents, ContainerSubscribersHearTheirOwnContainer) {
  auto doc = tests::new_doc();
  const ContainerID other = ContainerID::new_root("other", ContainerType::Text);
  std::vector<std::string> heard;
  Subscription text =
      doc->subscribe(kText, on_event([&](const event::DiffEvent& event) {
                       ASSERT_TRUE(event.current_target.has_value());
                       heard.push_back("text:" + fmt::format("{}", *event.current_target) + ":" +
                                       std::to_string(event.diffs.size()));
                     }));
  Subscription root = doc->subscribe_root(on_event([&](const event::DiffEvent& event) {
    heard.push_back("root:" + std::to_string(event.diffs.size()));
  }));
  type_in_slot(*doc, "ab", 0);
  {
    // type_in_slot writes only to kText, so this insert is spelled out to put a second container
    // into the same transaction. The block releases the slot before the commit needs it.
    const ContainerIdx idx = doc->get_text(other).attached()->idx;
    auto slot = doc->txn().lock();
    RawOpContent insert{ListOp{ListOp::Insert{op::content::RawStr{std::string("c"), 1}, 0}}};
    ASSERT_TRUE((*slot)->apply_local_op(idx, std::move(insert),
                                        {EventHint::TextInsert{0, 1, 1, {}}}, *doc));
  }
  doc->commit_then_renew();
  // One commit touched two containers. The root subscriber gets one event with both diffs, while
  // the text subscriber gets only the diff of its own container.
  EXPECT_EQ(heard, (std::vector<std::string>{"text:" + fmt::format("{}", kText) + ":1", "root:2"}));
}

// Peer-id changes made by a peer-id subscriber are queued during its pass and arrive last
// queued first; a subscriber answering false is gone after that call.
TEST(ZorlDocEvents, PeerIdAnnouncementsQueuedInAPass) {
  auto doc = tests::new_doc();
  std::vector<ID> heard;
  int once_calls = 0;
  auto once = doc->subscribe_peer_id_change([&](const ID&) {
    ++once_calls;
    return false;
  });
  auto all = doc->subscribe_peer_id_change([&](const ID& id) {
    heard.push_back(id);
    // Reacting to peer 10 alone keeps the announcements of 20 and 30 from setting off further
    // changes.
    if (id.peer == 10) {
      EXPECT_TRUE(doc->set_peer_id(20).has_value());
      EXPECT_TRUE(doc->set_peer_id(30).has_value());
    }
    return true;
  });
  type_in_slot(*doc, "ab", 0);
  // Pending ops do not block this change: under auto-commit they are committed first, whereas an
  // explicitly opened transaction makes the call fail.
  ASSERT_TRUE(doc->set_peer_id(10).has_value());
  // 20 is queued before 30, so 30 is heard first. The last announcement therefore names 20
  // although the document's peer is 30; a subscriber that needs the current peer should ask the
  // document.
  EXPECT_EQ(heard, (std::vector<ID>{ID{10, 0}, ID{30, 0}, ID{20, 0}}));
  EXPECT_EQ(once_calls, 1);
  EXPECT_EQ(doc->peer_id(), 30u);
}

// A commit on a second thread while the first thread still delivers: its delivery waits for
// the first to finish, and the commit returns only after its own event was delivered.
TEST(ZorlDocEvents, SecondThreadWaitsForABusyDelivery) {
  auto doc = tests::new_doc();
  std::atomic<bool> inside{false};
  std::atomic<bool> first_done{false};
  std::atomic<int> delivered{0};
  Subscription root = doc->subscribe_root(on_event([&](const event::DiffEvent& event) {
    if (event.doc_diff.origin.to_string() == "first") {
      inside = true;
      // Holds the first delivery open long enough for the main thread's commit to arrive while it
      // is still running.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      first_done = true;
    }
    ++delivered;
  }));
  std::thread first([&] {
    type_in_slot(*doc, "a", 0);
    commit_as(*doc, "first");
  });
  while (!inside) std::this_thread::yield();
  // The first callback is still running here, so its commit must already have reopened the
  // transaction and released the slot, or this insert would fail.
  type_in_slot(*doc, "b", 0);
  commit_as(*doc, "second");
  // Checked before the join, so that only the second commit's own waiting can have made these
  // values true.
  EXPECT_TRUE(first_done);
  EXPECT_EQ(delivered, 2);
  first.join();
}

// Every local commit with ops hands its updates blob to the local-update subscribers; filed
// into a second document's change log, they bring it to the same version.
TEST(ZorlDocEvents, LocalUpdatesCarryEachCommitToAnotherDocument) {
  using encoding::decode_oplog;
  using encoding::parse_header_and_body;
  auto doc = tests::new_doc();
  std::vector<std::vector<std::uint8_t>> updates;
  auto local = doc->subscribe_local_update([&](const std::vector<std::uint8_t>& bytes) {
    updates.push_back(bytes);
    return true;
  });
  const PeerID first_peer = doc->peer_id();
  type_in_slot(*doc, "ab", 0);
  doc->commit_then_renew();
  doc->commit_then_renew();  // empty: no blob
  type_in_slot(*doc, "c", 2);
  doc->commit_then_renew();
  // Nothing is pending here, so the renewal sends no blob. It makes the third blob come from a
  // second peer, whose op builds on the first peer's.
  doc->renew_peer_id();
  type_in_slot(*doc, "d", 3);
  doc->commit_then_renew();
  ASSERT_EQ(updates.size(), 3u);

  // Decodes a blob into the change log only, under its lock. The caller gets back which ranges
  // were applied and which are left pending.
  auto file = [](ZorlDoc& into, const std::vector<std::uint8_t>& bytes) {
    auto parsed = parse_header_and_body(zorl_common::Bytes(bytes));
    EXPECT_TRUE(parsed.has_value());
    auto oplog = into.oplog().lock();
    return tests::ok(decode_oplog(*oplog, *parsed));
  };
  // In order; then the first again, which brings nothing new.
  auto in_order = ZorlDoc::new_doc();
  for (const auto& bytes : updates) EXPECT_FALSE(file(*in_order, bytes).applied.empty());
  EXPECT_TRUE(file(*in_order, updates[0]).applied.empty());
  EXPECT_EQ(in_order->oplog().lock()->dag().vv(), doc->oplog().lock()->dag().vv());
  EXPECT_EQ(in_order->oplog_frontiers(), doc->oplog_frontiers());

  // The second commit before the first: it waits, then comes in with the first.
  auto out_of_order = ZorlDoc::new_doc();
  // "c" has counter 2 and needs counters 0 and 1 from the first blob, so it is kept as pending
  // rather than applied or refused.
  const auto waiting = file(*out_of_order, updates[1]);
  EXPECT_TRUE(waiting.applied.empty());
  EXPECT_TRUE(waiting.pending.has_value());
  const auto completed = file(*out_of_order, updates[0]);
  EXPECT_FALSE(completed.pending.has_value());
  // The end of the range is exclusive: "ab" gives 0 and 1 and the waiting "c" gives 2, so one call
  // reports 0 to 3.
  EXPECT_EQ(completed.applied.get(first_peer),
            (std::pair<zorl_common::Counter, zorl_common::Counter>(0, 3)));
}

}  // namespace
}  // namespace zorl_internal::zorl
