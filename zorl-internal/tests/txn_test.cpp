/*
 * Checks how a transaction turns local ops into a stored change and, for a listener, into an
 * event. Delete spans and hints are first merged on their own, with no document behind them. Then
 * a fixture opens transactions by hand and passes apply_local_op an op together with a hint
 * describing it, and a second fixture does the same through the document's auto-commit transaction
 * and compares the events its root subscriber collects. Op and hint have to agree on container and
 * length, because the commit pairs them to build the diffs. Hints are recorded just while somebody
 * listens, so a test that expects an event subscribes before applying the ops it wants to hear.
 */
#include "zorl-internal/txn.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/oplog/import_checks.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/test_support.hpp"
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

// One length serves as both event_len and unicode_len, and the styles stay empty, so the caller
// passes a count of characters and not of bytes: "é" is 1.
EventHint text_insert(std::uint32_t pos, std::uint32_t len) {
  return {EventHint::TextInsert{pos, len, len, {}}};
}
// The sign of signed_len gives the direction and unicode_len its size, so text_delete(7, -1) has
// the span (7, -1) and a unicode_len of 1.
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
  // push decides by itself whether a hint joins the one before it, so the size of the returned
  // list shows how many merges were refused.
  for (const EventHint& h : hints) list.push(h);
  return list;
}

// A forward span (pos, n) removes n items that each slide into pos, while a backward span (pos,
// -n) removes pos, then pos - 1 and so on down. So (7, -2) takes 7 and 6, and the backspace that
// continues it is at 5. A span of length 1 has no settled direction yet and can be continued
// either way.
TEST(DeleteSpanRule, ContinuationAndJoinedLength) {
  struct Case {
    DeleteSpan last, next;
    bool continues;
    std::int64_t joined;  // length after the merge, when it continues
  };
  // Positions are those at the time of each delete, not in the text as it first was. After (5, 2)
  // the following items have moved up to 5, so the next forward delete is at 5 again. In the pair
  // (5, 1) and (4, -3) the items at 5, 4, 3 and 2 go in turn, which makes one backward run of
  // four, hence -4.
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
    // Pairs the rule turns down stop here: merge is called just for spans that continue each
    // other, and the 0 in the joined column of the others is not compared.
    if (!c.continues) continue;
    DeleteSpan joined = c.last;
    joined.merge(c.next);
    // The joined span keeps the place where deleting began, in both directions. (7, -2) followed
    // by (5, 1) becomes (7, -3), still named by its right end, because a backward span counts down
    // from pos.
    EXPECT_EQ(joined.pos, c.last.pos);
    EXPECT_EQ(joined.signed_len, c.joined);
  }
}

TEST(EventHint, TypingAndDeletingRunsMerge) {
  // Each insert starts where the run so far ends: 5 + 1 = 6, then 5 + 2 = 7. The merged hint keeps
  // the first position and adds up both lengths, and rle_len reports the number of op atoms it
  // covers, here 3.
  HintList typed = push_all({text_insert(5, 1), text_insert(6, 1), text_insert(7, 1)});
  ASSERT_EQ(typed.size(), 1u);
  const auto& run = std::get<EventHint::TextInsert>(typed[0].v);
  EXPECT_EQ(run.pos, 5u);
  EXPECT_EQ(run.event_len, 3u);
  EXPECT_EQ(run.unicode_len, 3u);
  EXPECT_EQ(typed[0].rle_len(), 3u);

  // The result is (7, -3) and not (5, 3): the direction survives the merge, while unicode_len
  // stays a plain positive count.
  HintList backspaced = push_all({text_delete(7, -1), text_delete(6, -1), text_delete(5, -1)});
  ASSERT_EQ(backspaced.size(), 1u);
  const auto& back = std::get<EventHint::TextDelete>(backspaced[0].v);
  EXPECT_EQ(back.span, (DeleteSpan{7, -3}));
  EXPECT_EQ(back.unicode_len, 3u);

  // Forward deletes repeat the same position, since what follows moves up into the gap. Three of
  // them at 5 give (5, 3).
  HintList forward = push_all({list_delete(5, 1), list_delete(5, 1), list_delete(5, 1)});
  ASSERT_EQ(forward.size(), 1u);
  EXPECT_EQ(std::get<EventHint::ListDelete>(forward[0].v).span, (DeleteSpan{5, 3}));
  EXPECT_EQ(forward[0].rle_len(), 3u);

  // ListInsert takes its length first and its position second, the other way round from
  // text_insert. Two items at 0 end at 2, where the next three begin, so the two hints join into
  // one of 5.
  HintList listed = push_all({{EventHint::ListInsert{2, 0}}, {EventHint::ListInsert{3, 2}}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::get<EventHint::ListInsert>(listed[0].v).len, 5u);
}

// Each case is a pair that has to stay two hints. Merging one of them would either lose a
// position, a style or a value, or mix two kinds of hint that become different diffs.
TEST(EventHint, PairsThatStaySeparate) {
  // The bold insert sits at 6, exactly where text_insert(5, 1) ends, so the styles are the one
  // thing that keeps that pair apart.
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
  // The characters are counted before the string is moved into the op; after the move its content
  // can no longer be relied on. The count is in Unicode scalars, the same unit as the length in
  // the hint.
  const auto len = static_cast<std::uint32_t>(zorl_common::utf::scalar_count(text));
  return {ListOp{ListOp::Insert{op::content::RawStr{std::move(text), len}, pos}}};
}
// Deletes one character at `pos`, going back (`backspace`) or forward; `id` is its element.
RawOpContent delete_one(ID id, std::int64_t pos, bool backspace) {
  return {ListOp{InnerListOp::Delete{DeleteSpanWithId{id, {pos, backspace ? -1 : 1}}}}};
}

// Auto-commit is not started here, so a test holds the Transaction itself and decides when it
// commits or goes out of scope. A test that expects opening to fail calls txn_with_origin
// directly, since open() unwraps the result.
class TxnTest : public ::testing::Test {
 protected:
  Transaction open() { return tests::ok(doc->txn_with_origin("")); }
  // Writes "abcde" in a committed transaction of its own.
  void write_base() {
    Transaction t = open();
    // The five characters take counters 0 to 4 of the document's peer. Later tests rely on this:
    // the next transaction starts at counter 5, and the character at position p has the id (peer,
    // p).
    ASSERT_TRUE(t.apply_local_op(text, insert_text("abcde", 0), text_insert(0, 5), *doc));
    ASSERT_TRUE(t._commit().has_value());
  }
  // The version vector holds an exclusive end, the counter the peer's next op will take, and no
  // entry at all for a peer without ops. After write_base this is 5, while the frontiers name the
  // last op, 4.
  std::optional<zorl_common::Counter> oplog_end(PeerID peer) {
    return doc->oplog().lock()->dag().vv().get(peer);
  }

  // Members are initialised in the order they are declared, and both text and listening are made
  // from doc, so doc has to stay first.
  std::shared_ptr<ZorlDoc> doc = ZorlDoc::new_doc();
  ContainerIdx text = doc->get_text(kText).attached()->idx;
  // The tests read the hints, which are kept only while someone listens.
  zorl::Subscription listening = tests::listen_idly(*doc);
};

TEST_F(TxnTest, OpeningCapturesTheDocumentsPosition) {
  write_base();
  // Counters 0 to 4 are taken by the base, so the transaction starts at 5. Its lamport is 5 as
  // well, because a single peer has written so far and the two numbers have advanced together.
  Transaction t = open();
  EXPECT_EQ(t.peer(), doc->peer_id());
  EXPECT_EQ(t.start_counter(), 5);
  EXPECT_EQ(t.start_lamport(), 5u);
  EXPECT_EQ(t.frontiers(), Frontiers(ID{doc->peer_id(), 4}));
  EXPECT_TRUE(doc->state().lock()->is_in_txn());

  // The first transaction is still open in t at this point, and that is what makes the second one
  // fail. The error comes back as a value and t is left as it was.
  auto second = doc->txn_with_origin("");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), ZorlError(ZorlError::DuplicatedTransactionError{}));
  EXPECT_EQ(second.error().message(), "Each AppState can only have one transaction at a time");
}

