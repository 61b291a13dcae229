// Update blobs whose blocks decode but whose ops cannot have been written by any document (a
// mark's end without its start, moves of elements or tree nodes that never existed, deletions
// reaching before the start, a move from past a list's end, lamports no state can store): the
// import is refused with an error and the document stays as it was.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/diagnostics.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/oplog/change_store/import_export.hpp"
#include "zorl-internal/tests/doc_exchange.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests {
namespace {

using change::Change;
using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;

const zorl_common::ContainerID kText = zorl_common::ContainerID::new_root("x", ContainerType::Text);
const zorl_common::ContainerID kOtherText =
    zorl_common::ContainerID::new_root("y", ContainerType::Text);
const zorl_common::ContainerID kOtherMovableList =
    zorl_common::ContainerID::new_root("ml2", ContainerType::MovableList);
constexpr zorl_common::PeerID kWriter = 5;

handler::TextHandler text(const Doc& d, const zorl_common::ContainerID& id) {
  return *d.doc->get_text(id).get_if<handler::TextHandler>();
}

void bold(const Doc& d, const zorl_common::ContainerID& id, std::size_t len) {
  const std::vector<handler::TextDelta> mark = {
      {handler::TextDelta::Retain{len, ZorlMap{{"bold", ZorlValue(true)}}}}};
  ASSERT_TRUE(text(d, id).apply_delta(mark));
}

// The writer's changes, in counter order.
std::vector<Change> changes_of(const Doc& writer) {
  std::vector<Change> out;
  writer.doc->oplog().lock()->change_store().visit_all_changes(
      [&](const Change& c) { out.push_back(c); });
  return out;
}

// An updates blob holding `changes`, their containers named through the writer's arena.
Blob updates_blob(const Doc& writer, std::vector<Change> changes) {
  auto store = oplog::change_store::ChangeStore::new_mem(
      writer.doc->arena(), std::make_shared<std::atomic<std::int64_t>>(0));
  for (Change& c : changes) store.insert_change_inner(std::move(c), false, false);
  std::vector<std::uint8_t> body;
  oplog::change_store::encode_blocks_in_store(std::move(store), writer.doc->arena(), body);
  return *encoding::encode_with_capacity(
      encoding::BlobMode::Updates, 0, [&](std::vector<std::uint8_t>& out) {
        out.insert(out.end(), body.begin(), body.end());
        return std::expected<void, zorl_common::ZorlEncodeError>();
      });
}

// The op of the writer's changes whose list content satisfies `is`, and its change.
// The ops of each change, to be damaged and put back.
using Ops = std::vector<std::vector<op::Op>>;

template <typename T>
op::Op* find_op(Ops& changes) {
  for (std::vector<op::Op>& c : changes) {
    for (op::Op& op : c) {
      const auto* list = std::get_if<InnerListOp>(&op.content.v);
      if (list != nullptr && std::holds_alternative<T>(list->v)) return &op;
    }
  }
  return nullptr;
}

op::Op& last_op(Ops& changes) { return changes.back().back(); }

void set_list(op::Op& op, InnerListOp list) { op.content.v = std::move(list); }

using Write = std::function<void(const Doc&)>;
using Damage = std::function<void(const Doc&, Ops&)>;

struct Case {
  const char* name;
  // Edits of the writer (peer 5), committed.
  Write write;
  // What is done to the writer's changes before they are sent.
  Damage damage;
  // Whether the state, not the change log, refuses it (positions only the state can check).
  bool refused_by_state = false;
};

// The writer's deletion from its first element: `len` from `pos`, backward when negative.
InnerListOp writer_deletion(std::int64_t pos, std::int64_t len) {
  return InnerListOp{InnerListOp::Delete{DeleteSpanWithId{ID{kWriter, 0}, DeleteSpan{pos, len}}}};
}

// The first op holding a `T` gets `by` in its place.
template <typename T>
Damage replace_first(InnerListOp by) {
  return [by](const Doc&, Ops& changes) {
    op::Op* found = find_op<T>(changes);
    ASSERT_NE(found, nullptr);
    set_list(*found, by);
  };
}

// The first move is made to move the element `elem` instead.
Damage retarget_move(IdLp elem) {
  return [elem](const Doc&, Ops& changes) {
    op::Op* move = find_op<InnerListOp::Move>(changes);
    ASSERT_NE(move, nullptr);
    std::get<InnerListOp::Move>(std::get<InnerListOp>(move->content.v).v).elem_id = elem;
  };
}

// A row whose writer deletes the middle one of three elements, a deletion then made to reach
// backward before the start.
Case deletion_before_the_start(const char* name, Write three_then_delete_one) {
  return {name, std::move(three_then_delete_one),
          [](const Doc&, Ops& changes) { set_list(last_op(changes), writer_deletion(1, -3)); }};
}

// Three values, committed, then the middle one deleted: in the list `handler` gives.
template <typename H>
Write three_then_delete_one(H (Doc::*handler)() const) {
  return [handler](const Doc& d) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((d.*handler)().insert(0, ZorlValue(i)));
    d.doc->commit_then_renew();
    ASSERT_TRUE((d.*handler)().delete_(1, 1));
  };
}

