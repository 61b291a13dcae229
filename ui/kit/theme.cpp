/*
 * Builds the two stock themes, looks colours up by key and keeps the current theme as an
 * application global. Each stock theme passes a few base colours to derive, which calls
 * ink_on_page for what follows from page, ink and bars and sets the rest itself. init fits the
 * global theme to the desktop and stores the platform pointer; theme also works before init,
 * starting from the light theme.
 */
#include "ui/kit/theme.hpp"

#include <array>
#include <utility>

#include "ui/app.hpp"
#include "ui/platform.hpp"

namespace ui::kit {
namespace {

// Both stock themes are derived from a page colour and an ink colour, so that the chrome
// matches the page in either appearance.
ThemeColors derive(Hsla page, Hsla ink, Hsla bars, Hsla primary, Hsla ring, bool dark) {
  ThemeColors c;
  // Between them, this call and the lines below set all the fields of ThemeColors; a new field
  // needs a value in one of the two.
  ink_on_page(c, page, ink, bars);
  // A dark popover is lighter than the page (0.2039 against 0.149) so that it stands out; a light
  // one shares the page colour.
  c.popover = dark ? Hsla{0, 0, 0.2039f, 1} : page;
  c.accent = with_alpha_factor(ink, 0.1f);
  c.primary = primary;
  // Both stock themes pass their ink as primary, so text on it has to be the reverse: near black
  // on the pale ink, white on the dark one.
  c.primary_foreground = dark ? Hsla{0, 0, 0.1, 1} : Hsla::white();
  c.ring = ring;
  c.selection = with_alpha_factor(ring, 0.3f);
  c.warning = dark ? Hsla{0.1f, 0.9f, 0.6f, 1} : Hsla{0.1f, 0.9f, 0.48f, 1};
  c.danger = dark ? Hsla{0.0f, 0.75f, 0.6f, 1} : Hsla{0.0f, 0.72f, 0.5f, 1};
  c.success = dark ? Hsla{0.38f, 0.6f, 0.55f, 1} : Hsla{0.38f, 0.65f, 0.38f, 1};
  // The light ring is too pale for text on white; links take a deeper shade of it.
  c.link = dark ? ring : Hsla{ring.h, ring.s, 0.48f, ring.a};
  c.overlay = Hsla{0, 0, 0, dark ? 0.5f : 0.3f};
  c.scrollbar_thumb = with_alpha_factor(ink, 0.3f);
  c.tooltip = dark ? Hsla{0, 0, 0.2039f, 1} : Hsla{0, 0, 0.1098f, 0.92f};
  return c;
}

// Gives the pointer a type of its own, under which the application's globals can find it. It does
// not own the platform.
struct KitPlatform {
  Platform* platform = nullptr;
};

}  // namespace

void ink_on_page(ThemeColors& c, Hsla page, Hsla ink, Hsla bars) {
  c.background = page;
  c.foreground = ink;
  c.popover_foreground = ink;
  c.card_foreground = ink;
  c.table_foreground = ink;
  c.status_bar = bars;
  c.bars = bars;
  c.title_bar = bars;
  c.border = with_alpha_factor(ink, 0.1f);
  c.input = with_alpha_factor(ink, 0.15f);
  // Dim, yet readable: 4.5:1 against the page, the bars, popovers and highlighted rows.
  c.muted_foreground = with_alpha_factor(ink, 0.66f);
  c.title_bar_border = with_alpha_factor(ink, 0.08f);
  c.separator = with_alpha_factor(ink, 0.08f);
  c.list_hover = with_alpha_factor(ink, 0.03f);
}

Theme Theme::light() {
  Theme t;
  t.mode = ThemeMode::Light;
  Hsla ink{0, 0, 0.10980392f, 1};
  t.colors = derive(Hsla{0, 0, 1, 1}, ink, Hsla{0, 0, 0.9686f, 1}, ink, Hsla{0.6f, 0.85f, 0.55f, 1},
                    false);
  return t;
}

Theme Theme::dark() {
  Theme t;
  t.mode = ThemeMode::Dark;
  Hsla page{0, 0, 0.14901961f, 1};
  Hsla ink{0.125f, 0.23529412f, 0.93333334f, 1};
  t.colors = derive(page, ink, Hsla{0, 0, 20.0f / 255, 1}, ink, Hsla{0.6f, 0.8f, 0.65f, 1}, true);
  return t;
}

namespace {
using Member = Hsla ThemeColors::*;
// The one list behind both color and color_keys, kept in the order of ThemeColors. The array size
// must match the entries: too large a size would leave entries with an empty name and a null
// member pointer, which color would dereference for an empty key.
const std::array<std::pair<std::string_view, Member>, 27>& members() {
  static const std::array<std::pair<std::string_view, Member>, 27> table = {{
      {"background", &ThemeColors::background},
      {"foreground", &ThemeColors::foreground},
      {"popover.background", &ThemeColors::popover},
      {"popover.foreground", &ThemeColors::popover_foreground},
      {"card.foreground", &ThemeColors::card_foreground},
      {"table.foreground", &ThemeColors::table_foreground},
      {"secondary.background", &ThemeColors::status_bar},
      {"bars", &ThemeColors::bars},
      {"title_bar.background", &ThemeColors::title_bar},
      {"border", &ThemeColors::border},
      {"input.border", &ThemeColors::input},
      {"muted.foreground", &ThemeColors::muted_foreground},
      {"title_bar.border", &ThemeColors::title_bar_border},
      {"separator", &ThemeColors::separator},
      {"list.hover", &ThemeColors::list_hover},
      {"accent", &ThemeColors::accent},
      {"primary.background", &ThemeColors::primary},
      {"primary.foreground", &ThemeColors::primary_foreground},
      {"ring", &ThemeColors::ring},
      {"selection", &ThemeColors::selection},
      {"warning.background", &ThemeColors::warning},
      {"danger.background", &ThemeColors::danger},
      {"success.background", &ThemeColors::success},
      {"link", &ThemeColors::link},
      {"overlay", &ThemeColors::overlay},
      {"scrollbar.thumb", &ThemeColors::scrollbar_thumb},
      {"tooltip.background", &ThemeColors::tooltip},
  }};
  return table;
}
}  // namespace

std::optional<Hsla> Theme::color(std::string_view key) const {
  // A linear scan with exact, case-sensitive comparison.
  for (const auto& [name, member] : members()) {
    if (name == key) return colors.*member;
  }
  return std::nullopt;
}

const std::vector<std::string_view>& Theme::color_keys() {
  // Built once, on the first call. The views point at string literals, so they stay valid for the
  // whole run.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, member] : members()) out.push_back(name);
    return out;
  }();
  return keys;
}

// Colours the application adjusted are lost, even when new_mode is the current mode, so
// adjustments have to be made again after each call.
void Theme::change_mode(ThemeMode new_mode) {
  mode = new_mode;
  colors = Theme::of(new_mode).colors;
}

Theme& theme(App& app) {
  if (!app.has_global<Theme>()) app.set_global(Theme::light());
  return app.global<Theme>();
}

void init(App& app, Platform& platform) {
  // Starts from a theme already set, so that fonts and sizes chosen before init survive; its mode
  // and colours are still replaced.
  Theme t = app.has_global<Theme>() ? app.global<Theme>() : Theme::light();
  t.change_mode(platform.appearance() == Appearance::Dark ? ThemeMode::Dark : ThemeMode::Light);
  t.reduced_motion = platform.reduce_motion();
  app.set_global(std::move(t));
  // Only the address is kept, so the platform must outlive every use made of it through
  // platform().
  app.set_global(KitPlatform{&platform});
}

// Gives null until init has run, so callers have to check.
Platform* platform(App& app) {
  KitPlatform* p = app.try_global<KitPlatform>();
  return p ? p->platform : nullptr;
}

}  // namespace ui::kit
