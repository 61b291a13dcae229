#include "app/theme.hpp"

#include "app/appearance.hpp"
#include "canvas/palette.hpp"

namespace quenna_app::theme {

void adjust(ui::kit::Theme& theme) {
  using ui::kit::with_alpha_factor;
  ui::kit::ThemeColors& c = theme.colors;
  if (theme.is_dark()) {
    const auto palette = quenna_canvas::palette::Palette::of(true);
    const ui::Hsla page = palette.paper;
    const ui::Hsla ink = palette.ink;
    const ui::Hsla bar{0, 0, 20.0f / 255.0f, 1};
    c.background = page;
    c.popover = page;
    c.foreground = ink;
    c.popover_foreground = ink;
    c.card_foreground = ink;
    c.table_foreground = ink;
    c.status_bar = bar;
    c.bars = bar;
    c.title_bar = bar;
    c.border = with_alpha_factor(ink, 0.1f);
    c.input = with_alpha_factor(ink, 0.15f);
    c.muted_foreground = with_alpha_factor(ink, 0.4f);
    c.title_bar_border = with_alpha_factor(ink, 0.08f);
    c.separator = with_alpha_factor(ink, 0.08f);
    c.list_hover = with_alpha_factor(ink, 0.03f);
  }
  theme.shadows = false;
  c.accent = with_alpha_factor(c.foreground, 0.1f);
}

void apply(ui::App& app) {
  ui::kit::theme(app);
  app.update_global<ui::kit::Theme>([](ui::kit::Theme& theme, ui::App&) { adjust(theme); });
  const appearance::Hooks* hooks = app.try_global<appearance::Hooks>();
  if (hooks && hooks->redraw_windows) hooks->redraw_windows(app);
}

}  // namespace quenna_app::theme
