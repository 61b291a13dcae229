/*
 * Connects commands to the work they start, whether they come from a key, a menu or the desktop.
 * `register_every_action` and `key_tables` supply actions and their keys, and `menu_bar` builds
 * menus whose items carry such actions. `bind_app_commands` sets up the listeners that need no
 * particular window, and `bind_commands` adds a set for one window. A window's listener first
 * checks that its window should act, then defers the work until the dispatch is over, when the
 * window and, for shell commands, the shell are looked up again because either may be gone.
 */
#include "app/menus.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "app/export_pane.hpp"
#include "app/feedback.hpp"
#include "app/history_map/actions.hpp"
#include "app/identity.hpp"
#include "app/outline.hpp"
#include "app/restart.hpp"
#include "app/settings/window.hpp"
#include "app/shell.hpp"
#include "app/shell/closing.hpp"
#include "app/shell/keyboard.hpp"
#include "app/window.hpp"
#include "canvas/document/keys.hpp"
#include "ui/kit/about.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::menus {
namespace {

using shell::Shell;
using Format = quenna::export_::Format;

// The thread the application's handlers were bound on: the UI thread.
struct MenusMainThread {
  // `bind_app_commands` stores it; `show_about` does nothing when called from another thread or
  // before it is stored.
  std::thread::id id;
};

// Whether a listener of `window` may take an action: its window is the active one, or none is.
bool acts_for(ui::App& app, const ui::WindowHandle& window) {
  // Listeners sit on the application, so with windows A and B open an action can reach the
  // listeners of both. With A active, only A's pass this test; with none active, each would.
  const std::optional<ui::WindowHandle> active = window::active_window(app);
  return !active || *active == window;
}

// One window command listener: `run(Shell&, const A&, Window&, Context<Shell>&)` runs after
// the dispatch, inside an update of the window's shell, when the window still exists.
template <class A, class Run>
void on_command(ui::App& app, const ui::WeakEntity<Shell>& shell, const ui::WindowHandle& window,
                Run run) {
  // The listener lives on in the application, so it holds the shell weakly and does not keep a
  // closed window's shell alive.
  app.on_action<A>([shell, window, run](const A& action, ui::ActionContext& cx) {
    if (!acts_for(cx.app(), window)) {
      // Passes the action on; without this the active window's listener might never see it.
      cx.propagate();
      return;
    }
    // Everything is captured by value because this runs after the dispatch, when `action`, a
    // reference here, may no longer refer to a live object. The window is kept as a handle and
    // looked up then.
    cx.app().defer([shell, window, run, action](ui::App& a) {
      ui::Window* found = ui::find_window(a, window);
      if (found == nullptr) return;
      (void)shell.update(a,
                         [&](Shell& s, ui::Context<Shell>& scx) { run(s, action, *found, scx); });
    });
  });
}

// A window operation listener (Minimize, Zoom).
template <class A, class Run>
void on_window_operation(ui::App& app, const ui::WindowHandle& window, Run run) {
  app.on_action<A>([window, run](const A&, ui::ActionContext& cx) {
    if (!acts_for(cx.app(), window)) {
      cx.propagate();
      return;
    }
    // Deferred like a shell command, but it works on the platform window alone and so needs no
    // shell.
    cx.app().defer([window, run](ui::App& a) {
      if (ui::Window* found = ui::find_window(a, window)) run(found->platform_window());
    });
  });
}

// Opens the About box over the active window, or over the first listed one when none is active;
// with no windows it does nothing. The thread test comes first, before a window is looked up.
void show_about(ui::App& app) {
  const MenusMainThread* main = app.try_global<MenusMainThread>();
  if (main == nullptr || main->id != std::this_thread::get_id()) return;
  std::optional<ui::WindowHandle> over = window::active_window(app);
  if (!over) {
    const std::vector<ui::WindowHandle> handles = ui::window_handles(app);
    if (handles.empty()) return;
    over = handles.front();
  }
  ui::Window* window = ui::find_window(app, *over);
  if (window == nullptr) return;
  ui::kit::open_about(*window, app,
                      ui::kit::AboutInfo{std::string(kAppName), std::string(kAppVersion),
                                         [](ui::Window&, ui::App&) -> ui::AnyElement {
                                           return identity::ApplicationIcon("about-icon", 64);
                                         }});
}

// Runs `f(PlatformWindow&)` on every open window.
template <class F>
void on_every_window(ui::App& app, F f) {
  for (const ui::WindowHandle& handle : ui::window_handles(app)) {
    if (ui::Window* window = ui::find_window(app, handle)) f(window->platform_window());
  }
}

// A pick from the desktop's own menu: sent from where the keyboard is in the active window, as
// a key would be; with no window active, to the application's listeners.
void dispatch_menu_pick(ui::App& app, const ui::Action& action) {
  if (std::optional<ui::WindowHandle> active = window::active_window(app)) {
    if (ui::Window* window = ui::find_window(app, *active)) {
      (void)window->dispatch_action(action);
      // The answer of `dispatch_action` is not looked at: a pick the window was given is not sent
      // a second time to the application's listeners. Only a missing window leads on to the global
      // dispatch below.
      return;
    }
  }
  (void)app.dispatch_global_action(action);
}

// Finishes a restart once the windows have closed. With a restart under way and two windows open,
// the first close still finds one handle and returns; the second finds none and goes on. With no
// restart under way, closing the last window does nothing here.
void restart_if_last_closed(ui::App& app) {
  if (!ui::window_handles(app).empty() || !restart::is_restarting(app)) return;
  restart::abandon(app);
  (void)app.restart();
}

ui::MenuItem menu_item(std::string label, const ui::Action& action,
                       std::optional<ui::MenuRole> role = std::nullopt, bool checked = false) {
  return ui::MenuItem::action_item(std::move(label), action, role, checked);
}

// The same three formats serve both submenus. The chosen format travels inside the action, and the
// listeners in `bind_commands` read it back as `a.format`, so one action type covers the three
// items.
std::vector<ui::MenuItem> export_items(bool all) {
  std::vector<ui::MenuItem> items;
  const std::pair<Format, std::string_view> labels[] = {
      {Format::Markdown, "Markdown\xE2\x80\xA6"},
      {Format::Text, "Text\xE2\x80\xA6"},
      {Format::Word, "Word (.docx)\xE2\x80\xA6"},
  };
  for (const auto& [format, label] : labels) {
    if (all) {
      items.push_back(menu_item(std::string(label), ExportAll{format}));
    } else {
      items.push_back(menu_item(std::string(label), ExportTo{format}));
    }
  }
  return items;
}

// Names what a pick will do, not the present state: a shown outline gives "Hide Outline", a hidden
// one "Show Outline".
std::string view_label(bool shown, std::string_view what) {
  return std::string(shown ? "Hide " : "Show ") + std::string(what);
}

}  // namespace

