#include "zorl-internal/txn.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::txn {
namespace {

using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using op::content::ListOp;
using op::content::RawOpContent;
using zorl::ZorlDoc;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;

EventHint text_insert(std::uint32_t pos, std::uint32_t len) {
  return {EventHint::TextInsert{pos, len, len, {}}};
}
EventHint text_delete(std::int64_t pos, std::int64_t signed_len) {
  return {
      EventHint::TextDelete{{pos, signed_len}, static_cast<std::uint64_t>(std::abs(signed_len))}};
}
EventHint list_delete(std::int64_t pos, std::int64_t signed_len) {
  return {EventHint::ListDelete{{pos, signed_len}}};
}

// Pushes the hints in order; returns the list that remains.
HintList push_all(const std::vector<EventHint>& hints) {
  HintList list;
  for (const EventHint& h : hints) list.push(h);
  return list;
}

TEST(DeleteSpanRule, ContinuationAndJoinedLength) {
  struct Case {
    DeleteSpan last, next;
    bool continues;
    std::int64_t joined;  // length after the merge, when it continues
  };
  const Case cases[] = {
      {{5, 1}, {5, 1}, true, 2},     // forward deletes at one place
      {{5, 1}, {4, 1}, true, -2},    // backspaces
      {{5, 1}, {6, 1}, false, 0},    // a jump forward
      {{5, 1}, {4, -3}, true, -4},   // single, then a backward run ending just before it
      {{5, 1}, {5, 3}, true, 4},     // single, then a forward run at its place
      {{5, 1}, {5, -3}, false, 0},   // a backward run must end one before
      {{7, -2}, {5, 1}, true, -3},   // backward run, then the next backspace
      {{5, 2}, {5, 1}, true, 3},     // forward run, then one more at its place
      {{7, -2}, {6, 1}, false, 0},   // a backspace that skips nothing is not next
      {{5, 2}, {5, 3}, true, 5},     // two forward runs at one place
      {{9, -2}, {7, -3}, true, -5},  // two backward runs, the second starting where the first ended
      {{5, 2}, {3, -2}, false, 0},   // directions differ
      {{9, -2}, {9, -2}, false, 0},  // a backward run repeated at its own start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "last (" << c.last.pos << ", " << c.last.signed_len << ") next (" << c.next.pos
                 << ", " << c.next.signed_len << ")");
    ASSERT_EQ(delete_spans_continue(c.last, c.next), c.continues);
    if (!c.continues) continue;
    DeleteSpan joined = c.last;
    joined.merge(c.next);
    EXPECT_EQ(joined.pos, c.last.pos);
    EXPECT_EQ(joined.signed_len, c.joined);
  }
}

