/*
 * Paints a scene's primitives with Cairo and turns the result into straight RGBA pixels or PNG
 * bytes. Both `rasterize` and `RasterCanvas::draw` end up in `paint_primitive`, which clips to the
 * primitive's mask and picks the `draw` overload for its type. `rasterize` paints a whole frame
 * into a new image; the canvas keeps the last scene and its pixels, finds the device rectangles
 * that may differ through `primitive_hash` and `reach`, and has `repaint` redo those bands. A
 * `reach_of` overload must therefore cover whatever the matching `draw` paints, or stale pixels
 * stay on the canvas. Colours are premultiplied inside Cairo surfaces and straight in an `Image`.
 */
#include "ui/raster.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <variant>

#include "absl/container/flat_hash_map.h"

namespace ui {

namespace {

// The longest side of a canvas in device pixels. At this limit a square frame of 4-byte pixels
// takes 16384 * 16384 * 4 bytes, which is 1 GiB.
constexpr int kMaxSide = 16384;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

void set_color(cairo_t* cr, Hsla color) {
  Rgba c = to_rgba(color);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// Adds a rounded rectangle to the current path; radii are clamped so corners never overlap.
void rounded_rect(cairo_t* cr, Bounds b, Corners r) {
  // Half the shorter side is the largest radius that fits: a 10 by 4 box asked for radius 6 gets
  // 2. A negative size gives a limit of 0, which keeps the range handed to `std::clamp` valid.
  float limit = std::max(0.0f, std::min(b.width, b.height) / 2);
  // NaN is replaced first because `std::clamp` would pass it through into the path.
  auto clamp = [&](float v) { return std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, limit); };
  float tl = clamp(r.top_left), tr = clamp(r.top_right);
  float br = clamp(r.bottom_right), bl = clamp(r.bottom_left);
  constexpr double kQuarter = M_PI / 2;
  // Starts without a current point, so that the first arc is not joined by a line to whatever was
  // drawn before. With y pointing down the angles run clockwise, from the top right corner round
  // to the top left; Cairo adds the straight sides between the arcs.
  cairo_new_sub_path(cr);
  cairo_arc(cr, b.x + b.width - tr, b.y + tr, tr, -kQuarter, 0);
  cairo_arc(cr, b.x + b.width - br, b.y + b.height - br, br, 0, kQuarter);
  cairo_arc(cr, b.x + bl, b.y + b.height - bl, bl, kQuarter, 2 * kQuarter);
  cairo_arc(cr, b.x + tl, b.y + tl, tl, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

void clip_to(cairo_t* cr, const ContentMask& mask) {
  const Bounds& m = mask.bounds;
  cairo_rectangle(cr, m.x, m.y, m.width, m.height);
  // A clip intersects with the one in force and consumes the path, so the rounded clip below
  // narrows this rectangle further. It can't be widened again except by the `cairo_restore` in
  // `paint_primitive`.
  cairo_clip(cr);
  if (mask.is_rounded()) {
    rounded_rect(cr, mask.rounded, mask.corner_radii);
    cairo_clip(cr);
  }
}

void draw(cairo_t* cr, const Quad& q) {
  if (q.background.a > 0) {
    rounded_rect(cr, q.bounds, q.corner_radii);
    set_color(cr, q.background);
    cairo_fill(cr);
  }
  const Edges& w = q.border_widths;
  if (q.border_color.a > 0 && (w.top > 0 || w.right > 0 || w.bottom > 0 || w.left > 0)) {
    Bounds inner{q.bounds.x + w.left, q.bounds.y + w.top,
                 std::max(q.bounds.width - w.left - w.right, 0.0f),
                 std::max(q.bounds.height - w.top - w.bottom, 0.0f)};
    // The inner corners shrink by the widest border on all four corners: radius 8 with borders of
    // 1 and 3 gives an inner radius of 5. A radius smaller than that border becomes a square
    // corner.
    float shrink = std::max({w.top, w.right, w.bottom, w.left});
    Corners r = q.corner_radii;
    Corners ri{std::max(r.top_left - shrink, 0.0f), std::max(r.top_right - shrink, 0.0f),
               std::max(r.bottom_right - shrink, 0.0f), std::max(r.bottom_left - shrink, 0.0f)};
    // With the even-odd rule the area inside both outlines counts as outside, so the fill leaves
    // just the ring between them and the background stays visible.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    rounded_rect(cr, q.bounds, r);
    rounded_rect(cr, inner, ri);
    set_color(cr, q.border_color);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
}

// Cairo has no blur, so a shadow is approximated by stacked rounded rectangles that grow
// outwards and fade, which reads as a soft edge at interface sizes.
void draw(cairo_t* cr, const Shadow& s) {
  // One layer per pixel of blur, from 1 to 8, each with an equal share of the alpha. A blur of 0
  // still gets one layer, which is the plain shape.
  int steps = std::clamp(static_cast<int>(std::ceil(s.blur_radius)), 1, 8);
  float alpha = s.color.a / static_cast<float>(steps);
  for (int i = 0; i < steps; ++i) {
    // Spreads the layers evenly about the true edge. A blur of 4 makes 4 layers that grow by -1.5,
    // -0.5, 0.5 and 1.5, so the middle lies under all of them and the rim under one.
    float grow = s.blur_radius <= 0 ? 0 : s.blur_radius * ((i + 0.5f) / steps - 0.5f);
    Bounds b{s.bounds.x - grow, s.bounds.y - grow, s.bounds.width + 2 * grow,
             s.bounds.height + 2 * grow};
    // A small shadow can shrink to nothing in its inner layers; the wider ones are still painted.
    if (b.width <= 0 || b.height <= 0) continue;
    Corners r = s.corner_radii;
    Corners g{std::max(r.top_left + grow, 0.0f), std::max(r.top_right + grow, 0.0f),
              std::max(r.bottom_right + grow, 0.0f), std::max(r.bottom_left + grow, 0.0f)};
    rounded_rect(cr, b, g);
    set_color(cr, s.color.with_alpha(alpha));
    cairo_fill(cr);
  }
}

// Butt leaves the switch by `break`, so it shares the final return with a value outside the
// enumeration. `join_of` does the same with the miter join.
cairo_line_cap_t cap_of(LineCap cap) {
  switch (cap) {
    case LineCap::Round:
      return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
      return CAIRO_LINE_CAP_SQUARE;
    case LineCap::Butt:
      break;
  }
  return CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t join_of(LineJoin join) {
  switch (join) {
    case LineJoin::Round:
      return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
      return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::Miter:
      break;
  }
  return CAIRO_LINE_JOIN_MITER;
}

void draw(cairo_t* cr, const Path& p) {
  cairo_new_path(cr);
  for (const PathCommand& c : p.commands) {
    switch (c.kind) {
      case PathCommand::Kind::MoveTo:
        cairo_move_to(cr, c.to.x, c.to.y);
        break;
      case PathCommand::Kind::LineTo:
        cairo_line_to(cr, c.to.x, c.to.y);
        break;
      case PathCommand::Kind::CurveTo:
        cairo_curve_to(cr, c.control1.x, c.control1.y, c.control2.x, c.control2.y, c.to.x, c.to.y);
        break;
      case PathCommand::Kind::Close:
        cairo_close_path(cr);
        break;
    }
  }
  // The tolerance is how far Cairo's flattened curve may stray from the true one. Zero, negative
  // or NaN falls back to 0.1.
  cairo_set_tolerance(cr, p.tolerance > 0 ? p.tolerance : 0.1);
  set_color(cr, p.color);
  if (!p.stroke) {
    cairo_fill(cr);
    return;
  }
  const StrokeStyle& s = *p.stroke;
  cairo_set_line_width(cr, s.width);
  cairo_set_miter_limit(cr, s.miter_limit);
  cairo_set_line_cap(cr, cap_of(s.cap));
  cairo_set_line_join(cr, join_of(s.join));
  std::vector<double> dashes(s.dash.begin(), s.dash.end());
  // Cairo puts the context into an error state for a negative dash or for dashes that are all
  // zero, and that state outlives `cairo_restore`, so the rest of the scene would not be painted.
  // Such a pattern is drawn as a solid line instead.
  bool usable = !dashes.empty() &&
                std::all_of(dashes.begin(), dashes.end(), [](double d) { return d >= 0; }) &&
                std::any_of(dashes.begin(), dashes.end(), [](double d) { return d > 0; });
  cairo_set_dash(cr, usable ? dashes.data() : nullptr, usable ? static_cast<int>(dashes.size()) : 0,
                 s.dash_offset);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void draw(cairo_t* cr, const Underline& u) {
  // Written as a negation so that a NaN width is turned away too.
  if (!(u.width > 0)) return;
  set_color(cr, u.color);
  if (!u.wavy) {
    cairo_rectangle(cr, u.origin.x, u.origin.y, u.width, u.thickness);
    cairo_fill(cr);
    return;
  }
  // A wave of half-periods alternating above and below the middle of a band three times the
  // thickness high.
  float amplitude = u.thickness * 1.5f;
  // The floor of 2 also keeps the loop below moving: with a thickness of 0 the step would
  // otherwise be 0 and `x` would not reach `end`.
  float half = std::max(u.thickness * 2.0f, 2.0f);
  float mid = u.origin.y + amplitude;
  cairo_new_path(cr);
  cairo_move_to(cr, u.origin.x, mid);
  float x = u.origin.x;
  float end = u.origin.x + u.width;
  bool up = true;
  while (x < end) {
    // The last half-period is cut to fit: thickness 1 and width 5 give steps of 2, 2 and 1.
    float next = std::min(x + half, end);
    float peak = up ? mid - amplitude : mid + amplitude;
    // Both control points sit at the peak, midway along the step, so the curve itself rises to
    // three quarters of `amplitude`.
    cairo_curve_to(cr, x + (next - x) / 2, peak, x + (next - x) / 2, peak, next, mid);
    x = next;
    up = !up;
  }
  cairo_set_line_width(cr, u.thickness);
  cairo_stroke(cr);
}

void draw(cairo_t* cr, const GlyphRun& run) {
  if (run.font.get() == nullptr || run.glyphs.empty()) return;
  std::vector<cairo_glyph_t> glyphs;
  glyphs.reserve(run.glyphs.size());
  for (const PlacedGlyph& g : run.glyphs) {
    glyphs.push_back({g.id, g.position.x, g.position.y});
  }
  cairo_set_scaled_font(cr, run.font.get());
  set_color(cr, run.color);
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
}

// Divides the alpha back out, rounding to nearest: channel 64 at alpha 128 gives (16320 + 64) /
// 128 = 128. Alpha 0 has no colour to recover and gives 0. The cap stops a channel larger than its
// alpha from wrapping round in the cast to 8 bits.
std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<std::uint8_t>(
      std::min<std::uint32_t>((channel * 255 + alpha / 2) / alpha, 255));
}

// Turns `count` pixels of Cairo's premultiplied native-endian ARGB into straight RGBA bytes,
// in place. Opaque pixels, nearly all of a frame, need no division.
void argb_to_rgba(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* at = pixels + i * 4;
    std::uint32_t px;
    // The whole pixel is read before its bytes are overwritten. The shifts work on the integer's
    // value, so the result doesn't depend on the machine's byte order. Running this twice over the
    // same pixels would swap red and blue back and divide by alpha again.
    std::memcpy(&px, at, 4);
    std::uint32_t a = px >> 24;
    std::uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    if (a != 255) {
      r = unpremultiply(r, a);
      g = unpremultiply(g, a);
      b = unpremultiply(b, a);
    }
    at[0] = static_cast<std::uint8_t>(r);
    at[1] = static_cast<std::uint8_t>(g);
    at[2] = static_cast<std::uint8_t>(b);
    at[3] = static_cast<std::uint8_t>(a);
  }
}

void paint_primitive(cairo_t* cr, const Primitive& primitive) {
  // Saving and restoring keeps one primitive's clip from cutting the next, and undoes settings
  // such as line width, caps and tolerance.
  cairo_save(cr);
  std::visit(
      [&](const auto& p) {
        clip_to(cr, p.mask);
        draw(cr, p);
      },
      primitive);
  cairo_restore(cr);
}

Bounds grown(Bounds b, float by) {
  return {b.x - by, b.y - by, b.width + 2 * by, b.height + 2 * by};
}

// A box of zero size still counts as a point to be covered, which the `reach_of` overloads use to
// add single positions.
Bounds covering(Bounds a, Bounds b) {
  float x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

// Every pixel a primitive may touch (antialiased edges, glyph ink past its run's box, a
// shadow's blur, a stroke's miters), before its clip.
Bounds reach_of(const Quad& q) { return grown(q.bounds, 1); }
// More generous than `draw` needs, since its outermost layer grows by less than half the blur. NaN
// has to be replaced first because `std::max` would return it.
Bounds reach_of(const Shadow& s) {
  return grown(s.bounds, std::max(std::isnan(s.blur_radius) ? 0.0f : s.blur_radius, 0.0f) + 1);
}
Bounds reach_of(const Path& p) {
  if (p.commands.empty()) return {};
  Bounds box{p.commands.front().to.x, p.commands.front().to.y, 0, 0};
  for (const PathCommand& c : p.commands) {
    box = covering(box, {c.to.x, c.to.y, 0, 0});
    // A cubic curve stays within the hull of its end and control points, so covering the control
    // points covers the curve without solving for its extremes.
    if (c.kind == PathCommand::Kind::CurveTo) {
      box = covering(box, {c.control1.x, c.control1.y, 0, 0});
      box = covering(box, {c.control2.x, c.control2.y, 0, 0});
    }
  }
  float stroke = 0;
  if (p.stroke) {
    // A miter join reaches up to the miter limit times half the width; caps half the width.
    stroke = std::abs(p.stroke->width) * std::max(p.stroke->miter_limit, 1.0f);
  }
  return grown(box, stroke + 1);
}
// The band matches `draw`: three thicknesses high for a wave, one for a straight line. The margin
// takes in the half line width by which the wave's stroke can pass its ends.
Bounds reach_of(const Underline& u) {
  float band = u.wavy ? u.thickness * 3 : u.thickness;
  return grown({u.origin.x, u.origin.y, u.width, band}, std::abs(u.thickness) + 1);
}
Bounds reach_of(const GlyphRun& g) {
  Bounds box = g.bounds;
  for (const PlacedGlyph& glyph : g.glyphs) {
    box = covering(box, {glyph.position.x, glyph.position.y, 0, 0});
  }
  return grown(box, std::abs(g.font_size) + 2);
}

// Cutting by the mask's rectangle alone is enough, since a rounded mask can only remove more of
// the primitive.
Bounds reach(const Primitive& primitive) {
  return std::visit([](const auto& p) { return reach_of(p).intersect(p.mask.bounds); }, primitive);
}

// The result depends on the order of the calls, so swapping two values, such as x and y, normally
// changes the hash.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}
std::uint64_t mix(std::uint64_t h, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return mix(h, std::uint64_t{bits});
}
std::uint64_t mix(std::uint64_t h, Bounds b) {
  return mix(mix(mix(mix(h, b.x), b.y), b.width), b.height);
}
std::uint64_t mix(std::uint64_t h, Hsla c) { return mix(mix(mix(mix(h, c.h), c.s), c.l), c.a); }

// A hash that tells most unequal primitives apart cheaply; equal primitives hash alike.
std::uint64_t primitive_hash(const Primitive& primitive) {
  // This is a filter in front of `==`, so fields may be left out: a quad whose background alone
  // changed hashes as before, and the comparison in `RasterCanvas::draw` tells the two apart. The
  // type's index goes in first to separate a quad from a shadow with the same bounds.
  std::uint64_t h = mix(0, std::uint64_t{primitive.index()});
  return std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        h = mix(h, p.mask.bounds);
        if constexpr (std::is_same_v<P, Quad> || std::is_same_v<P, Shadow>) {
          h = mix(h, p.bounds);
        } else if constexpr (std::is_same_v<P, Path>) {
          h = mix(mix(h, p.color), std::uint64_t{p.commands.size()});
          if (!p.commands.empty())
            h = mix(mix(h, p.commands.front().to.x), p.commands.front().to.y);
        } else if constexpr (std::is_same_v<P, Underline>) {
          h = mix(mix(mix(h, p.origin.x), p.origin.y), p.width);
        } else {
          h = mix(mix(mix(h, p.bounds), p.color), std::uint64_t{p.glyphs.size()});
          for (const PlacedGlyph& g : p.glyphs) h = mix(mix(h, std::uint64_t{g.id}), g.position.x);
        }
        return h;
      },
      primitive);
}

// The rectangles of device pixels that cover `area` (logical pixels) on a `width` × `height`
// canvas at `scale`; empty when it lies outside.
Bounds device_rect(Bounds area, float scale, int width, int height) {
  if (area.empty()) return {};
  // Rounds outwards so that partly covered pixels count: an area from 10.3 to 15.3 at scale 2
  // spans 20.6 to 30.6 and becomes pixels 20 up to 31, a width of 11. The result holds whole
  // numbers, which `repaint` relies on when it uses them as row and column indices.
  float x0 = std::max(std::floor(area.x * scale), 0.0f);
  float y0 = std::max(std::floor(area.y * scale), 0.0f);
  float x1 = std::min(std::ceil(area.right() * scale), static_cast<float>(width));
  float y1 = std::min(std::ceil(area.bottom() * scale), static_cast<float>(height));
  if (!(x1 > x0) || !(y1 > y0)) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Merges overlapping rectangles; past a handful, one rectangle covering them all.
std::vector<Bounds> merged(std::vector<Bounds> rects) {
  constexpr std::size_t kMostRects = 8;
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < rects.size() && !changed; ++i) {
      // After a merge the search starts over, because the larger rectangle may now overlap one
      // that was already passed. Each merge removes a rectangle, so the loop ends.
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        if (rects[i].intersect(rects[j]).empty()) continue;
        rects[i] = covering(rects[i], rects[j]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
        changed = true;
        break;
      }
    }
  }
  // Nine or more separate rectangles become one, which repaints more pixels but leaves fewer bands
  // to test the primitives against.
  if (rects.size() > kMostRects) {
    Bounds all = rects.front();
    for (const Bounds& r : rects) all = covering(all, r);
    rects.assign(1, all);
  }
  return rects;
}

}  // namespace

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const {
  // Outside the image the answer is transparent black, which also covers an empty image.
  if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
  std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

std::string_view message(RasterError error) {
  switch (error) {
    case RasterError::BadSize:
      return "the image has no pixels or is too large";
    case RasterError::Encode:
      return "the image could not be encoded as PNG";
    case RasterError::Write:
      return "the PNG file could not be written";
  }
  return "the image could not be written";
}

// Paints in the order of the list, so later primitives lie over earlier ones. The context must
// already be scaled to logical pixels.
void paint_scene(cairo_t* cr, const Scene& scene) {
  for (const Primitive& primitive : scene.primitives) paint_primitive(cr, primitive);
}

Image rasterize(const Scene& scene, Size size, float scale, Hsla background) {
  Image image;
  // An unusable size or scale, NaN included, gives an empty image, as does a side above
  // `kMaxSide`. The limit is tested before the casts to `int`, where a huge value would not fit.
  if (!(scale > 0) || !(size.width > 0) || !(size.height > 0)) return image;
  double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
  if (w > kMaxSide || h > kMaxSide) return image;
  image.width = static_cast<int>(w);
  image.height = static_cast<int>(h);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // Cairo paints straight into the image's own bytes (a 32-bit pixel is 4 bytes, so its rows
  // have no padding), which are then turned from premultiplied native-endian ARGB into RGBA
  // in place: one buffer per frame instead of two.
  SurfacePtr surface(cairo_image_surface_create_for_data(
      image.rgba.data(), CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4));
  {
    ContextPtr cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), scale, scale);
    set_color(cr.get(), background);
    // SOURCE writes the background with its own alpha instead of blending it; OVER must be back in
    // force before the primitives are painted.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    paint_scene(cr.get(), scene);
  }
  cairo_surface_flush(surface.get());
  // Cairo must be finished with the borrowed bytes before they change format, so the context ends
  // with its block, then the surface is flushed and released.
  surface.reset();
  argb_to_rgba(image.rgba.data(), image.rgba.size() / 4);
  return image;
}

// The canvas's Cairo side. `pixels` holds the last frame as premultiplied ARGB, while `image_`
// holds the same frame as straight RGBA; `repaint` updates both together.
struct RasterCanvas::Surface {
  using Pointer = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
  Pointer pixels{nullptr, cairo_surface_destroy};
  // Where changed bands are painted before they are copied into `pixels`.
  Pointer scratch{nullptr, cairo_surface_destroy};
};

RasterCanvas::RasterCanvas() : surface_(std::make_unique<Surface>()) {}
RasterCanvas::~RasterCanvas() = default;

// Brings the canvas to `scene` and leaves in `damage_` the device rectangles that were repainted,
// none when nothing visible changed. An unusable size drops the surfaces and the remembered scene,
// so the next usable call starts with a full repaint.
void RasterCanvas::draw(const Scene& scene, Size size, float scale, Hsla background) {
  damage_.clear();
  bool usable = scale > 0 && size.width > 0 && size.height > 0 &&
                std::ceil(size.width * scale) <= kMaxSide &&
                std::ceil(size.height * scale) <= kMaxSide;
  if (!usable) {
    image_ = Image{};
    surface_->pixels.reset();
    surface_->scratch.reset();
    scene_.clear();
    return;
  }
  int width = static_cast<int>(std::ceil(size.width * scale));
  int height = static_cast<int>(std::ceil(size.height * scale));
  // Decided before the surfaces are replaced, because a fresh surface is blank and comparing
  // scenes would miss that. A new size can keep the same surfaces: widths of 100.2 and 100.4 at
  // scale 1 both take 101 pixels, yet the frame is repainted whole.
  bool whole = !surface_->pixels || size != size_ || scale != scale_ || background != background_;
  if (!surface_->pixels || image_.width != width || image_.height != height) {
    surface_->pixels.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    surface_->scratch.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    image_.width = width;
    image_.height = height;
    image_.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  }
  size_ = size;
  scale_ = scale;
  background_ = background;

  std::vector<Bounds> rects;
  if (!whole) {
    // Primitives of the new frame that the last frame painted too, in the same order, paint the
    // same pixels; the others (new, gone or changed) mark where pixels may differ.
    const std::vector<Primitive>& before = scene_.primitives;
    absl::flat_hash_map<std::uint64_t, std::vector<std::uint32_t>> by_hash;
    for (std::uint32_t i = 0; i < before.size(); ++i) {
      by_hash[primitive_hash(before[i])].push_back(i);
    }
    // Lets an old primitive be matched once, so duplicates pair off one to one: with two equal
    // quads before and three now, the third counts as new.
    std::vector<bool> kept(before.size(), false);
    long last = -1;
    for (const Primitive& p : scene.primitives) {
      bool found = false;
      auto bucket = by_hash.find(primitive_hash(p));
      if (bucket != by_hash.end()) {
        for (std::uint32_t i : bucket->second) {
          if (kept[i] || !(before[i] == p)) continue;
          kept[i] = true;
          found = true;
          // A kept primitive painted in another order against the others may change pixels
          // no changed primitive covers.
          whole = whole || static_cast<long>(i) < last;
          last = static_cast<long>(i);
          break;
        }
      }
      if (!found) rects.push_back(device_rect(reach(p), scale, width, height));
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      // What the old frame painted and the new one lacks must be marked too, or it would stay on
      // screen. A primitive that moved therefore marks both its old and its new place.
      if (!kept[i]) rects.push_back(device_rect(reach(before[i]), scale, width, height));
    }
    std::erase_if(rects, [](const Bounds& r) { return r.empty(); });
  }
  if (whole) rects.assign(1, Bounds{0, 0, static_cast<float>(width), static_cast<float>(height)});
  // Stored before `repaint`, which reads the primitives from `scene_`, and before the early
  // return, so that the next frame is compared with this one even when no pixel changed.
  scene_ = scene;
  if (rects.empty()) return;
  damage_ = merged(std::move(rects));
  repaint(damage_);
}

void RasterCanvas::repaint(const std::vector<Bounds>& rects) {
  // Pixman may round an antialiased pixel differently when a clip or the edge of the target
  // cuts the shape it belongs to. So the changed bands are painted on a scratch canvas of the
  // full size with no clip of their own: each primitive that reaches a band is painted whole,
  // exactly as a full raster paints it, and only the bands' rows are copied back.
  cairo_surface_t* scratch = surface_->scratch.get();
  {
    ContextPtr cr(cairo_create(scratch));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    set_color(cr.get(), background_);
    // These rectangles are in device pixels, so they go in before the context is scaled. Their
    // whole-number edges let the fill reset complete pixels, leaving no trace of what the scratch
    // canvas held there.
    for (const Bounds& r : rects) cairo_rectangle(cr.get(), r.x, r.y, r.width, r.height);
    cairo_fill(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    cairo_scale(cr.get(), scale_, scale_);
    // Unchanged primitives are painted again too where they reach a band, since the fill above
    // wiped them out there. What they leave outside the bands stays on the scratch canvas and is
    // not copied.
    for (const Primitive& p : scene_.primitives) {
      Bounds at = reach(p);
      bool touches = std::any_of(rects.begin(), rects.end(), [&](const Bounds& r) {
        // Converts the band back to logical pixels, the unit of `reach`: at scale 2, device pixels
        // 20 to 31 are 10 to 15.5.
        Bounds logical{r.x / scale_, r.y / scale_, r.width / scale_, r.height / scale_};
        return !logical.intersect(at).empty();
      });
      if (touches) paint_primitive(cr.get(), p);
    }
  }
  cairo_surface_flush(scratch);
  cairo_surface_t* surface = surface_->pixels.get();
  cairo_surface_flush(surface);
  const unsigned char* from = cairo_image_surface_get_data(scratch);
  unsigned char* to = cairo_image_surface_get_data(surface);
  // One stride serves both surfaces, as they are created together with the same format and width.
  int stride = cairo_image_surface_get_stride(surface);
  for (const Bounds& r : rects) {
    int x0 = static_cast<int>(r.x), columns = static_cast<int>(r.width);
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y) {
      std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4;
      std::memcpy(to + at, from + at, static_cast<std::size_t>(columns) * 4);
      std::uint8_t* out =
          image_.rgba.data() + (static_cast<std::size_t>(y) * image_.width + x0) * 4;
      // Copies from the scratch canvas again, so the conversion starts from premultiplied bytes
      // and runs on a fresh copy.
      std::memcpy(out, from + at, static_cast<std::size_t>(columns) * 4);
      argb_to_rgba(out, static_cast<std::size_t>(columns));
    }
  }
  // Tells Cairo that the bytes were changed behind its back, so it drops anything it cached from
  // the surface.
  cairo_surface_mark_dirty(surface);
}

void RasterCanvas::paint_onto(cairo_t* cr) const {
  if (!surface_->pixels) return;
  cairo_save(cr);
  // Device pixels onto device pixels: the surface says how many make a logical pixel.
  cairo_surface_set_device_scale(surface_->pixels.get(), scale_, scale_);
  cairo_set_source_surface(cr, surface_->pixels.get(), 0, 0);
  // Replaces what lies beneath, alpha included. Within the caller's clip but outside the canvas
  // the source is transparent, so that area is cleared as well.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Gives a view of the canvas's own premultiplied pixels, not a copy. The next `draw` may change
// them or release the surface behind the pointer. Before the first usable frame the view is empty.
RasterCanvas::Pixels RasterCanvas::pixels() const {
  cairo_surface_t* surface = surface_->pixels.get();
  if (surface == nullptr) return {};
  return Pixels{cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
                cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface)};
}

std::expected<std::vector<std::uint8_t>, RasterError> encode_png(const Image& image) {
  // The length check also keeps the loop below from reading past the end of `rgba`.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(RasterError::BadSize);
  }
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
  // A failed surface has no pixel data to write to, so this comes before the data pointer is used.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(RasterError::BadSize);
  }
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
      std::uint32_t a = image.rgba[at + 3];
      // Multiplies by alpha, rounding to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
      // 100. Fully transparent pixels lose their colour here.
      auto pre = [&](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pre(image.rgba[at]) << 16) | (pre(image.rgba[at + 1]) << 8) |
               pre(image.rgba[at + 2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  std::vector<std::uint8_t> out;
  // Cairo delivers the file in pieces, which are appended in the order they come.
  auto sink = [](void* closure, const unsigned char* bytes, unsigned int length) {
    auto* buffer = static_cast<std::vector<std::uint8_t>*>(closure);
    buffer->insert(buffer->end(), bytes, bytes + length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(surface.get(), sink, &out) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(RasterError::Encode);
  }
  return out;
}

// Writes to a temporary file and renames it over `path`, so a reader sees either the old file or
// the complete new one. Encoding comes first, so an image that can't be encoded creates no file.
std::expected<void, RasterError> write_png(const Image& image, const std::filesystem::path& path) {
  auto bytes = encode_png(image);
  if (!bytes) return std::unexpected(bytes.error());
  std::random_device random;
  std::filesystem::path temp = path;
  // The temporary name extends `path` itself and so stays in the same directory, because a rename
  // can't cross file systems. The random suffix keeps concurrent writers apart, and O_EXCL makes a
  // clash fail instead of reusing the file.
  temp += ".tmp-" + std::to_string(random());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(RasterError::Write);
  const std::uint8_t* at = bytes->data();
  std::size_t left = bytes->size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    // A write may take fewer bytes than asked, so the loop advances by what was taken. Zero counts
    // as failure, which keeps the loop from spinning without progress.
    if (n <= 0) {
      ok = false;
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename; otherwise a crash could leave an incomplete
  // file under the final name.
  ok = ok && ::fsync(fd) == 0;
  // `close` stands first so that it runs, and frees the descriptor, even when an earlier step
  // failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(RasterError::Write);
  }
  return {};
}

}  // namespace ui
