#pragma once

// The application's commands as the menus and keys reach them: registration of every action
// the program knows, the application's key table and how the three key tables enter the
// keymap, the application-wide listeners that carry the document commands to the window in
// front and the application's own handlers, and the menu bar's model.
//
// Runs on the UI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/menus/actions.hpp"
#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/keymap.hpp"
#include "ui/platform.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
enum class SidePane : std::uint8_t;
}  // namespace quenna_app::shell

namespace quenna_app::menus {

// The help page OpenDocs opens.
inline constexpr std::string_view kDocsPage = "https://vindle.example/quenna/help";
// What the About panel shows.
inline constexpr std::string_view kAppName = "Quenna";
inline constexpr std::string_view kAppVersion = "0.2.0";

// Adds every action of the program to `registry`: the page's, the application's, the panes'
// and the settings window's. A second call adds nothing.
void register_every_action(ui::ActionRegistry& registry = ui::ActionRegistry::process());

// The application's key table: 11 bindings without a key context, in this order: New, Open,
// Save, Save As, Close, Copy as Markdown, Hide, Hide Others, Minimize, Quit, Settings.
std::vector<ui::KeyBinding> bindings();

// The page's table, then the application's, then the window's: the list start-up adds to the
// keymap in one call.
std::vector<ui::KeyBinding> key_tables();

// Registers the application-wide listeners of `shell`'s window: the document commands and
// Minimize and Zoom. Each acts, after the current dispatch, only when `window` is the active
// window or none is; otherwise it passes the action on. Never removed: a closed window's
// listeners do nothing.
void bind_commands(const ui::Entity<shell::Shell>& shell, const ui::WindowHandle& window,
                   ui::App& app);

// Registers the application's handlers (About, Check for Updates, Hide, Show All, Bring All
// to Front, Quit, Email Us, Open Docs; none for Hide Others, which the desktop cannot do, so
// that it shows disabled) and the observer that restarts the
// application when the last window has closed with `restart::Restarting` set. Once, at start.
void bind_app_commands(ui::App& app);

// Quit: closes the document windows one after another, each asked first; with none left,
// restarts when the restart marker is set, else quits.
void quit(ui::App& app);

// What the menu bar shows of a window.
struct MenuState {
  bool outline_shown = true;
  bool history_shown = false;
  std::optional<shell::SidePane> side_pane;
  bool spellcheck = true;
};

// The nine menus of the menu bar for `state`: Quenna, File, Edit, Format, Takes, Comments,
// View, Window and Help.
std::vector<ui::Menu> menu_bar(const MenuState& state);

}  // namespace quenna_app::menus
