// Undo and redo steps: inverses rebased over remote changes, skipped items, errors, cursor
// rebasing, and the application of diff batches to every container kind.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-internal/tests/undo_fixture.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/undo/apply.hpp"

namespace zorl_internal::undo {
namespace {

using delta::tree::TreeParentId;
using handler::Handler;
using handler::ListHandler;
using testing::Doc;
using testing::kMap;
using testing::kMovable;
using testing::kText;
using testing::ok;
using testing::TextPos;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::TreeID;
using zorl_common::ZorlValue;

TEST(Undo, RemoteInsertSurvivesUndoAndRedo) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  a.type(0, "abc");
  b.pull(a);
  b.type(0, "X");
  a.pull(b);
  ASSERT_EQ(a.str(), "Xabc");
  EXPECT_TRUE(ok(m.undo()));
  EXPECT_EQ(a.str(), "X");
  EXPECT_TRUE(ok(m.redo()));
  EXPECT_EQ(a.str(), "Xabc");
  EXPECT_TRUE(ok(m.undo()));
  EXPECT_EQ(a.str(), "X");
  EXPECT_FALSE(ok(m.undo())) << "nothing older";
}

TEST(Undo, RedoAfterANewEditHasNothingToRedo) {
  Doc a(1);
  UndoManager m(a.doc);
  a.type(0, "ab");
  a.type(2, "cd");
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(a.str(), "ab");
  a.type(0, "z");
  EXPECT_FALSE(ok(m.redo()));
  EXPECT_EQ(a.str(), "zab");
}

TEST(Undo, PendingEditsAreCommittedAndUndoneFirst) {
  Doc a(1);
  UndoManager m(a.doc);
  a.type(0, "ab");
  ok(a.text().insert(2, "cd", TextPos::UnicodeChars));  // not committed
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(a.str(), "ab");
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(a.str(), "");
  ASSERT_TRUE(ok(m.redo()));
  ASSERT_TRUE(ok(m.redo()));
  EXPECT_EQ(a.str(), "abcd");
}

TEST(Undo, ItemsAlreadyRemovedRemotelyAreSkipped) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  std::vector<std::pair<Counter, Counter>> popped;
  m.set_on_pop([&](UndoOrRedo, CounterSpan span, UndoItemMeta) {
    popped.emplace_back(span.start, span.end);
  });
  a.type(0, "a");
  a.type(1, "b");
  b.pull(a);
  b.erase(1, 1);
  a.pull(b);
  ASSERT_EQ(a.str(), "a");
  EXPECT_TRUE(ok(m.undo())) << "the 'b' item changes nothing; the 'a' item is undone";
  EXPECT_EQ(a.str(), "");
  EXPECT_EQ(popped, (std::vector<std::pair<Counter, Counter>>{{1, 2}, {0, 1}}));
  EXPECT_FALSE(m.can_undo());

  b.pull(a);
  a.type(0, "q");
  b.pull(a);
  b.erase(0, 1);
  a.pull(b);
  EXPECT_FALSE(ok(m.undo())) << "every candidate changed nothing";
  EXPECT_FALSE(m.can_undo());
}

TEST(Undo, ConcurrentDocumentsConvergeAndKeepTheOtherEdit) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  a.type(0, "hello");
  b.pull(a);
  a.type(5, " world");
  b.type(0, "!");
  b.type(6, "?");
  a.pull(b);
  b.pull(a);
  ASSERT_EQ(a.str(), b.str());
  ASSERT_TRUE(ok(m.undo()));
  a.pull(b);
  b.pull(a);
  EXPECT_EQ(a.str(), "!hello?");
  EXPECT_EQ(b.str(), a.str());
}

TEST(Undo, StepsCommitWithTheUndoOriginAndAreNotRecordedAsItems) {
  Doc a(1);
  UndoManager m(a.doc);
  std::vector<std::string> origins;
  auto sub =
      a.doc->subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
          [&](const event::DiffEvent& e) { origins.emplace_back(e.doc_diff.origin.as_str()); }));
  a.type(0, "ab");
  ASSERT_TRUE(ok(m.undo()));
  ASSERT_TRUE(ok(m.redo()));
  EXPECT_EQ(origins, (std::vector<std::string>{"", "undo", "undo"}));
  EXPECT_TRUE(m.can_undo());
  EXPECT_FALSE(m.can_redo());
  auto guard = m.inner()->lock();
  EXPECT_EQ(guard.borrow()->undo_stack.size(), 1u);
  EXPECT_FALSE(guard.borrow()->processing_undo);
}