// Typed text grows the transaction's last op only when it types on right after it in the
// same text; the ops the transaction keeps then rebuild the same texts in another document.
TEST(TxnTyping, TypedTextJoinsTheLastOpOnlyWhereItTypesOn) {
  struct Step {
    bool second_text;
    std::uint32_t pos;
    std::string text;
  };
  // ops is the number of ops the transaction holds after the steps, which is lower than the number
  // of steps whenever typing grew the last op.
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::size_t ops;
    std::string first, second;
  };
  // Two cases show that it is the transaction's last op that counts. After "abc" at 0, the "x" at
  // 1 starts a second op, and the "y" at 2 follows that "x" directly, so two ops remain and the
  // text is "axybc". With another text in between, the "b" at 1 does follow "a" in its own text,
  // but the last op is then the "x" of the other text, so four ops remain.
  const Case cases[] = {
      {"typing on", {{false, 0, "a"}, {false, 1, "b"}, {false, 2, "cd"}}, 1, "abcd", ""},
      {"multi-byte characters", {{false, 0, "\u00e9"}, {false, 1, "\u00df\u4e2d"}}, 1,
       "\u00e9\u00df\u4e2d", ""},
      {"typing before the last character", {{false, 0, "a"}, {false, 0, "b"}}, 2, "ba", ""},
      {"typing after a gap", {{false, 0, "abc"}, {false, 1, "x"}, {false, 2, "y"}}, 2, "axybc",
       ""},
      {"another text between",
       {{false, 0, "a"}, {true, 0, "x"}, {false, 1, "b"}, {true, 1, "y"}}, 4, "ab", "xy"},
      {"typing on in the other text", {{false, 0, "a"}, {true, 0, "x"}, {true, 1, "y"}}, 2, "a",
       "xy"},
  };
  const ContainerID second_id = ContainerID::new_root("u", ContainerType::Text);
  const auto text_of = [](ZorlDoc& d, const ContainerID& id) {
    return tests::ok(d.get_text(id).get_value()).get_if<zorl_common::ZorlStringValue>()->get();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = ZorlDoc::new_doc();
    const ContainerIdx first = doc->get_text(kText).attached()->idx;
    const ContainerIdx second = doc->get_text(second_id).attached()->idx;
    {
      Transaction t = tests::ok(doc->txn_with_origin(""));
      for (const Step& step : c.steps) {
        const auto len = static_cast<std::uint32_t>(zorl_common::utf::scalar_count(step.text));
        ASSERT_TRUE(t.apply_local_op(step.second_text ? second : first,
                                     insert_text(step.text, step.pos),
                                     text_insert(step.pos, len), *doc));
      }
      // Growing an op changes its length and not the number of ops: "typing on" makes three calls
      // and leaves one op of four characters.
      EXPECT_EQ(t.local_ops().size(), c.ops);
      ASSERT_TRUE(t._commit().has_value());
    }
    EXPECT_EQ(text_of(*doc, kText), c.first);
    EXPECT_EQ(text_of(*doc, second_id), c.second);
    // The texts read above come from the state, which followed each step as it was applied.
    // Importing the exported updates rebuilds them from the stored ops alone, so a badly grown op
    // would show up here.
    const auto updates = doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{}});
    ASSERT_TRUE(updates.has_value());
    auto copy = ZorlDoc::new_doc();
    ASSERT_TRUE(copy->import_(*updates).has_value());
    EXPECT_EQ(text_of(*copy, kText), c.first);
    EXPECT_EQ(text_of(*copy, second_id), c.second);
  }
}

TEST_F(TxnTest, TypingThenBackspacingMergesOpsAndHints) {
  write_base();
  const PeerID peer = doc->peer_id();
  Transaction t = open();
  // The base fills positions 0 to 4, so these are appends, and the characters also get the
  // counters 5, 6 and 7. Position and counter staying equal is what the backspacing further down
  // builds on.
  for (std::uint32_t pos : {5u, 6u, 7u}) {
    ASSERT_TRUE(t.apply_local_op(text, insert_text("x", pos), text_insert(pos, 1), *doc));
    // The change log and the state follow every op, before any commit.
    EXPECT_EQ(oplog_end(peer), t.next_counter());
    // Frontiers name the last op itself, while next_counter is one past it, hence the - 1.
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
    // As the text was typed from left to right by one peer, the character at position 7 is the one
    // made by counter 7, and so on down. Each delete has to carry the id of the very element it
    // removes.
    const ID element{peer, static_cast<zorl_common::Counter>(pos)};
    ASSERT_TRUE(t.apply_local_op(text, delete_one(element, pos, true), text_delete(pos, -1), *doc));
  }
  // Three inserts became one op and three backspaces another. They still take six counters, 5 to
  // 10, which is why the next counter and the next lamport are both 11.
  EXPECT_EQ(t.local_ops().size(), 2u);
  const HintList& hints = t.event_hints().at(text);
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(std::get<EventHint::TextDelete>(hints[1].v).span, (DeleteSpan{7, -3}));
  EXPECT_EQ(t.next_counter(), 11);
  EXPECT_EQ(t.next_lamport(), 11u);
  EXPECT_EQ(doc->oplog().lock()->visible_op_count()->load(), 11);

  // While the transaction is open the DAG shows its ops as one pending node that grows with them:
  // it starts at counter 5, has length 6, and depends on the last op of the base, counter 4.
  auto node = doc->oplog().lock()->dag().pending_txn_node();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->cnt, 5);
  EXPECT_EQ(node->len, 6u);
  EXPECT_EQ(node->deps, Frontiers(ID{peer, 4}));
  // The peer already wrote the base in an earlier transaction, so these ops are not its first.
  EXPECT_FALSE(t.is_peer_first_update());
}

