#pragma once

// A scenario of the scripted run that poses the outline pane for a picture: the second
// paragraph made a heading of level 1 and the fourth one of level 2, a take in use revealed and
// the caret put in it, the pane printed and the picture announced; then the headings undone
// until none is left on the page, or four undos have been pressed.
//
// The rows it picks are chosen by pure pickers over the pane's rows; the driver around them
// only presses, ticks and reads.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/outline/rows.hpp"
#include "canvas/document.hpp"
#include "canvas/spans.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::outline_for_a_shot {

// The shot's label.
inline constexpr std::string_view kShot =
    "the outline: headings, a paragraph, a variant open with its alternatives, the caret in the "
    "live one";
// The most undos the scenario presses.
inline constexpr std::size_t kMostUndos = 4;

// The keys of the paragraph rows to make headings of: the second and the fourth paragraph row,
// in pane order; fewer when the pane has fewer.
std::vector<std::string> heading_rows(std::span<const outline::rows::Row> rows);
// The key of the take to put the caret in: the first take in use at depth 4 or more, else the
// first take in use; none without one.
std::optional<std::string> live_take(std::span<const outline::rows::Row> rows);
// The heading blocks of the page.
std::size_t heading_blocks(const quenna_canvas::spans::Rendered& page);

// The scenario.
ui::Task<void> outline_for_a_shot(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                  ui::Entity<quenna_canvas::document::DocumentView> view,
                                  ui::WindowHandle window, ui::AsyncApp async, bool screenshot);

}  // namespace quenna_app::tour::outline_for_a_shot
