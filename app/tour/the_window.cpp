/*
 * Presses the close keystroke and ends the sheet it raised, or sets the window to each width in
 * kWidths, and prints what came of it. Both scenarios act inside a window update, wait a tick and
 * only then read the result, which the line builders turn into text. Shaping is judged from a
 * running total in the page's shape cache, so it takes a reading on either side of a resize.
 */
#include "app/tour/the_window.hpp"

#include <fmt/format.h>

#include "app/tour/canvas.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"

namespace quenna_app::tour::the_window {
namespace {

std::size_t open_windows(const ui::AsyncApp& async) {
  return input::holding(async, [](ui::App& app) { return ui::window_handles(app).size(); });
}

// The page's count of blocks shaped into lines so far.
std::size_t shaped(const ui::AsyncApp& async, const input::View& canvas) {
  return input::holding(
      async, [&](ui::App& app) { return canvas.read(app).shape_cache.borrow()->shaped(); });
}

// Whole pixels, padded to four places: 560 gives " 560px" and 1100 gives "1100px".
std::string px(float value) { return transcript::right(transcript::fixed(value, 0), 4) + "px"; }

}  // namespace

// Any count but one, zero included, takes the capitals, so the scenario relies on a single window
// being open when it starts.
std::string close_line(std::size_t windows) {
  return fmt::format(
      "drive: close  \xE2\x8C\x98W over an untitled quenna: {} \xC2\xB7 {} window(s) open\n",
      windows == 1 ? "the close was refused" : "THE WINDOW CLOSED", windows);
}

std::string sheet_line(bool dismissed, std::size_t windows) {
  return fmt::format("drive: sheet  {} \xC2\xB7 {} window(s) open\n",
                     dismissed ? "the save sheet was dismissed" : "no sheet was attached", windows);
}

std::string resize_line(std::string_view label, float width, float wrap, std::size_t reshaped) {
  return transcript::line(
      label, fmt::format("the window is {} \xC2\xB7 the column wraps at {} \xC2\xB7 {} blocks "
                         "reshaped for it",
                         px(width), px(wrap), reshaped));
}

ui::Task<void> refuse_to_close(ui::Duration pace, ui::WindowHandle window, ui::AsyncApp async) {
  // 1–3: the close keystroke, as a writer's ⌘W.
  (void)input::in_the_window(async, window, shell::the_close_keystroke);
  co_await pacing::tick(async, window, pace);
  transcript::print(close_line(open_windows(async)));

  // 4–6: the sheet the close raised, ended.
  const bool dismissed = input::window_update(async, window, [](ui::Window& w, ui::App&) {
                           // A window that cannot be updated falls back to false and is reported
                           // as having no sheet.
                           return shell::end_a_sheet(w);
                         }).value_or(false);
  co_await pacing::tick(async, window, pace);
  transcript::print(sheet_line(dismissed, open_windows(async)));
}

ui::Task<void> resize_the_window(ui::Duration pace, input::View canvas, ui::WindowHandle window,
                                 ui::AsyncApp async) {
  for (const Width& row : kWidths) {
    // Read inside the loop, so the second width is not charged with the blocks shaped for the
    // first.
    const std::size_t before = shaped(async, canvas);
    (void)input::in_the_window(async, window, [&](ui::Window& w, ui::App&) {
      w.platform_window().resize(ui::Size{row.width, kHeight});
    });
    co_await pacing::tick(async, window, pace);
    const std::string lines = input::holding(async, [&](ui::App& app) {
      const quenna_canvas::document::DocumentView& view = canvas.read(app);
      const float wrap = view.frame.borrow()->column_width;
      // A page made anew since counts from nothing.
      const std::size_t after = view.shape_cache.borrow()->shaped();
      // With 40 shaped before and 47 after, 7 are reported. A new page that has reached 12 reports
      // 12, where the unsigned 12 - 40 would wrap to a huge number.
      return canvas::column_lines(app, canvas, row.label) +
             resize_line(row.label, row.width, wrap, after >= before ? after - before : after);
    });
    transcript::print(lines);
  }
}

}  // namespace quenna_app::tour::the_window
