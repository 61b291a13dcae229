#include "app/appearance.hpp"

namespace quenna_app::appearance {

std::string_view debug_name(Preference preference) {
  switch (preference) {
    case Preference::Light:
      return "Light";
    case Preference::Dark:
      return "Dark";
    case Preference::System:
      break;
  }
  return "System";
}

void store_preference(ui::App& app, Preference value) { app.set_global(StoredPreference{value}); }

Preference preference(ui::App& app) {
  const StoredPreference* stored = app.try_global<StoredPreference>();
  return stored ? stored->value : Preference::System;
}

bool decide(Preference preference, ui::Appearance system) {
  switch (preference) {
    case Preference::Dark:
      return true;
    case Preference::Light:
      return false;
    case Preference::System:
      break;
  }
  return system == ui::Appearance::Dark;
}

void follow(ui::App& app, ui::Appearance system) { settle(app, decide(preference(app), system)); }

void settle(ui::App& app, bool dark) {
  const Hooks* hooks = app.try_global<Hooks>();
  if (hooks == nullptr) return;
  if (hooks->kit_is_dark && hooks->switch_kit_mode && hooks->kit_is_dark(app) != dark) {
    hooks->switch_kit_mode(app, dark);
  }
  if (hooks->set_page_appearance) hooks->set_page_appearance(app, dark);
}

std::shared_ptr<void> observe(ui::App& app, ui::Window& window) {
  auto token = window.observe_appearance(
      [](ui::Window& changed, ui::App& a) { follow(a, changed.appearance()); });
  ui::Appearance now = window.appearance();
  app.defer([now](ui::App& a) { follow(a, now); });
  return token;
}

}  // namespace quenna_app::appearance
