/*
 * Turns the window's commands into shell operations and keeps the state of the menus. `listen`
 * wraps the root element step by step, and each handler it adds captures a weak handle, so the
 * shell is looked up when the action arrives and not when the frame is built. The operations below
 * it share `open_menu`, `menu_return_focus` and `menus_version`: opening the menu bar stores who
 * had the keyboard, closing it gives the keyboard back, and a change to a value the menus show has
 * to be followed by `redraw_the_menus`.
 */
#include "app/shell/handlers.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "app/menus.hpp"
#include "app/shell.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "canvas/document/keys.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::shell {

namespace handlers {
namespace {

using RootOp = void (*)(Shell&, ui::Window&, ui::Context<Shell>&);

// A handler of `A` that runs `op` on the shell, when it is still there.
template <class A>
ui::Div root_runs(ui::Div root, const ui::WeakEntity<Shell>& self, RootOp op) {
  // `op` is a plain function pointer, so only free functions and lambdas without captures fit. The
  // action itself is not passed on; a command that carries data goes through `root_heard` instead.
  return std::move(root).on_action<A>([self, op](const A&, ui::Window& w, ui::App& a) {
    (void)self.update(a, [&](Shell& s, ui::Context<Shell>& cx) { op(s, w, cx); });
  });
}

// `root` with `handler` for `A`. Taken and given by value: assigning a builder's result back
// to the box it was called on would move the box onto itself.
template <class A>
ui::Div root_heard(ui::Div root, std::function<void(const A&, ui::Window&, ui::App&)> handler) {
  // Here the handler gets the action, which the two export commands need for their `format`. It
  // has to do its own lookup through the weak handle.
  return std::move(root).on_action<A>(std::move(handler));
}

// The test is whether `open_menu` holds an index, not what the index is: menu 0 being open counts
// as open, so a second f10 closes the bar again.
void root_opens_the_first_menu(Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
  if (s.open_menu) {
    s.close_the_menu_bar(w, cx);
  } else {
    s.open_the_menu_bar(w, cx);
  }
}

// Built from two focus operations: a shown history pane is left for the page, and a hidden one is
// reached through `focus_history`.
void root_toggle_history(Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
  if (s.history_shown) {
    s.focus_quenna(w, cx);
  } else {
    s.focus_history(w, cx);
  }
}

void root_focus_outline(Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
  // The pane is shown first, so that the keyboard goes to something that is on screen.
  s.show_the_outline(cx);
  cx.update(s.outline,
            [&](quenna_app::outline::Outline& o, ui::Context<quenna_app::outline::Outline>& ocx) {
              o.take_the_keyboard(w, ocx);
            });
}

void root_add_comment(Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
  // The frame that registered this handler may be older than the state it acts on.
  if (!can_add_comment(s, cx.app())) return;
  // As with the outline, the pane is shown before it is asked to begin. Whether it did begin makes
  // no difference here, so the result is dropped.
  s.show_the_comments(cx);
  cx.update(s.comments,
            [&](comments_pane::CommentsPane& pane, ui::Context<comments_pane::CommentsPane>& pc) {
              (void)pane.begin_adding(w, pc);
            });
}

}  // namespace

bool page_has_selection(const Shell& shell, const ui::App& app) {
  // A bare caret is a selection with both ends in one place, which gives false, as does having no
  // selection. The direction does not matter: a selection made backwards, with its head before its
  // anchor, counts too.
  const auto& selection = shell.canvas.read(app).session.selection;
  return selection && selection->anchor != selection->head;
}

bool can_add_comment(const Shell& shell, const ui::App& app) {
  // `reading_prose` is set while a past version stands in place of the page. The selection tested
  // here is the live page's, so it must not be commented on while other text is shown.
  return !shell.reading_prose && page_has_selection(shell, app);
}

// `root` is moved into each step and assigned back from its result. A step whose result is not
// assigned would lose the element with the handlers added so far.
ui::Div listen(ui::Div root, const Shell& shell, ui::Context<Shell>& cx) {
  namespace m = quenna_app::menus;
  const ui::WeakEntity<Shell> self = cx.weak_entity();
  root = root_runs<m::FocusOutline>(std::move(root), self, root_focus_outline);
  root = root_runs<m::FocusQuenna>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.focus_quenna(w, c); });
  root = root_runs<m::FocusHistory>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.focus_history(w, c); });
  root = root_runs<m::FocusComments>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.focus_comments(w, c); });
  root = root_runs<m::FocusExportAll>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.focus_export_all(w, c); });
  root = root_runs<m::ToggleOutline>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.toggle_outline(w, c); });
  root = root_runs<m::ToggleHistory>(std::move(root), self, root_toggle_history);
  root = root_runs<m::ToggleComments>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.toggle_comments(w, c); });
  root = root_runs<m::ToggleExportAll>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.toggle_export_all(w, c); });
  root = root_runs<m::SelectTakesFromCode>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { (void)s.open_code_sheet(w, c); });
  // The condition is read when the frame is built. Unlike AddComment, these two do not check again
  // when they run: they act on the outline entity, which the shell holds whether or not the pane
  // shows.
  if (shell.outline_shown) {
    root = root_runs<quenna_app::outline::CollapseAll>(
        std::move(root), self, [](Shell& s, ui::Window&, ui::Context<Shell>& c) {
          c.update(s.outline,
                   [](quenna_app::outline::Outline& o,
                      ui::Context<quenna_app::outline::Outline>& oc) { o.collapse_all(oc); });
        });
    root = root_runs<quenna_app::outline::ExpandAll>(
        std::move(root), self, [](Shell& s, ui::Window&, ui::Context<Shell>& c) {
          c.update(s.outline,
                   [](quenna_app::outline::Outline& o,
                      ui::Context<quenna_app::outline::Outline>& oc) { o.expand_all(oc); });
        });
  }
  // The same test runs again inside `root_add_comment`, so a selection that collapses after this
  // frame does not open the comments pane.
  if (can_add_comment(shell, cx.app())) {
    root = root_runs<quenna_canvas::document::keys::AddComment>(std::move(root), self,
                                                                root_add_comment);
  }
  root = root_runs<m::NewQuenna>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.new_quenna(w, c); });
  root = root_runs<m::OpenAnotherWindow>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.another_window(w, c); });
  // f10 opens the first menu of the in-window menu, its items enabled as their commands
  // have handlers now.
  root = root_runs<m::OpenApplicationMenu>(std::move(root), self, root_opens_the_first_menu);
  root = root_runs<m::CloseWindow>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.close_window(w, c); });
  // Find and FindAndReplace share one operation, told apart by the flag: true for Find alone.
  // `step_the_search` below works the same way, with true for the next match and false for the
  // previous one.
  root = root_runs<m::Find>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.open_the_find_bar(true, w, c); });
  root = root_runs<m::FindAndReplace>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.open_the_find_bar(false, w, c); });
  root = root_runs<m::FindNext>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.step_the_search(true, w, c); });
  root = root_runs<m::FindPrevious>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.step_the_search(false, w, c); });
  root = root_runs<m::UseSelectionForFind>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.use_selection_for_find(w, c); });
  root = root_runs<m::Open>(std::move(root), self,
                            [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.open(w, c); });
  root = root_runs<m::OpenShared>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.open_shared(w, c); });
  root = root_runs<m::ShareQuenna>(
      std::move(root), self, [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.share(w, c); });
  root = root_runs<m::Save>(std::move(root), self,
                            [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.save(w, c); });
  // No close reason is passed, so the window stays open after the save; with a reason, a
  // successful save would go on to close it.
  root = root_runs<m::SaveAs>(std::move(root), self,
                              [](Shell& s, ui::Window& w, ui::Context<Shell>& c) {
                                s.ask_where_to_save(std::nullopt, w, c);
                              });
  // Written out because the format travels in the action. The inner lambda holds `action` by
  // reference, which relies on the update running it before the handler returns.
  root = root_heard<m::ExportTo>(
      std::move(root), [self](const m::ExportTo& action, ui::Window& w, ui::App& a) {
        (void)self.update(
            a, [&](Shell& s, ui::Context<Shell>& c) { s.export_to(action.format, w, c); });
      });
  root = root_heard<m::ExportAll>(
      std::move(root), [self](const m::ExportAll& action, ui::Window& w, ui::App& a) {
        (void)self.update(
            a, [&](Shell& s, ui::Context<Shell>& c) { s.export_all(action.format, w, c); });
      });
  root = root_runs<m::CopyMarkdown>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.copy_markdown(w, c); });
  root = root_runs<m::ToggleSpellcheck>(
      std::move(root), self,
      [](Shell& s, ui::Window& w, ui::Context<Shell>& c) { s.toggle_spellcheck(w, c); });
  return root;
}

}  // namespace handlers