TEST(Undo, AnItemOutsideTheChangeLogFailsAndGoesBack) {
  Doc a(1);
  UndoManager m(a.doc);
  a.type(0, "ab");
  {
    auto guard = m.inner()->lock();
    guard.borrow_mut()->undo_stack.push_with_merge(CounterSpan{100, 101}, {}, false, nullptr);
  }
  auto failed = m.undo();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (ZorlError::UndoInvalidIdSpan{ID{1, 100}}));
  auto guard = m.inner()->lock();
  EXPECT_EQ(guard.borrow()->undo_stack.size(), 2u) << "the item is back on its stack";
  EXPECT_FALSE(guard.borrow()->processing_undo);
  EXPECT_EQ(a.str(), "ab");
}

// The undo stack as text: each group's item spans, then its remote batch.
std::string undo_stack_text(UndoManager& m) {
  auto guard = m.inner()->lock();
  auto inner = guard.borrow();
  std::string out;
  for (const Stack::Group& group : inner->undo_stack.groups()) {
    out += "[";
    for (const StackItem& item : group.items) {
      out += std::to_string(item.span.start) + ".." + std::to_string(item.span.end) + " ";
    }
    auto batch = group.remote->lock();
    for (const ContainerID& id : batch->order()) {
      if (const event::Diff* diff = batch->find(id)) event::fmt_debug(out, *diff, false);
    }
    out += "]";
  }
  return out;
}