// Two values in the root movable list, committed, then the first moved after the second.
void write_a_move(const Doc& d) {
  ASSERT_TRUE(d.movable_list().insert(0, ZorlValue("a")));
  ASSERT_TRUE(d.movable_list().insert(1, ZorlValue("b")));
  d.doc->commit_then_renew();
  ASSERT_TRUE(d.movable_list().mov(0, 1));
}

constexpr zorl_common::TreeID kNeverCreated{kWriter, 999};

// The last op, a tree op, gets what `change` makes of it.
Damage damage_last_tree_op(std::function<void(op::content::TreeOp&)> change) {
  return [change = std::move(change)](const Doc&, Ops& changes) {
    op::Op& op = last_op(changes);
    auto tree = *std::get<std::shared_ptr<const op::content::TreeOp>>(op.content.v);
    change(tree);
    op.content.v = std::make_shared<const op::content::TreeOp>(std::move(tree));
  };
}

// Two root nodes a and b, committed, then `last` done with them.
Write two_nodes_then(
    std::function<void(const Doc&, zorl_common::TreeID, zorl_common::TreeID)> last) {
  return [last = std::move(last)](const Doc& d) {
    const auto a = d.tree().create(handler::TreeParentId::root());
    const auto b = d.tree().create(handler::TreeParentId::root());
    ASSERT_TRUE(a && b);
    d.doc->commit_then_renew();
    last(d, *a, *b);
  };
}

