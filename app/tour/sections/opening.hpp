#pragma once

// The first inline sections of the scripted run: a character typed into the untitled
// document and undone, the orchard example opened, typing and undo in it, the three saves
// (a document file, the Save command, a bundle), the bundle read back and reopened, and Copy
// as Markdown with the clipboard put back as it was.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/tour/sections/state.hpp"
#include "ui/executor.hpp"

namespace quenna_app::tour::sections::opening {

using run::steps::State;

// 3: a character typed into the untitled document; tick.
ui::Task<bool> a_first_edit(State& s);
// 5: the edit undone; the orchard example opened from a copy.
ui::Task<bool> the_orchard(State& s);
// 7: typing and undo, the saves, the bundle read back and reopened.
ui::Task<bool> saving(State& s);
// 9: Copy as Markdown and the clipboard; the page view is kept after it.
ui::Task<bool> the_copy(State& s);

// The bundle line's observation for the file's bytes, none when it could not be read:
// "not written", "{n} bytes, unreadable: {error}" or "{n} bytes · history {h} · notice {:?}".
std::string bundle_observation(const std::optional<std::span<const std::uint8_t>>& bytes);
// The copy line for the clipboard's text, none when it holds none.
std::string copy_line(const std::optional<std::string>& text);

}  // namespace quenna_app::tour::sections::opening
