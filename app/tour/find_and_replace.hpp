#pragma once

// Find and replace: the scripted run drives the window's find bar over a two-paragraph page.
// It opens the bar, types a needle, walks the matches both ways, toggles the case and
// whole-word buttons, opens the replace row, types a replacement, replaces one match and then
// all of them, undoes in the bar and on the page, and last checks where the page's selection
// lands when the bar closes in three situations. After each step one line shows the bar, its
// replace row, its count, the needle's matches on the page, who holds the keyboard, how often
// "count" and "tally" occur and the page's selection.
//
// It leaves the fixture open in the window (after two replacements and two undoes) with the
// bar closed over an emptied needle, and its file deleted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/find_bar.hpp"
#include "app/tour/input.hpp"
#include "app/transcript.hpp"
#include "canvas/document/find.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::find_and_replace {

using View = input::View;

// The fixture's two paragraphs, in order.
inline constexpr std::string_view kFirst =
    "Count the trees in the orchard, and count them again in spring.";
inline constexpr std::string_view kSecond =
    "The count she kept was wrong, because she had counted the rows twice.";
// The needle, and what replaces it.
inline constexpr std::string_view kNeedle = "count";
inline constexpr std::string_view kReplacement = "tally";

// What a suffix reports: the match the page stood on before the bar closed, the selection
// before the next-match key, or the selection of the emptied bar.
enum class Kept : std::uint8_t { Match, BeforeNextMatch, Emptied };

// " · was standing on {}", " · stood on {} before the key" or " · held {} before the key", with
// the range kept (None when there is none).
std::string suffix(Kept kept, const std::optional<transcript::Range>& range);
// The label after a press of a toggle: "Aa on", "Aa off", "whole word on", "whole word off".
std::string toggle_label(find_bar::FindControl toggle, bool on);
// The match the page's find stands on: none without a find, without a current match, or when
// the current index lies outside the matches.
std::optional<transcript::Range> current_match(
    const std::optional<quenna_canvas::document::find::Finding>& finding);

// The page's selection, smaller offset first; none without one or when it is empty. Reads the
// page directly: the run stops when the application has been released.
std::optional<transcript::Range> selected(const View& canvas, const ui::AsyncApp& async);
// Prints the find line of `label` and `suffix` from one window update; nothing when the window
// cannot be updated.
void finding(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
             std::string_view suffix, const ui::WindowHandle& window, const ui::AsyncApp& async);
// Presses `control` of the window's find bar, as a click on it would; dropped when the window
// cannot be updated.
void press_in_the_bar(const ui::Entity<quenna_app::shell::Shell>& shell,
                      find_bar::FindControl control, const ui::WindowHandle& window,
                      const ui::AsyncApp& async);

// The scenario.
ui::Task<void> find_and_replace(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::find_and_replace
