/*
 * Runs the GTK backend against a real display and checks what reaches the screen, the window
 * callbacks and the app. The tests share the fixture's platform, and those that need an App attach
 * it before opening a window or running the loop. GTK does its work in the main loop, so most
 * checks come after a `wait` for a condition or a `settle`. The last two tests turn the loop
 * inside an entity update and check that timers, tasks and input are held back until it ends.
 */
#include "ui/gtk/backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/gtk/tests/fixture.hpp"
#include "ui/gtk/x11.hpp"
#include "ui/window.hpp"

namespace ui::gtk::testing {
namespace {

const Hsla kRed{0, 1, 0.5f, 1};

Length px(float v) { return Length::px(v); }

using BackendTest = GtkTest;

// Captures the screen at the window's bounds and compares pixels with the drawn scene, so an
// offset between the two would show up.
TEST_F(BackendTest, WindowShowsItsSceneWhereTheSceneDrewIt) {
  auto app = App::create();
  platform->attach(*app);
  ui::Window window(*app, *platform, WindowOptions{{100, 80, 320, 240}, "Quenna", true});
  window.set_root([](ui::Window&, App&) {
    return div()
        .size_full()
        .bg(Hsla::white())
        .child(div().absolute().left(px(20)).top(px(30)).w(px(50)).h(px(40)).bg(kRed));
  });
  window.refresh();
  // The window just opened is the last in the platform's list; the test needs the backend's own
  // object for its count of painted frames.
  auto* gtk_window = platform->windows().back();
  // Both counts are needed: one tells that the ui window produced a frame, the other that GTK
  // painted one.
  ASSERT_TRUE(wait([&] { return gtk_window->painted_frames() > 0 && window.frame_count() > 0; }));
  settle();

  Bounds bounds = window.bounds();
  EXPECT_EQ(bounds, (Bounds{100, 80, 320, 240}));
  EXPECT_EQ(window.viewport_size(), (Size{320, 240}));
  auto shot = x11_capture(platform->display(), bounds);
  ASSERT_TRUE(shot);
  // The box covers x 20 to 70 and y 30 to 70, so this pixel is its middle. The bounds leave some
  // room around pure red.
  auto red = shot->pixel(45, 50);
  EXPECT_GT(red[0], 240);
  EXPECT_LT(red[1], 16);
  EXPECT_LT(red[2], 16);
  // These points lie outside the box: one towards the window's corner, one past its lower right,
  // one just left of x 20 and one just below y 70. A scene shifted or scaled by a few pixels would
  // turn one of the last two red.
  for (auto [x, y] : {std::pair{10, 10}, {75, 75}, {19, 50}, {45, 71}}) {
    auto white = shot->pixel(x, y);
    EXPECT_GT(white[0], 240) << x << "," << y;
    EXPECT_GT(white[1], 240) << x << "," << y;
  }
}

TEST_F(BackendTest, NamesTheMainDisplayAndTheDesktopsWindowIds) {
  const std::optional<Bounds> display = platform->main_display();
  ASSERT_TRUE(display.has_value());
  EXPECT_GT(display->width, 0);
  EXPECT_GT(display->height, 0);

  EXPECT_TRUE(platform->desktop_window_ids().empty());
  // The display checks above hold on any desktop; from here on the test compares X11 window ids,
  // so it stops on other displays.
  if (!is_x11(platform->display())) GTEST_SKIP() << "window ids are X11's";
  auto first = platform->open_window(WindowOptions{{0, 0, 200, 100}, "first", false});
  auto second = platform->open_window(WindowOptions{{0, 0, 200, 100}, "second", false});
  settle();
  const std::vector<std::uint64_t> ids = platform->desktop_window_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], 0u);
  // The desktop's numbers, not the backend's own.
  EXPECT_EQ(x11_window_id(gtk_native_get_surface(
                GTK_NATIVE(static_cast<GtkPlatformWindow*>(first.get())->gtk_window()))),
            ids[0]);
  first->close();
  settle();
  // Only the second window's id is left after the first has closed.
  EXPECT_EQ(platform->desktop_window_ids(), std::vector<std::uint64_t>{ids[1]});
}

