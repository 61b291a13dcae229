#pragma once

// The chrome's colours. In dark mode the window around the page takes its colours from the
// page's dark palette so that page and chrome match: the page colour for backgrounds, the
// ink for text, dark grey bars, and the ink at low alpha for borders and dim text. In either
// mode the accent behind hovered and selected items is the foreground at a tenth of its alpha.
// Runs on the UI thread.

#include "ui/app.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::theme {

// Adjusts `theme`'s colours for its mode as described above, and turns its shadows off.
void adjust(ui::kit::Theme& theme);

// Adjusts the kit's theme (`ui::kit::theme`) and asks every window to draw again.
void apply(ui::App& app);

}  // namespace quenna_app::theme
