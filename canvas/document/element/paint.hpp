#pragma once

// The paint pass of the page element: draws, back to front, the second column's frame, the
// highlights and marks, the text of every visible block of every column, the underlines and
// the carets; writes back into the view's frame what it drew; and wires the page to the input
// method and the pointer. Every rectangle and colour comes from the frame the prepaint pass
// just stored; this pass decides only the order, the visible blocks, the underline and caret
// geometry and the alphas.
//
// The pointer handlers' decisions are plain functions below, so that they can be read apart
// from the window that dispatches to them.

#include <optional>
#include <span>
#include <vector>

#include "canvas/document/element.hpp"
#include "canvas/document/element/placed.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::element::paint {

// The paint pass over the frame in the element's frame cell.
void paint(const DocumentElement& element, ui::Bounds bounds, const Placed& placed,
           ui::Window& window, ui::App& app);

// What a button press on the page does, in order.
enum class PressAct : std::uint8_t {
  ExtendTo,         // extend the selection to the point
  Click,            // place the caret at the point
  SelectWord,       // then select the word there
  SelectParagraph,  // then select its paragraph
  StartDragging,    // set the view's dragging flag
  RightClick,       // the view's right click at the point
};

// The acts of a press heard in the bubbling phase: `over` tells whether the pointer is over
// the element's hit area, `default_prevented` whether an earlier handler took the press.
std::vector<PressAct> press_acts(const ui::MouseDownEvent& event, bool over,
                                 bool default_prevented);

// What a pointer move on the page does: drag the selection to the point, or record what the
// pointer rests on (both none when it is off the element).
struct MoveAct {
  bool drag = false;
  std::optional<quenna::Ulid> span;
  std::optional<quenna::Ulid> row;
  friend bool operator==(const MoveAct&, const MoveAct&) = default;
};

// The act of a move: a drag when `dragging` (as the view is when the move comes) and the left
// button is held, wherever the pointer is; else the span and stack row under it when `over`.
MoveAct move_act(const ui::MouseMoveEvent& event, bool dragging, bool over,
                 const frame::Frame& frame, std::span<const spans::VariantSpan> spans);

}  // namespace quenna_canvas::document::element::paint
