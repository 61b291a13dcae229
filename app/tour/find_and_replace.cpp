#include "app/tour/find_and_replace.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <utility>

#include "app/shell.hpp"
#include "app/tour/files.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::tour::find_and_replace {

using find_bar::FindControl;

// What every step of the scenario works with. Named rather than file-local: the steps' frames
// hold it.
struct Bar {
  ui::AsyncApp async;
  ui::WindowHandle window;
  ui::Entity<quenna_app::shell::Shell> shell;
  ui::Duration pace{};
};

namespace {

constexpr std::array<FindControl, 2> kToggles{FindControl::CaseSensitive, FindControl::WholeWord};

// A tick, then the find line.
ui::Task<void> then_report(Bar bar, std::string label, std::string suffix = {}) {
  co_await pacing::tick(bar.async, bar.window, bar.pace);
  finding(bar.shell, label, suffix, bar.window, bar.async);
}

// `keystroke`, a tick, then the find line.
ui::Task<void> key_and_report(Bar bar, std::string keystroke, std::string label,
                              std::string suffix = {}) {
  input::key(bar.async, bar.window, keystroke);
  co_await then_report(bar, std::move(label), std::move(suffix));
}

// `control` pressed, a tick, then the find line.
ui::Task<void> press_and_report(Bar bar, FindControl control, std::string label) {
  press_in_the_bar(bar.shell, control, bar.window, bar.async);
  co_await then_report(bar, std::move(label));
}

}  // namespace

std::string suffix(Kept kept, const std::optional<transcript::Range>& range) {
  const std::string shown = transcript::debug(range);
  switch (kept) {
    case Kept::Match:
      return fmt::format(" \xC2\xB7 was standing on {}", shown);
    case Kept::BeforeNextMatch:
      return fmt::format(" \xC2\xB7 stood on {} before the key", shown);
    case Kept::Emptied:
      return fmt::format(" \xC2\xB7 held {} before the key", shown);
  }
  return {};
}

std::string toggle_label(FindControl toggle, bool on) {
  return fmt::format("{} {}", toggle == FindControl::CaseSensitive ? "Aa" : "whole word",
                     on ? "on" : "off");
}

std::optional<transcript::Range> current_match(
    const std::optional<quenna_canvas::document::find::Finding>& finding) {
  if (!finding || !finding->current || *finding->current >= finding->matches.size()) {
    return std::nullopt;
  }
  const auto& match = finding->matches[*finding->current];
  return transcript::Range{match.start, match.end};
}

std::optional<transcript::Range> selected(const View& canvas, const ui::AsyncApp& async) {
  return input::holding(async, [&](ui::App& app) { return shell::selection(canvas.read(app)); });
}

void finding(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
             std::string_view suffix, const ui::WindowHandle& window, const ui::AsyncApp& async) {
  const auto line = input::in_the_window(async, window, [&](ui::Window& w, ui::App& app) {
    return shell::find_line(shell.read(app), label, suffix, w, app);
  });
  if (line) transcript::print(*line);
}

void press_in_the_bar(const ui::Entity<quenna_app::shell::Shell>& shell, FindControl control,
                      const ui::WindowHandle& window, const ui::AsyncApp& async) {
  (void)input::in_the_window(async, window, [&](ui::Window& w, ui::App& app) {
    shell.read(app).find_bar.update(
        app, [&](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& cx) {
          bar.pressed(control, w, cx);
        });
  });
}

ui::Task<void> find_and_replace(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                ui::WindowHandle window, ui::AsyncApp async, bool shots) {
  // 1, 2: the fixture in the window, the caret at its start.
  const std::array<std::string_view, 2> paragraphs{kFirst, kSecond};
  auto opened = co_await files::open_fixture(
      async, "find", quenna_canvas::fixture::paragraphs(paragraphs), shell, window, pace);
  if (!opened) co_return;
  const std::filesystem::path path = std::move(opened->first);
  const View canvas = std::move(opened->second);
  const Bar bar{async, window, shell, pace};
  input::place(async, canvas, window, 0);
  co_await pacing::tick(async, window, pace);

  // 3-5: the bar opened, the needle typed, its matches marked.
  co_await key_and_report(bar, "secondary-f", "cmd-F");
  input::type_at_the_keyboard(async, window, kNeedle);
  co_await then_report(bar, "typed");
  co_await pacing::shot(async, "the find bar over a marked page", shots);

  // 6-9: through the matches, forwards and back, from the bar and from the page's keys.
  for (int i = 0; i < 2; ++i) co_await key_and_report(bar, "enter", "enter");
  co_await key_and_report(bar, "shift-enter", "shift-enter");
  for (int i = 0; i < 2; ++i) co_await key_and_report(bar, "cmd-g", "cmd-G");
  co_await key_and_report(bar, "cmd-shift-g", "shift-cmd-G");

  // 10: each toggle on and off again.
  for (const FindControl toggle : kToggles) {
    co_await press_and_report(bar, toggle, toggle_label(toggle, true));
    co_await press_and_report(bar, toggle, toggle_label(toggle, false));
  }

  // 11, 12: the replace row, from its button and from the keys.
  co_await press_and_report(bar, FindControl::ReplaceRow, "replace row");
  co_await key_and_report(bar, "cmd-alt-f", "opt-cmd-F");

  // 13: the replacement typed into its own field.
  (void)input::in_the_window(async, window, [&](ui::Window& w, ui::App& app) {
    const ui::Entity<ui::kit::InputState> field = shell.read(app).find_bar.read(app).replacement;
    ui::kit::focus_input(w, app, field);
    field.update(app, [&](ui::kit::InputState& input, ui::Context<ui::kit::InputState>& cx) {
      input.caret_since = app.now();
      cx.notify();
    });
  });
  // The field is drawn with the keyboard first, as it is after a click before a writer types.
  input::draw(async, window);
  input::type_at_the_keyboard(async, window, kReplacement);
  co_await then_report(bar, "typed tally");

  // 14-18: one replaced, all replaced, undone in the bar, the bar closed, undone on the page.
  co_await press_and_report(bar, FindControl::Replace, "Replace");
  co_await press_and_report(bar, FindControl::ReplaceAll, "Replace All");
  co_await key_and_report(bar, "secondary-z", "cmd-Z in bar");
  co_await key_and_report(bar, "escape", "escape");
  co_await key_and_report(bar, "secondary-z", "cmd-Z");

  // 19-21: the bar closed while the page stands on a match.
  input::place(async, canvas, window, 0);
  co_await key_and_report(bar, "secondary-f", "cmd-F again");
  const std::optional<transcript::Range> match =
      input::holding(async, [&](ui::App& app) { return current_match(canvas.read(app).finding); });
  co_await key_and_report(bar, "escape", "escape onto", suffix(Kept::Match, match));

  // 22, 23: the next match with the bar closed.
  const std::optional<transcript::Range> before_next = selected(canvas, async);
  co_await key_and_report(bar, "cmd-g", "cmd-G away", suffix(Kept::BeforeNextMatch, before_next));

  // 24-27: the bar closed over an emptied needle.
  input::key(async, window, "secondary-f");
  co_await pacing::tick(async, window, pace);
  input::key(async, window, "secondary-a");
  co_await key_and_report(bar, "backspace", "emptied");
  const std::optional<transcript::Range> emptied = selected(canvas, async);
  co_await key_and_report(bar, "escape", "escape empty", suffix(Kept::Emptied, emptied));

  // 28: the fixture's file goes; the page stays.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace quenna_app::tour::find_and_replace
