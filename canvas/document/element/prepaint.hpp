#pragma once

// The prepaint pass of the page element: with the element placed, it claims the hit area,
// renews the spelling marks of the blocks in view, computes every mark, caret and frame of the
// second column in window coordinates, serves the one-shot reveal requests and stores the new
// `Frame` in the view's frame cell, replacing the last one.
//
// Work that must follow the frame (asking to render again, starting the spelling sweep) is
// handed back as requests and run by the window after the frame, never inside the pass.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/document/element.hpp"
#include "canvas/document/element/placed.hpp"
#include "canvas/document/element/prepared.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/shaping.hpp"
#include "canvas/spelling.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::element::prepaint {

// What a prepaint leaves to run after the frame.
struct Requests {
  bool render_again = false;  // a reveal scrolled, or the stack's rows moved
  bool start_sweep = false;   // some block of the page or the comparison is not checked yet
  // The offered name, shown as a tooltip over the first rectangle of its choice point.
  std::optional<std::string> tooltip;
  ui::Bounds tooltip_anchor;
};

// The visible rectangle: the scroll area's bounds when their height is above 0, else `bounds`.
ui::Bounds visible_rect(const ui::ScrollHandle& scroll, ui::Bounds bounds);

// Fills the missing marks of the blocks `in_view` (ascending indices into `marks` and `texts`)
// with one `Spellings::check`; answers how many blocks were asked about.
std::size_t ask_about(std::vector<std::optional<prepared::SharedRanges>>& marks,
                      std::span<const shaping::PreparedText> texts,
                      std::span<const std::size_t> in_view, spelling::Spellings& spellings,
                      spelling::SpellChecker& checker);

// Scrolls `element`'s scroll area so that [top − margin, top + height + margin] lies inside
// the frame's visible rectangle, keeping the element's `reveal_reserve` clear at the bottom
// and the offset within the element's height. True when the offset moved.
bool reveal_rect(const DocumentElement& element, const frame::Frame& frame, float top, float height,
                 float margin);

// Everything the pass does but the window's part: builds the frame from the laid-out state
// for an element at `bounds`, reads and clears the reveal cells and replaces the view's frame.
Requests build(const DocumentElement& element, ui::Bounds bounds);

// The prepaint pass: claims the hit area, runs `build`, shows the tooltip and defers the
// requests until after the frame.
Placed prepaint(const DocumentElement& element, ui::Bounds bounds, ui::Window& window,
                ui::App& app);

}  // namespace quenna_canvas::document::element::prepaint
