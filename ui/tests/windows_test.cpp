/*
 * Checks what happens when windows close on the headless platform: which callbacks run, in what
 * order, and whether the app quits. The fixture builds a fresh App per test, and its helpers open
 * a blank window and close one through its platform window. Closing then runs the app until it is
 * parked, so queued work is finished before a test looks at the result.
 */
#include "ui/windows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"

namespace ui {
namespace {

struct BlankView {
  AnyElement render(Window&, Context<BlankView>&) { return AnyElement(div()); }
};

class KeptWindows : public ::testing::Test {
 protected:
  KeptWindows() { app = App::create(AppOptions{std::make_shared<TestClock>(), 1}); }
  ~KeptWindows() override { app.reset(); }

  WindowHandle open() {
    return open_window<BlankView>(*app, platform, WindowOptions{},
                                  [](Window&, App& a) { return a.new_entity(BlankView{}); });
  }
  void close(const WindowHandle& handle) {
    Window* window = find_window(*app, handle);
    ASSERT_NE(window, nullptr);
    window->platform_window().close();
    app->run_until_parked();
  }

  HeadlessPlatform platform;
  // Declared after platform, so the platform outlives the app even without the explicit reset.
  std::shared_ptr<App> app;
};

TEST_F(KeptWindows, TheLastCloseQuitsAfterTheObservers) {
  std::vector<std::string> heard;
  // Records whether the app had already quit, so the expected strings prove the order as well as
  // the count.
  on_window_closed(
      *app, [&](App& a) { heard.push_back(a.has_quit() ? "observer after quit" : "observer"); });
  quit_when_last_window_closes(*app, [&](App& a) {
    heard.push_back("quit");
    a.quit();
  });
  const WindowHandle first = open();
  const WindowHandle second = open();

  close(first);
  EXPECT_EQ(heard, (std::vector<std::string>{"observer"}));
  EXPECT_FALSE(app->has_quit());

  close(second);
  EXPECT_EQ(heard, (std::vector<std::string>{"observer", "observer", "quit"}));
  EXPECT_TRUE(app->has_quit());
}

TEST_F(KeptWindows, WithoutTheSettingClosingEveryWindowKeepsRunning) {
  close(open());
  EXPECT_FALSE(app->has_quit());

  quit_when_last_window_closes(*app);
  close(open());
  EXPECT_TRUE(app->has_quit());
}

}  // namespace
}  // namespace ui