void Shell::redraw_the_menus(ui::Context<Shell>& cx) {
  // The bar is rebuilt whole from these four values, so an operation that changes one of them has
  // to call this afterwards, or the menus keep showing the old state.
  menus = quenna_app::menus::menu_bar(
      quenna_app::menus::MenuState{outline_shown, history_shown, side_pane, spellcheck});
  // Counted up before the scripted return below, because a scripted window's own menus have been
  // rebuilt as well.
  ++menus_version;
  // The platform's menu bar is the application's, shared by every window: a scripted window
  // keeps its menus to its own in-window menu and leaves that one as it was.
  if (scripted) return;
  if (ui::Platform* platform = ui::kit::platform(cx.app())) {
    platform->set_menus(menus, cx.app().keymap());
  }
}

void Shell::open_the_menu_bar(ui::Window& window, ui::Context<Shell>& cx) {
  // Without menus there is nothing for index 0 to point at, so the bar stays closed and the
  // keyboard stays where it is.
  if (menus.empty()) return;
  open_menu = 0;
  menu_by_keys = true;
  menu_by_press = false;
  // Taken while the earlier focus is still in place. It is an id and not a handle, so by the time
  // the bar closes it may name something that is gone; `close_the_menu_bar` handles that case.
  menu_return_focus = window.focus().focused();
  // The popups are built afresh, so that they show what is available at this moment.
  ++menus_version;
  cx.notify();
  window.refresh();
}

