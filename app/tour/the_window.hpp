#pragma once

// The window itself rather than its document:
// - `refuse_to_close` presses the close keystroke over the untitled document the window holds
//   at the start of the run; an unsaved document keeps the window open behind the save sheet,
//   which the scenario then ends, counting the windows after each step;
// - `resize_the_window` makes the window narrow, then wide, and reports for each width the
//   canvas's geometry, where the page column wraps and how many blocks were shaped anew.
//
// Runs on the UI thread inside the drive task.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/tour/input.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::the_window {

// One width the window is set to, with the label its lines carry.
struct Width {
  std::string_view label;
  float width = 0;
};
inline constexpr std::array<Width, 2> kWidths = {Width{"narrow", 560.0f}, Width{"widen", 1100.0f}};
inline constexpr float kHeight = 760.0f;

// "drive: close  ⌘W over an untitled quenna: {the close was refused | THE WINDOW CLOSED} · {}
// window(s) open": refused only when exactly one window is open.
std::string close_line(std::size_t windows);
// "drive: sheet  {the save sheet was dismissed | no sheet was attached} · {} window(s) open".
std::string sheet_line(bool dismissed, std::size_t windows);
// "drive: {label:<6} the window is {width:>4.0}px · the column wraps at {wrap:>4.0}px · {}
// blocks reshaped for it".
std::string resize_line(std::string_view label, float width, float wrap, std::size_t reshaped);

ui::Task<void> refuse_to_close(ui::Duration pace, ui::WindowHandle window, ui::AsyncApp async);
ui::Task<void> resize_the_window(ui::Duration pace, input::View canvas, ui::WindowHandle window,
                                 ui::AsyncApp async);

}  // namespace quenna_app::tour::the_window
