/*
 * Walks the keyboard through a fixed list of key presses and prints the status bar's hint at each
 * stop. One line comes before any key, one after each of the seven keys in kAround, one after two
 * presses of "left" and one after each of the three in kBack: twelve hint lines, plus one saying
 * whether a past version is being read. The order of the tables matters, because each key acts on
 * the state the one before it left behind.
 */
#include "app/tour/the_status_hint.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"

namespace quenna_app::tour::the_status_hint {

namespace {

// A key pressed, a tick, and the hint read under the label.
struct Visit {
  std::string_view key;
  std::string_view label;
};

// Before the history pane's presses of "left".
constexpr std::array<Visit, 7> kAround = {{
    {"secondary-\\", "stack"},
    {"secondary-\\", "closed"},
    {"secondary-|", "compare"},
    {"secondary-|", "closed"},
    {"secondary-1", "outline"},
    {"escape", "back"},
    {"secondary-3", "history"},
}};

// After them.
constexpr std::array<Visit, 3> kBack = {{
    {"secondary-2", "back"},
    {"secondary-f", "find"},
    {"escape", "back"},
}};

}  // namespace

// Seven columns is the length of the longest labels, such as "compare" and "reading"; "fork" gets
// three more spaces, so the hints line up.
std::string hint_line(std::string_view label, const std::optional<std::string>& hint) {
  return fmt::format("drive: hint   {} {}\n", transcript::left(label, 7), transcript::debug(hint));
}

std::string reading_line(bool shown) {
  return fmt::format("drive: hint   reading shown: {}\n", transcript::debug(shown));
}

void print_hint(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::WindowHandle& window,
                std::string_view label, const ui::AsyncApp& async) {
  const auto hint = shell::in_the_window(shell, window, async, shell::the_hint);
  // A window that could not be updated and a shell with no hint both come out as an empty optional
  // here, so the printed line is the same for either.
  transcript::print(hint_line(label, hint ? *hint : std::nullopt));
}

ui::Task<void> the_status_hint(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                               ui::WindowHandle window, ui::AsyncApp async, bool shots) {
  print_hint(shell, window, "fork", async);
  co_await pacing::shot(async, "the fork's keys in the status bar", shots);
  for (const Visit& visit : kAround) {
    input::key(async, window, visit.key);
    co_await pacing::tick(async, window, pace);
    print_hint(shell, window, visit.label, async);
  }
  // The history pane holds the keyboard: "left" steps back through the versions.
  for (int press = 0; press < 2; ++press) {
    input::key(async, window, "left");
    co_await pacing::tick(async, window, pace);
  }
  const bool reading =
      input::holding(async, [&](ui::App& app) { return shell.read(app).reading_prose != nullptr; });
  transcript::print(reading_line(reading));
  print_hint(shell, window, "reading", async);
  for (const Visit& visit : kBack) {
    input::key(async, window, visit.key);
    co_await pacing::tick(async, window, pace);
    print_hint(shell, window, visit.label, async);
  }
}

}  // namespace quenna_app::tour::the_status_hint