// A step that fails, before or after its inverse is computed or when none of its inverse can be
// applied, leaves the stack as it was: the item on top of its own group, that group's remote
// batch not rebased past a step that never happened. Later steps then rebase over the remote edits
// and remove the right characters.
TEST(Undo, AFailedStepLeavesTheStackAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> break_next_step;
    std::function<void(Doc&)> recover;
  };
  const Case cases[] = {
      {"refused before the inverse", [](Doc& a) { a.doc->set_detached(true); },
       [](Doc& a) { a.doc->set_detached(false); }},
      {"return to the starting version fails",
       [](Doc&) { inject_return_failure_for_testing(ZorlError::Unknown{"injected"}); },
       [](Doc& a) { a.doc->checkout_to_latest(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc a(1);
    Doc b(2);
    UndoManager m(a.doc);
    a.type(0, "abc");
    a.type(3, "d");
    b.pull(a);
    b.type(0, "X");
    b.type(5, "Y");
    a.pull(b);
    ASSERT_EQ(a.str(), "XabcdY");
    const std::string before = undo_stack_text(m);

    c.break_next_step(a);
    ASSERT_FALSE(m.undo().has_value());
    inject_return_failure_for_testing(std::nullopt);
    EXPECT_EQ(undo_stack_text(m), before);
    {
      auto guard = m.inner()->lock();
      EXPECT_FALSE(guard.borrow()->processing_undo);
    }

    c.recover(a);
    ASSERT_EQ(a.str(), "XabcdY");
    ASSERT_TRUE(ok(m.undo()));
    EXPECT_EQ(a.str(), "XabcY");
    ASSERT_TRUE(ok(m.undo()));
    EXPECT_EQ(a.str(), "XY");
    ASSERT_TRUE(ok(m.redo()));
    ASSERT_TRUE(ok(m.redo()));
    EXPECT_EQ(a.str(), "XabcdY");
  }
}

// A step that can no longer apply (here a move a later remote move turned into a cycle) would
// refuse every later step if it stayed: it is dropped, the caller is told, and the next step
// goes on with the item before it. Undo and redo alike.
TEST(Undo, AStepThatCanNoLongerApplyIsDroppedAndTheNextGoesOn) {
  EXPECT_NE(step_dropped_error().message().find("that change could not be undone"),
            std::string::npos);
  const auto was_dropped = [](const std::expected<bool, ZorlError>& step) {
    return !step.has_value() && is_step_dropped(step.error());
  };
  const auto parent_of = [](const Doc& d, TreeID node) {
    return ok(d.tree().get_node_parent(node));
  };
  {
    SCOPED_TRACE("undo");
    Doc a(1);
    Doc b(2);
    UndoManager m(a.doc);
    const TreeID p = ok(a.tree().create(TreeParentId::root()));
    const TreeID x = ok(a.tree().create(TreeParentId::node(p)));
    a.doc->commit_then_renew();
    ok(a.tree().mov(x, TreeParentId::root()));
    a.doc->commit_then_renew();
    b.pull(a);
    ok(b.tree().mov(p, TreeParentId::node(x)));
    b.doc->commit_then_renew();
    a.pull(b);

    // Putting x back under p, now below x, would close a cycle.
    EXPECT_TRUE(was_dropped(m.undo()));
    EXPECT_EQ(parent_of(a, p), std::optional(TreeParentId::node(x)));
    EXPECT_EQ(parent_of(a, x), std::optional(TreeParentId::root()));
    // The creation before it is undone next.
    EXPECT_TRUE(ok(m.undo()));
    EXPECT_TRUE(ok(a.tree().is_node_deleted(x)));
    EXPECT_FALSE(ok(m.undo()));
    EXPECT_TRUE(ok(m.redo()));
    EXPECT_EQ(ok(a.tree().children(TreeParentId::root())).value_or(std::vector<TreeID>{}).size(),
              1u);
  }
  {
    SCOPED_TRACE("redo");
    Doc a(1);
    Doc b(2);
    UndoManager m(a.doc);
    const TreeID p = ok(a.tree().create(TreeParentId::root()));
    const TreeID q = ok(a.tree().create(TreeParentId::root()));
    const TreeID x = ok(a.tree().create(TreeParentId::node(p)));
    a.doc->commit_then_renew();
    a.type(0, "t");
    ok(a.tree().mov(x, TreeParentId::node(q)));
    a.doc->commit_then_renew();
    ASSERT_TRUE(ok(m.undo()));
    ASSERT_TRUE(ok(m.undo()));
    EXPECT_EQ(parent_of(a, x), std::optional(TreeParentId::node(p)));
    EXPECT_EQ(a.str(), "");
    b.pull(a);
    ok(b.tree().mov(q, TreeParentId::node(x)));
    b.doc->commit_then_renew();
    a.pull(b);

    ASSERT_TRUE(ok(m.redo()));
    EXPECT_EQ(a.str(), "t");
    // Moving x under q, now below x, would close a cycle.
    EXPECT_TRUE(was_dropped(m.redo()));
    EXPECT_EQ(parent_of(a, x), std::optional(TreeParentId::node(p)));
    EXPECT_FALSE(m.can_redo());
    EXPECT_TRUE(ok(m.undo())) << "the typing can still be undone";
    EXPECT_EQ(a.str(), "");
  }
  {
    SCOPED_TRACE("nothing of the inverse applies");
    Doc a(1);
    UndoManager m(a.doc);
    a.type(0, "ab");
    a.type(2, "cd");
    inject_apply_failure_for_testing(ZorlError::Unknown{"injected"});
    EXPECT_TRUE(was_dropped(m.undo()));
    EXPECT_EQ(a.str(), "abcd");
    EXPECT_TRUE(ok(m.undo()));
    EXPECT_EQ(a.str(), "cd");
  }
  {
    // The change of a dropped step stays in the document: the steps below are undone past it,
    // as past a remote change.
    SCOPED_TRACE("a dropped step's change shifts the steps below");
    struct Case {
      const char* name;
      std::function<void(Doc&)> then;
      std::string after_then;
      std::string after_undo;
    };
    const std::vector<Case> cases = {
        {"typed before", [](Doc& d) { d.type(0, "my "); }, "my word", "my "},
        {"deleted inside", [](Doc& d) { d.erase(3, 1); }, "wor", ""},
        {"deleted before and typed after",
         [](Doc& d) {
           ok(d.text().delete_(0, 1, testing::TextPos::UnicodeChars));
           ok(d.text().insert(3, "!", testing::TextPos::UnicodeChars));
           d.doc->commit_then_renew();
         },
         "ord!", "!"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Doc a(1);
      UndoManager m(a.doc);
      a.type(0, "word");
      c.then(a);
      ASSERT_EQ(a.str(), c.after_then);
      inject_apply_failure_for_testing(ZorlError::Unknown{"injected"});
      EXPECT_TRUE(was_dropped(m.undo()));
      EXPECT_EQ(a.str(), c.after_then);
      EXPECT_TRUE(ok(m.undo()));
      EXPECT_EQ(a.str(), c.after_undo);
      EXPECT_TRUE(ok(m.redo()));
      EXPECT_EQ(a.str(), c.after_then);
    }
  }
}

TEST(Undo, DetachedDocumentWithoutEditingRefuses) {
  Doc a(1);
  a.type(0, "ab");
  a.type(2, "c");
  ok(a.doc->checkout(version::Frontiers(ID{1, 1})));
  ContainerRemap remap;
  auto refused =
      undo_internal(a.doc, zorl_common::IdSpan(1, 2, 3), remap, nullptr, [](const DiffBatch&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Edit is not allowed when the doc is in the detached mode.");
}

TEST(Undo, DetachedEditingStepEndsAttached) {
  Doc a(1);
  a.type(0, "ab");
  a.type(2, "c");
  a.doc->set_detached_editing(true);
  ok(a.doc->checkout(version::Frontiers(ID{1, 1})));
  ASSERT_TRUE(a.doc->is_detached());
  UndoManager m(a.doc);
  a.type(2, "Z");
  ASSERT_EQ(a.str(), "abZ");
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_FALSE(a.doc->is_detached());
  EXPECT_EQ(a.str(), "ab");
}

TEST(Undo, PopCallbackReceivesCursorsRebasedOverRemoteChanges) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  a.type(0, "abc");
  // The caret before the item's edit: after "abc", anchored on 'c'.
  m.set_on_push([&](UndoOrRedo, CounterSpan, const event::DiffEvent*) {
    auto cursor = ok(a.text().get_cursor_internal(2, cursor::CursorSide::Right, false));
    return UndoItemMeta{ZorlValue(),
                        {CursorWithPos{*cursor, CursorPos{3, cursor::CursorSide::Right}}}};
  });
  a.type(3, "d");
  b.pull(a);
  b.type(0, "XY");
  a.pull(b);
  std::vector<CursorWithPos> received;
  m.set_on_pop([&](UndoOrRedo kind, CounterSpan, UndoItemMeta meta) {
    EXPECT_EQ(kind, UndoOrRedo::Undo);
    received = meta.cursors;
  });
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(a.str(), "XYabc");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].pos.pos, 5u);
  EXPECT_EQ(received[0].cursor.container, kText);
}

// The caret carried from step to step, as the editing layer does it: the caret is held before
// every edit and every step and given by the push callback with its recorded position; the pop
// callback hands back where to put it. A redo item carries the selection popped by the undo
// before it, an undo item recorded by a redo the one popped before that. A remote edit between
// steps moves every position handed back afterwards, also those of selections popped before it.
TEST(Undo, SelectionCarriedFromStepToStep) {
  Doc a(1);
  Doc b(2);
  a.type(0, "ab");
  b.pull(a);
  UndoManager m(a.doc);
  std::optional<CursorWithPos> held;
  auto hold = [&](std::size_t caret) {
    auto cursor = ok(a.text().get_cursor_internal(caret, cursor::CursorSide::Left, false));
    ASSERT_TRUE(cursor && cursor->id) << "the caret is anchored on a character";
    held = CursorWithPos{*cursor, CursorPos{caret, cursor::CursorSide::Left}};
  };
  m.set_on_push([&](UndoOrRedo, CounterSpan, const event::DiffEvent*) {
    return UndoItemMeta{ZorlValue(), {*held}};
  });
  std::vector<std::size_t> popped;
  m.set_on_pop([&](UndoOrRedo, CounterSpan, UndoItemMeta meta) {
    ASSERT_EQ(meta.cursors.size(), 1u);
    popped.push_back(meta.cursors[0].pos.pos);
  });
  auto step = [&](bool undo, std::size_t caret, std::string_view text) {
    hold(caret);
    ASSERT_TRUE(ok(undo ? m.undo() : m.redo()));
    EXPECT_EQ(a.str(), text);
  };

  hold(1);
  a.type(1, "123");  // a123b
  hold(4);
  a.type(4, "45");  // a12345b
  step(true, 6, "a123b");
  step(true, 4, "ab");
  b.type(0, "XYZ");
  a.pull(b);
  ASSERT_EQ(a.str(), "XYZab");
  step(false, 4, "XYZa123b");
  step(false, 7, "XYZa12345b");
  step(true, 9, "XYZa123b");
  step(true, 7, "XYZab");
  // Each caret stands where its step's edit was: after "a12345" and "a123" going back, after
  // "a123" and "a12345" going forward, then back again; "XYZ" moves the last four.
  EXPECT_EQ(popped, (std::vector<std::size_t>{4, 1, 7, 9, 7, 4}));
}

// ---- cursor rebasing ----

TEST(TransformCursor, InsertionsAndDeletionsMoveTheStoredPosition) {
  Doc a(1);
  a.type(0, "0123456789abcdef");
  struct Case {
    const char* name;
    std::function<void(event::TextDiff&)> build;
    std::size_t from;
    std::size_t to;
  };
  const Case cases[] = {
      {"insert 3 before",
       [](event::TextDiff& d) {
         d.push_retain(2, {}).push_insert(utils::string_slice::StringSlice(std::string("xyz")), {});
       },
       5, 8},
      {"insert 3 at",
       [](event::TextDiff& d) {
         d.push_retain(5, {}).push_insert(utils::string_slice::StringSlice(std::string("xyz")), {});
       },
       5, 5},
      {"insert 3 after",
       [](event::TextDiff& d) {
         d.push_retain(6, {}).push_insert(utils::string_slice::StringSlice(std::string("xyz")), {});
       },
       5, 5},
      // Content inserted exactly at the cursor goes after it.
      {"insert 3 at start, cursor at start",
       [](event::TextDiff& d) {
         d.push_insert(utils::string_slice::StringSlice(std::string("xyz")), {});
       },
       0, 0},
      // Styled text does not join the delete's item, so the insertion follows the deletion.
      {"delete 2-4 then insert 3 where the cursor lands",
       [](event::TextDiff& d) {
         event::TextMeta styled;
         styled.map.emplace("bold", ZorlValue(true));
         d.push_retain(2, {}).push_delete(3).push_insert(
             utils::string_slice::StringSlice(std::string("xyz")), styled);
       },
       5, 2},
      // Plain text joins it: one item inserting before it deletes, so the cursor after the
      // replaced range stays after the new text.
      {"replace 2-4 by 3",
       [](event::TextDiff& d) {
         d.push_retain(2, {}).push_delete(3).push_insert(
             utils::string_slice::StringSlice(std::string("xyz")), {});
       },
       5, 5},
      {"delete 2-6 around", [](event::TextDiff& d) { d.push_retain(2, {}).push_delete(5); }, 5, 2},
      {"delete 2-6 before", [](event::TextDiff& d) { d.push_retain(2, {}).push_delete(5); }, 9, 4},
      {"delete at start", [](event::TextDiff& d) { d.push_delete(3); }, 1, 0},
  };
  for (const Case& c : cases) {
    event::TextDiff delta;
    c.build(delta);
    DiffBatch remote;
    remote.compose_one(kText, event::Diff{std::move(delta)});
    CursorWithPos cursor{
        ok(a.text().get_cursor_internal(c.from, cursor::CursorSide::Left, false)).value(),
        CursorPos{c.from, cursor::CursorSide::Left}};
    transform_cursor(cursor, remote, *a.doc, {});
    EXPECT_EQ(cursor.pos.pos, c.to) << c.name;
    EXPECT_EQ(cursor.cursor.origin_pos, c.to) << c.name << ": re-anchored at the new position";
  }
}

// A caret at the end of a text has no character to anchor on; remote text typed before it
// still moves the position handed back, and the cursor keeps meaning the end.
TEST(TransformCursor, UnanchoredCaretAtTheEndMovesWithRemoteText) {
  Doc a(1);
  Doc b(2);
  a.type(0, "ab");
  b.pull(a);
  UndoManager m(a.doc);
  const cursor::Cursor at_end =
      ok(a.text().get_cursor_internal(2, cursor::CursorSide::Right, false)).value();
  ASSERT_FALSE(at_end.id.has_value());
  m.set_on_push([&](UndoOrRedo, CounterSpan, const event::DiffEvent*) {
    return UndoItemMeta{ZorlValue(), {CursorWithPos{at_end, CursorPos{2, at_end.side}}}};
  });
  std::vector<CursorWithPos> received;
  m.set_on_pop([&](UndoOrRedo, CounterSpan, UndoItemMeta meta) { received = meta.cursors; });
  a.type(2, "cd");
  b.type(0, "XYZ");
  a.pull(b);
  ASSERT_TRUE(ok(m.undo()));
  ASSERT_EQ(a.str(), "XYZab");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].pos.pos, 5u);
  EXPECT_FALSE(received[0].cursor.id.has_value());
  EXPECT_EQ(received[0].cursor.container, kText);
}

