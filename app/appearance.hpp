#pragma once

// Light or dark: the user's preference and the desktop's appearance settle into one
// decision, carried out in the kit's theme (the window's chrome) and in the page of every
// window. Everything here runs on the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "ui/app.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"

namespace quenna_app::appearance {

// The appearance the user chose in the settings.
enum class Preference : std::uint8_t { System = 0, Light = 1, Dark = 2 };

// "System", "Light" or "Dark".
std::string_view debug_name(Preference preference);

// The preference in force, an application global; set by the settings store, and observed
// through `ui::App::observe_global<StoredPreference>`.
struct StoredPreference {
  Preference value = Preference::System;
};

// What settling needs from the windows, installed by the start-up sequence as an
// application global; a missing hook is skipped.
struct Hooks {
  // Hands the decision to the page view of every open window.
  std::function<void(ui::App&, bool dark)> set_page_appearance;
  // Asks every window to draw again.
  std::function<void(ui::App&)> redraw_windows;
};

// Stores the preference (its observers are told).
void store_preference(ui::App& app, Preference preference);
// The stored preference; `System` before one is stored.
Preference preference(ui::App& app);

// Dark or not: `Dark` is dark, `Light` light, `System` follows the desktop.
bool decide(Preference preference, ui::Appearance system);

// Decides from the stored preference and the given system appearance, then settles.
void follow(ui::App& app, ui::Appearance system);

// Makes the kit's theme and every window's page match the decision. Only when the kit's
// mode differs does it switch to the registry theme of the other mode and `theme::apply`
// run; the pages are always told.
void settle(ui::App& app, bool dark);

// Makes `window` follow the desktop's appearance: each change calls `follow`, and one call
// is deferred to the end of the current update. The window's opener keeps the returned
// token for as long as the window lives.
[[nodiscard]] std::shared_ptr<void> observe(ui::App& app, ui::Window& window);

}  // namespace quenna_app::appearance
