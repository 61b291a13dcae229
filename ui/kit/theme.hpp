#pragma once

// The kit's theme: one value per process (an application global) holding the light or dark
// mode, the named colours every component draws with, the root font size and the interface
// fonts. Components read it each frame; whoever changes it asks the windows to redraw.
//
// The registry holds the two stock themes (`Theme::light`, `Theme::dark`); switching the mode
// takes the stock colours of the new mode, which the application may then adjust.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.hpp"

namespace ui {
class App;
class Platform;
}  // namespace ui

namespace ui::kit {

enum class ThemeMode { Light, Dark };

// The colours of a theme, each named for what the kit draws with it.
struct ThemeColors {
  Hsla background;          // windows, inputs, buttons and alerts ("background")
  Hsla foreground;          // text of controls ("foreground")
  Hsla popover;             // popovers, menus and list popups ("popover.background")
  Hsla popover_foreground;  // text of popovers, tooltips and menus ("popover.foreground")
  Hsla card_foreground;     // text of hover cards ("card.foreground")
  Hsla table_foreground;    // text of tables and tree lists ("table.foreground")
  Hsla status_bar;          // the window's status bar ("secondary.background")
  Hsla bars;                // side bars and empty panels ("bars")
  Hsla title_bar;           // the title bar ("title_bar.background")
  Hsla border;              // controls, menus, resize handles ("border")
  Hsla input;               // borders of inputs and sheets ("input.border")
  Hsla muted_foreground;    // dimmer text of menus, lists and inputs ("muted.foreground")
  Hsla title_bar_border;    // the title bar's bottom edge ("title_bar.border")
  Hsla separator;           // separators of menus and lists ("separator")
  Hsla list_hover;          // hovered rows and buttons ("list.hover")
  Hsla accent;              // hovered and highlighted items of menus and lists ("accent")
  Hsla primary;             // primary buttons, on switches, checked boxes ("primary.background")
  Hsla primary_foreground;  // text on primary surfaces ("primary.foreground")
  Hsla ring;                // focus frames ("ring")
  Hsla selection;           // selected text in inputs ("selection")
  Hsla warning;             // warning icons and notices ("warning.background")
  Hsla danger;              // destructive buttons and errors ("danger.background")
  Hsla success;             // success notices ("success.background")
  Hsla link;                // links ("link")
  Hsla overlay;             // the veil behind a modal dialog ("overlay")
  Hsla scrollbar_thumb;     // scrollbar thumbs ("scrollbar.thumb")
  Hsla tooltip;             // tooltip background ("tooltip.background")
};

struct Theme {
  ThemeMode mode = ThemeMode::Light;
  ThemeColors colors;
  // The root font size that rem lengths multiply.
  float rem_size = 16;
  std::string font_family = "Inter";
  std::string mono_font_family = "DejaVu Sans Mono";
  // Corner radius of controls, in pixels.
  float radius = 6;
  // Whether raised surfaces cast shadows.
  bool shadows = true;
  // True when the desktop asks for reduced motion: transitions jump to their end.
  bool reduced_motion = false;

  // The registry's stock themes.
  static Theme light();
  static Theme dark();
  static Theme of(ThemeMode mode) { return mode == ThemeMode::Dark ? dark() : light(); }

  bool is_dark() const { return mode == ThemeMode::Dark; }
  // The colour named by its key ("background", "muted.foreground", ...); none for an unknown
  // key.
  std::optional<Hsla> color(std::string_view key) const;
  // Every colour key, in the order of `ThemeColors`.
  static const std::vector<std::string_view>& color_keys();
  // Switches to the stock colours of `mode` (fonts, sizes and flags are kept).
  void change_mode(ThemeMode mode);
};

// A colour with its alpha multiplied by `factor`.
inline Hsla with_alpha_factor(Hsla c, float factor) { return c.with_alpha(c.a * factor); }

// Sets the colours that follow from a page colour, an ink colour and the bars' colour: text in
// ink, chrome in bars, borders and dim text as ink at reduced alpha.
void ink_on_page(ThemeColors& c, Hsla page, Hsla ink, Hsla bars);

// The application's theme, made light on first use.
Theme& theme(App& app);
// Sets the theme's mode from the desktop's appearance and its reduced-motion flag from the
// platform's preference, and keeps the platform for the clipboard of text inputs.
void init(App& app, Platform& platform);
// The platform handed to `init`, if any.
Platform* platform(App& app);

}  // namespace ui::kit
