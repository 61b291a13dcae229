#pragma once

// The window's own answers to its commands: the action handlers the root element registers
// on every frame, each running one `Shell` operation through a weak handle (a shell that is
// gone does nothing). CollapseAll and ExpandAll are registered only while the outline shows,
// and the page's AddComment only while no past version shows and the page has a selection,
// which is how the toolkit counts those commands unavailable otherwise. f10 opens the first
// menu of the in-window menu. OpenShared and ShareQuenna have no menu item or key; they run
// when dispatched.
//
// Runs on the UI thread, inside the window's frame and its shell's updates.

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::shell::handlers {

// `root` with the window's action handlers for `shell`'s current state.
ui::Div listen(ui::Div root, const Shell& shell, ui::Context<Shell>& cx);

// Whether the page has a selection whose two ends differ.
bool page_has_selection(const Shell& shell, const ui::App& app);
// Whether AddComment has a handler now: no past version shows and the page has a selection.
bool can_add_comment(const Shell& shell, const ui::App& app);

}  // namespace quenna_app::shell::handlers