// Closes the same window twice, first with the hook refusing and then with it agreeing, and counts
// the calls of both callbacks.
TEST_F(BackendTest, CloseAsksTheHookAndReportsTheClosing) {
  auto window = platform->open_window(WindowOptions{{0, 0, 200, 100}, "close me", false});
  auto* gtk_window = static_cast<GtkPlatformWindow*>(window.get());
  bool allow = false;
  int asked = 0, closed = 0;
  PlatformWindowCallbacks callbacks;
  callbacks.should_close = [&] {
    ++asked;
    return allow;
  };
  callbacks.closed = [&] { ++closed; };
  window->set_callbacks(std::move(callbacks));
  settle();
  ASSERT_EQ(platform->window_ids(), std::vector<std::uint64_t>{window->window_id()});

  // The hook refuses, so it is asked once, nothing is reported as closed and the window stays
  // open.
  window->close();
  settle();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(gtk_window->is_closed());

  allow = true;
  window->close();
  ASSERT_TRUE(wait([&] { return closed == 1; }));
  // One call came from the refused close and one from this one.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(gtk_window->is_closed());
  EXPECT_TRUE(platform->window_ids().empty());
  window->close();  // closing a closed window is harmless
  window.reset();
  // Neither the extra close nor destroying the window object reports the closing a second time.
  EXPECT_EQ(closed, 1);
}

TEST_F(BackendTest, ResizeReachesTheWindowsOwner) {
  auto window = platform->open_window(WindowOptions{{0, 0, 200, 100}, "resize", false});
  std::optional<Size> reported;
  PlatformWindowCallbacks callbacks;
  callbacks.resize = [&](Size size, float) { reported = size; };
  window->set_callbacks(std::move(callbacks));
  settle();
  window->resize(Size{300, 180});
  // The new size arrives through the callback after the loop has turned, so it is waited for and
  // not read at once.
  ASSERT_TRUE(wait([&] { return reported == Size{300, 180}; }));
  EXPECT_EQ(window->content_size(), (Size{300, 180}));
}

TEST_F(BackendTest, RunLoopDrivesTheDispatcherAndEndsOnQuit) {
  auto app = App::create();
  platform->attach(*app);
  std::vector<std::string> log;
  platform->run([&] {
    log.push_back("launched");
    auto dispatcher = app->dispatcher();
    // The timer is due 30 ms after launch and quits the app, which is what lets `run` return.
    dispatcher->schedule(dispatcher->now() + std::chrono::milliseconds(30), [&] {
      log.push_back("timer");
      app->quit();
    });
    // Work posted from another thread wakes the loop.
    std::thread([dispatcher, &log] {
      // The join makes sure the task is queued before the launch callback returns, so "posted" is
      // expected ahead of "timer". The other thread only posts; it does not touch the log itself.
      dispatcher->post([&log] { log.push_back("posted"); });
    }).join();
  });
  EXPECT_EQ(log, (std::vector<std::string>{"launched", "posted", "timer"}));
}

// Sends a move, a press and a release at one point through dispatch_input and expects the
// element's click handler to run.
TEST_F(BackendTest, SyntheticInputTakesTheRoadOfRealInput) {
  auto app = App::create();
  platform->attach(*app);
  ui::Window window(*app, *platform, WindowOptions{{0, 0, 200, 100}, "drive", false});
  int clicks = 0;
  window.set_root([&](ui::Window&, App&) {
    return div().id("root").size_full().on_click(
        [&](const ClickEvent&, ui::Window&, App&) { ++clicks; });
  });
  window.refresh();
  auto* gtk_window = platform->windows().back();
  ASSERT_TRUE(wait([&] { return window.frame_count() > 0; }));
  gtk_window->dispatch_input(MouseMoveEvent{{50, 50}, std::nullopt, {}});
  gtk_window->dispatch_input(MouseDownEvent{MouseButton::Left, {50, 50}, {}, 1});
  gtk_window->dispatch_input(MouseUpEvent{MouseButton::Left, {50, 50}, {}, 1});
  // Checked without a wait: outside an update, dispatched input is handled before dispatch_input
  // returns.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(window.mouse_position(), (Point{50, 50}));
}