TEST(EventHint, TypingAndDeletingRunsMerge) {
  HintList typed = push_all({text_insert(5, 1), text_insert(6, 1), text_insert(7, 1)});
  ASSERT_EQ(typed.size(), 1u);
  const auto& run = std::get<EventHint::TextInsert>(typed[0].v);
  EXPECT_EQ(run.pos, 5u);
  EXPECT_EQ(run.event_len, 3u);
  EXPECT_EQ(run.unicode_len, 3u);
  EXPECT_EQ(typed[0].rle_len(), 3u);

  HintList backspaced = push_all({text_delete(7, -1), text_delete(6, -1), text_delete(5, -1)});
  ASSERT_EQ(backspaced.size(), 1u);
  const auto& back = std::get<EventHint::TextDelete>(backspaced[0].v);
  EXPECT_EQ(back.span, (DeleteSpan{7, -3}));
  EXPECT_EQ(back.unicode_len, 3u);

  HintList forward = push_all({list_delete(5, 1), list_delete(5, 1), list_delete(5, 1)});
  ASSERT_EQ(forward.size(), 1u);
  EXPECT_EQ(std::get<EventHint::ListDelete>(forward[0].v).span, (DeleteSpan{5, 3}));
  EXPECT_EQ(forward[0].rle_len(), 3u);

  HintList listed = push_all({{EventHint::ListInsert{2, 0}}, {EventHint::ListInsert{3, 2}}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::get<EventHint::ListInsert>(listed[0].v).len, 5u);
}

TEST(EventHint, PairsThatStaySeparate) {
  EventHint::TextInsert bold{6, 1, 1, {}};
  bold.styles.map.emplace(container::richtext::style_range_map::StyleKey("bold"),
                          container::richtext::style_range_map::StyleMetaItem{true, 1, 0});
  const EventHint map_entry{EventHint::MapEntry{"k", ZorlValue(1.0)}};
  const std::vector<std::pair<std::string, std::vector<EventHint>>> cases = {
      {"a gap between inserts", {text_insert(5, 1), text_insert(9, 1)}},
      {"different styles", {text_insert(5, 1), {bold}}},
      {"an insert, then a delete", {text_insert(5, 1), text_delete(5, 1)}},
      {"a text delete, then a list delete", {text_delete(5, 1), list_delete(5, 1)}},
      {"list inserts with a gap", {{EventHint::ListInsert{2, 0}}, {EventHint::ListInsert{1, 3}}}},
      {"map entries", {map_entry, map_entry}},
      {"list sets", {{EventHint::ListSet{0, 1.0}}, {EventHint::ListSet{0, 1.0}}}},
      {"list moves", {{EventHint::ListMove{0, 1, 1.0}}, {EventHint::ListMove{1, 2, 1.0}}}},
      {"tree changes", {{EventHint::TreeChange{}}, {EventHint::TreeChange{}}}},
      {"style marks", {{EventHint::StyleMark{0, 1, "bold", true}}, {EventHint::StyleMarkEnd{}}}},
      {"counters", {{EventHint::CounterAdd{1}}, {EventHint::CounterAdd{2}}}},
  };
  for (const auto& [name, hints] : cases) {
    EXPECT_EQ(push_all(hints).size(), 2u) << name;
  }
}

// ---- transactions on a document ----

const ContainerID kText = ContainerID::new_root("t", ContainerType::Text);

RawOpContent insert_text(std::string text, std::uint32_t pos) {
  const auto len = static_cast<std::uint32_t>(zorl_common::utf::scalar_count(text));
  return {ListOp{ListOp::Insert{op::content::RawStr{std::move(text), len}, pos}}};
}
// Deletes one character at `pos`, going back (`backspace`) or forward; `id` is its element.
RawOpContent delete_one(ID id, std::int64_t pos, bool backspace) {
  return {ListOp{InnerListOp::Delete{DeleteSpanWithId{id, {pos, backspace ? -1 : 1}}}}};
}

class TxnTest : public ::testing::Test {
 protected:
  Transaction open() {
    auto t = doc->txn_with_origin("");
    EXPECT_TRUE(t.has_value()) << t.error().message();
    return std::move(*t);
  }
  // Writes "abcde" in a committed transaction of its own.
  void write_base() {
    Transaction t = open();
    ASSERT_TRUE(t.apply_local_op(text, insert_text("abcde", 0), text_insert(0, 5), *doc));
    ASSERT_TRUE(t._commit().has_value());
  }
  std::optional<zorl_common::Counter> oplog_end(PeerID peer) {
    return doc->oplog().lock()->dag().vv().get(peer);
  }

  std::shared_ptr<ZorlDoc> doc = ZorlDoc::new_doc();
  ContainerIdx text = doc->get_text(kText).attached()->idx;
};

TEST_F(TxnTest, OpeningCapturesTheDocumentsPosition) {
  write_base();
  Transaction t = open();
  EXPECT_EQ(t.peer(), doc->peer_id());
  EXPECT_EQ(t.start_counter(), 5);
  EXPECT_EQ(t.start_lamport(), 5u);
  EXPECT_EQ(t.frontiers(), Frontiers(ID{doc->peer_id(), 4}));
  EXPECT_TRUE(doc->state().lock()->is_in_txn());

  auto second = doc->txn_with_origin("");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), ZorlError(ZorlError::DuplicatedTransactionError{}));
  EXPECT_EQ(second.error().message(), "Each AppState can only have one transaction at a time");
}

