// The application as the desktop knows it: the icon's drawing, the About panel showing it, and
// the edited mark before a document window's title.

#include "app/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "app/appearance.hpp"
#include "app/menus.hpp"
#include "app/tests/shell_fixture.hpp"
#include "ui/headless.hpp"
#include "ui/raster.hpp"

namespace quenna_app::testing {
namespace {

using identity::IconShape;

// The icon's colours, as its drawing names them.
const ui::Rgba kTile{0x26 / 255.0F, 0x40 / 255.0F, 0x5f / 255.0F, 1};
const ui::Rgba kPage{0xf6 / 255.0F, 0xf1 / 255.0F, 0xe7 / 255.0F, 1};

bool near(std::array<std::uint8_t, 4> pixel, ui::Rgba colour) {
  const auto off = [](std::uint8_t got, float want) {
    return std::abs(static_cast<float>(got) - want * 255) > 3;
  };
  return !off(pixel[0], colour.r) && !off(pixel[1], colour.g) && !off(pixel[2], colour.b);
}

bool same_colour(ui::Hsla a, ui::Rgba b) {
  const ui::Rgba c = ui::to_rgba(a);
  return std::abs(c.r - b.r) < 0.01F && std::abs(c.g - b.g) < 0.01F && std::abs(c.b - b.b) < 0.01F;
}

TEST(IdentityIcon, TheDrawingReadsIntoFilledAndStrokedShapes) {
  const std::vector<IconShape>& shapes = identity::icon_shapes();
  ASSERT_EQ(shapes.size(), 7u);
  EXPECT_TRUE(same_colour(shapes[0].color, kTile));
  EXPECT_FALSE(shapes[0].stroke.has_value());
  EXPECT_TRUE(same_colour(shapes[1].color, kPage));
  const auto stroked = std::count_if(shapes.begin(), shapes.end(),
                                     [](const IconShape& s) { return s.stroke.has_value(); });
  EXPECT_EQ(stroked, 1);
  for (const IconShape& s : shapes) {
    if (!s.stroke) continue;
    EXPECT_EQ(s.stroke->width, 6);
    EXPECT_EQ(s.stroke->cap, ui::LineCap::Round);
  }

  // What the reader leaves out: unreadable data, no paint at all, colours it does not know.
  const std::vector<IconShape> few = identity::read_icon_drawing(
      R"(<svg><path d="M0 0 L" fill="#000000"/><path fill="none" d="M0 0H4"/>)"
      R"(<path fill="red" d="M0 0H4V4Z"/><path id="d" fill="#00ff00" d="M0 0H4V4Z"/></svg>)");
  ASSERT_EQ(few.size(), 1u);
  EXPECT_TRUE(same_colour(few[0].color, ui::Rgba{0, 1, 0, 1}));
}

class IdentityWindow : public ShellFixture {
 protected:
  ui::HeadlessWindow& headless(const window::Open& open) {
    return static_cast<ui::HeadlessWindow&>(window_of(open).platform_window());
  }
};

// About, in both appearances, draws the icon's tile and page above the name: the tile's paths
// span a 56 px square (8 to 120 of the 128 unit drawing at 64 px), and the frame's pixels
// there are the tile's and the page's colours.
TEST_F(IdentityWindow, AboutShowsTheApplicationIcon) {
  menus::bind_app_commands(*app);
  for (const ui::kit::ThemeMode mode : {ui::kit::ThemeMode::Light, ui::kit::ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ui::kit::ThemeMode::Dark ? "dark" : "light");
    window::Open w = open(document::OpenDocument::empty_numbered(1));
    appearance::settle(*app, mode == ui::kit::ThemeMode::Dark);
    ASSERT_EQ(ui::kit::theme(*app).is_dark(), mode == ui::kit::ThemeMode::Dark);
    EXPECT_TRUE(app->dispatch_global_action(menus::About{}));
    app->run_until_parked();
    settled(w);
    app->advance_clock(std::chrono::milliseconds(500));  // past any fade-in
    settled(w);
    const ui::Scene& scene = *headless(w).last_scene();

    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    int tiles = 0;
    for (const ui::Path* path : scene.all<ui::Path>()) {
      if (!same_colour(path->color, kTile)) continue;
      ++tiles;
      for (const ui::PathCommand& c : path->commands) {
        left = std::min(left, c.to.x);
        right = std::max(right, c.to.x);
        top = std::min(top, c.to.y);
        bottom = std::max(bottom, c.to.y);
      }
    }
    ASSERT_EQ(tiles, 1);
    EXPECT_NEAR(right - left, 56, 0.5);
    EXPECT_NEAR(bottom - top, 56, 0.5);

    // The name stands under the icon.
    bool named_below = false;
    for (const ui::GlyphRun* run : scene.all<ui::GlyphRun>()) {
      if (run->text == "Quenna" && run->bounds.y >= bottom) named_below = true;
    }
    EXPECT_TRUE(named_below);

    const ui::Image image = headless(w).render(ui::kit::theme(*app).colors.background);
    // The panel as the writer sees it goes to QUENNA_SHOT_DIR when that is set.
    if (const char* shots = std::getenv("QUENNA_SHOT_DIR")) {
      const std::string name = mode == ui::kit::ThemeMode::Dark ? "about-dark.png" : "about.png";
      EXPECT_TRUE(headless(w)
                      .write_png(std::filesystem::path(shots) / name,
                                 ui::kit::theme(*app).colors.background)
                      .has_value());
    }
    const int cx = static_cast<int>((left + right) / 2);
    const int cy = static_cast<int>((top + bottom) / 2);
    EXPECT_TRUE(near(image.pixel(static_cast<int>(left) + 3, cy), kTile));
    EXPECT_TRUE(near(image.pixel(cx, static_cast<int>(top) + 3), kTile));
    EXPECT_TRUE(near(image.pixel(cx - 12, static_cast<int>(top) + 8), kPage));
    window_of(w).close();
    app->run_until_parked();
  }
}

// The title shows the edited mark while the page differs from its file: typing puts it there,
// deleting what was typed takes it away; the shell's own title stays the document's.
TEST_F(IdentityWindow, TheTitleCarriesTheEditedMarkWhileUnsaved) {
  window::Open w = open(document::OpenDocument::empty_numbered(1));
  const std::string plain = "Untitled \u2014 Quenna";
  EXPECT_EQ(headless(w).title(), plain);

  // The title bar the window draws carries the mark too.
  auto drawn = [&](std::string_view text) {
    for (const ui::GlyphRun* run : settled(w).scene().all<ui::GlyphRun>()) {
      if (run->text == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(drawn("Untitled"));

  edit(w, [](quenna::session::Session& s) { (void)s.insert("A"); });
  EXPECT_TRUE(shell(w).edited);
  EXPECT_EQ(headless(w).title(), "\u2022 Untitled \u2014 Quenna");
  EXPECT_EQ(shell(w).title, plain);
  EXPECT_TRUE(drawn("\u2022 Untitled"));

  edit(w, [](quenna::session::Session& s) { (void)s.backspace(1); });
  EXPECT_FALSE(shell(w).edited);
  EXPECT_EQ(headless(w).title(), plain);
  EXPECT_TRUE(drawn("Untitled"));
  EXPECT_FALSE(drawn("\u2022 Untitled"));
}

}  // namespace
}  // namespace quenna_app::testing
