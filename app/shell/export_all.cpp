#include "app/shell/export_all.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/telemetry/counting.hpp"
#include "core/export.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {

namespace {

using export_pane::ExportPane;
using export_pane::ExportPaneEvent;

// The pane asks to write: at the current step, recording one first when there is none.
void export_all_go(Shell& shell, ui::Context<Shell>& cx) {
  if (!shell.history.current()) shell.record(cx);
  const std::optional<std::size_t> current = shell.history.current();
  if (!current) {
    subscriptions::report(shell, std::string(export_all::kNoStep), cx);
    return;
  }
  const quenna::Ulid step = shell.history.steps[*current].id;
  cx.update(shell.export_pane,
            [&](ExportPane& pane, ui::Context<ExportPane>& pc) { pane.export_(step, pc); });
}

// The pane closed itself: hidden, and the keyboard it held goes to the page.
void export_all_closed(Shell& shell, ui::Context<Shell>& cx) {
  if (shell.side_pane != SidePane::ExportAll) return;
  ui::Window* window = ui::find_window(cx.app(), shell.window);
  const bool held = window && window->contains_focused(cx.read(shell.export_pane).focus);
  shell.side_pane.reset();
  if (held) shell.focus_the_canvas(*window, cx);
  shell.redraw_the_menus(cx);
  cx.notify();
}

}  // namespace

void Shell::export_all(quenna::export_::Format format, ui::Window& window, ui::Context<Shell>& cx) {
  focus_export_all(window, cx);
  cx.update(export_pane,
            [&](ExportPane& pane, ui::Context<ExportPane>& pc) { pane.choose_format(format, pc); });
}

void Shell::focus_export_all(ui::Window& window, ui::Context<Shell>& cx) {
  if (side_pane != SidePane::ExportAll) {
    side_pane = SidePane::ExportAll;
    telemetry::counting::count(cx.app(), telemetry::counting::UsageEvent::PaneExportAll);
    std::filesystem::path folder = where_a_dialog_opens();
    std::string stem = document.stem();
    cx.update(export_pane, [&](ExportPane& pane, ui::Context<ExportPane>& pc) {
      pane.show(std::move(folder), std::move(stem), pc);
    });
    redraw_the_menus(cx);
    cx.notify();
  }
  cx.update(export_pane, [&](ExportPane& pane, ui::Context<ExportPane>& pc) {
    pane.take_the_keyboard(window, pc);
  });
}

void Shell::toggle_export_all(ui::Window& window, ui::Context<Shell>& cx) {
  if (side_pane != SidePane::ExportAll) {
    focus_export_all(window, cx);
    return;
  }
  // A running job is cancelled and the pane stays; an idle pane announces its closing, which
  // hides it.
  cx.update(export_pane,
            [](ExportPane& pane, ui::Context<ExportPane>& pc) { pane.press_close(pc); });
}

void Shell::heard_the_export_pane(const ExportPaneEvent& event, ui::Context<Shell>& cx) {
  std::visit(
      [&](const auto& heard) {
        using Heard = std::decay_t<decltype(heard)>;
        if constexpr (std::is_same_v<Heard, ExportPaneEvent::Go>) {
          export_all_go(*this, cx);
        } else if constexpr (std::is_same_v<Heard, ExportPaneEvent::Said>) {
          // Gone at the next change of the page, failures too.
          message = heard.text;
          passing = true;
          cx.notify();
        } else {
          export_all_closed(*this, cx);
        }
      },
      event.value);
}

}  // namespace quenna_app::shell
