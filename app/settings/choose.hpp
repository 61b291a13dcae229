#pragma once

// Settings writes: the one way the program changes a setting on the writer's behalf. A write
// changes one field of the settings in force and applies it at once to every window, then
// rewrites that one key of settings.json in place, keeping the file's other keys and its
// comments. The settings in force change first, so the writer sees the effect even when the
// file cannot be written; a file problem is reported in words (`settings::problem`), never lost.
// A successful write clears a problem reported before. Each write tells the settings in force
// once, with the problem it left.
//
// Everything here runs on the UI thread, the small file operations included.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app/appearance.hpp"
#include "app/settings.hpp"
#include "ui/app.hpp"

namespace quenna_app::settings {

// "telemetry": whether usage data is shared.
void choose_telemetry(ui::App& app, bool on);
// "show_welcome": whether the welcome screen shows at launch.
void choose_show_welcome(ui::App& app, bool on);
// "show_context_bar": whether the context bar is drawn.
void choose_show_context_bar(ui::App& app, bool on);
// "appearance": "system", "light" or "dark". The settings window's own appearance step
// (`SettingsWindow::choose_appearance`) wraps this with its focus move and redraw.
void choose_appearance(ui::App& app, appearance::Preference preference);
// "composer_font_family": the family name exactly as given.
void choose_composer_font_family(ui::App& app, std::string family);

// The text an appearance is written as: "system", "light" or "dark".
std::string_view appearance_text(appearance::Preference preference);

// One write: `change` sets the field of the settings in force, `key` and `value` are what
// goes into settings.json.
void write(ui::App& app, const std::function<void(Settings&)>& change, std::string_view key,
           const std::variant<bool, std::string>& value);

}  // namespace quenna_app::settings
