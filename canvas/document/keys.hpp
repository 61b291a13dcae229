#pragma once

// The page's keyboard vocabulary: the 63 canvas actions ("quenna::MoveLeft" ...), the default
// key table that binds 80 keystrokes to them in the key context "Quenna", their registration
// with the toolkit, and the listeners through which the view hears them.
//
// Keystroke texts are written as the key tables name them ("secondary" is `cmd`); which
// physical key each modifier stands for is the platform backend's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/action.hpp"
#include "ui/element.hpp"
#include "ui/keymap.hpp"

namespace ui {
template <typename T>
class WeakEntity;
template <class T>
class Context;
}  // namespace ui

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_canvas::document::keys {

// Caret motions; the Select forms extend the selection.
UI_UNIT_ACTION(MoveLeft, "quenna::MoveLeft");
UI_UNIT_ACTION(MoveRight, "quenna::MoveRight");
UI_UNIT_ACTION(MoveUp, "quenna::MoveUp");
UI_UNIT_ACTION(MoveDown, "quenna::MoveDown");
UI_UNIT_ACTION(PageUp, "quenna::PageUp");
UI_UNIT_ACTION(PageDown, "quenna::PageDown");
UI_UNIT_ACTION(MoveWordLeft, "quenna::MoveWordLeft");
UI_UNIT_ACTION(MoveWordRight, "quenna::MoveWordRight");
UI_UNIT_ACTION(MoveToLineStart, "quenna::MoveToLineStart");
UI_UNIT_ACTION(MoveToLineEnd, "quenna::MoveToLineEnd");
UI_UNIT_ACTION(MoveToParagraphStart, "quenna::MoveToParagraphStart");
UI_UNIT_ACTION(MoveToParagraphEnd, "quenna::MoveToParagraphEnd");
UI_UNIT_ACTION(MoveToDocumentStart, "quenna::MoveToDocumentStart");
UI_UNIT_ACTION(MoveToDocumentEnd, "quenna::MoveToDocumentEnd");
UI_UNIT_ACTION(SelectLeft, "quenna::SelectLeft");
UI_UNIT_ACTION(SelectRight, "quenna::SelectRight");
UI_UNIT_ACTION(SelectUp, "quenna::SelectUp");
UI_UNIT_ACTION(SelectDown, "quenna::SelectDown");
UI_UNIT_ACTION(SelectPageUp, "quenna::SelectPageUp");
UI_UNIT_ACTION(SelectPageDown, "quenna::SelectPageDown");
UI_UNIT_ACTION(SelectWordLeft, "quenna::SelectWordLeft");
UI_UNIT_ACTION(SelectWordRight, "quenna::SelectWordRight");
UI_UNIT_ACTION(SelectToLineStart, "quenna::SelectToLineStart");
UI_UNIT_ACTION(SelectToLineEnd, "quenna::SelectToLineEnd");
UI_UNIT_ACTION(SelectToParagraphStart, "quenna::SelectToParagraphStart");
UI_UNIT_ACTION(SelectToParagraphEnd, "quenna::SelectToParagraphEnd");
UI_UNIT_ACTION(SelectToDocumentStart, "quenna::SelectToDocumentStart");
UI_UNIT_ACTION(SelectToDocumentEnd, "quenna::SelectToDocumentEnd");
UI_UNIT_ACTION(SelectAll, "quenna::SelectAll");

// Editing.
UI_UNIT_ACTION(Backspace, "quenna::Backspace");
UI_UNIT_ACTION(Delete, "quenna::Delete");
UI_UNIT_ACTION(BackspaceWord, "quenna::BackspaceWord");
UI_UNIT_ACTION(DeleteWord, "quenna::DeleteWord");
UI_UNIT_ACTION(DeleteToLineStart, "quenna::DeleteToLineStart");
UI_UNIT_ACTION(DeleteToLineEnd, "quenna::DeleteToLineEnd");
UI_UNIT_ACTION(ParagraphBreak, "quenna::ParagraphBreak");
UI_UNIT_ACTION(LineBreak, "quenna::LineBreak");
UI_UNIT_ACTION(Undo, "quenna::Undo");
UI_UNIT_ACTION(Redo, "quenna::Redo");

// The clipboard.
UI_UNIT_ACTION(Copy, "quenna::Copy");
UI_UNIT_ACTION(Cut, "quenna::Cut");
UI_UNIT_ACTION(Paste, "quenna::Paste");

// Takes.
UI_UNIT_ACTION(Fork, "quenna::Fork");
UI_UNIT_ACTION(NextFork, "quenna::NextFork");
UI_UNIT_ACTION(PreviousFork, "quenna::PreviousFork");
UI_UNIT_ACTION(CycleNext, "quenna::CycleNext");
UI_UNIT_ACTION(CyclePrevious, "quenna::CyclePrevious");
UI_UNIT_ACTION(Collapse, "quenna::Collapse");
UI_UNIT_ACTION(DeleteAlternative, "quenna::DeleteAlternative");
UI_UNIT_ACTION(OpenAlternatives, "quenna::OpenAlternatives");
UI_UNIT_ACTION(StackTakes, "quenna::StackTakes");
UI_UNIT_ACTION(Compare, "quenna::Compare");
UI_UNIT_ACTION(SelectTake, "quenna::SelectTake");
UI_UNIT_ACTION(Escape, "quenna::Escape");

// Comments and headings. `AddComment` has no listener on the view: it travels up to the
// window shell, which shows the comments pane.
UI_UNIT_ACTION(AddComment, "quenna::AddComment");
UI_UNIT_ACTION(NextComment, "quenna::NextComment");
UI_UNIT_ACTION(PreviousComment, "quenna::PreviousComment");
UI_UNIT_ACTION(RaiseHeading, "quenna::RaiseHeading");
UI_UNIT_ACTION(LowerHeading, "quenna::LowerHeading");

// Makes the caret's paragraph a heading of `level` (above 6 acts as 6), or a plain paragraph
// at 0.
struct SetHeading final : ui::ActionOf<SetHeading> {
  static constexpr std::string_view kName = "quenna::SetHeading";
  std::uint8_t level = 0;
  SetHeading() = default;
  explicit SetHeading(std::uint8_t l) : level(l) {}
  friend bool operator==(const SetHeading& a, const SetHeading& b) { return a.level == b.level; }
};

// Spelling; sent by the context menu only.
UI_UNIT_ACTION(LearnSpelling, "quenna::LearnSpelling");
UI_UNIT_ACTION(IgnoreSpelling, "quenna::IgnoreSpelling");

// Replaces characters [start, end) of the edited column's text with `with`.
struct ReplaceWord final : ui::ActionOf<ReplaceWord> {
  static constexpr std::string_view kName = "quenna::ReplaceWord";
  std::size_t start = 0;
  std::size_t end = 0;
  std::string with;
  ReplaceWord() = default;
  ReplaceWord(std::size_t s, std::size_t e, std::string w) : start(s), end(e), with(std::move(w)) {}
  friend bool operator==(const ReplaceWord& a, const ReplaceWord& b) {
    return a.start == b.start && a.end == b.end && a.with == b.with;
  }
};

// Builds key bindings in one key context (or none), passing each text through a hook; the
// first binding of a canonical keystroke wins.
using KeyTable = ui::KeyTable;

// The default bindings of the canvas actions in the key context "Quenna", in the order made;
// `hook` turns each keystroke text into the texts to bind (`ui::keystroke_as_written` binds
// them as written).
std::vector<ui::KeyBinding> bindings(KeyTable::Hook hook);

// Adds the 63 canvas action types to `registry`; a second call adds nothing.
void register_actions(ui::ActionRegistry& registry = ui::ActionRegistry::process());

// What Undo (`redo` false) and Redo do on the page: a step through the session, the view
// refreshed only when one was taken; a step the session dropped leaves a notice, heard by the
// window's shell through the view's notification.
void step_history(DocumentView& view, bool redo, ui::Context<DocumentView>& cx);

// `canvas` with the view's listeners of 62 canvas actions (all but `AddComment`), each
// reaching the view held by `view` through an entity update.
ui::Div listen(ui::Div canvas, const ui::WeakEntity<DocumentView>& view);

}  // namespace quenna_canvas::document::keys
