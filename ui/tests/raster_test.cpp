#include "ui/raster.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ui/scene.hpp"

namespace ui {
namespace {

const Hsla kPureRed{0, 1, 0.5f, 1};
const Hsla kPureBlue{2.0f / 3, 1, 0.5f, 1};

using Pixel = std::array<std::uint8_t, 4>;
const Pixel kWhite{255, 255, 255, 255};
const Pixel kRedPixel{255, 0, 0, 255};
const Pixel kBluePixel{0, 0, 255, 255};

TEST(Colors, HslaConvertsToRgbaAndBack) {
  struct Case {
    Hsla hsla;
    Rgba rgba;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, {0, 0, 0, 1}},
      {{0, 0, 1, 0.5f}, {1, 1, 1, 0.5f}},
      {kPureRed, {1, 0, 0, 1}},
      {{1.0f / 3, 1, 0.5f, 1}, {0, 1, 0, 1}},
      {kPureBlue, {0, 0, 1, 1}},
      {{0, 0, 0.10980392f, 1}, {0.10980392f, 0.10980392f, 0.10980392f, 1}},
  };
  for (const Case& c : cases) {
    Rgba out = to_rgba(c.hsla);
    EXPECT_NEAR(out.r, c.rgba.r, 1e-5);
    EXPECT_NEAR(out.g, c.rgba.g, 1e-5);
    EXPECT_NEAR(out.b, c.rgba.b, 1e-5);
    EXPECT_NEAR(out.a, c.rgba.a, 1e-5);
    Rgba back = to_rgba(to_hsla(out));
    EXPECT_NEAR(back.r, out.r, 1e-5);
    EXPECT_NEAR(back.g, out.g, 1e-5);
    EXPECT_NEAR(back.b, out.b, 1e-5);
  }
}

TEST(Raster, QuadsFillBordersAndRoundCorners) {
  Scene scene;
  Quad q;
  q.bounds = {10, 10, 40, 30};
  q.background = kPureRed;
  q.border_color = kPureBlue;
  q.border_widths = Edges::all(2);
  q.corner_radii = Corners::all(8);
  scene.primitives.emplace_back(q);
  Image image = rasterize(scene, {60, 60}, 1, Hsla::white());
  ASSERT_EQ(image.width, 60);
  EXPECT_EQ(image.pixel(30, 25), kRedPixel);   // inside
  EXPECT_EQ(image.pixel(30, 10), kBluePixel);  // top border
  EXPECT_EQ(image.pixel(10, 25), kBluePixel);  // left border
  EXPECT_EQ(image.pixel(10, 10), kWhite);      // the rounded corner leaves the corner out
  EXPECT_EQ(image.pixel(5, 5), kWhite);
}

TEST(Raster, ClipMasksCutPrimitives) {
  Scene scene;
  Quad q;
  q.bounds = {0, 0, 40, 40};
  q.background = kPureRed;
  q.mask.bounds = {0, 0, 20, 40};
  scene.primitives.emplace_back(q);
  Image image = rasterize(scene, {40, 40}, 1, Hsla::white());
  EXPECT_EQ(image.pixel(10, 10), kRedPixel);
  EXPECT_EQ(image.pixel(30, 10), kWhite);
}

// A rounded mask cuts the corners of what it clips, on top of its rectangle.
TEST(Raster, RoundedMasksCutCorners) {
  Scene scene;
  Quad q;
  q.bounds = {0, 0, 40, 40};
  q.background = kPureRed;
  q.mask.bounds = {0, 0, 30, 40};
  q.mask.rounded = {10, 10, 20, 20};
  q.mask.corner_radii = Corners::all(5);
  scene.primitives.emplace_back(q);
  Image image = rasterize(scene, {40, 40}, 1, Hsla::white());
  EXPECT_EQ(image.pixel(20, 20), kRedPixel);  // the middle of the rounded rectangle
  EXPECT_EQ(image.pixel(20, 10), kRedPixel);  // its top edge, between the corners
  EXPECT_EQ(image.pixel(10, 10), kWhite);     // its corner
  EXPECT_EQ(image.pixel(5, 20), kWhite);      // inside the rectangle, outside the rounded one
}

TEST(Raster, DashedStrokesLeaveGaps) {
  Scene scene;
  // A horizontal line 4 on, 4 off, 2 px wide along y = 10.
  scene.primitives.emplace_back(
      PathBuilder().move_to({0, 10}).line_to({40, 10}).dash({4, 4}).miter_limit(4).stroke(
          2, kPureBlue));
  Image image = rasterize(scene, {40, 20}, 1, Hsla::white());
  EXPECT_EQ(image.pixel(1, 9), kBluePixel);
  EXPECT_EQ(image.pixel(2, 10), kBluePixel);
  EXPECT_EQ(image.pixel(5, 9), kWhite);
  EXPECT_EQ(image.pixel(9, 9), kBluePixel);
  EXPECT_EQ(image.pixel(1, 14), kWhite);
}

TEST(Raster, UnderlinesStraightAndWavy) {
  Scene scene;
  Underline straight;
  straight.origin = {0, 5};
  straight.width = 30;
  straight.thickness = 2;
  straight.color = kPureRed;
  scene.primitives.emplace_back(straight);
  Underline wavy = straight;
  wavy.origin = {0, 20};
  wavy.wavy = true;
  wavy.color = kPureBlue;
  scene.primitives.emplace_back(wavy);
  Image image = rasterize(scene, {30, 30}, 1, Hsla::white());
  EXPECT_EQ(image.pixel(15, 5), kRedPixel);
  EXPECT_EQ(image.pixel(15, 6), kRedPixel);
  // The wave stays within its band (three thicknesses high) and marks it.
  int marked = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) {
      if (image.pixel(x, y) == kWhite) continue;
      if (y >= 19 && y <= 28) ++marked;
    }
  }
  EXPECT_GT(marked, 20);
}