void move_a_under_b(const Doc& d, zorl_common::TreeID a, zorl_common::TreeID b) {
  ASSERT_TRUE(d.tree().mov(a, handler::TreeParentId::node(b)));
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a mark's end after a deletion in place of its start",
       [](const Doc& d) {
         ASSERT_TRUE(text(d, kText).insert(0, "abc", handler::TextPositionKind::UnicodeChars));
         bold(d, kText, 2);
       },
       replace_first<InnerListOp::StyleStart>(writer_deletion(0, 1))},
      {"a mark's end as the first op",
       [](const Doc& d) {
         ASSERT_TRUE(text(d, kText).insert(0, "a", handler::TextPositionKind::UnicodeChars));
       },
       [](const Doc&, Ops& changes) {
         set_list(changes.front().front(), InnerListOp{InnerListOp::StyleEnd{}});
       }},
      {"a mark's end in another text than its start",
       [](const Doc& d) {
         ASSERT_TRUE(text(d, kText).insert(0, "abc", handler::TextPositionKind::UnicodeChars));
         ASSERT_TRUE(text(d, kOtherText).insert(0, "z", handler::TextPositionKind::UnicodeChars));
         bold(d, kText, 3);
       },
       [](const Doc& d, Ops& changes) {
         op::Op* end = find_op<InnerListOp::StyleEnd>(changes);
         ASSERT_NE(end, nullptr);
         end->container = text(d, kOtherText).inner().attached()->idx;
       }},
      {"a mark whose end wraps round to before its start",
       [](const Doc& d) {
         ASSERT_TRUE(text(d, kText).insert(0, "abc", handler::TextPositionKind::UnicodeChars));
         bold(d, kText, 2);
       },
       [](const Doc&, Ops& changes) {
         op::Op* start = find_op<InnerListOp::StyleStart>(changes);
         ASSERT_NE(start, nullptr);
         auto& mark = std::get<InnerListOp::StyleStart>(std::get<InnerListOp>(start->content.v).v);
         // Stored as a start and a length: 2 - (2^32 - 2) wraps to a length of 4.
         mark.start = 0xFFFFFFFE;
         mark.end = 2;
       }},
      {"a move of an element that never existed", write_a_move, retarget_move(IdLp{0, 999})},
      {"a set of an element that never existed", write_a_move,
       replace_first<InnerListOp::Move>(
           InnerListOp{InnerListOp::Set{IdLp{0, 999}, ZorlValue("v")}})},
      {"a move of another list's element",
       [](const Doc& d) {
         ASSERT_TRUE(d.movable_list().insert(0, ZorlValue("a")));
         const auto other =
             *d.doc->get_movable_list(kOtherMovableList).get_if<handler::MovableListHandler>();
         ASSERT_TRUE(other.insert(0, ZorlValue("b")));
         ASSERT_TRUE(other.insert(1, ZorlValue("c")));
         d.doc->commit_then_renew();
         ASSERT_TRUE(other.mov(0, 1));
       },
       retarget_move(IdLp{0, kWriter})},
      deletion_before_the_start(
          "a backward text deletion reaching before the start",
          [](const Doc& d) {
            ASSERT_TRUE(text(d, kText).insert(0, "abc", handler::TextPositionKind::UnicodeChars));
            d.doc->commit_then_renew();
            ASSERT_TRUE(text(d, kText).delete_(1, 1, handler::TextPositionKind::UnicodeChars));
          }),
      deletion_before_the_start("a backward list deletion reaching before the start",
                                three_then_delete_one(&Doc::list)),
      deletion_before_the_start("a backward movable list deletion reaching before the start",
                                three_then_delete_one(&Doc::movable_list)),
      {"a text deletion reaching past the text's end",
       [](const Doc& d) {
         ASSERT_TRUE(text(d, kText).insert(0, "abc", handler::TextPositionKind::UnicodeChars));
         d.doc->commit_then_renew();
         ASSERT_TRUE(text(d, kText).delete_(1, 1, handler::TextPositionKind::UnicodeChars));
       },
       [](const Doc&, Ops& changes) { set_list(last_op(changes), writer_deletion(1, 100)); }, true},
      {"a move from a position past the movable list's end", write_a_move,
       [](const Doc&, Ops& changes) {
         op::Op* move = find_op<InnerListOp::Move>(changes);
         ASSERT_NE(move, nullptr);
         std::get<InnerListOp::Move>(std::get<InnerListOp>(move->content.v).v).from = 111;
       },
       true},
      {"a tree move of a node never created", two_nodes_then(move_a_under_b),
       damage_last_tree_op([](auto& t) { t.target = kNeverCreated; })},
      {"a tree move under a parent never created", two_nodes_then(move_a_under_b),
       damage_last_tree_op([](auto& t) { t.parent = kNeverCreated; })},
      {"a tree move of a node named by a move, not a creation",
       two_nodes_then([](const Doc& d, auto a, auto b) {
         move_a_under_b(d, a, b);
         d.doc->commit_then_renew();
         ASSERT_TRUE(d.tree().mov(a, handler::TreeParentId::root()));
       }),
       // Counter 2 is the first move's op.
       damage_last_tree_op([](auto& t) {
         t.target = zorl_common::TreeID{kWriter, 2};
       })},
      {"a tree deletion of a node never created",
       two_nodes_then([](const Doc& d, auto a, auto) { ASSERT_TRUE(d.tree().delete_(a)); }),
       damage_last_tree_op([](auto& t) { t.target = kNeverCreated; })},
      {"a tree creation under a parent never created",
       two_nodes_then([](const Doc& d, auto a, auto) {
         ASSERT_TRUE(d.tree().create(handler::TreeParentId::node(a)));
       }),
       damage_last_tree_op([](auto& t) { t.parent = kNeverCreated; })},
      {"a list deletion whose lamports reach past 2^31 - 1",
       [](const Doc& d) {
         // Another peer's edits first, so the writer's lamports run ahead of its counters.
         Doc other(7);
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(other.list().insert(0, ZorlValue(i)));
         other.doc->commit_then_renew();
         ASSERT_TRUE(d.import(other.updates()));
         ASSERT_TRUE(d.list().delete_(0, 1));
       },
       [](const Doc&, Ops& changes) {
         op::Op* del = find_op<InnerListOp::Delete>(changes);
         ASSERT_NE(del, nullptr);
         // Counters 0 .. 2^31 - 2, lamports 3 .. 2^31 + 1.
         std::get<InnerListOp::Delete>(std::get<InnerListOp>(del->content.v).v).span.span =
             DeleteSpan{0, 2147483647};
       }},
  };
  return all;
}