// Typing that moves between texts, through enough containers for the hint table to grow:
// every hint stays with its own container, and going back to a text continues its list.
TEST_F(TxnTest, HintsFollowTheirContainerAcrossSwitches) {
  // Together with the fixture's own text this makes 41 containers, and three rounds over them give
  // 123 ops.
  std::vector<ContainerIdx> texts{text};
  for (int i = 0; i < 40; ++i) {
    texts.push_back(
        doc->get_text(ContainerID::new_root(fmt::format("t{}", i), ContainerType::Text))
            .attached()
            ->idx);
  }
  Transaction t = open();
  for (std::uint32_t round = 0; round < 3; ++round) {
    // The containers are the inner loop, so two ops in a row go to different texts and no op can
    // grow the one before it. The hints are kept per container and can still join.
    for (ContainerIdx each : texts) {
      ASSERT_TRUE(t.apply_local_op(each, insert_text("x", round), text_insert(round, 1), *doc));
    }
  }
  ASSERT_EQ(t.event_hints().size(), texts.size());
  for (ContainerIdx each : texts) {
    const HintList& hints = t.event_hints().at(each);
    // Round r types at position r, so a text gets inserts at 0, 1 and 2, which merge into one hint
    // of three. The commit then has to spread that one hint over three separate ops.
    ASSERT_EQ(hints.size(), 1u);
    const auto& typed = std::get<EventHint::TextInsert>(hints[0].v);
    EXPECT_EQ(typed.pos, 0u);
    EXPECT_EQ(typed.event_len, 3u);
  }
  ASSERT_TRUE(t._commit().has_value());
  EXPECT_EQ(tests::ok(doc->get_text(kText).get_if<handler::TextHandler>()->to_string()), "xxx");
}

TEST_F(TxnTest, FirstOpsOfAPeerAreMarked) {
  // There is no base here: the peer has no ops at first, and an open but empty transaction does
  // not count as its first update. The flag turns true with the first op that goes in.
  Transaction t = open();
  EXPECT_FALSE(t.is_peer_first_update());
  ASSERT_TRUE(t.apply_local_op(text, insert_text("a", 0), text_insert(0, 1), *doc));
  EXPECT_TRUE(t.is_peer_first_update());
}

TEST_F(TxnTest, RefusedOpsLeaveNothingBehind) {
  write_base();
  const ContainerIdx tree =
      doc->try_get_tree(ContainerID::new_root("tree", ContainerType::Tree))->attached()->idx;
  const ContainerIdx map =
      doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->attached()->idx;
  Transaction t = open();
  // Something is applied first, so that the transaction has an op and a hint of its own to lose if
  // a refused op were undone too far.
  ASSERT_TRUE(t.apply_local_op(text, insert_text("x", 5), text_insert(5, 1), *doc));

  // A child text in the map, then the key overwritten: the child is deleted.
  const ContainerID child = ContainerID::new_normal(t.next_id(), ContainerType::Text);
  // The child's name was taken from next_id just before this call, so the op that sets the key is
  // the very op the child is named after. Any op applied in between would take that id, and the
  // value would point to a container this op did not create.
  ASSERT_TRUE(t.apply_local_op(map, {op::content::MapSet{"c", ZorlValue(child)}},
                               {EventHint::MapEntry{"c", ZorlValue(child)}}, *doc));
  ASSERT_TRUE(t.apply_local_op(map, {op::content::MapSet{"c", ZorlValue(1.0)}},
                               {EventHint::MapEntry{"c", ZorlValue(1.0)}}, *doc));
  // apply_local_op addresses a container by its index and not by its id, so the deleted child
  // needs an index before an op can be aimed at it.
  const ContainerIdx child_idx = doc->arena().register_container(child);

  const auto before_counter = t.next_counter();
  const auto before_lamport = t.next_lamport();
  // auto makes a copy here, even if local_ops returns a reference, so the comparison later is
  // against the ops as they stood now.
  const auto before_ops = t.local_ops();
  const auto before_frontiers = doc->state_frontiers();
  const auto before_end = oplog_end(doc->peer_id());
  // Per container: how many hints and how many op atoms they account for.
  const auto hint_shape = [&] {
    std::map<std::uint32_t, std::pair<std::size_t, std::uint64_t>> shape;
    for (const auto& [idx, hints] : t.event_hints()) {
      std::uint64_t atoms = 0;
      // The number of hints alone would not be enough: a hint that merged into the last one leaves
      // the size as it was, and just the sum of atoms gives it away.
      for (const EventHint& h : hints) atoms += h.rle_len();
      shape[idx.to_u32()] = {hints.size(), atoms};
    }
    return shape;
  };
  const auto before_hints = hint_shape();
  // Runs after each refusal. State and oplog are compared with the same frontiers because the two
  // move together with every accepted op, so an op that reached one and not the other is noticed.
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

  // The child was deleted by the overwrite a moment ago, in this same uncommitted transaction, and
  // that already suffices for the refusal.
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
  // The new node is named by the id this op would take, so the single thing wrong with the op is
  // its parent, (999, 0), which this tree does not contain.
  auto refused = t.apply_local_op(tree, RawOpContent{create}, {EventHint::TreeChange{}}, *doc);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<ZorlError::TreeError>(refused.error().variant()))
      << refused.error().message();
  check_unchanged("refused by the state");

  // An op meant for another document.
  auto other = ZorlDoc::new_doc();
  // The op itself would fit the transaction; what differs is the document passed along with it.
  // The error names both peers, the transaction's first.
  auto foreign = t.apply_local_op(text, insert_text("z", 0), text_insert(0, 1), *other);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(),
            ZorlError(ZorlError::UnmatchedContext{doc->peer_id(), other->peer_id()}));
  check_unchanged("another document");

  // The transaction goes on from where it stood.
  ASSERT_TRUE(t.apply_local_op(text, insert_text("w", 6), text_insert(6, 1), *doc));
  EXPECT_EQ(t.next_counter(), before_counter + 1);
}

// A snapshot of another peer's "ab" with lamports `kLamportEnd` - 3 and - 2, which leaves local
// edits one lamport the state blobs can still store. It carries no state, so the importer
// computes it from the history. (An updates blob would not do: the importer derives an
// update's lamports from its dependencies.)
std::vector<std::uint8_t> snapshot_ending_below_the_lamport_end() {
  auto writer = tests::new_doc(5);
  tests::type(*writer, 0, "ab");
  writer->commit_then_renew();
  // The second store shares the writer's arena, so the changes copied into it still find their
  // text there.
  auto store = oplog::change_store::ChangeStore::new_mem(
      writer->arena(), std::make_shared<std::atomic<std::int64_t>>(0));
  writer->oplog().lock()->change_store().visit_all_changes([&](const change::Change& c) {
    change::Change late = c;
    // The change has two characters and so takes this lamport and the next, kLamportEnd - 3 and
    // kLamportEnd - 2. An importer's next local op then gets kLamportEnd - 1.
    late.lamport = oplog::import_checks::kLamportEnd - 3;
    store.insert_change_inner(std::move(late), false, false);
  });
  const encoding::fast_snapshot::Snapshot snapshot{
      store.encode_all(writer->oplog().lock()->dag().vv(), writer->oplog_frontiers()), std::nullopt,
      zorl_common::Bytes()};
  return *encoding::encode_with_capacity(
      encoding::BlobMode::Snapshot, 0, [&](std::vector<std::uint8_t>& out) {
        encoding::fast_snapshot::_encode_snapshot(snapshot, out);
        return std::expected<void, zorl_common::ZorlEncodeError>();
      });
}

