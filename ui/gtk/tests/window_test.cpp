#include "ui/gtk/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/gtk/tests/fixture.hpp"
#include "ui/gtk/x11.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/switch.hpp"
#include "ui/kit/theme.hpp"
#include "ui/raster.hpp"
#include "ui/window.hpp"

namespace ui::gtk::testing {
namespace {

// A kit window on the test display whose root paints its own page, so that its pixels owe
// nothing to the colour the backend clears with.
class FramesTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    app = App::create();
    platform->attach(*app);
    kit::init(*app, *platform);
    kit::theme(*app).change_mode(kit::ThemeMode::Light);
    window = std::make_unique<ui::Window>(*app, *platform,
                                          WindowOptions{{60, 40, 360, 220}, "frames", false});
    window->set_root([](ui::Window&, App& a) {
      const kit::Theme& t = kit::theme(a);
      return AnyElement(kit::Root(div()
                                      .size_full()
                                      .bg(t.colors.background)
                                      .flex_col()
                                      .gap(Length::px(12))
                                      .p(Length::px(16))
                                      .child(kit::Switch("frames-on").checked(true).label("On"))
                                      .child(kit::Switch("frames-off").label("Off"))));
    });
    gtk_window = platform->windows().back();
  }
  void TearDown() override {
    if (window) kit::forget_window(*window, *app);
    window.reset();
  }

  // Waits until the window has nothing left to draw and the screen shows its last frame.
  bool wait_until_settled() {
    return wait([&] { return window->frame_count() > 0 && !window->is_dirty(); }, 5s);
  }
  // Pixels where the screen differs from the headless raster of the window's scene; when some
  // do, both pictures are left beside the test program, in the build tree, for a person to
  // compare.
  int pixels_unlike_the_headless_raster(std::string_view name) {
    Bounds bounds = window->bounds();
    auto shot = x11_capture(platform->display(), bounds);
    EXPECT_TRUE(shot);
    if (!shot) return -1;
    Image raster = rasterize(window->scene(), window->viewport_size(), 1, Hsla::white());
    EXPECT_EQ(shot->width, raster.width);
    EXPECT_EQ(shot->height, raster.height);
    if (shot->width != raster.width || shot->height != raster.height) return -1;
    int differing = 0;
    int largest = 0;
    for (int y = 0; y < raster.height; ++y) {
      for (int x = 0; x < raster.width; ++x) {
        auto a = shot->pixel(x, y);
        auto b = raster.pixel(x, y);
        int diff = 0;
        for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(a[c]) - int(b[c])));
        if (diff != 0) ++differing;
        largest = std::max(largest, diff);
      }
    }
    if (differing != 0) {
      ADD_FAILURE() << name << ": largest channel difference " << largest;
      auto folder = std::filesystem::canonical("/proc/self/exe").parent_path();
      (void)write_png(*shot, folder / (std::string(name) + "-screen.png"));
      (void)write_png(raster, folder / (std::string(name) + "-headless.png"));
    }
    return differing;
  }
  bool scene_has_text(std::string_view text) const {
    auto runs = window->scene().all<GlyphRun>();
    return std::any_of(runs.begin(), runs.end(),
                       [&](const GlyphRun* g) { return g->text == text; });
  }

  std::shared_ptr<App> app;
  std::unique_ptr<ui::Window> window;
  GtkPlatformWindow* gtk_window = nullptr;
};

// Every frame a transition asks for from inside a draw is drawn, up to the settled one; a later
// change is drawn too; and the screen then shows exactly what the headless raster of the same
// scene shows.
TEST_F(FramesTest, FramesAskedForDuringADrawAreDrawnAndMatchTheHeadlessRaster) {
  ASSERT_TRUE(wait_until_settled());
  settle(100ms);

  // The switches' track and knob move to the dark colours over 120 and 160 ms; each frame of
  // the transition asks for the next while it is being drawn.
  std::uint64_t painted_before = gtk_window->painted_frames();
  std::uint64_t frames_before = window->frame_count();
  kit::theme(*app).change_mode(kit::ThemeMode::Dark);
  window->refresh();
  ASSERT_TRUE(wait_until_settled())
      << "the window stayed dirty after " << window->frame_count() - frames_before << " frames";
  EXPECT_GE(window->frame_count() - frames_before, 3u);
  EXPECT_GE(gtk_window->painted_frames() - painted_before, 3u);
  // Settled means settled: no frame is drawn for nothing.
  settle(150ms);
  std::uint64_t painted_settled = gtk_window->painted_frames();
  settle(150ms);
  EXPECT_EQ(gtk_window->painted_frames(), painted_settled);
  EXPECT_FALSE(window->is_dirty());

  // A change made later, outside any frame, is drawn as well.
  kit::open_dialog(*window, *app, [](kit::Dialog d, ui::Window&, App&) {
    d.width = 240;
    d.content = div().child(Text("Painted later"));
    return d;
  });
  ASSERT_TRUE(wait([&] { return !window->is_dirty() && scene_has_text("Painted later"); }, 5s));
  ASSERT_TRUE(wait([&] { return gtk_window->painted_frames() > painted_settled; }, 5s));
  settle(100ms);
  EXPECT_EQ(pixels_unlike_the_headless_raster("frames"), 0);
}

// A frame that changes a word hands the renderer the few tiles around it, not the window; the
// screen still shows exactly the headless raster of the new scene.
TEST_F(FramesTest, AFrameHandsTheRendererOnlyThePixelsItChanged) {
  auto word = std::make_shared<std::string>("Before");
  window->set_root([word](ui::Window&, App& a) {
    return AnyElement(kit::Root(div()
                                    .size_full()
                                    .bg(kit::theme(a).colors.background)
                                    .p(Length::px(16))
                                    .child(Text(*word))));
  });
  ASSERT_TRUE(wait([&] { return !window->is_dirty() && scene_has_text("Before"); }, 5s));
  settle(100ms);
  std::uint64_t painted = gtk_window->painted_frames();
  std::uint64_t uploaded = gtk_window->uploaded_pixels();

  *word = "After";
  window->refresh();
  ASSERT_TRUE(wait([&] { return !window->is_dirty() && scene_has_text("After"); }, 5s));
  ASSERT_TRUE(wait([&] { return gtk_window->painted_frames() > painted; }, 5s));
  settle(100ms);
  Size size = window->viewport_size();
  std::uint64_t window_pixels = static_cast<std::uint64_t>(size.width * size.height);
  EXPECT_GT(gtk_window->uploaded_pixels(), uploaded);
  EXPECT_LE(gtk_window->uploaded_pixels() - uploaded, window_pixels / 4);
  EXPECT_EQ(pixels_unlike_the_headless_raster("word"), 0);
}

}  // namespace
}  // namespace ui::gtk::testing
