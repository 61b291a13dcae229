#pragma once

// Two windows on one document: the window's own command opens a second window (B) on the
// document of the run's window (A), and each window types, forks, cycles, splits and undoes
// while the other follows; one line per window after every step says what it shows. Then B
// closes without asking and A goes on alone. Works on the "with_prefix" fixture, written to
// the run's private folder and opened in A, where it stays; the file is removed.
//
// Every line begins "drive: two " and a label nine characters wide. Runs on the UI thread
// inside the drive task.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::two_windows_on_one_quenna {

// What one report line says of one window.
struct Report {
  std::string label;
  std::string letter;  // "A" or "B"
  std::string text;    // the page's shown text
  std::size_t caret = 0;
  std::size_t takes = 0;  // choice points of the page's document
  std::size_t rows = 0;   // rows of the window's outline
  // The lengths of the blocks the last frame placed; none before the page was drawn.
  std::optional<std::vector<std::size_t>> drawn;
  std::size_t spans = 0;  // variant spans the last frame drew
};

// "drive: two {label:<9} {letter} · {chars:>3} chars · caret {:>3} · {} takes · {} rows ·
// drawn {} in {} spans · {first 18 characters, quoted}…{last 14, quoted}".
std::string report_line(const Report& report);
// The report of the window whose root is `shell`, read in one go, and printed.
Report read_report(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
                   std::string_view letter, ui::App& app);
void report_one(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
                std::string_view letter, ui::App& app);

// The up to eight characters of `text` after the first `caret` characters.
std::string caret_words(std::string_view text, std::size_t caret);
std::string caret_words(const ui::Entity<quenna_app::shell::Shell>& shell, ui::App& app);
// The characters in front of the phrase's first occurrence in `text`; 0 when it is absent.
std::size_t offset_of(std::string_view text, std::string_view phrase);
std::size_t offset_of(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view phrase,
                      ui::App& app);
// The choice points of the window's page document.
std::vector<quenna::Ulid> choice_points(const ui::Entity<quenna_app::shell::Shell>& shell,
                                        ui::App& app);

// "drive: two taken     B had {} and has {} · it cycled: {} · A has {} · the same take: {}".
std::string taken_line(const std::optional<std::string>& b_had,
                       const std::optional<std::string>& b_has,
                       const std::optional<std::string>& a_has);
// "drive: two caret     B was at {} in front of {} · it is at {} in front of {} · the same
// words: {} · moved on by {signed}".
std::string caret_line(std::size_t at_before, std::string_view words_before, std::size_t at_after,
                       std::string_view words_after);

// The scenario.
ui::Task<void> two_windows_on_one_quenna(ui::Duration pace,
                                         ui::Entity<quenna_app::shell::Shell> shell,
                                         ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::two_windows_on_one_quenna
