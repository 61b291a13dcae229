#pragma once

// The stack of takes of the scripted run: the second column that shows every take of the fork
// at the caret as a row beside the page (the letter). In a fork with an unnamed take the page
// is not showing, the stack is opened, walked once round with the next-take key, pressed into
// and typed in on a row the letter is not showing, that row's Select clicked, both undone,
// switched to the comparison and back, left standing by escape and put away with its own key.
// One line of observations per step.
//
// Points are window coordinates in logical pixels; offsets are characters of the flat text of
// the shown takes, a span's start (a byte) made a character count before anything is added.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "app/tour/input.hpp"
#include "canvas/document.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/geometry.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::stack {

using View = input::View;
using quenna_canvas::document::frame::Frame;
using quenna_canvas::document::frame::Rect;
using quenna_canvas::document::frame::StackRowFrame;

// The stop message of a page without a fork the scenario can stack.
inline constexpr std::string_view kNoUnnamedTake =
    "the orchard holds a fork with an unnamed take it is not showing";
// How far into a row's band its Select button is aimed, from the band's left edge (pixels).
inline constexpr float kSelectInset = 16;

// The span of the fork to stack: the first whose fork (a choice point of `root`) has three or
// more takes and a take the page does not show without a label; failing that, the first such
// span of any number of takes; null when there is none.
const quenna_canvas::spans::VariantSpan* fork_to_stack(
    std::span<const quenna_canvas::spans::VariantSpan> spans, const quenna::node::Node& root);
// The take the page shows for `fork`: the configuration's when it names one; else, with a
// stack open (of any fork), its first row's take; else none.
std::optional<quenna::Ulid> chosen(const quenna_canvas::document::DocumentView& canvas,
                                   const quenna::Ulid& fork);

// The row frame to press into: the first neither marked as the letter's nor named, else the
// first not marked; null when none qualifies.
const StackRowFrame* row_to_press(std::span<const StackRowFrame> rows);
// A quarter of the way into the row's first character, half-way down its first line, in
// window coordinates; none when the row's column has no placed block.
std::optional<ui::Point> point_in_row(const StackRowFrame& row);
// The page's new scroll offset y that brings `point` to the middle of `visible`, never above
// the page's top (never positive); none when `point` is already in `visible`.
std::optional<float> scroll_to_show(ui::Point point, const Rect& visible, ui::Point offset);
// Where a row's Select button is aimed: 16 pixels into its band, half-way down its label strip,
// where the button is drawn (half-way down the whole band lies under the strip, on the row's
// first line, whenever that line is more than 20 pixels high).
ui::Point select_point(const StackRowFrame& row);
// Whether the first painted rectangle of `fork` has the same top as the first row frame's
// origin, exactly; false when either is missing.
bool level(const Frame& frame, const quenna::Ulid& fork);

// The scenario.
ui::Task<void> stack(ui::Duration pace, View canvas, ui::WindowHandle window, ui::AsyncApp async,
                     bool shots);

}  // namespace quenna_app::tour::stack