class DocImportDamagedOps : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DocImportDamagedOps, RefusedWithNothingChanged) {
  {
    const Case& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    Doc writer(kWriter);
    c.write(writer);
    writer.doc->commit_then_renew();
    std::vector<Change> changes = changes_of(writer);
    Ops ops;
    for (const Change& change : changes) ops.emplace_back(change.ops.begin(), change.ops.end());
    c.damage(writer, ops);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      changes[i].ops.clear();
      for (op::Op& op : ops[i]) changes[i].ops.push_unmerged(std::move(op));
    }
    const Blob blob = updates_blob(writer, std::move(changes));
    // A detached document files changes without computing any state, so only the import's own
    // checks stand between it and the damage.
    for (const char* kind : {"fresh", "edited", "detached"}) {
      // Only the state can see this damage, and a detached document computes none.
      if (c.refused_by_state && kind == std::string("detached")) continue;
      Doc target(9);
      if (kind != std::string("fresh")) target.set("own", ZorlValue("kept"));
      if (kind == std::string("detached")) {
        ASSERT_TRUE(target.doc->checkout(target.doc->oplog_frontiers()));
      }
      const auto before = target.fingerprint();
      const auto result = target.import(blob);
      ASSERT_FALSE(result) << kind;
      if (c.refused_by_state) {
        EXPECT_TRUE(result.error().is<zorl_common::ZorlError::Unknown>())
            << result.error().message();
      } else {
        EXPECT_TRUE(result.error().is<zorl_common::ZorlError::DecodeDataCorruptionError>() ||
                    result.error().is<zorl_common::ZorlError::DecodeError>())
            << result.error().message();
      }
      EXPECT_EQ(target.fingerprint(), before) << kind;
    }
  }
}

// The checks cannot look up what came before a trimmed history's start; a document holding
// such a history still takes moves and deletions of the nodes and elements from back then.
TEST(DocImportDamagedOpsGate, TrimmedHistoryTakesEditsOfWhatPrecedesItsStart) {
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "tree" : "movable list");
    Doc writer(kWriter);
    const auto a = writer.tree().create(handler::TreeParentId::root());
    const auto b = writer.tree().create(handler::TreeParentId::root());
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(writer.movable_list().insert(0, ZorlValue("x")));
    ASSERT_TRUE(writer.movable_list().insert(1, ZorlValue("y")));
    writer.doc->commit_then_renew();
    writer.set("k", ZorlValue(1));
    const auto trimmed = writer.doc->export_(
        zorl::ExportMode{zorl::ExportMode::ShallowSnapshot{writer.doc->oplog_frontiers()}});
    ASSERT_TRUE(trimmed);
    Doc reader(9);
    ASSERT_TRUE(reader.import(*trimmed));
    ASSERT_TRUE(reader.doc->is_shallow());
    const version::VersionVector start = reader.vv();
    if (tree) {
      ASSERT_TRUE(writer.tree().mov(*a, handler::TreeParentId::node(*b)));
      writer.doc->commit_then_renew();
      ASSERT_TRUE(writer.tree().delete_(*b));
    } else {
      ASSERT_TRUE(writer.movable_list().mov(0, 1));
    }
    writer.doc->commit_then_renew();
    const auto status = reader.import(writer.updates(start));
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(reader.deep(kTree), writer.deep(kTree));
    EXPECT_EQ(reader.deep(kMovableList), writer.deep(kMovableList));
  }
}

