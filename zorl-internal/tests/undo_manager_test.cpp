// The undo manager's recording: items, groups, merging, trimming, remote batches, readiness.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zorl-internal/tests/undo_fixture.hpp"
#include "zorl-internal/undo.hpp"

namespace zorl_internal::undo {
namespace {

using testing::Doc;
using testing::kMap;
using testing::kText;
using testing::ok;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;

// The spans of the undo (or redo) stack, group by group, oldest first.
std::vector<std::vector<std::pair<Counter, Counter>>> spans(UndoManager& m,
                                                            UndoOrRedo kind = UndoOrRedo::Undo) {
  // The stack reference points into state guarded by the lock, so the spans are copied out as
  // plain pairs before the guard goes away. Ends are exclusive: a commit of one character at
  // counter 0 reads as {0, 1}.
  auto guard = m.inner()->lock();
  auto inner = guard.borrow();
  const Stack& stack = kind == UndoOrRedo::Undo ? inner->undo_stack : inner->redo_stack;
  std::vector<std::vector<std::pair<Counter, Counter>>> out;
  // A group without items still adds an empty entry, so a fresh stack reads as {{}}, one group
  // with nothing in it, and not as {}.
  for (const auto& group : stack.groups()) {
    out.emplace_back();
    for (const StackItem& item : group.items)
      out.back().emplace_back(item.span.start, item.span.end);
  }
  return out;
}

using Spans = std::vector<std::vector<std::pair<Counter, Counter>>>;

TEST(UndoManager, NewManagerHasOneEmptyGroupPerStackAndNothingToUndo) {
  Doc a(1);
  // Typed before the manager exists, so counters 0 and 1 belong to no item. The manager starts at
  // counter 2, and this text can never be undone through it.
  a.type(0, "ab");
  UndoManager m(a.doc);
  EXPECT_FALSE(m.can_undo());
  EXPECT_FALSE(m.can_redo());
  EXPECT_EQ(spans(m), Spans{{}});
  EXPECT_EQ(spans(m, UndoOrRedo::Redo), Spans{{}});
  auto guard = m.inner()->lock();
  auto inner = guard.borrow();
  EXPECT_EQ(inner->next_counter, 2) << "ready at the peer's counter end";
  // The largest 64-bit unsigned value, so in practice the stack has no limit until
  // set_max_undo_steps is called.
  EXPECT_EQ(inner->max_undo_steps, 18446744073709551615u);
  EXPECT_EQ(inner->merge_interval_in_ms, 0);
}

TEST(UndoManager, GroupCollapsesCommitsKeepingTheFirstMeta) {
  Doc a(1);
  UndoManager m(a.doc);
  int pushes = 0;
  std::vector<std::pair<Counter, Counter>> pushed;
  // The callback runs once per recorded commit and returns a different meta each time, 1, 2 and 3,
  // which later shows whose meta the merged item kept. It captures locals by reference, so they
  // must outlive the commits below.
  m.set_on_push([&](UndoOrRedo kind, CounterSpan span, const event::DiffEvent* event) {
    EXPECT_EQ(kind, UndoOrRedo::Undo);
    EXPECT_NE(event, nullptr) << "a local commit hands its event";
    pushed.emplace_back(span.start, span.end);
    return UndoItemMeta{ZorlValue(++pushes), {}};
  });
  ok(m.group_start());
  a.type(0, "a");
  a.type(1, "bc");
  a.type(3, "d");
  m.group_end();
  EXPECT_EQ(pushes, 3);
  EXPECT_EQ(pushed, (std::vector<std::pair<Counter, Counter>>{{0, 1}, {1, 3}, {3, 4}}));
  // The commits cover 0 to 1, 1 to 3 and 3 to 4. Being contiguous and in one group, they fold into
  // a single item from 0 to 4, so one undo takes back all three.
  EXPECT_EQ(spans(m), (Spans{{{0, 4}}}));
  auto guard = m.inner()->lock();
  // The callback also ran for the second and third commits, but their metas 2 and 3 were dropped
  // when those commits merged into the existing item.
  EXPECT_EQ(guard.borrow()->undo_stack.groups().back().items.back().meta.value, ZorlValue(1));
}

TEST(UndoManager, UngroupedCommitsAreItemsOfTheirOwnAndClearRedo) {
  Doc a(1);
  UndoManager m(a.doc);
  a.type(0, "a");
  a.type(1, "b");
  a.type(2, "c");
  EXPECT_EQ(spans(m), (Spans{{{0, 1}, {1, 2}, {2, 3}}}));
  // Puts something on the redo stack first; without it the check after the next edit would pass on
  // a stack that was empty anyway.
  EXPECT_TRUE(ok(m.undo()));
  EXPECT_TRUE(m.can_redo());
  a.type(0, "x");
  EXPECT_FALSE(m.can_redo()) << "a recorded checkpoint empties the redo stack";
}

TEST(UndoManager, MaxStepsTrimsTheOldestAtTheNextItem) {
  Doc a(1);
  UndoManager m(a.doc);
  for (int i = 0; i < 3; ++i) a.type(0, "x");
  m.set_max_undo_steps(2);
  EXPECT_EQ(spans(m), (Spans{{{0, 1}, {1, 2}, {2, 3}}})) << "setting the limit trims nothing";
  // The fourth item, {3, 4}, brings the stack to four against a limit of two, so both {0, 1} and
  // {1, 2} go in one trim, not just a single item per push.
  a.type(0, "x");
  EXPECT_EQ(spans(m), (Spans{{{2, 3}, {3, 4}}}));
}

TEST(UndoManager, GroupAlreadyOpenAndNotReadyAfterCheckout) {
  Doc a(1);
  UndoManager m(a.doc);
  a.type(0, "ab");
  ok(m.group_start());
  auto again = m.group_start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "There is already an active undo group, call `group_end` first");
  m.group_end();
  m.group_end();  // closing twice is harmless