TEST(TransformCursor, UnanchoredCursorsFollowTheRemap) {
  Doc a(1);
  const ContainerID old_id = ContainerID::Normal{1, 40, ContainerType::Text};
  const ContainerID mid = ContainerID::Normal{1, 41, ContainerType::Text};
  const ContainerID newest = ContainerID::Normal{1, 42, ContainerType::Text};
  ContainerRemap remap{{old_id, mid}, {mid, newest}};
  CursorWithPos cursor{cursor::Cursor{std::nullopt, old_id, cursor::CursorSide::Left, 0},
                       CursorPos{4, cursor::CursorSide::Left}};
  transform_cursor(cursor, DiffBatch(), *a.doc, remap);
  EXPECT_EQ(cursor.cursor.container, newest);
  EXPECT_EQ(cursor.pos.pos, 4u);

  // Anchored in a container the document lacks: the cursor is kept.
  CursorWithPos anchored{cursor::Cursor{ID{1, 0}, old_id, cursor::CursorSide::Left, 3},
                         CursorPos{3, cursor::CursorSide::Left}};
  const CursorWithPos before = anchored;
  transform_cursor(anchored, DiffBatch(), *a.doc, remap);
  EXPECT_EQ(anchored, before);
}

// ---- applying batches ----

TEST(ApplyDiff, WrongDiffKindsAreRefusedByTheContainersKind) {
  Doc a(1);
  const ContainerID counter = ContainerID::new_root("c", ContainerType::Counter);
  const ContainerID list = ContainerID::new_root("l", ContainerType::List);
  const ContainerID tree = ContainerID::new_root("tree", ContainerType::Tree);
  struct Case {
    ContainerID id;
    const char* text;
  };
  const Case cases[] = {
      {kText, "Invalid diff type for text container"},
      {kMap, "Invalid diff type for map container"},
      {list, "Invalid diff type for list container"},
      {kMovable, "Invalid diff type for movable list container"},
      {tree, "Invalid diff type for tree container"},
      {counter, "Invalid diff type for counter container"},
  };
  for (const Case& c : cases) {
    DiffBatch batch;
    if (c.id == counter) {
      batch.compose_one(c.id, event::Diff{event::TextDiff()});
    } else {
      batch.compose_one(c.id, event::Diff{1.0});
    }
    ContainerRemap remap;
    auto refused = apply_diff(*a.doc, std::move(batch), remap, false);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error(), ZorlError::DecodeError{c.text});
  }
}

