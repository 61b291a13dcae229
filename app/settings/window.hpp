#pragma once

// The settings window: the one place where the writer changes the settings without editing
// settings.json by hand. At most one is open at a time. It holds no settings of its own: each
// frame draws what `settings::current` gives, every change is a settings write, and it redraws
// whenever the store changes, so a change made elsewhere (the file edited and reloaded, the
// welcome sheet's switch) shows at once. While settings.json is faulty it says so at its top
// and offers to open the file.
//
// Runs on the UI thread, except the listing of the installed fonts (background executor).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/appearance.hpp"
#include "canvas/document/cell.hpp"
#include "canvas/reading.hpp"
#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/kit/select.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace quenna_app::settings {

// Opens the settings window, or brings the open one forward.
UI_UNIT_ACTION(OpenSettings, "quenna_settings::OpenSettings");
// Opens settings.json in the desktop's default editor, making it from its template first.
UI_UNIT_ACTION(OpenSettingsFile, "quenna_settings::OpenSettingsFile");

// The view of the settings window.
class SettingsWindow {
 public:
  // Builds the view for `window`: the empty font choice and its confirm subscription, the
  // appearance focus handles, the store observation and the font-listing task.
  static SettingsWindow make(ui::Window& window, ui::Context<SettingsWindow>& cx);

  ui::AnyElement render(ui::Window& window, ui::Context<SettingsWindow>& cx);

  // One switch row: its title, an optional description under it, the switch at the right.
  static ui::AnyElement render_row(std::string title, ui::AnyElement description,
                                   ui::AnyElement control, ui::App& app);

  // Marks the face in force as the font choice's chosen item, or clears the choice while the
  // configured face is not installed. Before the listing is in, that face is the one item.
  void show_the_chosen_face(ui::App& app);

  // Gives the root the keyboard when the problem band's button held it and the problem has
  // gone, taking the button with it: otherwise no key would reach the window's handlers.
  void keep_the_keyboard(ui::App& app);

  // Writes "appearance", then gives the chosen option the keyboard and redraws, whether or not
  // the file could be written.
  void choose_appearance(appearance::Preference option, ui::Window& window,
                         ui::Context<SettingsWindow>& cx);

  // Takes the finished font listing: the select's items, the names, the chosen face.
  void take_the_fonts(std::vector<std::string> names, ui::App& app);

  // The installed monospaced families; none until the listing has finished.
  std::optional<std::vector<std::string>> fonts;
  // The searchable select of the families, shared with the kit.
  ui::Entity<ui::kit::SelectState> font_choice;
  // The System, Light and Dark options' focus handles.
  std::array<ui::FocusHandle, 3> appearance_focus{
      ui::FocusHandle::create(), ui::FocusHandle::create(), ui::FocusHandle::create()};
  // The root's handle, not a tab stop: it holds the keyboard from the moment the window opens
  // until a control takes it, so that tab and the window's actions reach the root's handlers.
  ui::FocusHandle root_focus = ui::FocusHandle::create();
  // The "Privacy" link's handle: its tab stop comes after the switches, so that one tab from the
  // typeface field reaches the usage-data switch.
  ui::FocusHandle privacy_focus = ui::FocusHandle::create();
  // The window this view is the root of.
  ui::WindowHandle window;
  // The built-in sample laid out once; null when it could not be read.
  std::shared_ptr<const quenna_canvas::reading::Prose> sample_preview;
  // What the sample's reading element painted last, and its shaped lines.
  quenna_canvas::document::cell::Cell<quenna_canvas::reading::ReadingFrame> sample_frame;
  quenna_canvas::document::cell::Cell<quenna_canvas::reading::ShapeCache> sample_cache;

 private:
  std::vector<ui::Subscription> subscriptions_;
  // Keeps the window following the desktop's appearance.
  std::shared_ptr<void> appearance_token_;
  friend void open_settings(ui::App& app, bool scripted);
};

// The window's size, in pixels.
inline constexpr float kWindowWidth = 984;
inline constexpr float kWindowHeight = 600;
// The face the document is set in while the configured one is missing.
inline constexpr std::string_view kMissingFaceStandIn = "DejaVu Sans Mono";

// The line under the font choice while the configured face is missing.
std::string missing_face_line(std::string_view missing);

// The open settings window, recorded each time one opens and never cleared.
struct OpenSettingsRecord {
  ui::WindowHandle window;
  ui::WeakEntity<SettingsWindow> view;
};

// The handle of the open settings window: none when none was ever opened, its view is gone or
// the recorded window is no longer among the application's windows.
std::optional<ui::WindowHandle> showing(ui::App& app);

// What `OpenSettings` does: brings the open window forward (a scripted run says it leaves it
// where it stands), or opens a new one; either way counts "settings.opened".
void open_settings(ui::App& app, bool scripted);

// Adds the window's actions (and the appearance choice's) to a registry.
void register_actions(ui::ActionRegistry& registry);
// Registers the application-wide handlers of `OpenSettings` and `OpenSettingsFile`; each runs
// after the current dispatch.
void install(ui::App& app, bool scripted);

}  // namespace quenna_app::settings