// A local op whose lamports no state blob can store is refused before it changes anything, so
// the document still exports; every op below that bound still goes in.
TEST_F(TxnTest, LocalOpsPastTheLastStorableLamportAreRefused) {
  ASSERT_TRUE(doc->import_(snapshot_ending_below_the_lamport_end()).has_value());
  const auto text_of = [](ZorlDoc& d) {
    return tests::ok(d.get_text(kText).get_value()).get_if<zorl_common::ZorlStringValue>()->get();
  };
  // what is both the label in the trace and the text to insert. The callers pass plain ASCII, so
  // its size in bytes can serve as the length in characters.
  const auto refused = [&](Transaction& t, const char* what, std::uint32_t pos) {
    SCOPED_TRACE(what);
    const auto counter = t.next_counter();
    const auto lamport = t.next_lamport();
    const auto ops = t.local_ops().size();
    const auto frontiers = doc->state_frontiers();
    // The arena's byte count is compared as well, since a refused insert could leave its string
    // there without any op pointing to it.
    const auto text_bytes = doc->arena().checkpoint_for_rollback().text_bytes_len;
    const auto len = static_cast<std::uint32_t>(std::string_view(what).size());
    auto result = t.apply_local_op(text, insert_text(what, pos), text_insert(pos, len), *doc);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "Transaction error (the op's lamports would pass 2147483647, the greatest a "
              "document can store)");
    EXPECT_EQ(t.next_counter(), counter);
    EXPECT_EQ(t.next_lamport(), lamport);
    EXPECT_EQ(t.local_ops().size(), ops);
    EXPECT_EQ(doc->state_frontiers(), frontiers);
    EXPECT_EQ(doc->oplog_frontiers(), frontiers);
    EXPECT_EQ(doc->arena().checkpoint_for_rollback().text_bytes_len, text_bytes);
  };
  {
    Transaction t = open();
    EXPECT_EQ(t.start_lamport(), oplog::import_checks::kLamportEnd - 1);
    // "xy" would need the lamports kLamportEnd - 1 and kLamportEnd, and the second one is out of
    // range. The op is refused as a whole instead of being cut to what would fit, so the peer
    // still has no ops at all.
    refused(t, "xy", 0);
    EXPECT_FALSE(oplog_end(doc->peer_id()).has_value());
    EXPECT_EQ(text_of(*doc), "ab");
    // One character takes kLamportEnd - 1, the last lamport that can be stored. The "y" after it
    // would merely grow this op, and the bound applies to that too.
    ASSERT_TRUE(t.apply_local_op(text, insert_text("x", 0), text_insert(0, 1), *doc));
    refused(t, "y", 1);
    ASSERT_TRUE(t._commit().has_value());
  }
  {
    // Opening still works with no lamport left. The refusal comes with the op, and the transaction
    // ends empty.
    Transaction t = open();
    refused(t, "z", 0);
  }
  EXPECT_EQ(text_of(*doc), "xab");
  EXPECT_EQ(oplog_end(doc->peer_id()), 1);
  for (const auto& mode : {zorl::ExportMode{zorl::ExportMode::Snapshot{}},
                           zorl::ExportMode{zorl::ExportMode::Updates{}}}) {
    auto blob = doc->export_(mode);
    ASSERT_TRUE(blob.has_value()) << blob.error().message();
    auto copy = ZorlDoc::new_doc();
    ASSERT_TRUE(copy->import_(*blob).has_value());
    EXPECT_EQ(text_of(*copy), "xab");
  }
}

TEST_F(TxnTest, ReadonlyDetachedRefusesToOpen) {
  doc->set_detached(true);
  auto t = doc->txn_with_origin("");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(),
            "Transaction error (ZorlDoc is in readonly detached mode. To make it writable in "
            "detached mode, call `set_detached_editing(true)`.)");
  // With detached editing allowed the document is still detached, yet a transaction can open. It
  // is a temporary, and dropped at the end of the statement below.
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
  // The 2 is where the state stands and the 5 is the counter this peer would use next according to
  // the history. Ops made from here would not build on the peer's own ops 3 and 4, so one peer
  // would have two concurrent lines of edits.
  EXPECT_EQ(t.error(), ZorlError(ZorlError::ConcurrentOpsWithSamePeerID{peer, 2, 5}));
  EXPECT_EQ(t.error().message(),
            fmt::format("Concurrent ops with the same peer id is not allowed. PeerID: {}, "
                        "LastCounter: 2, CurrentCounter: 5",
                        peer));
  // An attempt that fails must leave the state outside a transaction; otherwise the next ones
  // would be refused as duplicates and not for their own reason.
  EXPECT_FALSE(doc->state().lock()->is_in_txn());

  // Peer 77 has no ops in this document, so the position cannot be found in the history. That is a
  // different error from standing at an earlier op that is known.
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
  // Passing default options clears what was set before: set_options replaces the whole set and
  // does not merge the new values into the old ones.
  t.set_options(CommitOptions{});
  EXPECT_EQ(t.origin().as_str(), "");
  EXPECT_EQ(t.commit_msg(), nullptr);
  EXPECT_FALSE(t.timestamp().has_value());
}

TEST_F(TxnTest, DroppingAnUnfinishedTransactionCommitsIt) {
  const PeerID peer = doc->peer_id();
  {
    // The block ends without a call to _commit, so it is the destructor that has to store the
    // change, leave the transaction state and take the pending node out of the DAG.
    Transaction t = open();
    ASSERT_TRUE(t.apply_local_op(text, insert_text("ab", 0), text_insert(0, 2), *doc));
  }
  EXPECT_FALSE(doc->state().lock()->is_in_txn());
  auto stored = doc->oplog().lock()->change_store().get_change(ID{peer, 0});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->change().atom_len(), 2u);
  EXPECT_FALSE(doc->oplog().lock()->dag().pending_txn_node());
}

