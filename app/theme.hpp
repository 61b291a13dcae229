#pragma once

// The chrome's colours. In dark mode the window around the page takes its colours from the
// page's dark palette so that page and chrome match: the page colour for backgrounds, the
// ink for text, dark grey bars, and the ink at low alpha for borders and dim text.

#include "ui/geometry.hpp"

namespace quenna_app::theme {

// The kit colours set in dark mode, each named for what the kit draws with it.
struct DarkChrome {
  ui::Hsla background;          // the window, inputs, buttons and alerts: the page colour
  ui::Hsla popover;             // popovers: the page colour
  ui::Hsla foreground;          // text of controls: the ink
  ui::Hsla popover_foreground;  // text of popovers, tooltips and menus: the ink
  ui::Hsla card_foreground;     // text of hover cards: the ink
  ui::Hsla table_foreground;    // text of tables and tree lists: the ink
  ui::Hsla status_bar;          // the window's status bar: grey at 20/255
  ui::Hsla bars;                // side bars and empty panels: grey at 20/255
  ui::Hsla title_bar;           // the title bar: grey at 20/255
  ui::Hsla border;              // controls, menus, resize handles: ink, alpha × 0.1
  ui::Hsla input_border;        // inputs and sheets: ink, alpha × 0.15
  ui::Hsla muted_foreground;    // dimmer text of menus, lists and inputs: ink, alpha × 0.4
  ui::Hsla title_bar_border;    // the title bar's bottom edge: ink, alpha × 0.08
  ui::Hsla separator;           // separators of menus and lists: ink, alpha × 0.08
  ui::Hsla list_hover;          // hovered rows: ink, alpha × 0.03
  friend bool operator==(const DarkChrome&, const DarkChrome&) = default;
};

// The dark chrome for the dark page palette's page colour and ink.
DarkChrome dark_chrome(ui::Hsla page, ui::Hsla ink);

// The accent behind hovered and selected items of menus and lists, in either mode: the
// foreground at a tenth of its alpha.
ui::Hsla accent(ui::Hsla foreground);

}  // namespace quenna_app::theme
