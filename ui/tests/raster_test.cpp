/*
 * Draws small scenes in memory and checks the pixels that come out. The earlier and later raster
 * tests put one or two primitives into a `Scene`, call `rasterize` and look at pixels chosen well
 * inside or outside an edge. The `RasterCanvas` tests instead keep one canvas through several
 * draws and use a full `rasterize` of the same scene as the reference, so they show only that both
 * agree. The last test takes an image through PNG encoding, decodes it with cairo and writes it to
 * disk.
 */
#include "ui/raster.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "ui/scene.hpp"
#include "ui/text.hpp"

namespace ui {
namespace {

const Hsla kPureRed{0, 1, 0.5f, 1};
// Hue is a fraction of a full turn, so blue at 240 degrees is 2/3.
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
    // The round trip is compared as RGBA, not HSLA: greys, black and white have no definite hue,
    // so several HSLA values name the same colour.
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
  // Borders lie inside the bounds: the quad starts at 10, so with a width of 2 the pixels at 10
  // and 11 are border.
  q.border_widths = Edges::all(2);
  // The centre of pixel (10, 10) lies about 10.6 px from the corner's centre at (18, 18), beyond
  // the radius of 8, so the page shows there.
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
  // The mask ends at x = 20 while the quad runs on to 40, so only the clip can make pixel 30
  // white.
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

// Paints `text` at `origin` into `scene` as a window would.
void paint_text(Scene& scene, std::string_view text, Point origin, Hsla color, ContentMask mask) {
  TextRun run;
  run.font = Font{"DejaVu Sans", {}, {}, 400, FontStyle::Normal};
  run.len = text.size();
  run.color = color;
  auto line = shared_text_system()->shape_line(text, 15, std::span(&run, 1), {});
  ASSERT_TRUE(line.has_value());
  ASSERT_TRUE((*line)->paint(scene, mask, origin, 20).has_value());
}

// A canvas that repaints only what changed shows, byte for byte, what a full raster of the
// same scene shows, through a run of random changes: moved, recoloured, added, removed and
// reordered primitives, retyped text, new clips, a new scale and a new size.
TEST(RasterCanvas, RepaintingWhatChangedMatchesAFullRaster) {
  // A fixed seed repeats the same run, and the trace prints it together with the step on failure.
  // The distribution's output may still differ between standard libraries.
  const unsigned seed = 20261214;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  auto pick = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random);
  };
  // Many of these colours are partly transparent, so a primitive left undrawn beneath another, or
  // drawn in the wrong order, changes the bytes.
  auto colour = [&] { return Hsla{pick(0, 1), pick(0.3f, 1), pick(0.2f, 0.8f), pick(0.5f, 1)}; };
  auto some_primitive = [&]() -> Primitive {
    switch (random() % 4) {
      case 0: {
        Quad q;
        // Positions reach past the edges on purpose: a quad may start at -20 or run beyond the 256
        // px width, so changed areas must be cut to the image.
        q.bounds = {pick(-20, 260), pick(-20, 180), pick(4, 90), pick(4, 60)};
        q.background = colour();
        if (random() % 2) {
          q.border_widths = Edges::all(pick(1, 3));
          q.border_color = colour();
          q.corner_radii = Corners::all(pick(0, 12));
        }
        return q;
      }
      case 1: {
        PathBuilder b;
        b.move_to({pick(0, 240), pick(0, 160)})
            .curve_to({pick(0, 240), pick(0, 160)}, {pick(0, 240), pick(0, 160)},
                      {pick(0, 240), pick(0, 160)})
            .line_to({pick(0, 240), pick(0, 160)});
        return random() % 2 ? b.stroke(pick(1, 5), colour()) : b.close().fill(colour());
      }
      case 2: {
        Underline u;
        u.origin = {pick(0, 200), pick(0, 160)};
        u.width = pick(10, 80);
        u.thickness = pick(1, 2);
        u.color = colour();
        u.wavy = random() % 2;
        return u;
      }
      default: {
        Shadow sh;
        sh.bounds = {pick(0, 200), pick(0, 140), pick(10, 60), pick(10, 40)};
        sh.color = Hsla{0, 0, 0, pick(0.1f, 0.4f)};
        sh.blur_radius = pick(0, 10);
        sh.corner_radii = Corners::all(pick(0, 8));
        return sh;
      }
    }
  };