TEST(Raster, ShadowsDarkenAroundTheirBox) {
  Scene scene;
  Shadow s;
  s.bounds = {10, 10, 20, 20};
  s.color = {0, 0, 0, 0.5f};
  s.blur_radius = 4;
  scene.primitives.emplace_back(s);
  Image image = rasterize(scene, {40, 40}, 1, Hsla::white());
  EXPECT_LT(image.pixel(20, 20)[0], 160);
  EXPECT_EQ(image.pixel(2, 2), kWhite);
}

TEST(Raster, ScaleAndSizeLimits) {
  Scene scene;
  Quad q;
  q.bounds = {0, 0, 10, 10};
  q.background = kPureRed;
  scene.primitives.emplace_back(q);
  Image image = rasterize(scene, {10.5f, 10}, 2, Hsla::white());
  EXPECT_EQ(image.width, 21);
  EXPECT_EQ(image.height, 20);
  EXPECT_EQ(image.pixel(19, 19), kRedPixel);
  EXPECT_EQ(image.pixel(20, 5), kWhite);
  EXPECT_EQ(rasterize(scene, {0, 10}, 1, Hsla::white()).width, 0);
  EXPECT_EQ(rasterize(scene, {1e6f, 10}, 1, Hsla::white()).width, 0);
  EXPECT_EQ(encode_png(Image{}).error(), RasterError::BadSize);
}

TEST(Raster, PngKeepsPixelsAndAlpha) {
  Scene scene;
  Quad q;
  q.bounds = {0, 0, 4, 4};
  q.background = kPureRed.with_alpha(0.5f);
  scene.primitives.emplace_back(q);
  Image image = rasterize(scene, {8, 8}, 1, Hsla::transparent());
  auto png = encode_png(image);
  ASSERT_TRUE(png.has_value());
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } reader{&*png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes->data() + r->at, length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(surface), 8);
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
  EXPECT_EQ(data[0] >> 24, image.pixel(0, 0)[3]);
  EXPECT_EQ(data[7] >> 24, 0u);
  cairo_surface_destroy(surface);

  auto dir =
      std::filesystem::temp_directory_path() / ("ui-raster-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_png(image, dir / "out.png").has_value());
  EXPECT_EQ(std::filesystem::file_size(dir / "out.png"), png->size());
  EXPECT_EQ(write_png(image, dir / "missing" / "out.png").error(), RasterError::Write);
  // A failed write leaves no temporary file behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ui
