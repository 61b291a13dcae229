#pragma once

// A headless window with a test clock for the kit's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit::testing {

struct KitFixture : ::testing::Test {
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<App> app = App::create(AppOptions{clock, 1});
  HeadlessPlatform platform;
  std::unique_ptr<Window> window =
      std::make_unique<Window>(*app, platform, WindowOptions{{0, 0, 480, 360}, "kit", true});
  HeadlessWindow& headless = *platform.last_window();

  KitFixture() { init(*app, platform); }
  ~KitFixture() override { forget_window(*window, *app); }

  // Shows `build`'s element under a kit root and draws twice, so that hit tests and focus see
  // a settled frame.
  void show(std::function<AnyElement(Window&, App&)> build) {
    window->set_root(
        [build = std::move(build)](Window& w, App& a) { return AnyElement(Root(build(w, a))); });
    window->draw();
    settle();
  }
  void settle() {
    for (int i = 0; i < 8 && headless.draw_if_requested(); ++i) {
    }
  }
  std::optional<Record> rec(std::string_view id) { return find(*window, *app, id); }
  Point centre(std::string_view id) {
    auto r = rec(id);
    EXPECT_TRUE(r.has_value()) << "no record " << id;
    if (!r) return {};
    return {r->bounds.x + r->bounds.width / 2, r->bounds.y + r->bounds.height / 2};
  }
  void click(std::string_view id) {
    headless.simulate_click(centre(id));
    settle();
  }
  // A click `dx` pixels right of the left edge of the element `id`, half way down.
  void click_left(std::string_view id, float dx = 4) {
    auto r = rec(id);
    ASSERT_TRUE(r.has_value()) << "no record " << id;
    headless.simulate_click({r->bounds.x + dx, r->bounds.y + r->bounds.height / 2});
    settle();
  }
  void press(std::string_view keys) {
    auto k = Keystroke::parse(keys);
    ASSERT_TRUE(k.has_value()) << keys;
    headless.simulate_input(KeyDownEvent{*k, false});
    settle();
  }
  void type(std::string_view text) {
    for (char c : text) {
      Keystroke k;
      k.key = std::string(1, c);
      k.key_char = std::string(1, c);
      headless.simulate_input(KeyDownEvent{k, false});
    }
    settle();
  }
  void advance(std::chrono::milliseconds by) {
    app->advance_clock(by);
    window->refresh();
    settle();
  }
};

}  // namespace ui::kit::testing