TEST(ApplyDiff, MissingContainersAreListedAfterTheOthersApply) {
  Doc a(1);
  const ContainerID missing = ContainerID::Normal{5, 5, ContainerType::Counter};
  DiffBatch batch;
  batch.compose_one(missing, event::Diff{2.0});
  delta::map_delta::ResolvedMapDelta set;
  set.updated.emplace(
      zorl_common::InternalString("k"),
      delta::map_delta::ResolvedMapValue{handler::ValueOrHandler(ZorlValue(7)), {}});
  batch.compose_one(kMap, event::Diff{std::move(set)});
  ContainerRemap remap;
  auto result = apply_diff(*a.doc, std::move(batch), remap, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ZorlError::ContainersNotFound{{missing}}));
  a.doc->commit_then_renew();
  EXPECT_EQ(ok(a.map().get("k")), std::optional<ZorlValue>(ZorlValue(7)));
}

// ---- trees and movable lists ----

TEST(ApplyDiff, TreeDeletionOfAMissingNodeIsSkippedAndTheRestApplies) {
  Doc a(1);
  const TreeID kept = ok(a.tree().create(TreeParentId::root()));
  const TreeID gone = ok(a.tree().create(TreeParentId::root()));
  a.doc->commit_then_renew();
  event::TreeDiff diff;
  diff.diff.push_back({TreeID{77, 77}, {delta::tree::TreeExternalDiff::Delete{}}});
  diff.diff.push_back({gone, {delta::tree::TreeExternalDiff::Delete{}}});
  DiffBatch batch;
  batch.compose_one(ContainerID::new_root("tree", ContainerType::Tree),
                    event::Diff{std::move(diff)});
  ContainerRemap remap;
  ASSERT_TRUE(apply_diff(*a.doc, std::move(batch), remap, false));
  a.doc->commit_then_renew();
  EXPECT_EQ(ok(a.tree().children(TreeParentId::root())), std::optional(std::vector<TreeID>{kept}));
}

