#pragma once

// Plain geometry and colour values shared by the layout, the scene and the window. Lengths are
// logical pixels (32-bit floats); the rasterizer multiplies by the window's scale factor.

#include <algorithm>
#include <cmath>
#include <optional>

namespace ui {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
  Point operator+(Point other) const { return {x + other.x, y + other.y}; }
  Point operator-(Point other) const { return {x - other.x, y - other.y}; }
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// An axis-aligned rectangle: its top-left corner and its size.
struct Bounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;

  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  float right() const { return x + width; }
  float bottom() const { return y + height; }
  // True when the point lies inside, left and top edges included, right and bottom excluded.
  bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  Bounds offset(Point by) const { return {x + by.x, y + by.y, width, height}; }
  // The overlap of two rectangles; empty (zero size) when they do not meet.
  Bounds intersect(const Bounds& other) const {
    float left = std::max(x, other.x);
    float top = std::max(y, other.y);
    float r = std::min(right(), other.right());
    float b = std::min(bottom(), other.bottom());
    return {left, top, std::max(r - left, 0.0f), std::max(b - top, 0.0f)};
  }
  bool empty() const { return !(width > 0) || !(height > 0); }
};

// Lengths per side (padding, border widths, insets).
struct Edges {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  friend bool operator==(const Edges&, const Edges&) = default;
  static Edges all(float v) { return {v, v, v, v}; }
};

// Radii per corner of a rounded rectangle.
struct Corners {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
  friend bool operator==(const Corners&, const Corners&) = default;
  static Corners all(float v) { return {v, v, v, v}; }
};

// A colour as hue (fraction of a turn), saturation, lightness and alpha, each 0..1.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 0;
  friend bool operator==(const Hsla&, const Hsla&) = default;
  static Hsla transparent() { return {0, 0, 0, 0}; }
  static Hsla black() { return {0, 0, 0, 1}; }
  static Hsla white() { return {0, 0, 1, 1}; }
  Hsla with_alpha(float alpha) const { return {h, s, l, alpha}; }
};

// A colour as straight (not premultiplied) red, green, blue and alpha, each 0..1.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Converts with the usual HSL model; components outside 0..1 are clamped first.
inline Rgba to_rgba(Hsla c) {
  auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  float h = c.h - std::floor(c.h);
  if (std::isnan(h)) h = 0;
  float s = clamp01(c.s), l = clamp01(c.l), a = clamp01(c.a);
  if (s == 0) return {l, l, l, a};
  float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  float p = 2 * l - q;
  auto hue = [&](float t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  };
  return {hue(h + 1.0f / 3), hue(h), hue(h - 1.0f / 3), a};
}

// Converts straight RGBA to HSLA.
inline Hsla to_hsla(Rgba c) {
  float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  float l = (mx + mn) / 2;
  if (mx == mn) return {0, 0, l, c.a};
  float d = mx - mn;
  float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float h;
  if (mx == c.r) {
    h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
  } else if (mx == c.g) {
    h = (c.b - c.r) / d + 2;
  } else {
    h = (c.r - c.g) / d + 4;
  }
  return {h / 6, s, l, c.a};
}

}  // namespace ui
