/*
 * Draws and wires up the appearance setting as a row of radio buttons, each showing a small
 * painted page. `build` makes the row and gives each button a canvas that calls `preview` and then
 * draws the border chosen by `frame`. The System picture is the dark page with a light triangle
 * laid over it, so its geometry has to agree with the bar positions. `next` and `previous` compute
 * the neighbouring choice for the arrow keys, and a choice not yet made counts as System
 * throughout.
 */
#include "app/settings/appearance_choice.hpp"

#include <memory>
#include <string>
#include <utility>

#include "canvas/palette.hpp"
#include "ui/kit/radio.hpp"
#include "ui/kit/theme.hpp"
#include "ui/scene.hpp"
#include "ui/window.hpp"

namespace quenna_app::settings::appearance_choice {
namespace {

using appearance::Preference;
using quenna_canvas::palette::Palette;

// Shared by the page, the light half of the System picture and the border, so that their corners
// coincide.
constexpr float kCorner = 5;
constexpr float kBarLeft = 10;
constexpr float kBarHeight = 3;
constexpr float kBarRadius = 1;
// Tops (below the preview's top) and widths of the four bars.
constexpr std::array<float, 4> kBarTops{10, 18, 26, 34};
// These widths must exceed the shortened ones that `preview` computes, so that the dark part of
// each bar carries on beyond the diagonal.
constexpr std::array<float, 4> kBarWidths{50, 46, 34, 42};
// The diagonal of the System preview runs from (0, kCutBottom) to (kCutRight, 0).
constexpr float kCutBottom = 43;
// Together with `kCutBottom` this sets the slope of the diagonal, which `preview` uses both for
// the path and for the bar lengths.
constexpr float kCutRight = 67;
// Where a cubic Bézier puts its control points to follow a quarter circle.
constexpr float kKappa = 0.5522848f;

ui::Hsla bar_color(const Palette& palette, std::size_t bar) {
  // The third bar stands out in the accent colour; the others are faded ink, slightly stronger on
  // the dark page.
  if (bar == 2) return palette.accent;
  return ui::kit::with_alpha_factor(palette.ink, palette.dark ? 0.5f : 0.45f);
}

// Takes the widths as a parameter because the light half of the System picture needs shorter bars
// at the same places.
void paint_bars(ui::Point origin, const Palette& palette, const std::array<float, 4>& widths,
                ui::Window& window) {
  for (std::size_t i = 0; i < widths.size(); ++i) {
    ui::Quad bar;
    bar.bounds = {origin.x + kBarLeft, origin.y + kBarTops[i], widths[i], kBarHeight};
    bar.background = bar_color(palette, i);
    bar.corner_radii = ui::Corners::all(kBarRadius);
    window.paint_quad(bar);
  }
}

}  // namespace

// Steps right through System, Light, Dark and stops at the end: Dark gives Dark again, without
// wrapping round. Unset is treated as System and so gives Light.
Preference next(std::optional<Preference> current) {
  switch (current.value_or(Preference::System)) {
    case Preference::System:
      return Preference::Light;
    case Preference::Light:
    case Preference::Dark:
      break;
  }
  return Preference::Dark;
}

// Steps the other way and stops at System, so both System and unset give System.
Preference previous(std::optional<Preference> current) {
  switch (current.value_or(Preference::System)) {
    case Preference::Dark:
      return Preference::Light;
    case Preference::System:
    case Preference::Light:
      break;
  }
  return Preference::System;
}

void register_actions(ui::ActionRegistry& registry) {
  registry.add(ui::unit_action<NextAppearance>());
  registry.add(ui::unit_action<PreviousAppearance>());
}

std::vector<ui::KeyBinding> bindings() {
  std::vector<ui::KeyBinding> out;
  // Limited to the key context that `build` puts on the radio group, so the arrow keys keep their
  // usual meaning elsewhere.
  out.push_back(ui::KeyBinding::make("left", PreviousAppearance{}, kKeyContext));
  out.push_back(ui::KeyBinding::make("right", NextAppearance{}, kKeyContext));
  return out;
}

void face(ui::Bounds bounds, bool dark, ui::Window& window) {
  const Palette palette = Palette::of(dark);
  ui::Quad page;
  page.bounds = bounds;
  page.background = palette.paper;
  page.corner_radii = ui::Corners::all(kCorner);
  window.paint_quad(page);
  paint_bars(bounds.origin(), palette, kBarWidths, window);
}

void preview(ui::Point origin, Preference option, ui::Window& window) {
  const ui::Bounds bounds{origin.x, origin.y, kPreviewWidth, kPreviewHeight};
  if (option != Preference::System) {
    face(bounds, option == Preference::Dark, window);
    return;
  }
  // The order matters: the dark page with its full bars goes down first, the light triangle covers
  // its upper left, and the light bars come last on top of that triangle.
  face(bounds, true, window);
  const Palette light = Palette::of(false);
  const float x = origin.x;
  const float y = origin.y;
  ui::PathBuilder half;
  // Traces the light half from the foot of the diagonal up the left edge, round the top left
  // corner and along the top; closing the path draws the diagonal itself. The corner is curved to
  // match the page below, since a square one would stick out past it.
  half.move_to({x, y + kCutBottom})
      .line_to({x, y + kCorner})
      .curve_to({x, y + kCorner * (1 - kKappa)}, {x + kCorner * (1 - kKappa), y}, {x + kCorner, y})
      .line_to({x + kCutRight, y})
      .close();
  window.paint_path(half.fill(light.paper));
  // Each light bar ends where the diagonal crosses its middle line.
  std::array<float, 4> cut{};
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const float middle = kBarTops[i] + kBarHeight / 2;
    // Solves the diagonal for x at the bar's middle height, then takes off the left margin. The
    // first bar has its middle at 11.5, so the diagonal is at 67 × 31.5 / 43 ≈ 49.1 and the width
    // is 39.1; the fourth, at 35.5, gets about 1.7. A bar with its middle below about 36.6 would
    // come out negative.
    cut[i] = kCutRight * (kCutBottom - middle) / kCutBottom - kBarLeft;
  }
  paint_bars(origin, light, cut, window);
}

