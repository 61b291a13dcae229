// Showing and hiding the outline, comments and history panes, and moving the keyboard between
// them and the page: the `Shell` operations declared under "pane toggles and keyboard focus".

#include <optional>

#include "app/shell.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"

namespace quenna_app::shell {

namespace {

using telemetry::counting::UsageEvent;

}  // namespace

// Leaves the keyboard where it is. The early return keeps a repeated call from counting another
// opening.
void Shell::show_the_outline(ui::Context<Shell>& cx) {
  if (outline_shown) return;
  outline_shown = true;
  telemetry::counting::count(cx.app(), UsageEvent::PaneOutline);
  redraw_the_menus(cx);
  cx.notify();
}

void Shell::toggle_outline(ui::Window& window, ui::Context<Shell>& cx) {
  if (!outline_shown) {
    show_the_outline(cx);
    return;
  }
  outline_shown = false;
  // The keyboard moves only if the outline held it; otherwise it would stay in a hidden pane,
  // while focus elsewhere is left alone.
  if (window.contains_focused(cx.read(outline).focus)) focus_the_canvas(window, cx);
  redraw_the_menus(cx);
  cx.notify();
}

void Shell::show_the_comments(ui::Context<Shell>& cx) {
  if (side_pane == SidePane::Comments) return;
  // The side slot holds one pane at a time, so this also displaces Export All.
  side_pane = SidePane::Comments;
  telemetry::counting::count(cx.app(), UsageEvent::PaneComments);
  redraw_the_menus(cx);
  cx.notify();
}

// Unlike the outline's toggle, opening here takes the keyboard into the pane as well.
void Shell::toggle_comments(ui::Window& window, ui::Context<Shell>& cx) {
  if (side_pane != SidePane::Comments) {
    focus_comments(window, cx);
    return;
  }
  const bool held = window.contains_focused(cx.read(comments).focus);
  side_pane.reset();
  if (held) focus_the_canvas(window, cx);
  redraw_the_menus(cx);
  cx.notify();
}

// With the pane already open, the first call returns at once and just the keyboard moves.
void Shell::focus_comments(ui::Window& window, ui::Context<Shell>& cx) {
  show_the_comments(cx);
  cx.update(comments,
            [&](comments_pane::CommentsPane& pane, ui::Context<comments_pane::CommentsPane>& pc) {
              window.focus(pane.focus);
              pc.notify();
            });
}

void Shell::focus_history(ui::Window& window, ui::Context<Shell>& cx) {
  // Kept before the flag is set, because both the opening work and the pane's view depend on it.
  const bool was_hidden = !history_shown;
  history_shown = true;
  if (was_hidden) {
    telemetry::counting::count(cx.app(), UsageEvent::PaneHistory);
    // The graph is fed after page changes only while the history is shown, so an opening has to
    // catch up before the pane takes the keyboard.
    give_the_graph_the_history(cx);
    open_the_reading(window, cx);
  }
  cx.update(history_pane,
            [&](history_pane::HistoryPane& pane, ui::Context<history_pane::HistoryPane>& pc) {
              // A pane that opens fits its view afresh; an open one keeps its place.
              pane.take_the_keyboard(was_hidden, window, pc);
            });
  redraw_the_menus(cx);
  cx.notify();
}

// Closes the history if it is open and drops the reading's state with it; the page gets the
// keyboard in either case.
void Shell::focus_quenna(ui::Window& window, ui::Context<Shell>& cx) {
  if (history_shown) {
    history_shown = false;
    reading.reset();
    reading_prose.reset();
    reading_scroll = 0;
    cx.update(outline,
              [](quenna_app::outline::Outline& o, ui::Context<quenna_app::outline::Outline>& oc) {
                o.read_from(std::nullopt, oc);
              });
    cx.notify();
    redraw_the_menus(cx);
    cx.notify();
  }
  focus_the_canvas(window, cx);
}

}  // namespace quenna_app::shell
