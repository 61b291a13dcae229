#pragma once

// The escape key on a fork that is a paragraph of its own, so that the fork's span ends where
// the paragraph ends: the caret put inside the fork, one escape and whether the caret left the
// fork with the text and the paragraphs as they were, a second escape and where the caret
// stands, then one undo. Works on a fixture document of its own, which stays shown; its file
// is removed.
//
// Runs on the UI thread inside the drive task.

#include <cstddef>
#include <string>

#include "canvas/document/second_column.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::leave_a_variant_that_ends_a_paragraph {

// The page's size: its characters and its paragraph blocks.
struct Size {
  std::size_t characters = 0;
  std::size_t blocks = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Whether a caret on `side` of the span under it is out of the fork: anything but inside, so a
// caret at the span's end, in the run after it, is out.
bool out(quenna_canvas::document::second_column::CaretSide side);

// "drive: esc    the caret is out of the variant: {} · {} chars and {} blocks, unchanged: {} ·
// undo {}", with its line feed; unchanged when `now` equals `before`.
std::string first_line(bool is_out, Size now, Size before, bool can_undo);
// "drive: esc    a second esc leaves the caret at {} · still out: {}", with its line feed.
std::string second_line(std::size_t offset, bool is_out);

// The scenario.
ui::Task<void> leave_a_variant_that_ends_a_paragraph(ui::Duration pace,
                                                     ui::Entity<quenna_app::shell::Shell> shell,
                                                     ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::leave_a_variant_that_ends_a_paragraph