TEST_F(TxnTest, TypingThenBackspacingMergesOpsAndHints) {
  write_base();
  const PeerID peer = doc->peer_id();
  Transaction t = open();
  for (std::uint32_t pos : {5u, 6u, 7u}) {
    ASSERT_TRUE(t.apply_local_op(text, insert_text("x", pos), text_insert(pos, 1), *doc));
    // The change log and the state follow every op, before any commit.
    EXPECT_EQ(oplog_end(peer), t.next_counter());
    EXPECT_EQ(doc->state_frontiers(), Frontiers(ID{peer, t.next_counter() - 1}));
    EXPECT_EQ(doc->oplog_frontiers(), doc->state_frontiers());
  }
  EXPECT_EQ(t.local_ops().size(), 1u);
  ASSERT_EQ(t.event_hints().at(text).size(), 1u);
  const auto& typed = std::get<EventHint::TextInsert>(t.event_hints().at(text)[0].v);
  EXPECT_EQ(typed.pos, 5u);
  EXPECT_EQ(typed.event_len, 3u);

  // Backspacing over the three characters from the end: their ids run backwards.
  for (std::int64_t pos : {7, 6, 5}) {
    const ID element{peer, static_cast<zorl_common::Counter>(pos)};
    ASSERT_TRUE(t.apply_local_op(text, delete_one(element, pos, true), text_delete(pos, -1), *doc));
  }
  EXPECT_EQ(t.local_ops().size(), 2u);
  const HintList& hints = t.event_hints().at(text);
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(std::get<EventHint::TextDelete>(hints[1].v).span, (DeleteSpan{7, -3}));
  EXPECT_EQ(t.next_counter(), 11);
  EXPECT_EQ(t.next_lamport(), 11u);
  EXPECT_EQ(doc->oplog().lock()->visible_op_count()->load(), 11);

  auto node = doc->oplog().lock()->dag().pending_txn_node();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->cnt, 5);
  EXPECT_EQ(node->len, 6u);
  EXPECT_EQ(node->deps, Frontiers(ID{peer, 4}));
  EXPECT_FALSE(t.is_peer_first_update());
}

TEST_F(TxnTest, FirstOpsOfAPeerAreMarked) {
  Transaction t = open();
  EXPECT_FALSE(t.is_peer_first_update());
  ASSERT_TRUE(t.apply_local_op(text, insert_text("a", 0), text_insert(0, 1), *doc));
  EXPECT_TRUE(t.is_peer_first_update());
}

TEST_F(TxnTest, RefusedOpsLeaveNothingBehind) {
  write_base();
  const ContainerIdx tree =
      doc->try_get_tree(ContainerID::new_root("tree", ContainerType::Tree))->attached()->idx;
  const ContainerIdx map = doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->attached()->idx;
  Transaction t = open();
  ASSERT_TRUE(t.apply_local_op(text, insert_text("x", 5), text_insert(5, 1), *doc));

  // A child text in the map, then the key overwritten: the child is deleted.
  const ContainerID child = ContainerID::new_normal(t.next_id(), ContainerType::Text);
  ASSERT_TRUE(t.apply_local_op(map, {op::content::MapSet{"c", ZorlValue(child)}},
                               {EventHint::MapEntry{"c", ZorlValue(child)}}, *doc));
  ASSERT_TRUE(t.apply_local_op(map, {op::content::MapSet{"c", ZorlValue(1.0)}},
                               {EventHint::MapEntry{"c", ZorlValue(1.0)}}, *doc));
  const ContainerIdx child_idx = doc->arena().register_container(child);

  const auto before_counter = t.next_counter();
  const auto before_lamport = t.next_lamport();
  const auto before_ops = t.local_ops();
  const auto before_frontiers = doc->state_frontiers();
  const auto before_end = oplog_end(doc->peer_id());
  // Per container: how many hints and how many op atoms they account for.
  const auto hint_shape = [&] {
    std::map<std::uint32_t, std::pair<std::size_t, std::uint64_t>> shape;
    for (const auto& [idx, hints] : t.event_hints()) {
      std::uint64_t atoms = 0;
      for (const EventHint& h : hints) atoms += h.rle_len();
      shape[idx.to_u32()] = {hints.size(), atoms};
    }
    return shape;
  };
  const auto before_hints = hint_shape();
  const auto check_unchanged = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(t.next_counter(), before_counter);
    EXPECT_EQ(t.next_lamport(), before_lamport);
    EXPECT_TRUE(t.local_ops() == before_ops);
    EXPECT_EQ(hint_shape(), before_hints);
    EXPECT_EQ(doc->state_frontiers(), before_frontiers);
    EXPECT_EQ(doc->oplog_frontiers(), before_frontiers);
    EXPECT_EQ(oplog_end(doc->peer_id()), before_end);
  };

  auto deleted = t.apply_local_op(child_idx, insert_text("y", 0), text_insert(0, 1), *doc);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), ZorlError(ZorlError::ContainerDeleted{child}));
  EXPECT_TRUE(deleted.error().message().ends_with(
      "is deleted. You cannot apply the op on a deleted container."));
  check_unchanged("deleted container");

  // The tree refuses a node under a parent it does not have.
  auto create = std::make_shared<const op::content::TreeOp>(
      op::content::TreeOp{op::content::TreeOp::Kind::Create,
                          zorl_common::TreeID{t.peer(), t.next_counter()},
                          zorl_common::TreeID{999, 0},
                          {0x80}});
  auto refused = t.apply_local_op(tree, RawOpContent{create}, {EventHint::TreeChange{}}, *doc);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<ZorlError::TreeError>(refused.error().variant()))
      << refused.error().message();
  check_unchanged("refused by the state");

  // An op meant for another document.
  auto other = ZorlDoc::new_doc();
  auto foreign = t.apply_local_op(text, insert_text("z", 0), text_insert(0, 1), *other);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(),
            ZorlError(ZorlError::UnmatchedContext{doc->peer_id(), other->peer_id()}));
  check_unchanged("another document");

  // The transaction goes on from where it stood.
  ASSERT_TRUE(t.apply_local_op(text, insert_text("w", 6), text_insert(6, 1), *doc));
  EXPECT_EQ(t.next_counter(), before_counter + 1);
}

