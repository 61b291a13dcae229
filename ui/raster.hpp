#pragma once

// Turns a `Scene` into pixels with Cairo, and pixels into PNG bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/geometry.hpp"
#include "ui/scene.hpp"

typedef struct _cairo cairo_t;

namespace ui {

// Straight (not premultiplied) 8-bit RGBA pixels, row by row, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  // The pixel at (x, y) as {r, g, b, a}; (0, 0, 0, 0) outside the image.
  std::array<std::uint8_t, 4> pixel(int x, int y) const;
};

enum class RasterError {
  BadSize,
  Encode,
  Write,
};

// The fixed sentence of an error.
std::string_view message(RasterError error);

// Paints `scene` onto a Cairo context whose user space is already in logical pixels (a
// backend's drawing area scaled to its device pixels). Only the primitives are drawn; the
// caller clears the background.
void paint_scene(cairo_t* cr, const Scene& scene);

// Paints `scene` on a `size` (logical pixels) canvas filled with `background`, at `scale` device
// pixels per logical pixel. Sizes round up to whole device pixels; a size that is not positive
// or larger than 16384 device pixels per side gives an empty image.
Image rasterize(const Scene& scene, Size size, float scale, Hsla background);

// A canvas that keeps the pixels of the frame it painted last, so that the next frame repaints
// only the area where its scene differs from the last one: a typed character or a moved caret
// costs a few rows of pixels, not the whole window. What it shows is, pixel for pixel, what
// `rasterize` gives for the same scene.
class RasterCanvas {
 public:
  RasterCanvas();
  ~RasterCanvas();
  RasterCanvas(const RasterCanvas&) = delete;
  RasterCanvas& operator=(const RasterCanvas&) = delete;

  // Paints `scene` as `rasterize` would, repainting only what changed since the last call; a
  // new size, scale or background repaints everything. Keeps a copy of `scene` to compare the
  // next one with.
  void draw(const Scene& scene, Size size, float scale, Hsla background);
  // The pixels of the last frame (straight RGBA); empty before the first or for a bad size.
  const Image& image() const { return image_; }
  // The device-pixel rectangles the last `draw` repainted; none when nothing changed.
  const std::vector<Bounds>& damage() const { return damage_; }
  // Paints the last frame onto `cr`, whose user space is in logical pixels.
  void paint_onto(cairo_t* cr) const;
  // The last frame's pixels as Cairo keeps them (premultiplied ARGB in native byte order, rows
  // `stride` bytes apart), for a platform to hand on without converting; null data before the
  // first frame or for a bad size.
  struct Pixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
  };
  Pixels pixels() const;

 private:
  void repaint(const std::vector<Bounds>& rects);

  struct Surface;
  std::unique_ptr<Surface> surface_;  // premultiplied pixels of the last frame
  Image image_;
  Scene scene_;  // the last frame's scene
  Size size_;
  float scale_ = 0;
  Hsla background_;
  std::vector<Bounds> damage_;
};

// The image as PNG bytes.
std::expected<std::vector<std::uint8_t>, RasterError> encode_png(const Image& image);

// Writes the image as a PNG file: to a temporary file beside `path`, flushed, then renamed into
// place, so a reader never sees half a file.
std::expected<void, RasterError> write_png(const Image& image, const std::filesystem::path& path);

}  // namespace ui