TEST(Undo, TreeDeletionUndoneRecreatesTheNodeAndRedirectsItsMetadata) {
  Doc a(1);
  UndoManager m(a.doc);
  const TreeID node = ok(a.tree().create(TreeParentId::root()));
  a.doc->commit_then_renew();
  ok(ok(a.tree().get_meta(node)).insert("x", ZorlValue(1)));
  a.doc->commit_then_renew();
  ok(a.tree().delete_(node));
  a.doc->commit_then_renew();

  ASSERT_TRUE(ok(m.undo()));
  const auto top = ok(a.tree().children(TreeParentId::root())).value_or(std::vector<TreeID>{});
  ASSERT_EQ(top.size(), 1u);
  const TreeID fresh = top[0];
  EXPECT_NE(fresh, node) << "a deleted node comes back under a new id";
  EXPECT_EQ(ok(ok(a.tree().get_meta(fresh)).get("x")), std::optional<ZorlValue>(ZorlValue(1)));

  ASSERT_TRUE(ok(m.undo()));  // the metadata write, redirected to the new node
  EXPECT_EQ(ok(ok(a.tree().get_meta(fresh)).get("x")), std::nullopt);
  ASSERT_TRUE(ok(m.undo()));  // the creation: the new node goes
  EXPECT_TRUE(ok(a.tree().is_node_deleted(fresh)));
  ASSERT_TRUE(ok(m.redo()));
  EXPECT_EQ(ok(a.tree().children(TreeParentId::root())).value_or(std::vector<TreeID>{}).size(), 1u)
      << "the redo brings a node back";
}

