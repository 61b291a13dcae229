#pragma once

// An application with a settings store over a temporary folder, the kit on a headless
// platform with a test clock, and every hook of the settings, appearance, typeface and
// feedback modules recorded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/appearance.hpp"
#include "app/feedback.hpp"
#include "app/settings.hpp"
#include "app/typeface.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::testing {

class SettingsAppFixture : public ::testing::Test {
 protected:
  SettingsAppFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-app-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    dir = pattern;
    path = dir / "settings.json";
    app = ui::App::create(ui::AppOptions{clock, 1});
    ui::kit::init(*app, platform);
    settings::Hooks hooks;
    hooks.redraw_windows = [this](ui::App&) { ++redraws; };
    hooks.open_path = [this](ui::App&, const std::filesystem::path& p) { opened.push_back(p); };
    hooks.count_usage = [this](ui::App&, std::string_view c) { counted.emplace_back(c); };
    hooks.print = [this](std::string_view line) { lines.emplace_back(line); };
    app->set_global(std::move(hooks));
    app->set_global(
        appearance::Hooks{[this](ui::App&, bool dark) { pages.push_back(dark); }, nullptr});
    app->set_global(typeface::Hooks{nullptr});
    app->set_global(
        feedback::Hooks{[this](ui::App&, std::string_view url) { urls.emplace_back(url); }});
  }
  ~SettingsAppFixture() override {
    app.reset();
    std::filesystem::remove_all(dir);
  }

  // A store as the start-up sequence makes it, without the watcher task.
  void make_store(std::optional<std::filesystem::path> at) {
    settings::Store store;
    store.path = std::move(at);
    store.announce = true;
    app->set_global(std::move(store));
    settings::apply(*app, settings::Settings{}, true);
    settings::reload(*app);
    lines.clear();
  }
  static void put(const std::filesystem::path& at, std::string_view text) {
    std::ofstream(at, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& at) {
    std::ifstream in(at, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir;
  std::filesystem::path path;
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;  // outlives the app, which the kit points at it from
  std::shared_ptr<ui::App> app;
  int redraws = 0;
  std::vector<std::string> lines;
  std::vector<bool> pages;
  std::vector<std::filesystem::path> opened;
  std::vector<std::string> counted;
  std::vector<std::string> urls;
};

}  // namespace quenna_app::testing
