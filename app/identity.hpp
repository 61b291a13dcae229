#pragma once

// The application as the desktop knows it: the one reverse-DNS id that names the running
// application, its desktop file, its icon and its metainfo; and the icon itself, drawn in a
// window from the same drawing (app/data/<id>.svg) the installed icons are made of.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element.hpp"
#include "ui/geometry.hpp"
#include "ui/scene.hpp"

namespace quenna_app::identity {

// The application id: GTK's, the desktop file's name and the icon's name. The build's
// QUENNA_APPLICATION_ID says the same.
inline constexpr std::string_view kApplicationId = "com.vindle.Quenna";

// The side of the square the icon is drawn on, in the drawing's units.
inline constexpr float kIconViewBox = 128;

// One shape of the icon's drawing, in the drawing's units: filled, or stroked when `stroke`.
struct IconShape {
  std::vector<ui::PathCommand> commands;
  ui::Hsla color;
  std::optional<ui::StrokeStyle> stroke;
};

// The shapes of an SVG drawing made of `<path>` elements with "d", "fill" ("#rrggbb" or
// "none"), "stroke", "stroke-width", "stroke-linecap" and "stroke-linejoin" attributes, in
// drawing order. A path whose data cannot be read, or that is neither filled nor stroked, is
// left out.
std::vector<IconShape> read_icon_drawing(std::string_view svg);

// The application icon's shapes, read once from the built-in drawing.
const std::vector<IconShape>& icon_shapes();

// An element drawing the application icon in a square `size` pixels wide, with element id
// `id`.
class ApplicationIcon : public ui::Element {
 public:
  ApplicationIcon(std::string id, float size) : id_(std::move(id)), size_(size) {}

  std::optional<std::string> element_id() const override { return id_; }
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override;
  void prepaint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;
  void paint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;

 private:
  std::string id_;
  float size_;
};

}  // namespace quenna_app::identity
