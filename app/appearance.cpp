/*
 * Reduces the stored preference and a system appearance to one dark flag, then pushes it to the
 * kit and the pages. `observe` feeds window changes and one deferred first call into `follow`,
 * which reaches `settle` through `decide`. Storing a preference does not itself call `follow`.
 */
#include "app/appearance.hpp"

#include "app/theme.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::appearance {

std::string_view debug_name(Preference preference) {
  switch (preference) {
    case Preference::Light:
      return "Light";
    case Preference::Dark:
      return "Dark";
    // Shares the final return with values outside the enumerators.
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
  if (ui::kit::theme(app).is_dark() != dark) {
    app.update_global<ui::kit::Theme>([dark](ui::kit::Theme& kit, ui::App&) {
      kit.change_mode(dark ? ui::kit::ThemeMode::Dark : ui::kit::ThemeMode::Light);
    });
    theme::apply(app);
  }
  const Hooks* hooks = app.try_global<Hooks>();
  // Stays outside the mode check so a page opened while the kit is already dark still hears;
  // calling an empty `std::function` would throw.
  if (hooks && hooks->set_page_appearance) hooks->set_page_appearance(app, dark);
}

std::shared_ptr<void> observe(ui::App& app, ui::Window& window) {
  auto token = window.observe_appearance(
      [](ui::Window& changed, ui::App& a) { follow(a, changed.appearance()); });
  ui::Appearance now = window.appearance();
  // Captures the appearance by value, so the deferred call never touches `window`.
  app.defer([now](ui::App& a) { follow(a, now); });
  return token;
}

}  // namespace quenna_app::appearance
