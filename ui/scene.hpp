#pragma once

// What one frame painted, as a plain value: primitives in paint order, each clipped to the mask
// that was in force when it was painted. Tests read a scene to check geometry; the rasterizer
// (ui/raster) turns it into pixels. Coordinates are logical pixels in window space.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/geometry.hpp"

typedef struct _cairo_scaled_font cairo_scaled_font_t;

namespace ui {

// The clip in force for a primitive: only the part inside `bounds` is drawn, and when
// `corner_radii` round, only the part inside the rounded rectangle `rounded` as well (the
// innermost box that clips with rounded corners; an outer rounded box clips by its rectangle).
struct ContentMask {
  ContentMask() = default;
  ContentMask(Bounds bounds) : bounds(bounds) {}  // NOLINT(google-explicit-constructor)
  ContentMask(Bounds bounds, Bounds rounded, Corners corner_radii)
      : bounds(bounds), rounded(rounded), corner_radii(corner_radii) {}

  Bounds bounds{-1e9f, -1e9f, 2e9f, 2e9f};
  Bounds rounded;
  Corners corner_radii;
  bool is_rounded() const { return corner_radii != Corners{}; }
  friend bool operator==(const ContentMask&, const ContentMask&) = default;
};

// A filled rectangle with an optional border and rounded corners. The border is drawn inside the
// bounds.
struct Quad {
  Bounds bounds;
  ContentMask mask;
  Hsla background = Hsla::transparent();
  Hsla border_color = Hsla::transparent();
  Edges border_widths;
  Corners corner_radii;
  friend bool operator==(const Quad&, const Quad&) = default;
};

// A soft shadow under a rounded rectangle (`bounds` already includes offset and spread).
struct Shadow {
  Bounds bounds;
  ContentMask mask;
  Corners corner_radii;
  Hsla color;
  float blur_radius = 0;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// How a path is stroked: width, dash pattern (on, off, ... in pixels), miter limit, caps, joins.
struct StrokeStyle {
  float width = 1;
  std::vector<float> dash;
  float dash_offset = 0;
  float miter_limit = 4;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

// One command of a vector path; curves are cubic Béziers.
struct PathCommand {
  enum class Kind { MoveTo, LineTo, CurveTo, Close } kind = Kind::MoveTo;
  Point to;
  Point control1;
  Point control2;
  friend bool operator==(const PathCommand&, const PathCommand&) = default;
};

// A vector path, stroked when `stroke` is present and filled otherwise.
struct Path {
  std::vector<PathCommand> commands;
  ContentMask mask;
  Hsla color;
  std::optional<StrokeStyle> stroke;
  // Largest allowed deviation when curves are flattened, in pixels.
  float tolerance = 0.1f;
  friend bool operator==(const Path&, const Path&) = default;
};

// Builds a `Path` command by command, in window coordinates.
class PathBuilder {
 public:
  PathBuilder& move_to(Point p);
  PathBuilder& line_to(Point p);
  PathBuilder& curve_to(Point control1, Point control2, Point to);
  PathBuilder& close();
  PathBuilder& dash(std::vector<float> pattern, float offset = 0);
  PathBuilder& miter_limit(float limit);
  PathBuilder& tolerance(float tolerance);
  PathBuilder& caps(LineCap cap);
  PathBuilder& joins(LineJoin join);
  // The path stroked `width` wide in `color`.
  Path stroke(float width, Hsla color) const;
  // The path filled (non-zero winding) in `color`.
  Path fill(Hsla color) const;

 private:
  std::vector<PathCommand> commands_;
  StrokeStyle style_;
  float tolerance_ = 0.1f;
};

// A straight or wavy underline starting at `origin` (the top of the line's band).
struct Underline {
  Point origin;
  ContentMask mask;
  float width = 0;
  float thickness = 1;
  Hsla color;
  bool wavy = false;
  friend bool operator==(const Underline&, const Underline&) = default;
};

// A reference to a rasterizable font face at one size; shared by shaped lines and scenes.
class FontRef {
 public:
  FontRef() = default;
  // Takes a new reference to `font`.
  explicit FontRef(cairo_scaled_font_t* font);
  FontRef(const FontRef& other);
  FontRef& operator=(const FontRef& other);
  ~FontRef();
  cairo_scaled_font_t* get() const { return font_; }
  friend bool operator==(const FontRef& a, const FontRef& b) { return a.font_ == b.font_; }

 private:
  cairo_scaled_font_t* font_ = nullptr;
};

// One glyph placed at its baseline origin.
struct PlacedGlyph {
  std::uint32_t id = 0;
  Point position;
  friend bool operator==(const PlacedGlyph&, const PlacedGlyph&) = default;
};

// A run of glyphs in one font and colour; `text` is the source text the glyphs came from and
// `bounds` the run's box (row top to row bottom), both for readers of the scene.
struct GlyphRun {
  FontRef font;
  float font_size = 0;
  Hsla color;
  std::vector<PlacedGlyph> glyphs;
  std::string text;
  Bounds bounds;
  ContentMask mask;
  friend bool operator==(const GlyphRun&, const GlyphRun&) = default;
};

using Primitive = std::variant<Quad, Shadow, Path, Underline, GlyphRun>;

// The primitives of one frame, in paint order.
struct Scene {
  std::vector<Primitive> primitives;

  void clear() { primitives.clear(); }
  template <typename T>
  std::vector<const T*> all() const {
    std::vector<const T*> out;
    for (const auto& p : primitives) {
      if (const T* t = std::get_if<T>(&p)) out.push_back(t);
    }
    return out;
  }
};

}  // namespace ui