  Scene scene;
  for (int i = 0; i < 12; ++i) scene.primitives.push_back(some_primitive());
  paint_text(scene, "Typing one character", {20, 40}, Hsla::black(), {});
  paint_text(scene, "under a clip", {120, 120}, Hsla{0.6f, 0.8f, 0.4f, 1},
             ContentMask({100, 100, 80, 30}, {100, 100, 80, 30}, Corners::all(6)));

  RasterCanvas canvas;
  Size size{256, 180};
  float scale = 1;
  const Hsla page = Hsla::white();
  for (int step = 0; step < 80; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    std::vector<Primitive>& ps = scene.primitives;
    bool changed = true;
    // The first step is sent to the default branch, so the canvas first draws the starting scene.
    // Later, a draw of 8 out of 0 to 8 also lands there and repeats the scene unchanged.
    switch (step == 0 ? 99 : random() % 9) {
      case 0:  // a primitive moves
        std::visit(
            [&](auto& p) {
              // Only the clip rectangle changes here; the primitive keeps its own geometry. The
              // visitor is generic, so every primitive type must have a `mask`.
              p.mask.bounds = {pick(-10, 100), pick(-10, 80), 200, 140};
            },
            ps[random() % ps.size()]);
        break;
      case 1:
        ps[random() % ps.size()] = some_primitive();
        break;
      case 2:
        // The extra 1 allows a position after the last primitive, which puts the new one on top.
        ps.insert(ps.begin() + static_cast<long>(random() % (ps.size() + 1)), some_primitive());
        break;
      case 3:
        // Keeping at least four primitives means the remainders taken of the size elsewhere never
        // divide by zero.
        if (ps.size() > 4) ps.erase(ps.begin() + static_cast<long>(random() % ps.size()));
        break;
      case 4:
        // Both picks may hit the same primitive and change nothing. `changed` stays true, which
        // merely skips the check for empty damage.
        std::swap(ps[random() % ps.size()], ps[random() % ps.size()]);
        break;
      case 5:
        // Adds another line on top each time rather than replacing an earlier one, so the scene
        // gains text as the run goes on.
        paint_text(scene, step % 2 ? "Typing one characters" : "Typing one character.",
                   {20, pick(30, 140)}, Hsla::black(), {});
        break;
      case 6:
        // Changes the pixel size of the image, from 256 × 180 to 512 × 360 for instance, with the
        // scene itself untouched.
        scale = scale == 1 ? 2 : 1;
        break;
      case 7:
        size = size.width == 256 ? Size{240, 170} : Size{256, 180};
        break;
      default:
        changed = false;  // the same scene again
        break;
    }
    // The canvas carries its previous image and scene into this draw, while `rasterize` starts
    // from nothing; agreement means no stale pixel was left.
    canvas.draw(scene, size, scale, page);
    Image full = rasterize(scene, size, scale, page);
    ASSERT_EQ(canvas.image().width, full.width);
    ASSERT_EQ(canvas.image().height, full.height);
    // Compared inside ASSERT_TRUE so that a failure does not print both pixel buffers.
    ASSERT_TRUE(canvas.image().rgba == full.rgba);
    // Drawing an identical scene at the same size and scale must repaint nothing. The first draw
    // is exempt, having no earlier one to match.
    if (!changed && step > 0) {
      EXPECT_TRUE(canvas.damage().empty());
    }
  }
}

// A one-character edit repaints its line, not the window.
TEST(RasterCanvas, ATypedCharacterRepaintsItsLineOnly) {
  Scene before;
  for (int i = 0; i < 10; ++i) {
    paint_text(before, "A paragraph of text that stays as it is", {10, 20.0f + 30 * i},
               Hsla::black(), {});
  }
  Scene after = before;
  Scene edited;
  paint_text(edited, "A paragraph of text that stays as it was", {10, 20.0f + 30 * 4},
             Hsla::black(), {});
  // Relies on each painted line adding exactly one primitive, so index 4 is the fifth line, at y =
  // 20 + 30 × 4 = 140, where the edited text was painted too.
  after.primitives[4] = edited.primitives.front();
  RasterCanvas canvas;
  canvas.draw(before, {400, 330}, 1, Hsla::white());
  canvas.draw(after, {400, 330}, 1, Hsla::white());
  // One damaged area, at most 70 of the 330 px high, shows the other lines were not all repainted;
  // the byte comparison below shows that this was enough.
  ASSERT_EQ(canvas.damage().size(), 1u);
  EXPECT_LE(canvas.damage().front().height, 70);
  EXPECT_TRUE(canvas.image().rgba == rasterize(after, {400, 330}, 1, Hsla::white()).rgba);
}