TEST_F(TxnTest, ReadonlyDetachedRefusesToOpen) {
  doc->set_detached(true);
  auto t = doc->txn_with_origin("");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(),
            "Transaction error (ZorlDoc is in readonly detached mode. To make it writable in "
            "detached mode, call `set_detached_editing(true)`.)");
  doc->config().set_detached_editing(true);
  EXPECT_TRUE(doc->txn_with_origin("").has_value());
}

TEST_F(TxnTest, SamePeerCheckWithDetachedEditing) {
  write_base();
  const PeerID peer = doc->peer_id();
  doc->config().set_detached_editing(true);
  // The state stands at an earlier op of this peer, as after a checkout.
  doc->state().lock()->frontiers = Frontiers(ID{peer, 2});
  auto t = doc->txn_with_origin("");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), ZorlError(ZorlError::ConcurrentOpsWithSamePeerID{peer, 2, 5}));
  EXPECT_EQ(t.error().message(),
            fmt::format("Concurrent ops with the same peer id is not allowed. PeerID: {}, "
                        "LastCounter: 2, CurrentCounter: 5",
                        peer));
  EXPECT_FALSE(doc->state().lock()->is_in_txn());

  doc->state().lock()->frontiers = Frontiers(ID{77, 0});
  auto unknown = doc->txn_with_origin("");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), ZorlError(ZorlError::FrontiersNotFound{ID{77, 0}}));
  EXPECT_FALSE(doc->state().lock()->is_in_txn());

  // Standing at the peer's latest op, editing may go on.
  doc->state().lock()->frontiers = Frontiers(ID{peer, 4});
  EXPECT_TRUE(doc->txn_with_origin("").has_value());
}

TEST_F(TxnTest, OptionsReplaceUnsetValuesToo) {
  Transaction t = open();
  CommitOptions first;
  first.with_origin("typing").with_commit_msg("hello");
  first.timestamp = 42;
  t.set_options(first);
  EXPECT_EQ(t.origin().as_str(), "typing");
  EXPECT_EQ(*t.commit_msg(), "hello");
  EXPECT_EQ(t.timestamp(), 42);
  t.set_options(CommitOptions{});
  EXPECT_EQ(t.origin().as_str(), "");
  EXPECT_EQ(t.commit_msg(), nullptr);
  EXPECT_FALSE(t.timestamp().has_value());
}

TEST_F(TxnTest, DroppingAnUnfinishedTransactionCommitsIt) {
  const PeerID peer = doc->peer_id();
  {
    Transaction t = open();
    ASSERT_TRUE(t.apply_local_op(text, insert_text("ab", 0), text_insert(0, 2), *doc));
  }
  EXPECT_FALSE(doc->state().lock()->is_in_txn());
  auto stored = doc->oplog().lock()->change_store().get_change(ID{peer, 0});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->change().atom_len(), 2u);
  EXPECT_FALSE(doc->oplog().lock()->dag().pending_txn_node());
}

}  // namespace
}  // namespace zorl_internal::txn