void register_every_action(ui::ActionRegistry& registry) {
  quenna_canvas::document::keys::register_actions(registry);
  register_actions(registry);
  history_map::actions::register_actions(registry);
  // One name stands for its whole group: if `SelectUp` is already registered, the outline's
  // actions are taken as present and not registered again. The next two tests work the same way,
  // through `RowUp` and `OpenSettings`.
  if (registry.find(outline::SelectUp::kName) == nullptr) outline::register_actions(registry);
  if (registry.find(quenna_app::RowUp::kName) == nullptr) {
    export_pane::register_actions(registry);
  }
  if (registry.find(settings::OpenSettings::kName) == nullptr) {
    settings::register_actions(registry);
  }
}

std::vector<ui::KeyBinding> bindings() {
  ui::KeyTable table(shell::keyboard::key_texts);
  table.bind("secondary-n", NewQuenna{});
  table.bind("secondary-o", Open{});
  table.bind("secondary-s", Save{});
  table.bind("secondary-shift-s", SaveAs{});
  table.bind("secondary-w", CloseWindow{});
  table.bind("ctrl-cmd-c", CopyMarkdown{});
  table.bind("cmd-h", Hide{});
  table.bind("alt-cmd-h", HideOthers{});
  table.bind("secondary-m", Minimize{});
  table.bind("secondary-q", Quit{});
  table.bind("secondary-,", settings::OpenSettings{});
  return table.take();
}