// A subscriber that throws while a dropped transaction commits: the change goes in and the
// destructor lets nothing escape (an exception leaving it would end the program). Committed
// directly, the caller gets the pre-commit subscriber's exception, not the later one of a
// local-update subscriber.
TEST_F(TxnTest, ThrowingSubscribersWhileADroppedTransactionCommits) {
  const PeerID peer = doc->peer_id();
  int updates = 0;
  auto pre = doc->subscribe_pre_commit(
      [](const auto&) -> bool { throw std::runtime_error("pre-commit"); });
  auto local = doc->subscribe_local_update([&](const std::vector<std::uint8_t>&) -> bool {
    // The call is counted before the throw, so updates tells how often the subscriber was reached
    // even though it does not return normally.
    ++updates;
    throw std::runtime_error("local update");
  });
  {
    Transaction t = open();
    ASSERT_TRUE(t.apply_local_op(text, insert_text("ab", 0), text_insert(0, 2), *doc));
  }
  EXPECT_FALSE(doc->state().lock()->is_in_txn());
  // The pre-commit subscriber threw first, and the commit still went on to the local-update
  // subscriber. One exception does not cut the remaining steps short.
  EXPECT_EQ(updates, 1);
  auto stored = doc->oplog().lock()->change_store().get_change(ID{peer, 0});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->change().atom_len(), 2u);

  Transaction t = open();
  ASSERT_TRUE(t.apply_local_op(text, insert_text("c", 2), text_insert(2, 1), *doc));
  try {
    (void)t._commit();
    ADD_FAILURE() << "the commit should rethrow";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "pre-commit");
  }
  // Here too both subscribers ran before the exception reached the caller. The change is stored as
  // well: "ab" has counters 0 and 1, so "c" at counter 2 is now the frontier, and a caller that
  // catches the exception must not apply the op again.
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(doc->oplog_frontiers(), Frontiers(ID{peer, 2}));
}

// ---- commit ----

std::string debug(const event::Diff& diff) {
  std::string out;
  event::fmt_debug(out, diff, false);
  return out;
}

// A document with auto-commit on that keeps every event it hears (from `listen` on).
class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override { doc->start_auto_commit(); }

  // Applies one op to the open auto-commit transaction.
  void apply(ContainerIdx idx, RawOpContent content, EventHint hint) {
    // The lock on the transaction slot is held until the op is applied and released on return.
    // Tests that look into the slot themselves use a block or a temporary for the same reason, so
    // that the lock is gone before the next apply or commit.
    auto slot = doc->txn().lock();
    // A failing ASSERT returns from this helper and not from the test that called it, so the test
    // runs on with an op less than it expects.
    ASSERT_TRUE(slot->has_value());
    auto applied = (*slot)->apply_local_op(idx, std::move(content), std::move(hint), *doc);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
  }
  void listen() {
    root = doc->subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
        [this](const event::DiffEvent& event) { events.push_back(event.doc_diff); }));
  }
  // The stored change holding `id`.
  change::Change stored(ID id) {
    auto found = doc->oplog().lock()->change_store().get_change(id);
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. The default
    // Change below keeps a failed lookup from dereferencing an empty result.
    EXPECT_TRUE(found.has_value());
    return found ? found->change() : change::Change{};
  }

  std::shared_ptr<ZorlDoc> doc = ZorlDoc::new_doc();
  ContainerIdx text = doc->get_text(kText).attached()->idx;
  std::vector<event::DocDiff> events;
  // Declared last and so destroyed first: the callback writes to events through this, and the
  // subscription is gone before that vector is.
  utils::subscription::Subscription root;
};

TEST_F(CommitTest, ThreeInsertsBecomeOneChangeAndOneTextDiff) {
  // Committed before anybody listens: no diff is built and no event comes of it.
  apply(text, insert_text("z", 0), text_insert(0, 1));
  doc->commit_then_renew();
  EXPECT_TRUE(doc->drop_pending_events().empty());
  EXPECT_TRUE(doc->state().lock()->event_recorder.pending_diffs.empty());

  listen();
  const PeerID peer = doc->peer_id();
  // Position 1 gives 'a', 2 gives 'b' and 3 gives 'c', typed behind the "z" at 0.
  for (std::uint32_t pos : {1u, 2u, 3u}) {
    apply(text, insert_text(std::string(1, static_cast<char>('a' + pos - 1)), pos),
          text_insert(pos, 1));
  }
  doc->commit_then_renew();
  EXPECT_EQ(doc->oplog_frontiers(), Frontiers(ID{peer, 3}));
  const change::Change change = stored(ID{peer, 1});
  EXPECT_EQ(change.id, (ID{peer, 0}));  // merged with the first commit in the store
  EXPECT_EQ(change.atom_len(), 4u);

  ASSERT_EQ(events.size(), 1u);
  const event::DocDiff& event = events[0];
  EXPECT_EQ(event.by, event::EventTrigger::Local);
  // The store joined both commits into one change starting at counter 0, but the event still
  // covers just the second commit, from counter 0 to counter 3. The retain of 1 in its diff steps
  // over the "z".
  EXPECT_EQ(event.from, Frontiers(ID{peer, 0}));
  EXPECT_EQ(event.to, Frontiers(ID{peer, 3}));
  ASSERT_EQ(event.diff.size(), 1u);
  EXPECT_EQ(event.diff[0].id, kText);
  event::TextDiff expected;
  expected.push_retain(1, {});
  expected.push_insert(event::StringSlice(std::string("abc")), {});
  EXPECT_EQ(debug(event.diff[0].diff), debug(event::Diff{std::move(expected)}));
}

TEST_F(CommitTest, ASubscriberJoiningMidTransactionHearsFromWhereItJoined) {
  // Nobody listens yet: the text's ops keep no hint, only one span of counters, however many
  // they are.
  const PeerID peer = doc->peer_id();
  // These four calls take the counters 0 to 3: "x", its deletion, "a" and "b". "ab" is one op, so
  // the transaction holds three ops.
  apply(text, insert_text("x", 0), text_insert(0, 1));
  apply(text, delete_one(ID{peer, 0}, 0, true), text_delete(0, -1));
  apply(text, insert_text("a", 0), text_insert(0, 1));
  apply(text, insert_text("b", 1), text_insert(1, 1));
  {
    auto slot = doc->txn().lock();
    EXPECT_TRUE((*slot)->event_hints().empty());
    // A span is a start and an exclusive end, so {0, 4} stands for the counters 0 to 3.
    EXPECT_EQ((*slot)->unrecorded(), (std::vector<UnrecordedSpan>{{0, 4}}));
  }

  // The subscriber reads "ab" at version 3, and the event of the commit takes it from there.
  // Typing on from "b" grows the op that began before it listened.
  listen();
  ASSERT_EQ(tests::text(*doc).to_string(), "ab");
  apply(text, insert_text("cd", 2), text_insert(2, 2));
  // "cd" joined the op of "ab" and the count stayed at three. The commit therefore has to cut that
  // op between counters 3 and 4, because just its second half was heard.
  EXPECT_EQ((*doc->txn().lock())->local_ops().size(), 3u);
  doc->commit_then_renew();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].from, Frontiers(ID{peer, 3}));
  EXPECT_EQ(events[0].to, Frontiers(ID{peer, 5}));
  ASSERT_EQ(events[0].diff.size(), 1u);
  event::TextDiff expected;
  // The diff is relative to what the subscriber could read when it joined, "ab", so it keeps two
  // characters and inserts "cd" after them.
  expected.push_retain(2, {});
  expected.push_insert(event::StringSlice(std::string("cd")), {});
  EXPECT_EQ(debug(events[0].diff[0].diff), debug(event::Diff{std::move(expected)}));
  EXPECT_EQ(tests::text(*doc).to_string(), "abcd");
}

