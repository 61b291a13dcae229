#pragma once

// The scripted run's inline section on the pointer and the movement keys, on the orchard after
// the second column's scenarios: half a variant selected; a drag from inside the variant of
// "give or take" to the middle of the second block; a right-click on the caret and the canvas
// menu sent away with Escape; the document, line, paragraph, page and word keys around that
// variant, each edit undone; the caret walked down to the last row; a wheel scroll.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/tour/input.hpp"
#include "app/tour/sections/state.hpp"
#include "canvas/document/context_menu.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "core/ulid.hpp"
#include "ui/executor.hpp"
#include "ui/geometry.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::sections::selecting {

using run::steps::State;

// The phrase whose variant the section works around.
inline constexpr std::string_view kPhrase = "give or take";
// The stop messages of a page that lacks what the section needs.
inline constexpr std::string_view kNoDrag = "the drag selected";
inline constexpr std::string_view kNoVariants = "the fixture has variants";
inline constexpr std::string_view kNoCaret = "the canvas drew a caret to right-click";
// The walk to the last row gives up after this many presses.
inline constexpr std::size_t kMostPresses = 201;

// 17: selection, the drag, the canvas menu, the movement keys, the walk and the wheel.
ui::Task<bool> selecting(State& s);

// Where the drag ends: in the painted page column of `frame`, the caret point of the character
// halfway through `block` (start and end in characters of `page`), lowered by half the line
// height of the placed block holding it, in window coordinates.
ui::Point middle_of_block(const quenna_canvas::document::frame::Frame& frame,
                          const quenna_canvas::spans::Rendered& page,
                          std::pair<std::size_t, std::size_t> block);
// The character halfway through the page's first variant span; none without a span.
std::optional<std::size_t> middle_of_the_first_variant(const quenna_canvas::spans::Rendered& page);
// How many takes choice point `alt` has, as its first span on the page records; 0 when no
// span has it.
std::size_t takes_of(const quenna_canvas::spans::Rendered& page, const quenna::Ulid& alt);
// What became of the variant after "cmd-alt-backspace": "is down to {n} alternatives" while a
// span of it with `takes` takes is left, else "is gone: its last two alternatives became one".
std::string after_deleting_a_take(std::size_t takes);
// The labels of the menu's entries in order, separators left out, joined by " · ".
std::string menu_labels(std::span<const quenna_canvas::document::context_menu::MenuEntry> menu);

// Presses "one row down" on the page until a press leaves the caret where it was, or
// `kMostPresses` times, with no draw between presses; answers the presses, the last included.
// A window that is gone takes the first press and moves nothing, so it counts 1.
std::size_t walk_to_the_last_row(const ui::AsyncApp& async, const input::View& view,
                                 const ui::WindowHandle& window);

}  // namespace quenna_app::tour::sections::selecting