std::vector<ui::KeyBinding> key_tables() {
  std::vector<ui::KeyBinding> all =
      quenna_canvas::document::keys::bindings(shell::keyboard::key_texts);
  // The elements of an initializer list are const, so `more` is a copy, and its bindings can be
  // moved out. The order of the result is fixed: page keys, then the ones above, then the shell's.
  for (std::vector<ui::KeyBinding> more : {bindings(), shell::keyboard::bindings()}) {
    for (ui::KeyBinding& binding : more) all.push_back(std::move(binding));
  }
  return all;
}

// Adds the listeners for one window; a second call for the same window would add a second set.
// They get a weak reference, so the shell's lifetime stays with its owners.
void bind_commands(const ui::Entity<Shell>& shell, const ui::WindowHandle& window, ui::App& app) {
  const ui::WeakEntity<Shell> weak = shell.downgrade();
  using W = ui::Window;
  using C = ui::Context<Shell>;
  on_command<NewQuenna>(app, weak, window,
                        [](Shell& s, const NewQuenna&, W& w, C& cx) { s.new_quenna(w, cx); });
  on_command<Open>(app, weak, window, [](Shell& s, const Open&, W& w, C& cx) { s.open(w, cx); });
  on_command<OpenShared>(app, weak, window,
                         [](Shell& s, const OpenShared&, W& w, C& cx) { s.open_shared(w, cx); });
  on_command<ShareQuenna>(app, weak, window,
                          [](Shell& s, const ShareQuenna&, W& w, C& cx) { s.share(w, cx); });
  on_command<Save>(app, weak, window, [](Shell& s, const Save&, W& w, C& cx) { s.save(w, cx); });
  on_command<SaveAs>(app, weak, window,
                     [](Shell& s, const SaveAs&, W& w, C& cx) { s.save_as(w, cx); });
  on_command<CloseWindow>(app, weak, window,
                          [](Shell& s, const CloseWindow&, W& w, C& cx) { s.close_window(w, cx); });
  on_command<ExportTo>(app, weak, window, [](Shell& s, const ExportTo& a, W& w, C& cx) {
    s.export_to(a.format, w, cx);
  });
  on_command<ExportAll>(app, weak, window, [](Shell& s, const ExportAll& a, W& w, C& cx) {
    s.export_all(a.format, w, cx);
  });
  on_command<CopyMarkdown>(app, weak, window, [](Shell& s, const CopyMarkdown&, W& w, C& cx) {
    s.copy_markdown(w, cx);
  });
  on_command<ToggleSpellcheck>(
      app, weak, window,
      [](Shell& s, const ToggleSpellcheck&, W& w, C& cx) { s.toggle_spellcheck(w, cx); });
  on_window_operation<Minimize>(app, window, [](ui::PlatformWindow& w) { w.minimize(); });
  on_window_operation<Zoom>(app, window, [](ui::PlatformWindow& w) { w.zoom(); });
}

