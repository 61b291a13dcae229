#include "app/appearance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/settings.hpp"
#include "app/theme.hpp"

namespace quenna_app::appearance {
namespace {

namespace fs = std::filesystem;

TEST(Appearance, PreferenceAndSystemDecideDark) {
  struct Case {
    Preference preference;
    ui::Appearance system;
    bool dark;
  };
  const std::vector<Case> cases = {
      {Preference::System, ui::Appearance::Light, false},
      {Preference::System, ui::Appearance::Dark, true},
      {Preference::Light, ui::Appearance::Light, false},
      {Preference::Light, ui::Appearance::Dark, false},
      {Preference::Dark, ui::Appearance::Light, true},
      {Preference::Dark, ui::Appearance::Dark, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide(c.preference, c.system), c.dark) << debug_name(c.preference);
  }
}

// A kit that counts its mode switches, and pages that record every decision.
struct Recorder {
  bool kit_dark = false;
  int switches = 0;
  std::vector<bool> pages;

  Hooks hooks() {
    return Hooks{[this](ui::App&, bool dark) { pages.push_back(dark); },
                 [this](ui::App&) { return kit_dark; },
                 [this](ui::App&, bool dark) {
                   kit_dark = dark;
                   ++switches;
                 }};
  }
};

TEST(Appearance, SettleSwitchesTheKitOnlyOnAChangeButAlwaysTellsThePages) {
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  Recorder recorder;
  app->set_global(recorder.hooks());
  settle(*app, false);
  EXPECT_EQ(recorder.switches, 0);
  settle(*app, true);
  settle(*app, true);
  EXPECT_EQ(recorder.switches, 1);
  EXPECT_EQ(recorder.pages, (std::vector<bool>{false, true, true}));

  // With Light chosen a dark desktop changes nothing visible, yet the pages hear of it.
  store_preference(*app, Preference::Light);
  follow(*app, ui::Appearance::Dark);
  EXPECT_EQ(recorder.switches, 2);
  EXPECT_FALSE(recorder.kit_dark);
  follow(*app, ui::Appearance::Light);
  EXPECT_EQ(recorder.switches, 2);
  EXPECT_EQ(recorder.pages.size(), 5u);
}

TEST(Appearance, LightToDarkInTheSettingsFileSwitchesTheKitOnce) {
  std::string pattern = (fs::temp_directory_path() / "appearance-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  fs::path path = dir / "settings.json";
  std::ofstream(path) << "{\"appearance\": \"light\"}";
  {
    auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    Recorder recorder;
    app->set_global(recorder.hooks());
    app->set_global(settings::Store{path, {}, {}, {}, false});
    settings::apply(*app, settings::Settings{}, true);
    settings::reload(*app);
    EXPECT_EQ(recorder.switches, 0);
    EXPECT_EQ(preference(*app), Preference::Light);
    std::size_t told = recorder.pages.size();

    std::ofstream(path) << "{\"appearance\": \"dark\"}";
    settings::reload(*app);
    EXPECT_EQ(recorder.switches, 1);
    EXPECT_TRUE(recorder.kit_dark);
    EXPECT_EQ(recorder.pages.size(), told + 1);

    // Saved again with the same appearance: no settle at all.
    std::ofstream(path) << "{\"appearance\": \"dark\", \"telemetry\": false}";
    settings::reload(*app);
    EXPECT_EQ(recorder.switches, 1);
    EXPECT_EQ(recorder.pages.size(), told + 1);
  }
  fs::remove_all(dir);
}

TEST(Theme, DarkChromeComesFromThePagePalette) {
  const ui::Hsla page{0, 0, 0.149f, 1};
  const ui::Hsla ink{0.1f, 0.2f, 0.9f, 0.8f};
  theme::DarkChrome chrome = theme::dark_chrome(page, ink);
  EXPECT_EQ(chrome.background, page);
  EXPECT_EQ(chrome.popover, page);
  EXPECT_EQ(chrome.foreground, ink);
  EXPECT_EQ(chrome.table_foreground, ink);
  const ui::Hsla bar{0, 0, 20.0f / 255.0f, 1};
  EXPECT_EQ(chrome.status_bar, bar);
  EXPECT_EQ(chrome.bars, bar);
  EXPECT_EQ(chrome.border, ink.with_alpha(0.8f * 0.1f));
  EXPECT_EQ(chrome.input_border, ink.with_alpha(0.8f * 0.15f));
  EXPECT_EQ(chrome.muted_foreground, ink.with_alpha(0.8f * 0.4f));
  EXPECT_EQ(chrome.title_bar_border, ink.with_alpha(0.8f * 0.08f));
  EXPECT_EQ(chrome.list_hover, ink.with_alpha(0.8f * 0.03f));
  EXPECT_EQ(theme::accent(ink), ink.with_alpha(0.8f * 0.1f));
}

}  // namespace
}  // namespace quenna_app::appearance
