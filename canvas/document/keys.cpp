/*
 * Connects the page's keyboard commands to the view. An action type can appear in three places:
 * `register_actions` makes it known to the registry, `bindings` gives it keys, and `listen` adds a
 * listener for it to the page's element. When an action arrives, its listener enters an update of
 * the view through a weak handle and calls a view method, with arguments that tell related
 * commands apart, such as a direction. The places are kept in step by hand: the spelling actions,
 * for instance, have listeners and a registration but no keys here.
 */
#include "canvas/document/keys.hpp"

#include <optional>
#include <utility>

#include "canvas/document.hpp"
#include "ui/app.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::keys {

namespace {

// Handed to the registry by `register_actions`; the zero case it describes is carried out by
// `DocumentView::set_heading`.
constexpr std::string_view kSetHeadingDocumentation =
    "Make the paragraph at the caret a heading at `level`, or turn the heading\n"
    "it is back into a paragraph when `level` is zero.";

constexpr std::string_view kReplaceWordDocumentation =
    "Replace a char range of the column the keyboard is in with `with`.\n"
    "\n"
    "The context menu's guesses carry it: a guess names the word it is a guess\n"
    "for, because the menu is built where the caret was right-clicked and the\n"
    "caret may have moved by the time the item is picked.";

// The fold over the comma operator adds the actions from left to right, so they reach the registry
// in the order in which they are listed.
template <class... A>
void add_units(ui::ActionRegistry& registry) {
  (registry.add(ui::unit_action<A>()), ...);
}

// The number of characters of the edited column's text: the last position a caret can take.
std::size_t text_end(const DocumentView& view) {
  // The local handle shares ownership of the rendered text, keeping it alive while it is counted.
  // The count is in characters, not bytes, because caret positions are characters.
  const SharedRendered text = view.edited_text();
  return text->characters();
}

// Adds to `canvas` a listener of `A` that runs `f(view, action, window, cx)` in an update of
// the view.
template <class A, class F>
ui::Div hear(ui::Div canvas, const ui::WeakEntity<DocumentView>& view, F f) {
  // The listener keeps its own copy of the weak handle, so it does not keep the view alive; the
  // result of the update is ignored, so an action arriving after the view is gone has no effect.
  // The element is consumed and returned, and callers must continue with the returned one.
  return std::move(canvas).on_action<A>(
      [view, f = std::move(f)](const A& action, ui::Window& window, ui::App& app) {
        (void)view.update(
            app, [&](DocumentView& v, ui::Context<DocumentView>& cx) { f(v, action, window, cx); });
      });
}

// The listener of a caret motion with its Move form `M` and Select form `S`.
template <class M, class S, class F>
ui::Div hear_motion(ui::Div canvas, const ui::WeakEntity<DocumentView>& view, F f) {
  // One function serves both forms and is copied into two listeners. Its second argument tells
  // them apart: false moves the caret, true extends the selection, so a motion is changed for both
  // in one place.
  canvas = hear<M>(std::move(canvas), view,
                   [f](DocumentView& v, const M&, ui::Window& w, ui::Context<DocumentView>& cx) {
                     f(v, false, w, cx);
                   });
  return hear<S>(std::move(canvas), view,
                 [f](DocumentView& v, const S&, ui::Window& w, ui::Context<DocumentView>& cx) {
                   f(v, true, w, cx);
                 });
}

// In the lambdas below `e` is that extend flag. The sign or the boolean before it gives the
// direction: -1 or false goes back, 1 or true goes forward.
ui::Div hear_motions(ui::Div c, const ui::WeakEntity<DocumentView>& view) {
  using W = ui::Window;
  using Cx = ui::Context<DocumentView>;
  c = hear_motion<MoveLeft, SelectLeft>(
      std::move(c), view,
      [](DocumentView& v, bool e, W& w, Cx& cx) { v.move_horizontally(-1, e, w, cx); });
  c = hear_motion<MoveRight, SelectRight>(
      std::move(c), view,
      [](DocumentView& v, bool e, W& w, Cx& cx) { v.move_horizontally(1, e, w, cx); });
  c = hear_motion<MoveUp, SelectUp>(std::move(c), view, [](DocumentView& v, bool e, W& w, Cx& cx) {
    v.move_vertically(-1, e, w, cx);
  });
  c = hear_motion<MoveDown, SelectDown>(
      std::move(c), view,
      [](DocumentView& v, bool e, W& w, Cx& cx) { v.move_vertically(1, e, w, cx); });
  // The page size is asked for at each key press, since it can change with the window. With 30
  // rows the caret moves by -30; when the view has no row count the key does nothing.
  c = hear_motion<PageUp, SelectPageUp>(std::move(c), view,
                                        [](DocumentView& v, bool e, W& w, Cx& cx) {
                                          if (const std::optional<long> rows = v.rows_per_page())
                                            v.move_vertically(-*rows, e, w, cx);
                                        });
  c = hear_motion<PageDown, SelectPageDown>(
      std::move(c), view, [](DocumentView& v, bool e, W& w, Cx& cx) {
        if (const std::optional<long> rows = v.rows_per_page()) v.move_vertically(*rows, e, w, cx);
      });
  c = hear_motion<MoveWordLeft, SelectWordLeft>(
      std::move(c), view,
      [](DocumentView& v, bool e, W& w, Cx& cx) { v.move_by_word(false, e, w, cx); });
  c = hear_motion<MoveWordRight, SelectWordRight>(
      std::move(c), view,
      [](DocumentView& v, bool e, W& w, Cx& cx) { v.move_by_word(true, e, w, cx); });
  // Line starts and ends have separate view methods for moving and selecting, so the flag picks
  // the method here instead of being passed along.
  c = hear_motion<MoveToLineStart, SelectToLineStart>(
      std::move(c), view, [](DocumentView& v, bool e, W& w, Cx& cx) {
        e ? v.select_to_line_start(w, cx) : v.move_to_line_start(w, cx);
      });
  c = hear_motion<MoveToLineEnd, SelectToLineEnd>(
      std::move(c), view, [](DocumentView& v, bool e, W& w, Cx& cx) {
        e ? v.select_to_line_end(w, cx) : v.move_to_line_end(w, cx);
      });
  c = hear_motion<MoveToParagraphStart, SelectToParagraphStart>(
      std::move(c), view,
      [](DocumentView& v, bool e, W& w, Cx& cx) { v.move_by_paragraph(false, e, w, cx); });
  c = hear_motion<MoveToParagraphEnd, SelectToParagraphEnd>(
      std::move(c), view,
      [](DocumentView& v, bool e, W& w, Cx& cx) { v.move_by_paragraph(true, e, w, cx); });
  // `goal_x` is cleared before the jump, so a horizontal position remembered from earlier motions
  // does not outlive it.
  c = hear_motion<MoveToDocumentStart, SelectToDocumentStart>(
      std::move(c), view, [](DocumentView& v, bool e, W& w, Cx& cx) {
        v.goal_x.reset();
        v.place_reaching(0, true, e, true, w, cx);
      });
  // The end is computed when the key is pressed, from the text of the column being edited, so it
  // follows edits and a change of column. The second argument is the opposite of the one used for
  // the document's start.
  c = hear_motion<MoveToDocumentEnd, SelectToDocumentEnd>(
      std::move(c), view, [](DocumentView& v, bool e, W& w, Cx& cx) {
        v.goal_x.reset();
        v.place_reaching(text_end(v), false, e, true, w, cx);
      });
  // Selecting everything has no moving counterpart, so it gets a single listener rather than a
  // pair.
  return hear<SelectAll>(std::move(c), view, [](DocumentView& v, const SelectAll&, W& w, Cx& cx) {
    v.select_document(w, cx);
  });
}

// A listener of `A` that calls `f(view, cx)`.
template <class A, class F>
ui::Div hear_plain(ui::Div canvas, const ui::WeakEntity<DocumentView>& view, F f) {
  // Drops the action and the window before calling `f`, so it suits actions without fields; those
  // with data, such as `SetHeading`, use `hear` directly.
  return hear<A>(
      std::move(canvas), view,
      [f](DocumentView& v, const A&, ui::Window&, ui::Context<DocumentView>& cx) { f(v, cx); });
}

// A listener of `A` that calls `f(view, window, cx)`.
template <class A, class F>
ui::Div hear_windowed(ui::Div canvas, const ui::WeakEntity<DocumentView>& view, F f) {
  return hear<A>(std::move(canvas), view,
                 [f](DocumentView& v, const A&, ui::Window& w, ui::Context<DocumentView>& cx) {
                   f(v, w, cx);
                 });
}

// The element is threaded through the calls: each one consumes `c` and the assignment takes it
// back with one more listener. Leaving out an assignment would lose the listeners added so far.
ui::Div hear_editing(ui::Div c, const ui::WeakEntity<DocumentView>& view) {
  using Cx = ui::Context<DocumentView>;
  c = hear_plain<Backspace>(std::move(c), view, [](DocumentView& v, Cx& cx) { v.backspace(cx); });
  c = hear_plain<Delete>(std::move(c), view, [](DocumentView& v, Cx& cx) { v.delete_forward(cx); });
  c = hear_plain<BackspaceWord>(std::move(c), view,
                                [](DocumentView& v, Cx& cx) { v.backspace_word(cx); });
  c = hear_plain<DeleteWord>(std::move(c), view,
                             [](DocumentView& v, Cx& cx) { v.delete_word(cx); });
  c = hear_plain<DeleteToLineStart>(std::move(c), view,
                                    [](DocumentView& v, Cx& cx) { v.delete_to_line_start(cx); });
  c = hear_plain<DeleteToLineEnd>(std::move(c), view,
                                  [](DocumentView& v, Cx& cx) { v.delete_to_line_end(cx); });
  c = hear_plain<ParagraphBreak>(std::move(c), view,
                                 [](DocumentView& v, Cx& cx) { v.paragraph_break(cx); });
  c = hear_plain<LineBreak>(std::move(c), view, [](DocumentView& v, Cx& cx) { v.line_break(cx); });
  // Undo and redo go through `step_history` rather than straight to the session, so the refresh
  // and the notice are handled alike for both.
  c = hear_plain<Undo>(std::move(c), view,
                       [](DocumentView& v, Cx& cx) { step_history(v, false, cx); });
  c = hear_plain<Redo>(std::move(c), view,
                       [](DocumentView& v, Cx& cx) { step_history(v, true, cx); });

  // The clipboard is the platform's, kept by the kit; without one there is none to use.
  c = hear<Copy>(std::move(c), view, [](DocumentView& v, const Copy&, ui::Window&, Cx& cx) {
    // The result is not needed here, as copying leaves the document unchanged; the cut below does
    // depend on it.
    if (ui::Platform* board = ui::kit::platform(cx.app())) (void)v.copy_selection(*board);
  });
  c = hear<Cut>(std::move(c), view, [](DocumentView& v, const Cut&, ui::Window&, Cx& cx) {
    ui::Platform* board = ui::kit::platform(cx.app());
    // The order of the conditions matters: the platform is checked before it is dereferenced, and
    // the text is deleted only once `copy_selection` has returned true. A cut that could not copy
    // therefore leaves the selection in the document.
    if (board != nullptr && v.copy_selection(*board)) v.backspace(cx);
  });
  c = hear<Paste>(std::move(c), view, [](DocumentView& v, const Paste&, ui::Window&, Cx& cx) {
    // Without a platform the key does nothing: the view is not called and the text stays as it is.
    if (ui::Platform* board = ui::kit::platform(cx.app())) v.paste(*board, cx);
  });

  c = hear_plain<LearnSpelling>(std::move(c), view,
                                [](DocumentView& v, Cx& cx) { v.learn_spelling(cx); });
  c = hear_plain<IgnoreSpelling>(std::move(c), view,
                                 [](DocumentView& v, Cx& cx) { v.ignore_spelling(cx); });
  return hear<ReplaceWord>(std::move(c), view,
                           [](DocumentView& v, const ReplaceWord& a, ui::Window&, Cx& cx) {
                             // The mark of an unfinished composition is dropped before the text
                             // changes, since the replacement can shift the characters it refers
                             // to.
                             v.marked_text.reset();
                             v.replace_chars(a.start, a.end, a.with);
                             // The correction counts even when the replacement failed.
                             v.refresh(cx);
                             // Emitted after the refresh, so the view has already been brought up
                             // to date when the event goes out.
                             cx.emit(Deed::SpellingCorrected);
                           });
}

// Direction is a boolean for moving between forks and a step of 1 or -1 for cycling through takes.
// The windowed helper is used where the view method needs the window, the plain one elsewhere.
ui::Div hear_takes(ui::Div c, const ui::WeakEntity<DocumentView>& view) {
  using W = ui::Window;
  using Cx = ui::Context<DocumentView>;
  c = hear_windowed<Fork>(std::move(c), view, [](DocumentView& v, W& w, Cx& cx) { v.fork(w, cx); });
  c = hear_windowed<NextFork>(std::move(c), view,
                              [](DocumentView& v, W& w, Cx& cx) { v.go_to_fork(true, w, cx); });
  c = hear_windowed<PreviousFork>(
      std::move(c), view, [](DocumentView& v, W& w, Cx& cx) { v.go_to_fork(false, w, cx); });
  c = hear_plain<CycleNext>(std::move(c), view, [](DocumentView& v, Cx& cx) { v.cycle(1, cx); });
  c = hear_plain<CyclePrevious>(std::move(c), view,
                                [](DocumentView& v, Cx& cx) { v.cycle(-1, cx); });
  c = hear_plain<Collapse>(std::move(c), view, [](DocumentView& v, Cx& cx) { v.collapse(cx); });
  c = hear_plain<DeleteAlternative>(std::move(c), view,
                                    [](DocumentView& v, Cx& cx) { v.delete_alternative(cx); });
  c = hear_windowed<OpenAlternatives>(
      std::move(c), view, [](DocumentView& v, W& w, Cx& cx) { v.open_alternatives(w, cx); });
  c = hear_windowed<StackTakes>(std::move(c), view,
                                [](DocumentView& v, W& w, Cx& cx) { v.stack_takes(w, cx); });
  c = hear_windowed<Compare>(std::move(c), view,
                             [](DocumentView& v, W& w, Cx& cx) { v.compare(w, cx); });
  c = hear_plain<SelectTake>(std::move(c), view,
                             [](DocumentView& v, Cx& cx) { v.select_take(cx); });
  // One listener covers all uses of Escape; `DocumentView::escape` decides whether the key closes
  // the chooser, clears the selection or leaves a take.
  return hear_plain<Escape>(std::move(c), view, [](DocumentView& v, Cx& cx) { v.escape(cx); });
}

ui::Div hear_comments_and_headings(ui::Div c, const ui::WeakEntity<DocumentView>& view) {
  using W = ui::Window;
  using Cx = ui::Context<DocumentView>;
  c = hear_windowed<NextComment>(std::move(c), view,
                                 [](DocumentView& v, W& w, Cx& cx) { v.next_comment(w, cx); });
  c = hear_windowed<PreviousComment>(
      std::move(c), view, [](DocumentView& v, W& w, Cx& cx) { v.previous_comment(w, cx); });
  c = hear<SetHeading>(std::move(c), view, [](DocumentView& v, const SetHeading& a, W&, Cx& cx) {
    // The level is passed on unchecked, because `set_heading` itself limits it to 6 and treats 0
    // as a plain paragraph.
    v.set_heading(a.level, cx);
  });
  c = hear_plain<RaiseHeading>(std::move(c), view,
                               [](DocumentView& v, Cx& cx) { v.raise_heading(cx); });
  return hear_plain<LowerHeading>(std::move(c), view,
                                  [](DocumentView& v, Cx& cx) { v.lower_heading(cx); });
}

}  // namespace

