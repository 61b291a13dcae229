#pragma once

// The outline pane's drawing: the pure facts a row is drawn from (its icon, its colours, the
// issues strip's text) and the elements of one row and of the carried row at the pointer. The
// pane's own `Outline::render` and its pointer handling are in app/outline/render.cpp.
//
// Geometry of a row at depth d: 33 px high, a 1 px top border over a 32 px content line
// padded 36 + 24 × d on the left and 16 on the right; guides 1 px wide at 20 + 24 × i for each
// level i above it; the 16 px icon slot at 12 + 24 × d.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/outline/rows.hpp"
#include "ui/element.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::outline::render {

inline constexpr float kRowHeight = 33;
inline constexpr float kLineHeight = 32;
inline constexpr float kIndent = 24;

// The alphas that dim what a row draws, per appearance.
struct Alphas {
  float text = 0;     // text of a row below the top level that is not current
  float icon = 0;     // its kind icon
  float dim = 0;      // "empty" and the words
  float chevron = 0;  // the fold chevron
  static Alphas of(bool dark);
};

// The colours of a row, from the theme's text colour.
struct RowColors {
  ui::Hsla text;
  ui::Hsla icon;
  ui::Hsla dim;
  ui::Hsla chevron;
  ui::Hsla separator;  // the text colour at 8%
  static RowColors of(const ui::kit::Theme& theme, std::size_t depth, bool current);
};

// The kit icon naming the row's kind: "heading-1" … "heading-6" (deeper levels share the
// last), "pilcrow", "git-branch", "circle-dot" (a take in use) or "circle".
std::string kind_icon(const rows::Row& row);

// The issues strip's text: "⚠ 1 invariant issue", else "⚠ {} invariant issues".
std::string issues_label(std::size_t count);

// The issues strip's tooltip text: the issues joined by line feeds, one a line.
std::string issues_text(std::span<const std::string> issues);

// What a row is drawn with besides itself.
struct RowFacts {
  bool first = false;
  bool current = false;
  bool hovered = false;
  bool outlined = false;
  bool open = false;
  bool naming = false;
  bool has_children = false;
};

// What a row's pointer does: entering or leaving, a left press with its click count, a
// command of its menu picked, the "Add Take" button clicked.
struct RowHandlers {
  std::function<void(bool, ui::Window&, ui::App&)> hover;
  std::function<void(const ui::MouseDownEvent&, ui::Window&, ui::App&)> press;
  std::function<void(ui::Window&, ui::App&)> add_take;
};

// One row's element (without its drag and menu, which the pane adds).
ui::Div render_row(const rows::Row& row, const RowFacts& facts, const ui::kit::Theme& theme,
                   std::optional<ui::Entity<ui::kit::InputState>> naming_input,
                   RowHandlers handlers);

// The carried row drawn at the pointer: its icon and label when `shown`, else nothing.
ui::AnyElement carried(const rows::Row& row, bool shown, const ui::kit::Theme& theme);

}  // namespace quenna_app::outline::render