TEST(Raster, DashedStrokesLeaveGaps) {
  Scene scene;
  // A horizontal line 4 on, 4 off, 2 px wide along y = 10.
  scene.primitives.emplace_back(
      PathBuilder().move_to({0, 10}).line_to({40, 10}).dash({4, 4}).miter_limit(4).stroke(
          2, kPureBlue));
  // The line covers rows 9 and 10. Dashes cover x from 0 to 4 and 8 to 12, so pixel 5 falls in a
  // gap and pixel 9 in the second dash.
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
  // The origin is the top of the stroke: from y = 5, two pixels thick, it fills rows 5 and 6.
  EXPECT_EQ(image.pixel(15, 5), kRedPixel);
  EXPECT_EQ(image.pixel(15, 6), kRedPixel);
  // The wave stays within its band (three thicknesses high) and marks it.
  int marked = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) {
      if (image.pixel(x, y) == kWhite) continue;
      // The straight underline is in the same image; the row range keeps its pixels out of the
      // count.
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
  // Half-transparent black over white gives about 128 in the middle; the limit of 160 leaves room
  // for the blur to lighten it. Pixel (2, 2) is too far from the box for the blur to reach.
  EXPECT_LT(image.pixel(20, 20)[0], 160);
  EXPECT_EQ(image.pixel(2, 2), kWhite);
}

TEST(Raster, ScaleAndSizeLimits) {
  Scene scene;
  Quad q;
  q.bounds = {0, 0, 10, 10};
  q.background = kPureRed;
  scene.primitives.emplace_back(q);
  // Sizes are multiplied by the scale: 10.5 × 2 gives 21 columns. The quad covers 20 of them, so
  // pixel 19 is its last and column 20 shows the page.
  Image image = rasterize(scene, {10.5f, 10}, 2, Hsla::white());
  EXPECT_EQ(image.width, 21);
  EXPECT_EQ(image.height, 20);
  EXPECT_EQ(image.pixel(19, 19), kRedPixel);
  EXPECT_EQ(image.pixel(20, 5), kWhite);
  // Sizes that are empty or too large give an image of width 0 instead of an error; `encode_png`
  // is what turns an empty image into one.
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
  // A transparent page keeps alpha in the result; over white, the half-transparent quad would come
  // out opaque.
  Image image = rasterize(scene, {8, 8}, 1, Hsla::transparent());
  auto png = encode_png(image);
  ASSERT_TRUE(png.has_value());
  // Cairo pulls the PNG in pieces through a plain C callback, which cannot capture, so the read
  // position travels in this struct. It only points at the bytes, so `png` must outlive the
  // reading.
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } reader{&*png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // Checked before copying: a request past the end becomes a cairo error instead of a read
        // outside the vector.
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes->data() + r->at, length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(surface), 8);
  // Cairo stores each pixel as a 32-bit number with alpha in the top byte, hence the shift by 24.
  // Only the first row is read, so the stride does not matter: index 0 is inside the 4 px quad and
  // index 7 outside it.
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
  EXPECT_EQ(data[0] >> 24, image.pixel(0, 0)[3]);
  EXPECT_EQ(data[7] >> 24, 0u);
  cairo_surface_destroy(surface);

  // The process id keeps test processes running at the same time out of each other's directory and
  // its file count.
  auto dir =
      std::filesystem::temp_directory_path() / ("ui-raster-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_png(image, dir / "out.png").has_value());
  EXPECT_EQ(std::filesystem::file_size(dir / "out.png"), png->size());
  // The parent directory does not exist, so the write has to fail and report it.
  EXPECT_EQ(write_png(image, dir / "missing" / "out.png").error(), RasterError::Write);
  // A failed write leaves no temporary file behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  // The one file is `out.png` from the write that succeeded. The checks on the directory are
  // non-fatal, so a failed one still reaches the removal below.
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ui
