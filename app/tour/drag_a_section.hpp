#pragma once

// A step of the scripted run that moves a chapter by dragging its outline row with the mouse:
// on a document of three chapters ("One", "Two", "Three") it presses on chapter Three's row,
// glides to the upper quarter of chapter One's row, reports what is lifted and where the drop
// line stands, drops, reads the chapters' order, undoes and reads it again. The document's
// file is deleted as it ends; the document stays in the window.
//
// Points are window coordinates in pixels. Runs on the UI thread inside the drive task.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/outline.hpp"
#include "app/outline/drag.hpp"
#include "app/tour/input.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/geometry.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::drag_a_section {

using outline::Outline;
using outline::rows::Row;

// How many moves glide from the press to the target.
inline constexpr int kGlide = 6;
// The first move's rise straight up from the press, past the desktop's drag threshold.
inline constexpr float kRise = 8;

// Where the pane's row list was last laid out: its left, top and width, and its vertical
// scroll offset (negative once scrolled down).
struct List {
  float left = 0;
  float top = 0;
  float width = 0;
  float scroll = 0;
};

// ---- pure choices ----

// The bounds of the first row of `rows` whose label begins with `prefix` (byte-wise), drawn at
// its place among `drawn` (the keys of the drawn rows, in order), one pitch high; none when no
// label begins so or that row is not drawn.
std::optional<ui::Bounds> bounds_among(std::span<const Row> rows,
                                       std::span<const std::string> drawn, std::string_view prefix,
                                       const List& list);
// The press point: the centre of the row.
ui::Point press_point(const ui::Bounds& row);
// The target: the row's centre across, a quarter of the way down, so that the drop line falls
// above it.
ui::Point target_point(const ui::Bounds& row);
// Move `i` (1 to `kGlide`) of the glide from `from` to `to`; the last lands exactly on `to`.
ui::Point glide(ui::Point from, ui::Point to, int i);
// The lifted row's label; none when nothing is lifted or no row has the lift's key.
std::optional<std::string> lifted(std::span<const Row> rows,
                                  const std::optional<outline::drag::Lift>& lift);
// Where the drop line stands: "the end of the quenna", "above {label, quoted}", "a row the
// pane has lost: {key}", or "no slot" when nothing is lifted or no slot is chosen.
std::string the_line(std::span<const Row> rows, const std::optional<outline::drag::Lift>& lift);

// ---- reads ----

// `bounds_among` over the pane's rows as its tree draws them now.
std::optional<ui::Bounds> bounds_of_row(const Outline& pane, std::string_view prefix,
                                        const ui::App& app);
// The page's heading blocks' texts, in order, joined with ", "; empty without a heading.
std::string chapters(const input::View& view, const ui::App& app);

// The scenario.
ui::Task<void> drag_a_section(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                              ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::drag_a_section