// A mark placed past the end of the text it names: a document that typed into the same text
// concurrently merges the ops instead of replaying them, so the check falls to the state, whose
// end anchor would otherwise find no start before it.
TEST(DocImportDamagedOpsGate, AMarkPastTheTextsEndAgainstConcurrentTyping) {
  const struct {
    const char* name;
    std::uint32_t start;
    std::uint32_t end;
  } damages[] = {
      {"just past the end", 4, 5},
      {"far past the end", 10, 12},
      {"at the last positions", 0xFFFFFFFE, 0xFFFFFFFF},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    Doc writer(kWriter);
    ASSERT_TRUE(text(writer, kText).insert(0, "abc", handler::TextPositionKind::UnicodeChars));
    bold(writer, kText, 2);
    writer.doc->commit_then_renew();
    std::vector<Change> changes = changes_of(writer);
    Ops ops;
    for (const Change& change : changes) ops.emplace_back(change.ops.begin(), change.ops.end());
    op::Op* start = find_op<InnerListOp::StyleStart>(ops);
    ASSERT_NE(start, nullptr);
    auto& mark = std::get<InnerListOp::StyleStart>(std::get<InnerListOp>(start->content.v).v);
    mark.start = damage.start;
    mark.end = damage.end;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      changes[i].ops.clear();
      for (op::Op& op : ops[i]) changes[i].ops.push_unmerged(std::move(op));
    }
    const Blob blob = updates_blob(writer, std::move(changes));

    Doc target(9);
    ASSERT_TRUE(text(target, kText).insert(0, "xy", handler::TextPositionKind::UnicodeChars));
    target.doc->commit_then_renew();
    const auto before = target.fingerprint();
    const auto result = target.import(blob);
    ASSERT_FALSE(result);
    EXPECT_EQ(target.fingerprint(), before);
    // The same import undamaged is taken.
    Doc control(9);
    ASSERT_TRUE(text(control, kText).insert(0, "xy", handler::TextPositionKind::UnicodeChars));
    control.doc->commit_then_renew();
    EXPECT_TRUE(control.import(writer.updates()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DocImportDamagedOps,
                         ::testing::Range<std::size_t>(0, cases().size()));

// A damaged change that waited for its dependency is found out only when the dependency
// arrives: the import bringing the dependency stands, and the damaged change is dropped, shown
// as still missing in the status and named in a warning.
TEST(DocImportDamagedWaiting, DroppedWhenItsDependencyArrives) {
  Doc other(7);
  ASSERT_TRUE(text(other, kText).insert(0, "a", handler::TextPositionKind::UnicodeChars));
  other.doc->commit_then_renew();
  Doc writer(kWriter);
  ASSERT_TRUE(writer.import(other.updates()));
  ASSERT_TRUE(text(writer, kText).insert(1, "b", handler::TextPositionKind::UnicodeChars));
  writer.doc->commit_then_renew();
  std::vector<Change> own;
  for (Change& c : changes_of(writer)) {
    if (c.id.peer == kWriter) own.push_back(std::move(c));
  }
  ASSERT_EQ(own.size(), 1u);
  std::vector<op::Op> ops(own[0].ops.begin(), own[0].ops.end());
  set_list(ops.front(), InnerListOp{InnerListOp::StyleEnd{}});
  own[0].ops.clear();
  for (op::Op& op : ops) own[0].ops.push_unmerged(std::move(op));
  const Blob damaged = updates_blob(writer, std::move(own));

  Doc target(9);
  const auto waiting = ok(target.import(damaged));
  EXPECT_TRUE(waiting.applied.empty());
  ASSERT_TRUE(waiting.pending);
  EXPECT_EQ(waiting.pending->get(kWriter), std::make_pair(0, 1));
  EXPECT_EQ(target.pending(), 1u);

  std::vector<std::string> warnings;
  auto previous = zorl_common::diagnostics::set_sink([&](const zorl_common::diagnostics::Event& e) {
    if (e.level == zorl_common::diagnostics::Level::Warn) warnings.emplace_back(e.message);
  });
  const auto status = ok(target.import(other.updates()));
  zorl_common::diagnostics::set_sink(std::move(previous));

  EXPECT_EQ(status.applied.get(7), std::make_pair(0, 1));
  EXPECT_FALSE(status.applied.get(kWriter));
  ASSERT_TRUE(status.pending);
  EXPECT_EQ(status.pending->get(kWriter), std::make_pair(0, 1));
  EXPECT_EQ(warnings,
            std::vector<std::string>{"dropped a waiting change that does not fit the history"});
  EXPECT_EQ(target.pending(), 0u);
  EXPECT_EQ(target.vv().get(kWriter).value_or(0), 0);
  EXPECT_EQ(target.deep(kText), ZorlValue("a"));
}

}  // namespace
}  // namespace zorl_internal::tests