  // First a round trip through the current version, then one through an older version: counter 0
  // of peer 1, where only "a" of "ab" exists. The item for "ab" was on the stack before, so the
  // empty stack below comes from the checkouts.
  ok(a.doc->checkout(a.doc->oplog_frontiers()));
  a.doc->checkout_to_latest();
  ok(a.doc->checkout(version::Frontiers(zorl_common::ID{1, 0})));
  a.doc->checkout_to_latest();
  EXPECT_FALSE(m.can_undo()) << "a checkout empties both stacks";
  // Returning to the latest version does not make the manager ready again. That takes a local
  // commit, and until then opening a group is an error.
  auto refused = m.group_start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ZorlError::Unknown{"UndoManager is not ready"});

  // This takes counter 2 and only gives the manager its new starting point. The grouped "d" takes
  // counter 3, hence the lone item {3, 4} at the end.
  a.type(2, "c");
  EXPECT_FALSE(m.can_undo()) << "the commit that makes it ready is not undoable";
  ok(m.group_start());
  a.type(3, "d");
  m.group_end();
  EXPECT_EQ(spans(m), (Spans{{{3, 4}}}));
}

TEST(UndoManager, PeerChangeEmptiesBothStacks) {
  Doc a(1);
  UndoManager m(a.doc);
  a.type(0, "ab");
  a.type(2, "c");
  // Undoing "c" leaves "ab" to undo and "c" to redo, so both stacks hold something for the peer
  // change to empty.
  ASSERT_TRUE(ok(m.undo()));
  ASSERT_TRUE(m.can_undo());
  ASSERT_TRUE(m.can_redo());
  ASSERT_TRUE(a.doc->set_peer_id(7));
  EXPECT_FALSE(m.can_undo());
  EXPECT_FALSE(m.can_redo());
  EXPECT_EQ(m.peer(), 7u);
  a.type(0, "z");
  // Counters run per peer. Peer 7 has written nothing yet, so its first character is {0, 1} even
  // though peer 1 already used those counters.
  EXPECT_EQ(spans(m), (Spans{{{0, 1}}})) << "the new peer's counters";
}

TEST(UndoManager, ImportsGoToTheNewestGroupAndSplitLaterItems) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  b.type(0, "early");
  a.pull(b);
  {
    auto guard = m.inner()->lock();
    EXPECT_TRUE(guard.borrow()->undo_stack.groups().back().remote->lock()->empty())
        << "nothing to undo: an import is not remembered";
  }
  a.type(0, "x");
  b.type(0, "r");
  // An item is now on the stack, so this import is kept in the remote batch of the newest group.
  // The next local commit then opens a new group, which records that the import came after "x" and
  // before "y".
  a.pull(b);
  a.type(0, "y");
  EXPECT_EQ(spans(m), (Spans{{{0, 1}}, {{1, 2}}}));
  auto guard = m.inner()->lock();
  const auto& groups = guard.borrow()->undo_stack.groups();
  EXPECT_NE(groups.front().remote->lock()->find(kText), nullptr);
  EXPECT_TRUE(groups.back().remote->lock()->empty());
}

