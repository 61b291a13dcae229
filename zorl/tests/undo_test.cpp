/*
 * Drives the public undo manager over a document with a single text. `TypingDoc` commits after
 * each insertion, so one call to `type` gives the manager one local commit to record. The tests
 * follow the data given to the push and pop callbacks through a grouped undo and redo, then count
 * how many steps survive the limit.
 */
#include "zorl/undo.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl {
namespace {

using zorl_common::ContainerType;
using zorl_internal::handler::TextHandler;
using zorl_internal::handler::TextPositionKind;
using zorl_internal::zorl::ZorlDoc;

const ContainerID kText = ContainerID::new_root("t", ContainerType::Text);

struct TypingDoc {
  std::shared_ptr<ZorlDoc> doc = ZorlDoc::new_doc();
  // Runs after `doc` is created, and turns auto-commit on so that edits made through handlers are
  // accepted.
  TypingDoc() { doc->start_auto_commit(); }
  TextHandler text() const { return *doc->get_text(kText).get_if<TextHandler>(); }
  void type(std::size_t pos, std::string_view s) {
    EXPECT_TRUE(text().insert(pos, s, TextPositionKind::UnicodeChars));
    doc->commit_then_renew();
  }
  // A failed read gives "?", which no test here expects as text.
  std::string str() const { return text().to_string().value_or("?"); }
};

TEST(PublicUndoManager, PushCallbackSeesThePublicEventAndPopCallbackTheItem) {
  TypingDoc d;
  UndoManager m(d.doc);
  std::vector<std::string> inserted;
  int without_event = 0;
  // The event is valid only during the call, so the inserted strings are copied out.
  m.set_on_push([&](UndoOrRedo, CounterSpan, const event::DiffEvent* e) {
    if (e == nullptr) {
      ++without_event;
      return UndoItemMeta{};
    }
    EXPECT_EQ(e->trigger, event::EventTrigger::Local);
    for (const auto& diff : e->diffs) {
      EXPECT_EQ(diff.target, kText);
      for (const auto& item : std::get<event::Diff::Text>(diff.diff.v)) {
        if (const auto* insert = std::get_if<TextDelta::Insert>(&item.v)) {
          inserted.push_back(insert->insert);
        }
      }
    }
    return UndoItemMeta{ZorlValue("caret"), {}};
  });
  std::vector<std::pair<UndoOrRedo, ZorlValue>> popped;
  m.set_on_pop([&](UndoOrRedo kind, CounterSpan, UndoItemMeta meta) {
    popped.emplace_back(kind, meta.value);
  });
  // Both commits join one item, yet the callback is asked for each of them: "ab" and "c" are both
  // recorded, while the single undo below empties the text.
  ASSERT_TRUE(m.group_start());
  d.type(0, "ab");
  d.type(2, "c");
  m.group_end();
  EXPECT_EQ(inserted, (std::vector<std::string>{"ab", "c"}));
  ASSERT_TRUE(m.can_undo());
  EXPECT_EQ(m.undo().value_or(false), true);
  EXPECT_EQ(d.str(), "");
  EXPECT_EQ(without_event, 1) << "the redo item's meta is asked without an event";
  EXPECT_EQ(m.redo().value_or(false), true);
  EXPECT_EQ(d.str(), "abc");
  ASSERT_EQ(popped.size(), 2u);
  // The value handed out at push time comes back when the item is undone.
  EXPECT_EQ(popped[0], (std::pair<UndoOrRedo, ZorlValue>{UndoOrRedo::Undo, ZorlValue("caret")}));
  EXPECT_EQ(popped[1].first, UndoOrRedo::Redo);

  m.set_on_push(nullptr);
  d.type(0, "x");
  EXPECT_EQ(inserted.size(), 2u) << "a removed callback is no longer asked";
}

TEST(PublicUndoManager, KeepsAHundredStepsUntilTheLimitIsRaised) {
  TypingDoc d;
  UndoManager m(d.doc);
  // The 101st item pushes out the oldest, so 100 undos succeed and the first "x" stays.
  for (int i = 0; i < 101; ++i) d.type(0, "x");
  int undone = 0;
  while (m.undo().value_or(false)) ++undone;
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(d.str(), "x");

  TypingDoc e;
  UndoManager raised(e.doc);
  // The largest 64-bit value, in effect no limit. It is set before typing because a limit applies
  // when an item is recorded.
  raised.set_max_undo_steps(18446744073709551615u);
  for (int i = 0; i < 101; ++i) e.type(0, "x");
  undone = 0;
  while (raised.undo().value_or(false)) ++undone;
  EXPECT_EQ(undone, 101);
}

}  // namespace
}  // namespace zorl
