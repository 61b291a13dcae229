/*
 * Opens the welcome sheet over the window, sends it "tab" and then "escape", and prints what the
 * window and the settings say along the way. The steps share one rhythm: change something, let a
 * tick pass, draw the window, then read it. The settings are kept before the sheet opens and put
 * back after the last report.
 */
#include "app/tour/the_welcome.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/settings_guard.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "app/welcome.hpp"

namespace quenna_app::tour::the_welcome {

using Shell = quenna_app::shell::Shell;

void report(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
            const ui::AsyncApp& async) {
  const std::optional<std::string> line =
      shell::in_the_window(shell, window, async, shell::welcome_report);
  if (line) transcript::print(*line);
}

ui::Task<void> the_welcome(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                           ui::AsyncApp async, bool screenshot) {
  // Closing the sheet writes "show_welcome" false into the settings file.
  const std::optional<settings_guard::Kept> kept =
      input::holding(async, [](ui::App& app) { return settings_guard::keep(app); });

  // 1-3: the sheet opened, its state and key table.
  (void)input::window_update(async, window,
                             [](ui::Window& w, ui::App& app) { welcome::open(w, app); });
  co_await pacing::tick(async, window, pace);
  input::draw(async, window);
  const std::optional<std::string> table = input::window_update(
      async, window, [](ui::Window& w, ui::App& app) { return shell::welcome_lines(w, app); });
  if (table) transcript::print(*table);

  // 4, 5: the report with the sheet open, held for a picture.
  report(shell, window, async);
  co_await pacing::shot(async, std::string(kShot), screenshot);

  // 6: "tab" within the sheet.
  input::key(async, window, "tab");
  co_await pacing::tick(async, window, pace);
  input::draw(async, window);
  report(shell, window, async);

  // 7-9: "escape", and whether the sheet went away.
  input::key(async, window, "escape");
  co_await pacing::tick(async, window, pace);
  co_await pacing::tick(async, window, pace);
  input::draw(async, window);
  const std::optional<bool> open = input::window_update(
      async, window, [](ui::Window& w, ui::App& app) { return shell::a_dialog_is_open(w, app); });
  // Tests whether the window could be asked at all, not what it answered: a closed sheet gives an
  // optional that holds false, and its line is still printed.
  if (open) {
    transcript::print(
        fmt::format("drive: welcome  escape \xC2\xB7 open {}\n", transcript::debug(*open)));
  }
  report(shell, window, async);

  // This has to follow the last report, which shows the settings as "escape" left them. When
  // nothing was kept there is nothing to put back. A co_return added anywhere above would skip
  // this step.
  if (kept) settings_guard::put_back(*kept);
}

}  // namespace quenna_app::tour::the_welcome