TEST(UndoManager, ImportClosesTheGroupOnlyWhenItTouchesTheGroupsContainers) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  a.type(0, "start");
  b.pull(a);

  ok(m.group_start());
  a.type(0, "a");
  b.set("k", ZorlValue(1));
  a.pull(b);  // another container: the group stays open
  a.type(0, "b");
  // "start" takes counters 0 to 5, "a" 5 to 6 and "b" 6 to 7. The map import in between did not
  // end the group, so the last two share the item {5, 7}.
  EXPECT_EQ(spans(m), (Spans{{{0, 5}, {5, 7}}}))
      << "the second commit merged into the group's item";
  EXPECT_FALSE(m.group_start()) << "still open";

  b.type(0, "remote");
  a.pull(b);  // the group's text: it closes
  a.type(0, "c");
  EXPECT_EQ(spans(m), (Spans{{{0, 5}, {5, 7}}, {{7, 8}}}));
  // Succeeds although group_end was not called since the group was opened: the import that touched
  // the text had already closed it.
  ok(m.group_start());
  m.group_end();
}

TEST(UndoManager, CheckpointWithoutPendingEditsChangesNothing) {
  Doc a(1);
  UndoManager m(a.doc);
  a.type(0, "a");
  ok(m.record_new_checkpoint());
  EXPECT_EQ(spans(m), (Spans{{{0, 1}}}));
  // Edits through the handler because type() would commit at once, leaving nothing pending for the
  // checkpoint to pick up.
  ok(a.text().insert(1, "b", testing::TextPos::UnicodeChars));
  ok(m.record_new_checkpoint());
  EXPECT_EQ(spans(m), (Spans{{{0, 1}, {1, 2}}})) << "pending edits are committed and recorded";
}

TEST(UndoManager, RemoteCreationOfATreeNodeDropsItsRemap) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  const zorl_common::TreeID node = ok(b.tree().create(delta::tree::TreeParentId::root()));
  b.doc->commit_then_renew();
  // A node's metadata map is identified by the node's own peer and counter, so the creation of the
  // node is enough to find the remap entry keyed by it.
  const ContainerID meta = ContainerID::Normal{node.peer, node.counter, ContainerType::Map};
  const ContainerID other = ContainerID::Normal{9, 9, ContainerType::Map};
  // Seeds two remaps by hand: one for the node about to arrive, and one for an unrelated container
  // that must survive the import.
  m.container_remap()->lock()->emplace(meta, ContainerID::Normal{1, 50, ContainerType::Map});
  m.container_remap()->lock()->emplace(other, ContainerID::Normal{1, 51, ContainerType::Map});
  a.pull(b);
  auto remap = m.container_remap()->lock();
  EXPECT_FALSE(remap->contains(meta));
  EXPECT_TRUE(remap->contains(other));
}

TEST(UndoStack, PopComposesAnEmptiedGroupsBatchIntoTheGroupBelow) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  a.type(0, "ab");
  b.pull(a);
  b.type(2, "X");
  a.pull(b);  // group 1's batch: X at 2
  a.type(0, "c");
  b.pull(a);
  b.type(0, "Y");
  a.pull(b);  // group 2's batch: Y at 0
  EXPECT_EQ(spans(m), (Spans{{{0, 2}}, {{2, 3}}}));

  auto guard = m.inner()->lock();
  auto inner = guard.borrow_mut();
  auto first = inner->undo_stack.pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first.span.start, 2);
  // The first pop took the only item of group 2, so that group's batch, Y at 0, is composed onto
  // the batch of group 1, X at 2. The pair returned here carries the combined batch.
  auto second = inner->undo_stack.pop();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first.span.start, 0);
  EXPECT_EQ(inner->undo_stack.group_count(), 1u);
  const event::Diff* text = second->second->lock()->find(kText);
  ASSERT_NE(text, nullptr);
  // X at 2 then Y at 0: one composed text diff.
  std::string composed;
  std::get<event::TextDiff>(text->v).for_each([&](const auto& item) {
    if (item.is_retain()) composed += "r" + std::to_string(item.as_retain().len);
    if (item.is_replace()) composed += std::string(item.as_replace().value.as_str());
  });
  // X alone is "keep 2, insert X". Putting Y in front gives insert Y, keep the 2 characters of
  // "ab", insert X. Composing in the wrong order or losing a batch would change this string.
  EXPECT_EQ(composed, "Yr2X");
  EXPECT_FALSE(inner->undo_stack.pop());
  // The handle from the second pop shares the batch with the stack, so a clear made by the stack
  // is visible through it.
  EXPECT_TRUE(second->second->lock()->empty()) << "the last pop clears the batch";
}