// Recording stops and starts again within one transaction, with ops of two texts on both sides
// and ops that grow across each switch: the commit's event holds what was made while recording
// and nothing else, whichever container the unheard ops went to.
TEST_F(CommitTest, OpsMadeWhileNobodyRecordedStayOutOfTheEvent) {
  const ContainerID other_id = ContainerID::new_root("other", ContainerType::Text);
  const ContainerIdx other = doc->get_text(other_id).attached()->idx;
  const PeerID peer = doc->peer_id();
  listen();
  apply(text, insert_text("a", 0), text_insert(0, 1));
  // The flag is switched off directly on the recorder while the subscription stays in place, so
  // the ops that follow are applied but leave no hints.
  doc->state().lock()->event_recorder.recording = false;
  apply(text, insert_text("b", 1), text_insert(1, 1));  // grows the op of "a"
  apply(other, insert_text("xy", 0), text_insert(0, 2));
  doc->state().lock()->start_recording();
  apply(other, insert_text("z", 2), text_insert(2, 1));  // grows the op of "xy"
  apply(text, insert_text("c", 2), text_insert(2, 1));
  {
    auto slot = doc->txn().lock();
    // The counters are 0 for "a", 1 for "b", 2 and 3 for "xy", 4 for "z" and 5 for "c". The
    // unheard ones, 1 to 3, form one span although they belong to two texts.
    EXPECT_EQ((*slot)->unrecorded(), (std::vector<UnrecordedSpan>{{1, 4}}));
    // The three ops are "ab", "xyz" and "c". The "c" does follow "b" in its text, but the other
    // text's op came in between, so it cannot grow "ab".
    EXPECT_EQ((*slot)->local_ops().size(), 3u);
  }
  doc->commit_then_renew();

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].to, Frontiers(ID{peer, 5}));
  std::map<std::string, std::string> heard;
  // Keyed by container id, so that the comparison does not depend on the order in which the event
  // lists the two texts.
  for (const auto& each : events[0].diff) heard[fmt::format("{}", each.id)] = debug(each.diff);
  event::TextDiff typed_a;
  typed_a.push_insert(event::StringSlice(std::string("a")), {});
  event::TextDiff typed_c;
  typed_c.push_retain(2, {});
  typed_c.push_insert(event::StringSlice(std::string("c")), {});
  // Composing gives insert "a", retain 1, insert "c". The retained character is the unheard "b":
  // the event steps over it as if it had been there before.
  typed_a.compose(typed_c);
  event::TextDiff typed_z;
  // The retain covers "xy", which went into this text while nothing was recorded.
  typed_z.push_retain(2, {});
  typed_z.push_insert(event::StringSlice(std::string("z")), {});
  EXPECT_EQ(heard, (std::map<std::string, std::string>{
                       {fmt::format("{}", kText), debug(event::Diff{std::move(typed_a)})},
                       {fmt::format("{}", other_id), debug(event::Diff{std::move(typed_z)})}}));
  EXPECT_EQ(tests::text(*doc).to_string(), "abc");
}