void Shell::close_the_menu_bar(ui::Window& window, ui::Context<Shell>& cx) {
  // Closing a closed bar must do nothing: `menu_return_focus` would be empty by then, and the
  // keyboard would be pulled to the canvas from wherever it is.
  if (!open_menu) return;
  open_menu.reset();
  menu_by_keys = false;
  menu_by_press = false;
  // The menus held the keyboard; without it given back, the window's keys would reach nothing.
  std::optional<ui::FocusHandle> back;
  // The exchange empties the member as it reads it, so a later close cannot return the keyboard to
  // an old place.
  if (std::optional<ui::FocusId> id = std::exchange(menu_return_focus, std::nullopt)) {
    back = ui::kit::focus_handle_of(window, *id);
  }
  // The canvas gets the keyboard in two cases: nothing was focused when the bar opened, or the
  // stored id no longer leads to a handle.
  if (back) {
    window.focus(*back);
  } else {
    focus_the_canvas(window, cx);
  }
  cx.notify();
  window.refresh();
}

void Shell::toggle_spellcheck(ui::Window&, ui::Context<Shell>& cx) {
  spellcheck = !spellcheck;
  telemetry::counting::count(cx.app(), telemetry::counting::UsageEvent::SpellingToggled);
  // The page is told the new value rather than asked to toggle, so the shell and the page cannot
  // drift apart.
  const bool on = spellcheck;
  cx.update(canvas, [on](DocumentView& view, ui::Context<DocumentView>& vcx) {
    view.set_spellcheck(on, vcx);
  });
  // Has to come after the flip, since the menus are built from `spellcheck`.
  redraw_the_menus(cx);
  cx.notify();
}

}  // namespace quenna_app::shell