// Focus wins over selection, so a focused button shows the focus colour even when it is also the
// current one.
Frame frame(bool focused, bool current, const Colors& colors) {
  if (focused) return {2, colors.focus};
  if (current) return {2, colors.text};
  return {1, ui::kit::with_alpha_factor(colors.text, 0.08f)};
}

ui::AnyElement build(std::optional<Preference> current, const std::array<ui::FocusHandle, 3>& focus,
                     const Colors& colors, Choose choose) {
  using ui::Length;
  const Preference shown = current.value_or(Preference::System);
  // Shared because each button's click handler needs the same callback and outlives this call.
  auto shared = std::make_shared<Choose>(std::move(choose));
  ui::kit::RadioGroup group = ui::kit::RadioGroup(std::string(kId))
                                  .key_context(std::string(kKeyContext))
                                  .horizontal()
                                  .gap(10);
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const Option& option = kOptions[i];
    const bool is_current = option.value == shown;
    // Handles pair with `kOptions` by position, so the caller's array must follow the same order.
    ui::FocusHandle handle = focus[i];
    ui::Canvas picture(nullptr,
                       [option, is_current, handle, colors](ui::Bounds b, ui::Window& w, ui::App&) {
                         preview(b.origin(), option.value, w);
                         Frame f = frame(w.is_focused(handle), is_current, colors);
                         ui::Quad edge;
                         edge.bounds = b;
                         edge.border_color = f.color;
                         edge.border_widths = ui::Edges::all(f.width);
                         edge.corner_radii = ui::Corners::all(kCorner);
                         w.paint_quad(edge);
                       });
    ui::LayoutStyle size;
    size.width = Length::px(kPreviewWidth);
    size.height = Length::px(kPreviewHeight);
    // The picture is drawn from fixed pixel offsets, so a narrow row must not squeeze it.
    size.flex_shrink = 0;
    ui::Div content = ui::div()
                          .flex_col()
                          .items(ui::Align::Center)
                          .gap(Length::px(5))
                          .child(std::move(picture).layout(size))
                          .child(ui::div()
                                     .text_size(12)
                                     .font_weight(500)
                                     .text_color(is_current ? colors.text : colors.muted_text)
                                     .child(ui::Text(std::string(option.label))));
    group = std::move(group).child(
        ui::kit::Radio(std::string(option.id))
            .selected(is_current)
            .track_focus(handle)
            .accessible_name(std::string(option.label))
            .content(std::move(content))
            .on_click([shared, value = option.value](ui::Window& w, ui::App& a) {
              // An empty callback is allowed and makes a click do nothing here.
              if (*shared) (*shared)(value, w, a);
            }));
  }
  return group;
}

}  // namespace quenna_app::settings::appearance_choice
