/*
 * Closes windows through their own close button and prints the chain of names each press gives
 * back, with the number of windows left. A press yields a chain or none, report counts the windows
 * and report_line makes the text. The scenario finds its second window by comparing the window
 * list before and after the command, closes it, then opens the welcome over the first window and
 * closes that. The settings are kept at the start and put back after the last press, because
 * closing the welcome may write to them.
 */
#include "app/tour/the_close_button.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "app/menus/actions.hpp"
#include "app/platform/host.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/settings_guard.hpp"
#include "app/transcript.hpp"
#include "app/welcome.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/dialog.hpp"

namespace quenna_app::tour::the_close_button {
namespace {

constexpr std::string_view kLine = "drive: close   ";

// The close button of the window `handle` names, pressed in one update of it; none when the
// window has gone.
Chain press(const ui::AsyncApp& async, const ui::WindowHandle& handle) {
  auto pressed = input::window_update(
      async, handle, [](ui::Window& w, ui::App&) { return platform::host::press_close_button(w); });
  // Two layers of none become one: a window that is gone and a window without a close button both
  // give no chain, and both are reported as "no close button here".
  return pressed ? std::move(*pressed) : std::nullopt;
}

}  // namespace

std::string report_line(std::string_view label, const Chain& chain, std::size_t windows) {
  // Only a missing chain takes this form. An empty one is still printed as watched, with no names;
  // two names "a" and "b" read "a > b".
  if (!chain) {
    return fmt::format("{}{} \xC2\xB7 no close button here \xC2\xB7 windows open {}\n", kLine,
                       label, windows);
  }
  return fmt::format("{}{} \xC2\xB7 the chain watched {} \xC2\xB7 windows open {}\n", kLine, label,
                     fmt::join(*chain, " > "), windows);
}

void report(std::string_view label, const Chain& chain, ui::App& app) {
  // The windows are counted at the moment of the call, so this must come after the press it
  // reports.
  transcript::print(report_line(label, chain, ui::window_handles(app).size()));
}

std::string welcome_line(bool open) {
  return fmt::format("{}the welcome is open over the quenna window {}\n", kLine,
                     transcript::debug(open));
}

ui::Task<void> the_close_button(ui::Duration pace, ui::WindowHandle window, ui::AsyncApp async) {
  // The welcome's close writes a setting: the writer's own settings file is put back after.
  const std::optional<settings_guard::Kept> kept =
      input::holding(async, [](ui::App& app) { return settings_guard::keep(app); });

  // 1: a second window on the document, by the window's own command.
  const std::vector<ui::WindowHandle> before =
      input::holding(async, [](ui::App& app) { return ui::window_handles(app); });
  (void)input::in_the_window(async, window, [](ui::Window& w, ui::App&) {
    return w.dispatch_action(quenna_app::menus::OpenAnotherWindow{});
  });
  co_await pacing::tick(async, window, pace);

  // 2: its close button.
  const std::optional<ui::WindowHandle> second =
      input::holding(async, [&](ui::App& app) -> std::optional<ui::WindowHandle> {
        // The new window is the first one not in the earlier list. If the command opened none, the
        // search gives none and no button is pressed.
        for (const ui::WindowHandle& handle : ui::window_handles(app)) {
          if (std::ranges::find(before, handle) == before.end()) return handle;
        }
        return std::nullopt;
      });
  if (second) {
    const Chain chain = press(async, *second);
    input::holding(
        async, [&](ui::App& app) { report("a second window, the welcome dismissed", chain, app); });
  } else {
    transcript::print(fmt::format("{}the command opened no second window\n", kLine));
  }
  co_await pacing::tick(async, window, pace);

  // 3, 4: the welcome sheet over the run's window.
  (void)input::in_the_window(async, window,
                             [](ui::Window& w, ui::App& app) { welcome::open(w, app); });
  co_await pacing::tick(async, window, pace);
  // A window that is gone counts as not open. The test is for any dialog at all, not for the
  // welcome by name.
  const bool open = input::window_update(async, window, [](ui::Window& w, ui::App& app) {
                      return !ui::kit::window_kit(w, app).dialogs.empty();
                    }).value_or(false);
  transcript::print(welcome_line(open));

  // 5: the run's window's close button, the sheet open.
  const Chain chain = press(async, window);
  input::holding(async,
                 [&](ui::App& app) { report("the quenna window, the welcome open", chain, app); });

  // Must stay after the last press, or the welcome's close could write over the restored file.
  // With nothing kept, nothing is put back.
  if (kept) settings_guard::put_back(*kept);
}

}  // namespace quenna_app::tour::the_close_button
