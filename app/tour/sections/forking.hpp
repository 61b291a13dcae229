#pragma once

// The scripted run's inline sections that go through the page's key bindings: select all
// and backspace; a fork and its collapse; a cut and paste of a whole variant with the
// clipboard put back; a fork emptied and cycled away from; each undone; then a variant cycled
// forward and back.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "app/tour/sections/state.hpp"
#include "canvas/spans.hpp"
#include "ui/executor.hpp"

namespace quenna_app::tour::sections::forking {

using run::steps::State;

inline constexpr std::string_view kNoCutRange = "the orchard has a variant with prose either side";

// 13: select all, fork and collapse, cut and paste, a fork emptied and cycled.
ui::Task<bool> forks(State& s);
// 15: the variant of "give or take" cycled forward and back.
ui::Task<bool> cycling(State& s);

// The cut range: from one character before the first variant span with prose either side
// in its paragraph to one after it, in characters, with that span; none without one.
std::optional<std::pair<std::pair<std::size_t, std::size_t>, quenna::Ulid>> cut_range(
    const quenna_canvas::spans::Rendered& page);
// How many blocks moved: entries that differ, over the shorter of the two lists.
std::size_t moved(std::span<const std::pair<float, std::size_t>> before,
                  std::span<const std::pair<float, std::size_t>> after);
// The shown take of `alt`, counted from 1: its first span's take position plus 1; 0 when no
// span has it.
std::size_t shown_take(const quenna_canvas::spans::Rendered& page, const quenna::Ulid& alt);

}  // namespace quenna_app::tour::sections::forking
