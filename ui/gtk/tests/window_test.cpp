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

  Bounds bounds = window->bounds();
  auto shot = x11_capture(platform->display(), bounds);
  ASSERT_TRUE(shot);
  Image raster = rasterize(window->scene(), window->viewport_size(), 1, Hsla::white());
  ASSERT_EQ(shot->width, raster.width);
  ASSERT_EQ(shot->height, raster.height);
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
  EXPECT_EQ(differing, 0) << "largest channel difference " << largest;
  if (differing != 0) {
    // Both pictures beside the test program, in the build tree, for a person to compare.
    auto folder = std::filesystem::canonical("/proc/self/exe").parent_path();
    (void)write_png(*shot, folder / "frames-screen.png");
    (void)write_png(raster, folder / "frames-headless.png");
  }
}

}  // namespace
}  // namespace ui::gtk::testing
