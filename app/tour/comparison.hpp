#pragma once

// The comparison of the scripted run: the second column that shows another take of a fork
// beside the page (the letter). Opened from inside the nested fork of "give or take", closed
// and reopened with its key; the caret moved out into the enclosing fork, into a third fork and
// into plain prose while the comparison follows; the compared take cycled; escape leaves it
// standing; the letter takes the compared take and an undo puts it back; and in prose the key
// opens nothing. One line of checks and measured widths per step; the document's text is left
// as it was found, the caret at the start of the first paragraph that opens in plain prose.
//
// Offsets are characters of the flat text of the shown takes; a span's start, a byte, is made
// a character count before anything is added to it.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "app/tour/input.hpp"
#include "canvas/spans.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::comparison {

using View = input::View;

// The stop messages of an orchard without the forks the scenario walks.
inline constexpr std::string_view kNoThirdFork =
    "the orchard holds more forks than the tour has been in";
inline constexpr std::string_view kNoForkOfTwo = "the orchard holds a fork of 2";

// An open comparison as (fork, compared take); none when none is open.
using Compared = std::optional<std::pair<quenna::Ulid, quenna::Ulid>>;

// One press of the cycling walk: its label, its keystroke and the position it must leave.
struct Cycle {
  std::string_view label;
  std::string_view keystroke;
  std::size_t expected = 0;
};
inline constexpr std::array<Cycle, 3> kCycles = {{
    {"\xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92", "cmd-alt-right", 2},
    {"\xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92", "cmd-alt-right", 1},
    {"\xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x90", "cmd-alt-left", 2},
}};

// Where the compared take stands among the takes beside the compared fork, counted from 1; 0
// when none is open, none stand beside, or the take is not among them.
std::size_t position(const Compared& compared, std::span<const quenna::Ulid> beside);
// The third fork: walking the spans from the last, the first whose fork is neither `a` nor
// `b`; null when there is none.
const quenna_canvas::spans::VariantSpan* third_fork(
    std::span<const quenna_canvas::spans::VariantSpan> spans, const quenna::Ulid& a,
    const quenna::Ulid& b);
// The first span whose fork has exactly two takes; null when there is none.
const quenna_canvas::spans::VariantSpan* fork_of_two(
    std::span<const quenna_canvas::spans::VariantSpan> spans);
// How many takes the first span of `fork` holds; 0 when the page shows no span of it.
std::size_t take_count(std::span<const quenna_canvas::spans::VariantSpan> spans,
                       const quenna::Ulid& fork);
// The caret one character into `span`: its start as a character offset of `page`, plus one.
std::size_t one_into(const quenna_canvas::spans::Rendered& page,
                     const quenna_canvas::spans::VariantSpan& span);

// The scenario.
ui::Task<void> comparison(ui::Duration pace, View canvas, ui::WindowHandle window,
                          ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::comparison