TEST(Undo, CreationOfATreeNodeDeletedRemotelyChangesNothing) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  const TreeID node = ok(a.tree().create(TreeParentId::root()));
  a.doc->commit_then_renew();
  b.pull(a);
  ok(b.tree().delete_(node));
  b.doc->commit_then_renew();
  a.pull(b);
  EXPECT_FALSE(ok(m.undo()));
  EXPECT_TRUE(ok(a.tree().is_node_deleted(node)));
}

// A node deleted here, brought back by undo under a new id, and then brought back remotely too
// (a later concurrent move) is alive under its own id again: edits of its own text are undone
// in that text, not in the text of its replacement.
TEST(Undo, TextOfANodeBroughtBackRemotelyIsNoLongerRedirected) {
  Doc a(1);
  Doc b(2);
  UndoManager m(a.doc);
  const TreeID node = ok(a.tree().create(TreeParentId::root()));
  auto body = ok(ok(a.tree().get_meta(node))
                     .insert_container("body", handler::TextHandler::new_detached().to_handler()));
  ok(body.get_if<handler::TextHandler>()->insert(0, "x", TextPos::UnicodeChars));
  a.doc->commit_then_renew();
  b.pull(a);
  ok(a.tree().delete_(node));
  a.doc->commit_then_renew();
  ASSERT_TRUE(ok(m.undo()));  // the node comes back under a new id, with a copy of its text
  // Later than the deletion, so the move wins and the node lives again.
  b.type(0, std::string(20, 'b'));
  const TreeID parent = ok(b.tree().create(TreeParentId::root()));
  ok(b.tree().mov(node, TreeParentId::node(parent)));
  b.doc->commit_then_renew();
  a.pull(b);
  ASSERT_FALSE(ok(a.tree().is_node_deleted(node)));

  const auto* own = body.get_if<handler::TextHandler>();
  ok(own->insert(1, "ab", TextPos::UnicodeChars));
  a.doc->commit_then_renew();
  ASSERT_EQ(ok(own->to_string()), "xab");
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(ok(own->to_string()), "x");
}

// A node deleted by one import and brought back by the next (a later concurrent move) is
// reported anew with its whole text, though the text never changed here. Undo of typing in it
// removes what was typed, not characters shifted by the re-reported text, and the caret given
// back stands where it stood.
TEST(Undo, TypingInANodeDeletedAndBroughtBackByImportsIsUndone) {
  Doc a(1);
  Doc b(2);
  Doc c(3);
  UndoManager m(a.doc);
  const TreeID node = ok(a.tree().create(TreeParentId::root()));
  auto body = ok(ok(a.tree().get_meta(node))
                     .insert_container("body", handler::TextHandler::new_detached().to_handler()));
  const auto* text = body.get_if<handler::TextHandler>();
  ok(text->insert(0, "xz", TextPos::UnicodeChars));
  // The caret between 'x' and 'z', anchored on 'z'.
  m.set_on_push([&](UndoOrRedo, CounterSpan, const event::DiffEvent*) {
    auto cursor = ok(text->get_cursor_internal(1, cursor::CursorSide::Left, false));
    return UndoItemMeta{ZorlValue(),
                        {CursorWithPos{*cursor, CursorPos{1, cursor::CursorSide::Left}}}};
  });
  std::vector<CursorWithPos> received;
  m.set_on_pop([&](UndoOrRedo, CounterSpan, UndoItemMeta meta) { received = meta.cursors; });
  a.doc->commit_then_renew();
  b.pull(a);
  c.pull(a);
  ok(text->insert(1, "y", TextPos::UnicodeChars));
  a.doc->commit_then_renew();
  ok(b.tree().delete_(node));
  b.doc->commit_then_renew();
  // Later than the deletion, so the move wins and the node lives again.
  c.type(0, std::string(20, 'c'));
  const TreeID parent = ok(c.tree().create(TreeParentId::root()));
  ok(c.tree().mov(node, TreeParentId::node(parent)));
  c.doc->commit_then_renew();
  a.pull(b);
  ASSERT_TRUE(ok(a.tree().is_node_deleted(node)));
  a.pull(c);
  ASSERT_FALSE(ok(a.tree().is_node_deleted(node)));
  ASSERT_EQ(ok(text->to_string()), "xyz");

  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(ok(text->to_string()), "xz");
  EXPECT_EQ(a.str(), std::string(20, 'c'));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].pos.pos, 1u);
  EXPECT_EQ(received[0].cursor.container, text->id());
}

