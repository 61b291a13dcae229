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

namespace ui {

namespace {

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
  float limit = std::max(0.0f, std::min(b.width, b.height) / 2);
  auto clamp = [&](float v) { return std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, limit); };
  float tl = clamp(r.top_left), tr = clamp(r.top_right);
  float br = clamp(r.bottom_right), bl = clamp(r.bottom_left);
  constexpr double kQuarter = M_PI / 2;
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
    float shrink = std::max({w.top, w.right, w.bottom, w.left});
    Corners r = q.corner_radii;
    Corners ri{std::max(r.top_left - shrink, 0.0f), std::max(r.top_right - shrink, 0.0f),
               std::max(r.bottom_right - shrink, 0.0f), std::max(r.bottom_left - shrink, 0.0f)};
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
  int steps = std::clamp(static_cast<int>(std::ceil(s.blur_radius)), 1, 8);
  float alpha = s.color.a / static_cast<float>(steps);
  for (int i = 0; i < steps; ++i) {
    float grow = s.blur_radius <= 0 ? 0 : s.blur_radius * ((i + 0.5f) / steps - 0.5f);
    Bounds b{s.bounds.x - grow, s.bounds.y - grow, s.bounds.width + 2 * grow,
             s.bounds.height + 2 * grow};
    if (b.width <= 0 || b.height <= 0) continue;
    Corners r = s.corner_radii;
    Corners g{std::max(r.top_left + grow, 0.0f), std::max(r.top_right + grow, 0.0f),
              std::max(r.bottom_right + grow, 0.0f), std::max(r.bottom_left + grow, 0.0f)};
    rounded_rect(cr, b, g);
    set_color(cr, s.color.with_alpha(alpha));
    cairo_fill(cr);
  }
}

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
  bool usable = !dashes.empty() &&
                std::all_of(dashes.begin(), dashes.end(), [](double d) { return d >= 0; }) &&
                std::any_of(dashes.begin(), dashes.end(), [](double d) { return d > 0; });
  cairo_set_dash(cr, usable ? dashes.data() : nullptr, usable ? static_cast<int>(dashes.size()) : 0,
                 s.dash_offset);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void draw(cairo_t* cr, const Underline& u) {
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
  float half = std::max(u.thickness * 2.0f, 2.0f);
  float mid = u.origin.y + amplitude;
  cairo_new_path(cr);
  cairo_move_to(cr, u.origin.x, mid);
  float x = u.origin.x;
  float end = u.origin.x + u.width;
  bool up = true;
  while (x < end) {
    float next = std::min(x + half, end);
    float peak = up ? mid - amplitude : mid + amplitude;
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

}  // namespace

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const {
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

void paint_scene(cairo_t* cr, const Scene& scene) {
  for (const Primitive& primitive : scene.primitives) {
    cairo_save(cr);
    std::visit(
        [&](const auto& p) {
          clip_to(cr, p.mask);
          draw(cr, p);
        },
        primitive);
    cairo_restore(cr);
  }
}

Image rasterize(const Scene& scene, Size size, float scale, Hsla background) {
  Image image;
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
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    paint_scene(cr.get(), scene);
  }
  cairo_surface_flush(surface.get());
  surface.reset();
  argb_to_rgba(image.rgba.data(), image.rgba.size() / 4);
  return image;
}

std::expected<std::vector<std::uint8_t>, RasterError> encode_png(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(RasterError::BadSize);
  }
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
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
      auto pre = [&](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pre(image.rgba[at]) << 16) | (pre(image.rgba[at + 1]) << 8) |
               pre(image.rgba[at + 2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  std::vector<std::uint8_t> out;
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

std::expected<void, RasterError> write_png(const Image& image, const std::filesystem::path& path) {
  auto bytes = encode_png(image);
  if (!bytes) return std::unexpected(bytes.error());
  std::random_device random;
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(random());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(RasterError::Write);
  const std::uint8_t* at = bytes->data();
  std::size_t left = bytes->size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(RasterError::Write);
  }
  return {};
}

}  // namespace ui
