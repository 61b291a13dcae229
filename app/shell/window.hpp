#pragma once

// What a document window looks like, rebuilt from the shell's state on every frame
// (`Shell::render`, declared with the shell): the title bar with the pane toggles and the
// document's name, the body with the row of panes and, when shown, the history pane under it,
// and the status bar with its texts and notices; while a dialog covers the window, a drag
// strip along its top keeps it movable. The row of panes (`Shell::row_of_panes`) is the
// outline, the canvas column and a side pane in resizable splits; the canvas column holds the
// find bar, the page with its scrollbar and the context bar, or the read-only page of a past
// version. The splits report every drag, and the shell keeps the sizes.
//
// Element ids are fixed here; the scripted run and the tests find the parts by them. Lengths
// are logical pixels.
//
// Runs on the UI thread, inside the toolkit's frame.

#include <cstdint>
#include <optional>
#include <span>

#include "canvas/typography.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::shell::window {

// The title bar's height and its inset for the system's window buttons.
inline constexpr float kTitleBarHeight = 34;
inline constexpr float kTitleBarLeftInset = 80;
inline constexpr float kStatusBarHeight = 28;
// A pane toggle button and its glyph, square.
inline constexpr float kToggleSize = 20;
inline constexpr float kToggleGlyph = 14;
// What the history pane may take: at least `kHistoryMin`; at most the viewport less the two
// bars and `kPanesRowRoom` for the row above, but never below `kHistoryFloor`. Dragging leaves
// the row at least `kPanesRowMin`.
inline constexpr float kHistoryMin = 120;
inline constexpr float kHistoryFloor = 121;
inline constexpr float kPanesRowRoom = 120;
inline constexpr float kPanesRowMin = 100;
// The outline and the side panel: their first width and their range; the canvas column keeps
// at least `kColumnMin`.
inline constexpr float kPanelInitial = 280;
inline constexpr float kPanelMin = 160;
inline constexpr float kPanelMax = 420;
inline constexpr float kColumnMin = 100;
// The measure the outline and the side panel give way to: while the canvas column would hold
// fewer characters of the page's face than this, a pane the writer has not sized narrows
// toward its minimum.
inline constexpr float kReadableCharacters = 30;
// A wheel line of the read-only page, in pixels.
inline constexpr float kWheelLine = 16;
// Kept free above the page's first line while the context bar shows.
inline constexpr float kContextBarInset = 44;
// The context bar's bottom edge above the canvas column's.
inline constexpr float kContextBarFoot = 12;

// A pane of the row: the width it has (the writer's, else the first width) and whether it may
// give way (shown, and never sized by the writer).
struct PaneWant {
  float width = kPanelInitial;
  bool yields = false;
};
// The widths the outline and the side panel are drawn at in a row `row` pixels wide (0 for a
// pane not shown): as they want, except that while the canvas column would be narrower than
// `readable` the panes that may give way narrow, in proportion to what each has above its
// minimum, never below it. A width the writer dragged to is theirs and stays.
struct PaneRoom {
  float outline = 0;
  float side = 0;
};
PaneRoom give_way(float row, std::optional<PaneWant> outline, std::optional<PaneWant> side,
                  float readable);
// The canvas column's width that holds `kReadableCharacters` of `typography`'s face with
// `line_height` of padding at each side.
float readable_width(const quenna_canvas::typography::Typography& typography, float line_height);

// The largest height of the history pane in a viewport `viewport_height` high.
float history_max(float viewport_height);
// The height the history pane opens at: the remembered height, else the smaller of its
// fitting height and half the viewport; then kept within 120 and `history_max`.
float history_height(std::optional<float> remembered, float fits, float viewport_height);

// The colour of a pane toggle's glyph: the page's take colour when on; when off, the theme's
// foreground with its alpha times 0.65 in a dark appearance and 0.75 in a light one.
ui::Hsla toggle_glyph_color(bool on, bool dark, ui::Hsla foreground, ui::Hsla take);

// The read-only page's new scroll offset after a wheel turn of `delta_y` (pixels, or lines of
// `kWheelLine` when `in_lines`): within 0 and the larger of 0 and content less viewport.
float scrolled(float offset, float delta_y, bool in_lines, float content_height,
               float viewport_height);

// The resize callbacks of the three splits, given the panel sizes the split reports. With too
// few sizes nothing changes. The outline's width is the first size, the side panel's the
// second; the history pane's height is the second and goes through the view state when it
// differs from the height the shell remembers.
void keep_outline_width(Shell& shell, std::span<const float> sizes);
void keep_side_width(Shell& shell, std::span<const float> sizes);
void keep_history_height(Shell& shell, std::span<const float> sizes, ui::App& app);

}  // namespace quenna_app::shell::window