TEST(Undo, MovableListMovesAndDeletionsRestoreOrderKeepingChildIds) {
  Doc a(1);
  UndoManager m(a.doc);
  const auto list = a.movable();
  ok(list.insert(0, ZorlValue("a")));
  ok(list.insert(1, ZorlValue("b")));
  const Handler child = ok(list.insert_container(2, Handler(handler::MapHandler::new_detached())));
  ok(child.get_if<handler::MapHandler>()->insert("k", ZorlValue(1)));
  a.doc->commit_then_renew();
  const ZorlValue child_value(child.id());
  const auto value = [&] { return ok(a.movable().get_value()); };
  const ZorlValue built = value();

  ok(a.movable().mov(2, 0));
  a.doc->commit_then_renew();
  const ZorlValue moved = value();
  ok(a.movable().delete_(1, 2));
  a.doc->commit_then_renew();
  ASSERT_EQ(value(), ZorlValue(zorl_common::ZorlList{child_value}));

  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(value(), moved);
  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(value(), built);
  EXPECT_EQ(ok(a.movable().get(2)), std::optional<ZorlValue>(child_value)) << "same child id";
  EXPECT_EQ(ok(child.get_if<handler::MapHandler>()->get("k")),
            std::optional<ZorlValue>(ZorlValue(1)));
  ASSERT_TRUE(ok(m.redo()));
  EXPECT_EQ(value(), moved);
  ASSERT_TRUE(ok(m.redo()));
  EXPECT_EQ(value(), ZorlValue(zorl_common::ZorlList{child_value}));
}

// Two writers creating a node at the same spot give both the same key, and the first op orders
// first. Undone and redone, the writer's node is a new op: it comes back before the peer's node
// under its old key, the peer's node keeps its key, and both writers read the same order.
TEST(Undo, RedoPutsANodeBackAmongSiblingsWithItsKeyUnderTheOldKey) {
  Doc a(1);
  Doc b(2);
  ok(a.tree().enable_fractional_index(0));
  ok(b.tree().enable_fractional_index(0));
  const auto name = [](const Doc& d, TreeID node, std::string_view value) {
    ok(ok(d.tree().get_meta(node)).insert("name", ZorlValue(std::string(value))));
    d.doc->commit_then_renew();
  };
  // Each child's name and key, in order.
  const auto read = [](const Doc& d) {
    std::string out;
    for (const TreeID& node :
         ok(d.tree().children(TreeParentId::root())).value_or(std::vector<TreeID>{})) {
      const auto value = ok(ok(d.tree().get_meta(node)).get("name"));
      const auto* text = value ? value->get_if<zorl_common::ZorlStringValue>() : nullptr;
      const auto key = ok(d.tree().get_position_by_tree_id(node));
      out += (text ? text->get() : "?") + "@" + (key ? key->to_string() : "-") + " ";
    }
    return out;
  };
  UndoManager m(a.doc);
  name(a, ok(a.tree().create(TreeParentId::root())), "mine");
  name(b, ok(b.tree().create(TreeParentId::root())), "theirs");
  a.pull(b);
  b.pull(a);
  const std::string before = read(a);
  ASSERT_EQ(before, "mine@80 theirs@80 ");

  ASSERT_TRUE(ok(m.undo()));
  EXPECT_EQ(read(a), "theirs@80 ");
  ASSERT_TRUE(ok(m.redo()));
  EXPECT_EQ(read(a), before);
  b.pull(a);
  EXPECT_EQ(read(b), before);
}

}  // namespace
}  // namespace zorl_internal::undo