// Undo or redo through the session; the view refreshes only when a step was taken. A step
// the session dropped leaves a notice, which the window's shell hears of through the view's
// notification.
void step_history(DocumentView& view, bool redo, ui::Context<DocumentView>& cx) {
  // Cleared even if no step follows, so pressing undo with an empty history still ends a
  // composition's mark.
  view.marked_text.reset();
  const bool stepped = redo ? view.session.redo() : view.session.undo();
  // A step taken needs a full refresh because the text may differ. If none was taken but a notice
  // is waiting, notifying is enough to make it seen; with neither, nothing is redrawn.
  if (stepped) {
    view.refresh(cx);
  } else if (view.session.step_notice) {
    cx.notify();
  }
}

// Builds the list of keys in the order of the `bind` calls, and that order is part of the result,
// so new keys belong at the end. Several keys may share an action: `home`, `cmd-left` and `ctrl-a`
// all go to the line's start. The hook is handed to the table together with the name.
std::vector<ui::KeyBinding> bindings(KeyTable::Hook hook) {
  KeyTable table(hook, std::string("Quenna"));
  table.bind("left", MoveLeft{});
  table.bind("right", MoveRight{});
  table.bind("alt-left", MoveWordLeft{});
  table.bind("alt-right", MoveWordRight{});
  table.bind("up", MoveUp{});
  table.bind("down", MoveDown{});
  table.bind("home", MoveToLineStart{});
  table.bind("end", MoveToLineEnd{});
  table.bind("cmd-left", MoveToLineStart{});
  table.bind("cmd-right", MoveToLineEnd{});
  table.bind("cmd-up", MoveToDocumentStart{});
  table.bind("cmd-down", MoveToDocumentEnd{});
  table.bind("alt-up", MoveToParagraphStart{});
  table.bind("alt-down", MoveToParagraphEnd{});
  table.bind("pageup", PageUp{});
  table.bind("pagedown", PageDown{});
  table.bind("backspace", Backspace{});
  table.bind("delete", Delete{});
  table.bind("cmd-backspace", DeleteToLineStart{});
  table.bind("cmd-delete", DeleteToLineEnd{});
  table.bind("alt-backspace", BackspaceWord{});
  table.bind("alt-delete", DeleteWord{});
  table.bind("secondary-z", Undo{});
  table.bind("cmd-shift-z", Redo{});
  table.bind("enter", ParagraphBreak{});
  table.bind("shift-enter", LineBreak{});
  // The selecting keys mostly repeat a moving key with shift added, and bind the Select form
  // paired with it in `hear_motions`. A moving key added above usually wants its partner here.
  table.bind("shift-left", SelectLeft{});
  table.bind("shift-right", SelectRight{});
  table.bind("alt-shift-left", SelectWordLeft{});
  table.bind("alt-shift-right", SelectWordRight{});
  table.bind("shift-up", SelectUp{});
  table.bind("shift-down", SelectDown{});
  table.bind("shift-home", SelectToLineStart{});
  table.bind("shift-end", SelectToLineEnd{});
  table.bind("cmd-shift-left", SelectToLineStart{});
  table.bind("cmd-shift-right", SelectToLineEnd{});
  table.bind("cmd-shift-up", SelectToDocumentStart{});
  table.bind("cmd-shift-down", SelectToDocumentEnd{});
  table.bind("alt-shift-up", SelectToParagraphStart{});
  table.bind("alt-shift-down", SelectToParagraphEnd{});
  table.bind("shift-pageup", SelectPageUp{});
  table.bind("shift-pagedown", SelectPageDown{});
  table.bind("secondary-a", SelectAll{});
  table.bind("secondary-c", Copy{});
  table.bind("secondary-x", Cut{});
  table.bind("secondary-v", Paste{});
  table.bind("secondary-shift-e", Fork{});
  table.bind("secondary-shift-k", AddComment{});
  table.bind("cmd-alt-k", NextComment{});
  table.bind("cmd-alt-shift-k", PreviousComment{});
  table.bind("cmd-alt-right", CycleNext{});
  table.bind("cmd-alt-left", CyclePrevious{});
  table.bind("cmd-alt-down", NextFork{});
  table.bind("cmd-alt-up", PreviousFork{});
  table.bind("cmd-alt-shift-e", Collapse{});
  table.bind("cmd-alt-backspace", DeleteAlternative{});
  table.bind("ctrl-space", OpenAlternatives{});
  table.bind("alt-escape", OpenAlternatives{});
  table.bind("escape", Escape{});
  // The doubled backslash is C++ escaping; the key itself is a single one.
  table.bind("secondary-\\", StackTakes{});
  // Written as the character itself, without a shift prefix.
  table.bind("secondary-|", Compare{});
  table.bind("secondary-enter", SelectTake{});
  // These bindings carry data: the digit in the key equals the level in the action, with 0 turning
  // a heading back into a paragraph. They stop at 6, the highest number `set_heading` keeps.
  table.bind("ctrl-cmd-0", SetHeading{0});
  table.bind("ctrl-cmd-1", SetHeading{1});
  table.bind("ctrl-cmd-2", SetHeading{2});
  table.bind("ctrl-cmd-3", SetHeading{3});
  table.bind("ctrl-cmd-4", SetHeading{4});
  table.bind("ctrl-cmd-5", SetHeading{5});
  table.bind("ctrl-cmd-6", SetHeading{6});
  table.bind("ctrl-cmd-[", RaiseHeading{});
  table.bind("ctrl-cmd-]", LowerHeading{});
  // Control-letter alternatives for actions that already have keys above; they bind the same
  // action types, so they need no listeners of their own.
  table.bind("ctrl-a", MoveToLineStart{});
  table.bind("ctrl-e", MoveToLineEnd{});
  table.bind("ctrl-f", MoveRight{});
  table.bind("ctrl-b", MoveLeft{});
  table.bind("ctrl-n", MoveDown{});
  table.bind("ctrl-p", MoveUp{});
  table.bind("ctrl-k", DeleteToLineEnd{});
  table.bind("ctrl-d", Delete{});
  table.bind("ctrl-h", Backspace{});
  // The desktop's own keys for the document's ends (Ctrl+Home, Ctrl+End), beside the ones
  // above; after them, so that the keys above keep their places.
  table.bind("cmd-home", MoveToDocumentStart{});
  table.bind("cmd-end", MoveToDocumentEnd{});
  table.bind("cmd-shift-home", SelectToDocumentStart{});
  table.bind("cmd-shift-end", SelectToDocumentEnd{});
  // Hands the finished list over; the table is local and is not used again.
  return table.take();
}

