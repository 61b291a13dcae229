/*
 * Recolours the kit's theme in place: `apply` runs `adjust` over the global theme and then calls
 * the redraw hook, if one is set.
 */
#include "app/theme.hpp"

#include "app/appearance.hpp"
#include "canvas/palette.hpp"

namespace quenna_app::theme {

void adjust(ui::kit::Theme& theme) {
  using ui::kit::with_alpha_factor;
  ui::kit::ThemeColors& c = theme.colors;
  if (theme.is_dark()) {
    const auto palette = quenna_canvas::palette::Palette::of(true);
    const ui::Hsla bar{0, 0, 20.0f / 255.0f, 1};
    ui::kit::ink_on_page(c, palette.paper, palette.ink, bar);
    c.popover = palette.paper;
  }
  theme.shadows = false;
  // Comes after the dark branch so that the tint derives from the foreground left by
  // `ink_on_page`.
  c.accent = with_alpha_factor(c.foreground, 0.1f);
}

void apply(ui::App& app) {
  ui::kit::theme(app);
  app.update_global<ui::kit::Theme>([](ui::kit::Theme& theme, ui::App&) { adjust(theme); });
  const appearance::Hooks* hooks = app.try_global<appearance::Hooks>();
  if (hooks && hooks->redraw_windows) hooks->redraw_windows(app);
}

}  // namespace quenna_app::theme