void bind_app_commands(ui::App& app) {
  // Must run on the UI thread: whichever thread calls this is the one `show_about` accepts later.
  app.set_global(MenusMainThread{std::this_thread::get_id()});
  // The listeners bound here make no active-window test: they act for the application as a whole,
  // and so are not tied to one window's life.
  app.on_action<About>([](const About&, ui::ActionContext& cx) { show_about(cx.app()); });
  app.on_action<CheckForUpdates>(
      [](const CheckForUpdates&, ui::ActionContext& cx) { feedback::check_for_updates(cx.app()); });
  // Hide minimises our windows; the desktop keeps no hidden state of its own for them.
  app.on_action<Hide>([](const Hide&, ui::ActionContext& cx) {
    on_every_window(cx.app(), [](ui::PlatformWindow& w) { w.minimize(); });
  });
  // Hide Others gets no handler: this desktop gives a program no way to hide other programs'
  // windows, so the item shows disabled rather than doing nothing.
  app.on_action<ShowAll>([](const ShowAll&, ui::ActionContext& cx) {
    on_every_window(cx.app(), [](ui::PlatformWindow& w) { w.activate(); });
  });
  app.on_action<BringAllToFront>([](const BringAllToFront&, ui::ActionContext& cx) {
    on_every_window(cx.app(), [](ui::PlatformWindow& w) { w.activate(); });
  });
  app.on_action<Quit>([](const Quit&, ui::ActionContext& cx) { quit(cx.app()); });
  app.on_action<EmailUs>(
      [](const EmailUs&, ui::ActionContext& cx) { feedback::email_us(cx.app()); });
  app.on_action<OpenDocs>(
      [](const OpenDocs&, ui::ActionContext& cx) { feedback::open_url(cx.app(), kDocsPage); });
  ui::on_window_closed(app, restart_if_last_closed);
  if (ui::Platform* platform = ui::kit::platform(app)) {
    // The platform is given this callback to keep, so it holds the application weakly rather than
    // extending its life; `lock` then keeps it alive for the length of one pick, and a pick that
    // comes after it has gone is ignored.
    platform->on_menu_action([weak = app.weak_from_this()](const ui::Action& action) {
      if (std::shared_ptr<ui::App> held = weak.lock()) dispatch_menu_pick(*held, action);
    });
  }
}

// Quitting goes by way of closing the windows; the process is not ended here.
void quit(ui::App& app) { shell::closing::close_every_window(app); }