TEST_F(CommitTest, EmptyCommitInsertsNothingAndCallsNoSubscriber) {
  listen();
  int pre_commits = 0;
  int updates = 0;
  auto pre = doc->subscribe_pre_commit([&](const pre_commit::PreCommitCallbackPayload&) {
    ++pre_commits;
    return true;
  });
  auto local = doc->subscribe_local_update([&](const std::vector<std::uint8_t>&) {
    ++updates;
    return true;
  });
  // An empty transaction is dropped without reaching the subscribers, and a new one is open
  // afterwards, so auto-commit goes on.
  doc->commit_then_renew();
  EXPECT_TRUE(doc->oplog_frontiers().empty());
  EXPECT_EQ(pre_commits, 0);
  EXPECT_EQ(updates, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(doc->txn().lock()->has_value());
}

// Each hint kind becomes its diff; an op that runs over several hints is cut between them.
TEST_F(CommitTest, HintsBecomeDiffs) {
  using container::richtext::style_range_map::StyleMeta;
  using container::richtext::style_range_map::StyleMetaItem;
  const ContainerIdx list =
      doc->get_list(ContainerID::new_root("l", ContainerType::List)).attached()->idx;
  const ContainerIdx map =
      doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->attached()->idx;
  const ContainerIdx counter =
      doc->get_handler(ContainerID::new_root("c", ContainerType::Counter))->attached()->idx;
  // A base to delete from, committed before anybody listens.
  apply(text, insert_text("abcdef", 0), text_insert(0, 6));
  // The text took the counters 0 to 5, so the five list values get 6 to 10. The list delete
  // further down names its first element by that: position 1 is counter 7.
  std::vector<ZorlValue> five(5, ZorlValue(1.0));
  apply(list, {ListOp{ListOp::Insert{op::content::RawValues{five}, 0}}},
        {EventHint::ListInsert{5, 0}});
  doc->commit_then_renew();
  listen();
  const PeerID peer = doc->peer_id();
  // Both are read before the first op of the transaction. The base used 0 to 10, so start is 11,
  // and the ids and lamports expected below are counted from there.
  const Counter start = (*doc->txn().lock())->start_counter();
  const Lamport start_lamport = (*doc->txn().lock())->start_lamport();

  // One op (the inserts continue each other), two hints (their styles differ).
  StyleMeta bold;
  bold.map.emplace("bold", StyleMetaItem{ZorlValue(true), peer, 0});
  // "xy" and "z" form a single op at counters 11 to 13, and the commit has to cut it after "xy",
  // so that the bold style lands on "z" alone.
  apply(text, insert_text("xy", 6), text_insert(6, 2));
  apply(text, insert_text("z", 8), {EventHint::TextInsert{8, 1, 1, bold}});
  // Backspacing over "cd".
  apply(text, delete_one(ID{peer, 3}, 3, true), text_delete(3, -1));
  // The base characters have ids equal to their positions, so "d" is counter 3 and "c" is counter
  // 2. These two deletes take the counters 14 and 15.
  apply(text, delete_one(ID{peer, 2}, 2, true), text_delete(2, -1));
  // Ten values in two groups of the event, one of them a child container.
  // Named by its element's op, the third of the insert.
  const ContainerID child = ContainerID::new_normal(ID{peer, start + 7}, ContainerType::Map);
  // The insert starts at start + 5 = 16, after three typed characters and two deletes. Its third
  // value is counter 18, that is start + 7, which is the id the child is named by.
  std::vector<ZorlValue> ten(10, ZorlValue(2.0));
  ten[2] = ZorlValue(child);
  apply(list, {ListOp{ListOp::Insert{op::content::RawValues{ten}, 5}}},
        {EventHint::ListInsert{10, 5}});
  apply(list, {ListOp{InnerListOp::Delete{DeleteSpanWithId{ID{peer, 7}, {1, 2}}}}},
        list_delete(1, 2));
  apply(map, {op::content::MapSet{"k", ZorlValue(7.0)}},
        {EventHint::MapEntry{"k", ZorlValue(7.0)}});
  // An empty value deletes the key. The key was not there before, and the event still reports it,
  // as an entry without a value.
  apply(map, {op::content::MapSet{"gone", std::nullopt}}, {EventHint::MapEntry{"gone", {}}});
  apply(counter, {op::content::CounterIncrement{2.5}}, {EventHint::CounterAdd{2.5}});
  doc->commit_then_renew();

  ASSERT_EQ(events.size(), 1u);
  std::map<std::string, std::string> by_container;
  const event::ResolvedMapDelta* map_event = nullptr;
  for (const auto& container_diff : events[0].diff) {
    by_container[fmt::format("{}", container_diff.id)] = debug(container_diff.diff);
    // The pointer leads into events[0] and holds for as long as events does not grow, so nothing
    // may be committed between here and its last use.
    if (const auto* m = std::get_if<event::ResolvedMapDelta>(&container_diff.diff.v)) map_event = m;
  }

  // Against the base "abcdef": keep "ab", delete "cd", keep "ef", then insert. "xy" and "z" stay
  // separate inserts because their attributes differ.
  event::TextDiff text_diff;
  text_diff.push_retain(2, {});
  text_diff.push_delete(2);
  text_diff.push_retain(2, {});
  text_diff.push_insert(event::StringSlice(std::string("xy")), {});
  event::TextMeta bold_meta;
  bold_meta.map.emplace("bold", ZorlValue(true));
  text_diff.push_insert(event::StringSlice(std::string("z")), bold_meta);
  EXPECT_EQ(by_container[fmt::format("{}", kText)], debug(event::Diff{std::move(text_diff)}));

  using Values = zorl_delta::ArrayVec<handler::ValueOrHandler, 8>;
  event::ListDiff list_diff;
  // The delete was applied after the insert but lies before it in the list: keep one value, delete
  // two, keep the other two of the base, then insert the ten. The diff is ordered by position and
  // not by time.
  list_diff.push_retain(1, {});
  list_diff.push_delete(2);
  list_diff.push_retain(2, {});
  std::vector<handler::ValueOrHandler> inserted(ten.begin(), ten.end());
  // The event carries a handler for the child container in place of the plain container value that
  // went into the op.
  inserted[2] = handler::Handler::new_attached(child, doc);
  // A group holds at most 8 values, so the ten are split into 8 and 2, as two inserts in a row.
  for (Values& group : Values::from_many(inserted)) list_diff.push_insert(std::move(group), {});
  EXPECT_EQ(by_container[fmt::format("{}", ContainerID::new_root("l", ContainerType::List))],
            debug(event::Diff{std::move(list_diff)}));

  // Map entries carry the lamport and peer of their own op.
  event::ResolvedMapDelta map_diff;
  const auto lamport_of = [&](Counter counter) {
    // Within one transaction counter and lamport rise in step, so an op's lamport is the start
    // lamport plus its distance from the start counter.
    return static_cast<Lamport>(start_lamport + (counter - start));
  };
  // That is 11 + 17 = 28 for "k", and 29 for the deletion of "gone".
  const Counter k_counter = start + 3 + 2 + 10 + 2;  // after the text and list atoms
  map_diff.updated.emplace(
      "k", delta::map_delta::ResolvedMapValue{handler::ValueOrHandler(ZorlValue(7.0)),
                                              {lamport_of(k_counter), peer}});
  map_diff.updated.emplace(
      "gone", delta::map_delta::ResolvedMapValue{std::nullopt, {lamport_of(k_counter + 1), peer}});
  ASSERT_NE(map_event, nullptr);
  EXPECT_TRUE(*map_event == map_diff) << debug(event::Diff{*map_event});
  EXPECT_EQ(by_container[fmt::format("{}", ContainerID::new_root("c", ContainerType::Counter))],
            debug(event::Diff{2.5}));
}

TEST_F(CommitTest, MarksBecomeAttributedRetains) {
  apply(text, insert_text("abcdef", 0), text_insert(0, 6));
  doc->commit_then_renew();
  listen();
  // The range runs from 1 up to but not including 4, so the diff keeps one character plain and
  // then three with bold.
  apply(text, {ListOp{InnerListOp::StyleStart{1, 4, "bold", ZorlValue(true), 0}}},
        {EventHint::StyleMark{1, 4, "bold", ZorlValue(true)}});
  // The end of a style is an op of its own and takes a counter, so it needs its own hint to keep
  // ops and hints in step. It adds nothing to the diff.
  apply(text, {ListOp{InnerListOp::StyleEnd{}}}, {EventHint::StyleMarkEnd{}});
  doc->commit_then_renew();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].diff.size(), 1u);
  event::TextDiff expected;
  event::TextMeta bold;
  bold.map.emplace("bold", ZorlValue(true));
  expected.push_retain(1, {});
  expected.push_retain(3, bold);
  EXPECT_EQ(debug(events[0].diff[0].diff), debug(event::Diff{std::move(expected)}));
}