// Containers below a node an import creates are reported with their whole content; their
// batch marks them so, through a pop that composes an emptied group's batch into the one below,
// until the batch is cleared.
TEST(UndoStack, ContainersOfANodeAnImportCreatesAreMarkedReReported) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  a.type(0, "ab");
  b.pull(a);
  b.type(0, "Y");
  a.pull(b);
  a.type(0, "c");  // a second group, whose batch takes the creation
  b.pull(a);
  const zorl_common::TreeID node = ok(b.tree().create(delta::tree::TreeParentId::root()));
  auto body = ok(ok(b.tree().get_meta(node))
                     .insert_container("body", handler::TextHandler::new_detached().to_handler()));
  ok(body.get_if<handler::TextHandler>()->insert(0, "x", testing::TextPos::UnicodeChars));
  // Edits a container that already existed, in the same import as the node, so the batch holds
  // both kinds and the marks have to tell them apart.
  b.type(0, "Z");
  a.pull(b);

  const ContainerID meta = ContainerID::Normal{node.peer, node.counter, ContainerType::Map};
  auto guard = m.inner()->lock();
  auto inner = guard.borrow_mut();
  // Empties the second group, whose batch holds the creation. The marks must travel with that
  // batch into the group below, where the next pop reads them.
  ASSERT_TRUE(inner->undo_stack.pop());
  auto older = inner->undo_stack.pop();
  ASSERT_TRUE(older);
  auto batch = older->second->lock();
  EXPECT_TRUE(batch->rereported(meta));
  EXPECT_TRUE(batch->rereported(body.id()));
  EXPECT_FALSE(batch->rereported(kText));
  EXPECT_FALSE(batch->rereported(testing::kTree));
  // Exactly the metadata map and the text inside it. The root text and the tree changed too, but
  // they existed before the import and are not marked.
  EXPECT_EQ(batch->rereported().size(), 2u);
  batch->clear();
  EXPECT_TRUE(batch->rereported().empty());
}

TEST(DiffBatch, ComposeKeepsFirstEntryOrderAndTransformOnlyTouchesShared) {
  Doc a(1);
  Doc b(2);
  std::vector<event::DocDiff> events;
  utils::subscription::Subscription sub =
      a.doc->subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
          [&](const event::DiffEvent& e) { events.push_back(e.doc_diff); }));
  a.set("k", ZorlValue(1));
  a.type(0, "ab");
  // One event per commit: index 0 is the map change and index 1 the text change. Nothing commits
  // after this, so the vector stays put and the spans over its elements remain valid.
  ASSERT_EQ(events.size(), 2u);
  DiffBatch batch = DiffBatch::new_(std::span(&events[1], 1));
  // Composes in the reverse of commit order, so the expected text-then-map order can only come
  // from the order of composing. Composing the text again below must not move it to the end.
  batch.compose(DiffBatch::new_(std::span(&events[0], 1)));
  EXPECT_EQ(batch.order(), (std::vector<ContainerID>{kText, kMap}));
  batch.compose(DiffBatch::new_(std::span(&events[1], 1)));
  EXPECT_EQ(batch.order(), (std::vector<ContainerID>{kText, kMap}));

  DiffBatch other = DiffBatch::new_(std::span(&events[1], 1));  // "ab" at 0
  DiffBatch mine;
  mine.compose(DiffBatch::new_(std::span(&events[0], 1)));
  // The two batches share no container: one has only the map, the other only the text. The map
  // entry therefore stays the sole entry.
  mine.transform(other, false);
  EXPECT_EQ(mine.order(), (std::vector<ContainerID>{kMap}))
      << "containers only in other are not added";
  batch.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(batch.order().empty());
}

}  // namespace
}  // namespace zorl_internal::undo
