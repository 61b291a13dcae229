/*
 * Draws the application's icon from SVG text compiled into the program. `read_icon_drawing` scans
 * the text for path elements and turns each into a filled shape, a stroked shape or both;
 * `icon_shapes` keeps the result, and `paint` fits it to the element's bounds on each call. The
 * scan is plain text search and not an XML parser, so it understands just the few attributes it
 * asks for, in double quotes.
 */
#include "app/identity.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "ui/kit/icon.hpp"
#include "ui/layout.hpp"
#include "ui/window.hpp"

namespace quenna_app::identity {
namespace {

// The drawing the build copies from app/data/<id>.svg.
constexpr std::string_view kIconSvg =
#include "app/icon_svg.inc"
    ;

// The value of `name`="…" in one element's text; none when absent.
std::optional<std::string_view> attribute(std::string_view element, std::string_view name) {
  // A match needs white space before the name and =" right after it. So "d" is not found inside
  // "id", and "stroke" does not stop at "stroke-width"; the search goes on behind each false
  // match.
  std::size_t at = 0;
  while ((at = element.find(name, at)) != std::string_view::npos) {
    const bool starts =
        at > 0 && (element[at - 1] == ' ' || element[at - 1] == '\n' || element[at - 1] == '\t');
    const std::size_t quote = at + name.size();
    if (starts && element.substr(quote, 2) == "=\"") {
      const std::size_t end = element.find('"', quote + 2);
      if (end == std::string_view::npos) return std::nullopt;
      return element.substr(quote + 2, end - quote - 2);
    }
    at = quote;
  }
  return std::nullopt;
}

// "#rrggbb" as a colour; none for anything else ("none" included).
std::optional<ui::Hsla> colour(std::optional<std::string_view> text) {
  if (!text || text->size() != 7 || (*text)[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  const char* first = text->data() + 1;
  const char* last = text->data() + text->size();
  auto [end, error] = std::from_chars(first, last, value, 16);
  // All six digits have to be read: "#12x456" stops at the x and gives none.
  if (error != std::errc() || end != last) return std::nullopt;
  // Each channel is scaled to 0..1, so "#ff8000" becomes 1, 128/255 and 0, fully opaque.
  return ui::to_hsla(ui::Rgba{static_cast<float>((value >> 16) & 0xff) / 255,
                              static_cast<float>((value >> 8) & 0xff) / 255,
                              static_cast<float>(value & 0xff) / 255, 1});
}

float number_or(std::optional<std::string_view> text, float fallback) {
  if (!text) return fallback;
  float value = fallback;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text has to be a number: "2" is taken, "2px" gives the fallback.
  return error == std::errc() && end == text->data() + text->size() ? value : fallback;
}

}  // namespace

// Shapes come out in the order of the text, which is also the painting order. A path without data,
// or whose data does not parse, is skipped and the rest still read.
std::vector<IconShape> read_icon_drawing(std::string_view svg) {
  std::vector<IconShape> shapes;
  std::size_t at = 0;
  while ((at = svg.find("<path", at)) != std::string_view::npos) {
    // The element ends at the first '>', so no attribute value may contain one.
    const std::size_t end = svg.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view element = svg.substr(at, end - at);
    at = end;
    const std::optional<std::string_view> data = attribute(element, "d");
    if (!data) continue;
    auto commands = ui::kit::parse_path_data(*data);
    if (!commands || commands->empty()) continue;
    if (std::optional<ui::Hsla> fill = colour(attribute(element, "fill"))) {
      // The commands are copied here because the stroke below may still need them. The fill goes
      // in first, so the stroke is painted over it. A path with neither colour adds nothing.
      shapes.push_back({*commands, *fill, std::nullopt});
    }
    if (std::optional<ui::Hsla> stroke = colour(attribute(element, "stroke"))) {
      ui::StrokeStyle style;
      style.width = number_or(attribute(element, "stroke-width"), 1);
      if (attribute(element, "stroke-linecap") == "round") style.cap = ui::LineCap::Round;
      if (attribute(element, "stroke-linejoin") == "round") style.join = ui::LineJoin::Round;
      shapes.push_back({*std::move(commands), *stroke, style});
    }
  }
  return shapes;
}

const std::vector<IconShape>& icon_shapes() {
  // Parsed on the first call only; the reference stays valid for the rest of the run.
  static const std::vector<IconShape> shapes = read_icon_drawing(kIconSvg);
  return shapes;
}

ui::LayoutId ApplicationIcon::request_layout(ui::Window& window, ui::App&) {
  ui::LayoutStyle style;
  style.width = ui::Length::px(size_);
  style.height = ui::Length::px(size_);
  // Keeps the icon at its full width or height when the layout is short of room.
  style.flex_shrink = 0;
  return window.layout_engine().request_layout(style, {});
}

void ApplicationIcon::prepaint(ui::Bounds, ui::Window&, ui::App&) {}

void ApplicationIcon::paint(ui::Bounds bounds, ui::Window& window, ui::App&) {
  // The smaller side decides, so that the scale suits bounds that are not square.
  const float scale = std::min(bounds.width, bounds.height) / kIconViewBox;
  for (const IconShape& shape : icon_shapes()) {
    ui::Path path;
    path.commands = ui::kit::fit_to_bounds(shape.commands, bounds, kIconViewBox);
    path.color = shape.color;
    if (shape.stroke) {
      path.stroke = *shape.stroke;
      // Only the commands went through `fit_to_bounds`, so the line width is scaled here: at half
      // the view box's size a width of 2 is drawn as 1.
      path.stroke->width *= scale;
    }
    window.paint_path(std::move(path));
  }
}

}  // namespace quenna_app::identity
