/*
 * Checks how a commit guard's options combine with those of the open transaction, and what remains
 * when a subscriber throws during the guard's commit. Edits go straight into the transaction
 * through its slot, so the tests decide when the commit happens: when the guard leaves its scope.
 * A pre-commit subscriber either records the merged options or throws, and the document is then
 * inspected.
 */
#include "zorl-internal/txn/commit_when_drop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::txn {
namespace {

using op::content::ListOp;
using op::content::RawOpContent;
using zorl_common::ContainerID;
using zorl_common::ContainerType;

// The merge goes field by field: a value set on the transaction wins, and the guard supplies only
// the missing ones.
TEST(CommitWhenDrop, FillsWhatTheTransactionLeavesUnset) {
  struct Case {
    const char* txn_origin;
    const char* txn_message;  // null: none
    std::optional<std::int64_t> txn_timestamp;
    const char* guard_origin;  // null: unset
    const char* committed_origin;
    const char* committed_message;
    std::int64_t committed_timestamp;
  };
  // In the first row the transaction keeps all three of its values. In the second an empty origin
  // counts as unset, so "undo", "guard" and 9 come from the guard. The third mixes them: message
  // "own" stays while timestamp 9 is the guard's.
  const Case cases[] = {
      {"typing", "own", 7, "undo", "typing", "own", 7},
      {"", nullptr, std::nullopt, "undo", "undo", "guard", 9},
      {"", "own", std::nullopt, nullptr, "", "own", 9},
  };
  auto doc = tests::new_doc();
  const auto text = doc->get_text(ContainerID::new_root("t", ContainerType::Text)).attached()->idx;
  std::optional<pre_commit::PreCommitCallbackPayload> heard;
  auto pre = doc->subscribe_pre_commit([&](const pre_commit::PreCommitCallbackPayload& payload) {
    // Copied out because the checks run after the commit has finished.
    heard = payload;
    return true;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.committed_origin);
    CommitOptions own;
    own.with_origin(c.txn_origin);
    if (c.txn_message != nullptr) own.with_commit_msg(c.txn_message);
    own.timestamp = c.txn_timestamp;
    doc->set_next_commit_options(own);
    {
      // The slot is held only for this block, since the guard's commit needs it next.
      auto slot = doc->txn().lock();
      RawOpContent insert{ListOp{ListOp::Insert{op::content::RawStr{std::string("a"), 1}, 0}}};
      ASSERT_TRUE((*slot)->apply_local_op(text, std::move(insert),
                                          {EventHint::TextInsert{0, 1, 1, {}}}, *doc));
    }
    {
      CommitOptions guard;
      if (c.guard_origin != nullptr) guard.with_origin(c.guard_origin);
      guard.with_commit_msg("guard");
      guard.timestamp = 9;
      CommitWhenDrop dropping(doc, guard);
    }
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(heard->origin, c.committed_origin);
    ASSERT_TRUE(heard->change_meta.message);
    EXPECT_EQ(*heard->change_meta.message, c.committed_message);
    EXPECT_EQ(heard->change_meta.timestamp, c.committed_timestamp);
    // The next case relies on this reopened transaction for its options and its insert.
    EXPECT_TRUE(doc->txn().lock()->has_value());
    // Without the reset, a later case whose subscriber never ran would pass on the old payload.
    heard.reset();
  }
}

// A pre-commit subscriber that throws while the guard goes: the guard's destructor lets
// nothing escape (it would end the program), the change is committed with the merged options,
// and the next transaction is open for the following edit.
TEST(CommitWhenDrop, ThrowingPreCommitSubscriberStillCommits) {
  auto doc = tests::new_doc();
  const PeerID peer = doc->peer_id();
  const auto text = doc->get_text(ContainerID::new_root("t", ContainerType::Text)).attached()->idx;
  // The return type is spelled out because a body that only throws would deduce void.
  auto pre = doc->subscribe_pre_commit([](const pre_commit::PreCommitCallbackPayload&) -> bool {
    throw std::runtime_error("stamp failed");
  });
  const auto type_one = [&](std::uint32_t pos) {
    auto slot = doc->txn().lock();
    ASSERT_TRUE(slot->has_value());
    RawOpContent insert{ListOp{ListOp::Insert{op::content::RawStr{std::string("a"), 1}, pos}}};
    ASSERT_TRUE((*slot)->apply_local_op(text, std::move(insert),
                                        {EventHint::TextInsert{pos, 1, 1, {}}}, *doc));
  };
  type_one(0);
  {
    CommitOptions guard;
    guard.with_origin("undo");
    CommitWhenDrop dropping(doc, guard);
  }
  EXPECT_FALSE(doc->txn().is_locked());
  {
    auto stored = doc->oplog().lock()->change_store().get_change(zorl_common::ID{peer, 0});
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->change().atom_len(), 1u);
  }
  type_one(1);
  // The second edit is not committed, yet its op, counter 1 after the first edit's 0, already
  // shows in the log's frontiers.
  EXPECT_EQ(doc->oplog_frontiers(), version::frontiers::Frontiers(zorl_common::ID{peer, 1}));
}

}  // namespace
}  // namespace zorl_internal::txn