// Answers a snapshot: the Show and Hide labels and the spelling check mark are fixed when the bar
// is built, so a change of `state` shows only once the bar is built again.
std::vector<ui::Menu> menu_bar(const MenuState& state) {
  namespace page = quenna_canvas::document::keys;
  using ui::MenuItem;
  using ui::MenuRole;
  std::vector<ui::Menu> menus;
  menus.push_back(
      {"Quenna",
       {menu_item("About Quenna", About{}), menu_item("Check for Updates", CheckForUpdates{}),
        MenuItem::separator(), menu_item("Settings\xE2\x80\xA6", settings::OpenSettings{}),
        menu_item("Open Settings File", settings::OpenSettingsFile{}), MenuItem::separator(),
        MenuItem::services("Services"), MenuItem::separator(), menu_item("Hide Quenna", Hide{}),
        menu_item("Hide Others", HideOthers{}), menu_item("Show All", ShowAll{}),
        MenuItem::separator(), menu_item("Quit Quenna", Quit{})}});
  menus.push_back({"File",
                   {menu_item("New Quenna", NewQuenna{}), MenuItem::separator(),
                    menu_item("Open\xE2\x80\xA6", Open{}), MenuItem::separator(),
                    menu_item("Close", CloseWindow{}), MenuItem::separator(),
                    menu_item("Save", Save{}), menu_item("Save As\xE2\x80\xA6", SaveAs{}),
                    MenuItem::separator(), MenuItem::submenu("Export To", export_items(false)),
                    MenuItem::submenu("Export All To", export_items(true))}});
  // Only the standard editing commands carry a `MenuRole`; Copy as Markdown is the application's
  // own command and has none. The spelling item passes `nullopt` just to reach the `checked`
  // argument after it.
  menus.push_back(
      {"Edit",
       {menu_item("Undo", page::Undo{}, MenuRole::Undo),
        menu_item("Redo", page::Redo{}, MenuRole::Redo), MenuItem::separator(),
        menu_item("Cut", page::Cut{}, MenuRole::Cut),
        menu_item("Copy", page::Copy{}, MenuRole::Copy),
        menu_item("Copy as Markdown", CopyMarkdown{}),
        menu_item("Paste", page::Paste{}, MenuRole::Paste), MenuItem::separator(),
        menu_item("Select All", page::SelectAll{}, MenuRole::SelectAll), MenuItem::separator(),
        MenuItem::submenu(
            "Find", {menu_item("Find\xE2\x80\xA6", Find{}),
                     menu_item("Find and Replace\xE2\x80\xA6", FindAndReplace{}),
                     menu_item("Find Next", FindNext{}), menu_item("Find Previous", FindPrevious{}),
                     menu_item("Use Selection for Find", UseSelectionForFind{})}),
        menu_item("Check Spelling While Typing", ToggleSpellcheck{}, std::nullopt,
                  state.spellcheck)}});
  // Level 0 stands for a plain paragraph, so one action type serves this item and the six
  // headings.
  std::vector<MenuItem> format{menu_item("Paragraph", page::SetHeading{0})};
  for (std::uint8_t level = 1; level <= 6; ++level) {
    // `to_string` takes the `uint8_t` as a number, so level 1 reads "Heading 1"; appended to the
    // string directly it would be a character code.
    format.push_back(menu_item("Heading " + std::to_string(level), page::SetHeading{level}));
  }
  format.push_back(MenuItem::separator());
  format.push_back(menu_item("Raise Heading", page::RaiseHeading{}));
  format.push_back(menu_item("Lower Heading", page::LowerHeading{}));
  menus.push_back({"Format", std::move(format)});
  // Labels and action names differ here: Add Take sends `Fork`, Settle Take sends `Collapse`, and
  // Show Takes sends `OpenAlternatives`. `Collapse` is not the `outline::CollapseAll` of the View
  // menu.
  menus.push_back({"Takes",
                   {menu_item("Add Take", page::Fork{}), MenuItem::separator(),
                    menu_item("Show Takes", page::OpenAlternatives{}),
                    menu_item("Next Take", page::CycleNext{}),
                    menu_item("Previous Take", page::CyclePrevious{}), MenuItem::separator(),
                    menu_item("Select Takes from Code\xE2\x80\xA6", SelectTakesFromCode{}),
                    MenuItem::separator(), menu_item("Settle Take", page::Collapse{}),
                    menu_item("Delete Take", page::DeleteAlternative{}), MenuItem::separator(),
                    menu_item("Leave Take", page::Escape{})}});
  menus.push_back({"Comments",
                   {menu_item("Add Comment", page::AddComment{}), MenuItem::separator(),
                    menu_item("Next Comment", page::NextComment{}),
                    menu_item("Previous Comment", page::PreviousComment{})}});
  // One field names the side pane, so at most one of these two is true: with comments showing, the
  // menu reads "Hide Comments" and "Show Export All". The outline and the history have flags of
  // their own.
  const bool comments = state.side_pane == shell::SidePane::Comments;
  const bool export_all = state.side_pane == shell::SidePane::ExportAll;
  menus.push_back({"View",
                   {menu_item(view_label(state.outline_shown, "Outline"), ToggleOutline{}),
                    MenuItem::separator(), menu_item("Collapse All", outline::CollapseAll{}),
                    menu_item("Expand All", outline::ExpandAll{}), MenuItem::separator(),
                    menu_item(view_label(state.history_shown, "History"), ToggleHistory{}),
                    menu_item(view_label(comments, "Comments"), ToggleComments{}),
                    menu_item(view_label(export_all, "Export All"), ToggleExportAll{})}});
  menus.push_back({"Window",
                   {menu_item("New Window", OpenAnotherWindow{}), MenuItem::separator(),
                    menu_item("Minimize", Minimize{}), menu_item("Zoom", Zoom{}),
                    MenuItem::separator(), menu_item("Bring All to Front", BringAllToFront{})}});
  menus.push_back(
      {"Help",
       {menu_item("Email Us\xE2\x80\xA6", EmailUs{}), menu_item("Quenna Help", OpenDocs{})}});
  return menus;
}

}  // namespace quenna_app::menus
