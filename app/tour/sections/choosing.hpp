#pragma once

// The scripted run's inline sections on the reopened orchard: an alternative chosen from the
// outline, a backspace inside it and both undone; then single caret steps, paragraph and line
// breaks, a backspace and a delete across blocks, each undone; a break refused inside a
// variant; a new last paragraph typed and undone.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "app/tour/sections/state.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "ui/executor.hpp"

namespace quenna_app::tour::sections::choosing {

using run::steps::State;

// 10: the geometry, the outline and back, a take chosen from the outline, undone.
ui::Task<bool> an_alternative_chosen(State& s);
// 12: caret steps, breaks, joins, the refused break and the new last paragraph.
ui::Task<bool> breaks(State& s);

// Where the caret goes at the row step: in the first placed block, its last wrapped row, a
// third of that row's bytes in, as a character offset of `page`. None without a placed block.
std::optional<std::size_t> row_offset(const quenna_canvas::document::frame::Frame& frame,
                                      const quenna_canvas::spans::Rendered& page);
// M, where the breaks go: the offset halfway through a block given in characters, rounded
// down, so that in a block of an odd length the caret stands before its middle character.
std::size_t middle(std::pair<std::size_t, std::size_t> block);
// The last `count` characters of `text`, all of it when shorter.
std::string_view last_characters(std::string_view text, std::size_t count);

}  // namespace quenna_app::tour::sections::choosing
