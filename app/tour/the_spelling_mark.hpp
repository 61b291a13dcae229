#pragma once

// The spelling mark: on a one-sentence page the scripted run counts the wavy marks before
// anything is typed, types a misspelling after the sentence, counts again while the word is
// still being typed and once a space has ended it, asks the window's spell checker for its
// guesses, then turns checking off and on again from the menu command. It leaves " teh " typed
// at the fixture's end and spell checking as it found it; it learns, ignores and applies
// nothing.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_spelling_mark {

// The fixture's one paragraph, and the word typed after it.
inline constexpr std::string_view kParagraph = "The frost came overnight, without ceremony.";
inline constexpr std::string_view kMisspelling = "teh";

// ---- the lines, each ended by a line feed ----

// "drive: spell  {paragraph, quoted} · {} marks before anything is typed".
std::string before_line(std::string_view paragraph, std::size_t marks);
// "drive: spell  {word, quoted} typed · {} marks".
std::string typed_line(std::string_view word, std::size_t marks);
// "drive: spell  space · {} marks · {} guesses: {the guesses joined by ", "}".
std::string space_line(std::size_t marks, std::span<const std::string> guesses);
// "drive: spell  checking {} · {} marks · menus installed {}".
std::string checking_line(bool checking, std::size_t marks, std::size_t menus);

// How many top-level menus the window's shell has installed: the in-window menu bar's.
std::size_t menus_installed(const quenna_app::shell::Shell& shell);

// The scenario.
ui::Task<void> the_spelling_mark(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                 ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::the_spelling_mark