// The main loop turned inside an update (a read of the clipboard waits there) runs no timer
// or task: they would reach the entity the update holds. They run once it has ended.
TEST_F(BackendTest, WorkThatComesDueWhileTheLoopTurnsInsideAnUpdateRunsAfterIt) {
  struct Log {
    std::vector<std::string> lines;
  };
  auto app = App::create();
  platform->attach(*app);
  Entity<Log> log = app->new_entity(Log{});
  const auto add = [&](std::string line) {
    log.update(*app, [&](Log& l, Context<Log>&) { l.lines.push_back(line); });
  };
  auto dispatcher = app->dispatcher();
  // The timer is due after 5 ms, well inside the 100 ms for which the update below turns the loop.
  dispatcher->schedule(dispatcher->now() + std::chrono::milliseconds(5), [&] { add("timer"); });
  dispatcher->post([&] { add("posted"); });
  log.update(*app, [&](Log& l, Context<Log>&) {
    settle(100ms);
    l.lines.push_back("update");
  });
  // The lambdas above refer to locals of this test, so it has to see all three lines before it
  // returns.
  ASSERT_TRUE(wait([&] { return log.read(*app).lines.size() == 3; }, 5s));
  // "update" is added after the loop has turned, so it can be first only if the other two were
  // held back.
  EXPECT_EQ(log.read(*app).lines, (std::vector<std::string>{"update", "posted", "timer"}));
}

// Input the main loop delivers inside an update (the loop turned there while the clipboard is
// read) waits for the update's end, in order, rather than reach the entity the update holds.
TEST_F(BackendTest, InputThatComesInsideAnUpdateWaitsForItsEndInOrder) {
  struct Presses {
    std::vector<Point> at;
  };
  auto app = App::create();
  platform->attach(*app);
  Entity<Presses> presses = app->new_entity(Presses{});
  ui::Window window(*app, *platform, WindowOptions{{0, 0, 200, 100}, "drive", false});
  window.set_root([&](ui::Window&, App&) {
    return div().id("root").size_full().on_mouse_down(
        MouseButton::Left, [&](const MouseDownEvent& e, ui::Window&, App& a) {
          presses.update(a, [&](Presses& p, Context<Presses>&) { p.at.push_back(e.position); });
        });
  });
  window.refresh();
  auto* gtk_window = platform->windows().back();
  ASSERT_TRUE(wait([&] { return window.frame_count() > 0; }));
  presses.update(*app, [&](Presses&, Context<Presses>&) {
    // Two full clicks at different x positions, so the recorded points show the order in which the
    // presses arrive.
    for (float x : {10.0f, 20.0f}) {
      gtk_window->dispatch_input(MouseMoveEvent{{x, 50}, std::nullopt, {}});
      gtk_window->dispatch_input(MouseDownEvent{MouseButton::Left, {x, 50}, {}, 1});
      gtk_window->dispatch_input(MouseUpEvent{MouseButton::Left, {x, 50}, {}, 1});
    }
    settle();
  });
  // The update has ended, but the held presses have not been delivered yet: that takes another
  // turn of the loop.
  EXPECT_TRUE(presses.read(*app).at.empty());
  // Input after the update waits behind what was held.
  gtk_window->dispatch_input(MouseMoveEvent{{30, 50}, std::nullopt, {}});
  gtk_window->dispatch_input(MouseDownEvent{MouseButton::Left, {30, 50}, {}, 1});
  // The third press was sent while the first two were still held, so x 10, 20, 30 shows that it
  // did not overtake them.
  ASSERT_TRUE(wait([&] { return presses.read(*app).at.size() == 3; }, 5s));
  EXPECT_EQ(presses.read(*app).at, (std::vector<Point>{{10, 50}, {20, 50}, {30, 50}}));
}

}  // namespace
}  // namespace ui::gtk::testing
