#pragma once

// Reading a past version while the history pane is open: the shell keeps a `Reading`, a
// read-only duplicate of the document's engine document, moves it to the version the history
// pane's marker points at, lays that version out in place of the page (and in the outline),
// and brings the live page back when the marker returns to the present.
//
// The `Shell` operations are declared with the shell (app/shell.hpp: `open_the_reading`,
// `show_the_reading`, `scroll_the_reading_to`, `show_the_version_read`) and defined in
// reading.cpp; the one rule they share with the reading element is here.
//
// Failures keep what is shown: a reading that cannot be made reports "the history cannot be
// read: {}" and leaves none (later moves show only the present); a version the reading cannot
// reach even after catching up with the page reports "that version cannot be read: {}" and
// keeps the reading for the next move.
//
// Runs on the UI thread. Offsets are characters of the shown version's text unless bytes are
// said; scroll offsets are logical pixels.

#include <cstddef>
#include <optional>

#include "canvas/reading.hpp"

namespace quenna_app::shell::reading {

// The scroll offset that puts the passage at character `offset` of `prose` at the top of the
// read-only page as `frame` last painted it: the top of the last block starting at or before
// the offset's byte, clamped to [0, max(0, content − viewport)]. None before the first paint
// or when the prose has no such block.
std::optional<float> scroll_for(const quenna_canvas::reading::Prose& prose,
                                const quenna_canvas::reading::ReadingFrame& frame,
                                std::size_t offset);

}  // namespace quenna_app::shell::reading