void register_actions(ui::ActionRegistry& registry) {
  // `MoveLeft` stands for the whole set: if it is found, everything below is taken as registered,
  // which makes a second call harmless. It must therefore stay in the set, and registering it
  // alone elsewhere beforehand would leave the others out.
  if (registry.find(typeid(MoveLeft)) != nullptr) return;
  add_units<MoveLeft, MoveRight, MoveUp, MoveDown, PageUp, PageDown, MoveWordLeft, MoveWordRight,
            MoveToLineStart, MoveToLineEnd, MoveToParagraphStart, MoveToParagraphEnd,
            MoveToDocumentStart, MoveToDocumentEnd>(registry);
  add_units<SelectLeft, SelectRight, SelectUp, SelectDown, SelectPageUp, SelectPageDown,
            SelectWordLeft, SelectWordRight, SelectToLineStart, SelectToLineEnd,
            SelectToParagraphStart, SelectToParagraphEnd, SelectToDocumentStart,
            SelectToDocumentEnd, SelectAll>(registry);
  add_units<Backspace, Delete, BackspaceWord, DeleteWord, DeleteToLineStart, DeleteToLineEnd,
            ParagraphBreak, LineBreak, Undo, Redo, Copy, Cut, Paste>(registry);
  add_units<Fork, NextFork, PreviousFork, CycleNext, CyclePrevious, Collapse, DeleteAlternative,
            OpenAlternatives, StackTakes, Compare, SelectTake, Escape>(registry);
  add_units<AddComment, NextComment, PreviousComment, RaiseHeading, LowerHeading, LearnSpelling,
            IgnoreSpelling>(registry);
  // These two actions have fields to fill in, a level or a range with its replacement, so they are
  // not unit actions; they are added one by one with their documentation.
  registry.add(ui::code_only_action<SetHeading>(std::string(kSetHeadingDocumentation)));
  registry.add(ui::code_only_action<ReplaceWord>(std::string(kReplaceWordDocumentation)));
}

// Adds the four groups in turn, passing the element from one to the next. A new listener has to go
// into one of these groups, or its action will not reach the view through this element.
ui::Div listen(ui::Div canvas, const ui::WeakEntity<DocumentView>& view) {
  canvas = hear_motions(std::move(canvas), view);
  canvas = hear_editing(std::move(canvas), view);
  canvas = hear_takes(std::move(canvas), view);
  return hear_comments_and_headings(std::move(canvas), view);
}

}  // namespace quenna_canvas::document::keys
