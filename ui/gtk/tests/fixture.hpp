#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "ui/gtk/backend.hpp"
#include "ui/gtk/window.hpp"

namespace ui::gtk::testing {

using namespace std::chrono_literals;

// A GTK platform on the test display; the test skips when there is none.
class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = GtkPlatform::create();
    if (!platform) GTEST_SKIP() << "no X display could be opened";
  }

  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return platform->run_until(done, timeout);
  }
  // Lets the main loop handle what is pending for a moment.
  void settle(std::chrono::milliseconds time = 50ms) {
    platform->run_until([] { return false; }, time);
  }

  std::unique_ptr<GtkPlatform> platform;
};

// Real input through the X server's test extension (libXtst, loaded when present).
bool fake_input_available();
void fake_motion(int x, int y);
void fake_button(unsigned button, bool press);
void fake_key(unsigned keysym, bool press);

// A second launch of the application `application_id` with the command line `argv` (program
// name first): 0 when it handed the command line to the running instance and ended.
int second_launch(const char* application_id, int argc, char** argv);

}  // namespace ui::gtk::testing
