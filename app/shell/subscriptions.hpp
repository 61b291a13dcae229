#pragma once

// What a window's shell does when the entities it owns speak: the three resizable splits keep
// their panels' sizes, the find bar's events act on the page, the outline's messages and places
// reach the status line and the page, the history pane's map commands go back to the pane, and
// the history map's menu commands (continue from a step, name or add a checkpoint, name a path)
// change the window's history, hand it to the other windows and save quietly.
//
// The `Shell` handlers are declared with the shell (app/shell.hpp) and defined in
// subscriptions.cpp; the pieces they rest on, pure where they can be, are here.
//
// Runs on the UI thread. Lengths are logical pixels.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/history_map/model.hpp"
#include "core/checkpoint.hpp"
#include "core/datetime.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::shell::subscriptions {

// The text of a failure or notice: printed to standard error as "quenna: {text}" and made the
// shell's status message (not passing); the window repaints.
// After the page moved to another step of its history: the keyboard on the page, the graph
// given the history, the history pane's marker dropped and the reading opened anew.
void back_on_the_page(Shell& shell, ui::Window& window, ui::Context<Shell>& cx);

void report(Shell& shell, std::string text, ui::Context<Shell>& cx);

// The label "Continuing from" names a map position with: none without `since`; "the first
// draft" without a checkpoint before it; "{when} · {name}" for a named one; for an unnamed
// one `when` alone, "{when} · 1 step on" or "{when} · {n} steps on" by the steps since. `when`
// is `when_words` of `since.at` and `now`.
std::optional<std::string> continuing_label(const history_map::model::At& at, quenna::DateTime now);

// The label of a step continued from when no position gave one: "{when} · {name}" for a
// named checkpoint, `when` alone otherwise, "the first draft" for no step.
std::string step_label(const quenna::checkpoint::Step* step, quenna::DateTime now);

// The panel sizes after the last panel is given `length`: unchanged under two panels; with
// two, the first grows by (second − length) and the second becomes `length`; with more, the
// second is set to `length`.
std::vector<float> with_last_panel(std::vector<float> sizes, float length);

// The current match after stepping forward (`forward`) or back among `count` matches from
// `current`: none without matches; from none, the first or the last; past either end it
// wraps around.
std::optional<std::size_t> stepped_match(std::optional<std::size_t> current, std::size_t count,
                                         bool forward);

}  // namespace quenna_app::shell::subscriptions