// The remaining rows of the hint table, one commit each: a movable list's set and move, and a
// tree's creation.
TEST_F(CommitTest, SetMoveAndTreeHintsBecomeDiffs) {
  using Values = zorl_delta::ArrayVec<handler::ValueOrHandler, 8>;
  const ContainerID movable_id = ContainerID::new_root("ml", ContainerType::MovableList);
  const auto movable = *doc->get_movable_list(movable_id).get_if<handler::MovableListHandler>();
  const ContainerID tree_id = ContainerID::new_root("t", ContainerType::Tree);
  const auto tree = *doc->try_get_tree(tree_id)->get_if<handler::TreeHandler>();
  const PeerID peer = doc->peer_id();
  // Each value is appended at the current length, which gives "a", "b" and "c" the lamports 0, 1
  // and 2. The set below addresses its element by lamport and peer and not by position.
  for (const char* v : {"a", "b", "c"}) ASSERT_TRUE(movable.insert(*movable.len(), ZorlValue(v)));
  doc->commit_then_renew();
  listen();

  // "b" was inserted second, with lamport 1.
  apply(movable.inner().attached()->idx,
        {ListOp{InnerListOp::Set{zorl_common::IdLp{1, peer}, ZorlValue("B")}}},
        {EventHint::ListSet{1, ZorlValue("B")}});
  doc->commit_then_renew();
  // The list is "a", "B", "c" by now, and the target index counts in the list after the move: "a"
  // goes from 0 to 2, which leaves "B", "c", "a".
  ASSERT_TRUE(movable.mov(0, 2));
  doc->commit_then_renew();
  const auto created = tree.create(handler::TreeParentId::root());
  ASSERT_TRUE(created);
  doc->commit_then_renew();
  EXPECT_EQ(*movable.get_value(),
            ZorlValue(zorl_common::ZorlList{ZorlValue("B"), ZorlValue("c"), ZorlValue("a")}));

  ASSERT_EQ(events.size(), 3u);
  for (const event::DocDiff& e : events) ASSERT_EQ(e.diff.size(), 1u);
  event::ListDiff set;
  // A set has no diff form of its own. It shows as a delete and an insert at the same place, here
  // index 1.
  set.push_retain(1, {});
  set.push_delete(1);
  set.push_insert(Values{handler::ValueOrHandler(ZorlValue("B"))}, {});
  EXPECT_EQ(events[0].diff[0].id, movable_id);
  EXPECT_EQ(debug(events[0].diff[0].diff), debug(event::Diff{std::move(set)}));

  event::ListDiff move;
  // The move deletes "a" at the front, keeps "B" and "c", and inserts "a" behind them. The flag in
  // the insert's metadata is what sets it apart from the plain insert of the set above.
  move.push_delete(1);
  move.push_retain(2, {});
  move.push_insert(Values{handler::ValueOrHandler(ZorlValue("a"))}, event::ListDeltaMeta{true});
  EXPECT_EQ(events[1].diff[0].id, movable_id);
  EXPECT_EQ(debug(events[1].diff[0].diff), debug(event::Diff{std::move(move)}));

  EXPECT_EQ(events[2].diff[0].id, tree_id);
  const auto* tree_diff = std::get_if<event::TreeDiff>(&events[2].diff[0].diff.v);
  ASSERT_NE(tree_diff, nullptr);
  ASSERT_EQ(tree_diff->diff.size(), 1u);
  EXPECT_EQ(tree_diff->diff[0].target, *created);
  const auto* create =
      std::get_if<delta::tree::TreeExternalDiff::Create>(&tree_diff->diff[0].action.v);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->parent, handler::TreeParentId::root());
  // The node is the first one under the root, so its index is 0.
  EXPECT_EQ(create->index, 0u);
}

TEST(CommitDeathTest, HintsThatDoNotCoverTheOpsStop) {
  struct Case {
    std::uint32_t hint_len;
    const char* message;
  };
  // The op has three characters. A hint of 2 runs out before the op does, and a hint of 4 reaches
  // past its end, and each has its own message.
  for (const Case c : {Case{2, "Missing hint for op"}, Case{4, "Op/hint length mismatch"}}) {
    SCOPED_TRACE(c.message);
    // The block runs in a child process, so the document, its subscriber and the transaction are
    // all made inside it. The subscriber does nothing but has to be there: without a listener no
    // hints are recorded, and a wrong length would have nothing to clash with.
    EXPECT_DEATH(
        {
          auto doc = tests::new_doc();
          auto sub = doc->subscribe_root(
              std::make_shared<const std::function<void(const event::DiffEvent&)>>(
                  [](const event::DiffEvent&) {}));
          const ContainerIdx idx = doc->get_text(kText).attached()->idx;
          {
            auto slot = doc->txn().lock();
            (void)(*slot)->apply_local_op(idx, insert_text("abc", 0),
                                          {EventHint::TextInsert{0, c.hint_len, c.hint_len, {}}},
                                          *doc);
          }
          doc->commit_then_renew();
        },
        c.message);
  }
}

TEST_F(CommitTest, TimestampsFromTheClockRoundToTheNearestSecond) {
  // 2026-01-01 12:00:00 UTC, in milliseconds.
  constexpr std::int64_t kNoon = 1'767'268'800'000;
  std::int64_t now = kNoon + 499;
  // The clock reads now by reference, so assigning to it sets the time for the commits that
  // follow.
  doc->set_clock([&now] { return now; });
  // Each commit stays a change of its own, so its deps carry its own timestamp.
  doc->config().set_merge_interval(-1);
  std::vector<std::int64_t> seen;
  auto pre = doc->subscribe_pre_commit([&](const pre_commit::PreCommitCallbackPayload& payload) {
    seen.push_back(payload.change_meta.timestamp);
    return true;
  });
  // Off: 0, however late it is.
  apply(text, insert_text("a", 0), text_insert(0, 1));
  doc->commit_then_renew();
  doc->config().set_record_timestamp(true);
  // In seconds, 499 ms after noon rounds down to 1767268800 and 500 ms rounds up to 1767268801.
  // One millisecond before noon rounds up to 1767268800, which is lower than the commit before it.
  for (std::int64_t ms : {kNoon + 499, kNoon + 500, kNoon - 1}) {
    now = ms;
    apply(text, insert_text("a", 0), text_insert(0, 1));
    doc->commit_then_renew();
  }
  // The last clock reading is a second earlier than the change it builds on: raised to it.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1'767'268'800, 1'767'268'801, 1'767'268'801}));
}

TEST_F(CommitTest, ExplicitTimestampsAreRaisedButAModifiersIsNot) {
  // Each call writes as another peer, so the commits stay separate changes, with the second one
  // depending on the first.
  const auto commit_as = [&](PeerID peer, std::int64_t timestamp) {
    ASSERT_TRUE(doc->set_peer_id(peer).has_value());
    apply(text, insert_text("a", 0), text_insert(0, 1));
    CommitOptions options;
    options.timestamp = timestamp;
    doc->commit_internal(options, false);
  };
  commit_as(1, 100);
  commit_as(2, 50);
  // The second commit asked for 50 but builds on a change stamped 100, so it is stored with 100.
  EXPECT_EQ(stored(ID{2, 0}).timestamp, 100);

  CommitOptions message;
  message.with_commit_msg("before");
  doc->set_next_commit_options(message);
  std::optional<pre_commit::PreCommitCallbackPayload> heard;
  auto pre = doc->subscribe_pre_commit([&](const pre_commit::PreCommitCallbackPayload& payload) {
    // The payload is copied before the modifier is used, so heard keeps what the commit proposed,
    // while the stored change shows what the subscriber made of it.
    heard = payload;
    payload.modifier.set_timestamp(50).set_message("after");
    return true;
  });
  ASSERT_TRUE(doc->set_peer_id(3).has_value());
  apply(text, insert_text("a", 0), text_insert(0, 1));
  doc->commit_then_renew();
  const change::Change third = stored(ID{3, 0});
  // The 50 stays although the change builds on one stamped 100: the timestamp is raised before the
  // subscriber is called and not again afterwards.
  EXPECT_EQ(third.timestamp, 50);
  ASSERT_TRUE(third.commit_msg);
  EXPECT_EQ(*third.commit_msg, "after");
  ASSERT_TRUE(heard.has_value());
  // No timestamp was given and recording is off, so the commit began with 0, and that was raised
  // to the 100 of the change before it.
  EXPECT_EQ(heard->change_meta.timestamp, 100);
  ASSERT_TRUE(heard->change_meta.message);
  EXPECT_EQ(*heard->change_meta.message, "before");
  EXPECT_EQ(heard->change_meta.id, (ID{3, 0}));
  EXPECT_EQ(heard->change_meta.len, 1u);
}

}  // namespace
}  // namespace zorl_internal::txn
