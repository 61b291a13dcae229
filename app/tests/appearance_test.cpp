/*
 * Checks how the stored preference and the desktop's appearance decide between light and dark, how
 * that decision reaches the kit theme, the windows and the pages, and which colours each mode ends
 * up with. The settling tests install a Recorder on an app, drive it through settle, follow or a
 * settings reload, and count what came out. The theme tests need no app: they call theme::adjust
 * on a kit theme of their own.
 */
#include "app/appearance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "app/theme.hpp"
#include "canvas/palette.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::appearance {
namespace {

namespace fs = std::filesystem;

// All six pairs are listed. Only System lets the desktop decide; Light and Dark give the same
// answer for either desktop.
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

// Records what settling does: the kit theme's mode after every change of the theme, the
// redraws that `theme::apply` asks for, and every decision handed to the pages.
struct Recorder {
  // Gets an entry at every notification, even when the mode stayed the same, so its size is not
  // the number of switches; `switches` works that out.
  std::vector<ui::kit::ThemeMode> kit_modes;
  int redraws = 0;
  std::vector<bool> pages;
  ui::Subscription watching;

  // Asks for the kit theme before watching it, so nothing that first call does is recorded. The
  // observer and both hooks capture this recorder, which must therefore stay in place while the
  // app settles.
  void install(ui::App& app) {
    ui::kit::theme(app);
    watching = app.observe_global<ui::kit::Theme>(
        [this](ui::App& a) { kit_modes.push_back(ui::kit::theme(a).mode); });
    Hooks hooks;
    hooks.set_page_appearance = [this](ui::App&, bool dark) { pages.push_back(dark); };
    hooks.redraw_windows = [this](ui::App&) { ++redraws; };
    app.set_global(std::move(hooks));
  }
  // How often the kit's mode changed.
  int switches(ui::kit::ThemeMode start = ui::kit::ThemeMode::Light) const {
    // Compares each mode with the one before it, beginning with `start`. From Light, the record
    // Light, Dark, Dark, Light counts as 2.
    int count = 0;
    for (ui::kit::ThemeMode mode : kit_modes) {
      if (mode != start) ++count;
      start = mode;
    }
    return count;
  }
};

TEST(Appearance, SettleSwitchesTheKitOnlyOnAChangeButAlwaysTellsThePages) {
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  Recorder recorder;
  recorder.install(*app);
  // The kit is light already, so this changes no mode and asks for no redraw, yet the pages get
  // their first `false`.
  settle(*app, false);
  EXPECT_EQ(recorder.switches(), 0);
  EXPECT_EQ(recorder.redraws, 0);
  settle(*app, true);
  // Repeats the decision just made: one more entry for the pages, but no second switch or redraw.
  settle(*app, true);
  EXPECT_EQ(recorder.switches(), 1);
  EXPECT_EQ(recorder.redraws, 1);
  EXPECT_TRUE(ui::kit::theme(*app).is_dark());
  // The switch took the dark chrome, not just the registry's dark colours.
  EXPECT_EQ(ui::kit::theme(*app).colors.background,
            quenna_canvas::palette::Palette::of(true).paper);
  EXPECT_EQ(recorder.pages, (std::vector<bool>{false, true, true}));

  // With Light chosen a dark desktop changes nothing visible, yet the pages hear of it.
  store_preference(*app, Preference::Light);
  // The kit is still dark from the settles above, so deciding Light here turns it back, which is
  // the second switch. The next call decides Light again and leaves the counts alone.
  follow(*app, ui::Appearance::Dark);
  EXPECT_EQ(recorder.switches(), 2);
  EXPECT_FALSE(ui::kit::theme(*app).is_dark());
  follow(*app, ui::Appearance::Light);
  EXPECT_EQ(recorder.switches(), 2);
  EXPECT_EQ(recorder.redraws, 2);
  // Three settles and two follows, one entry each.
  EXPECT_EQ(recorder.pages.size(), 5u);
}

TEST(Appearance, LightToDarkInTheSettingsFileSwitchesTheKitAndAppliesOnce) {
  std::string pattern = (fs::temp_directory_path() / "appearance-XXXXXX").string();
  // mkdtemp replaces the trailing X's inside the string itself, so `pattern` holds the real
  // directory name afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  fs::path path = dir / "settings.json";
  std::ofstream(path) << "{\"appearance\": \"light\"}";
  {
    auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    Recorder recorder;
    recorder.install(*app);
    app->set_global(settings::Store{path, {}, {}, {}, false});
    settings::apply(*app, settings::Settings{}, true);
    settings::reload(*app);
    EXPECT_EQ(recorder.switches(), 0);
    EXPECT_EQ(recorder.redraws, 0);
    EXPECT_EQ(preference(*app), Preference::Light);
    // Setting up may tell the pages any number of times, so the checks below count from here.
    std::size_t told = recorder.pages.size();

    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the reload reads it.
    std::ofstream(path) << "{\"appearance\": \"dark\"}";
    settings::reload(*app);
    EXPECT_EQ(recorder.switches(), 1);
    EXPECT_EQ(recorder.redraws, 1);
    EXPECT_TRUE(ui::kit::theme(*app).is_dark());
    EXPECT_EQ(recorder.pages.size(), told + 1);

    // Saved again with the same appearance: no settle at all.
    std::ofstream(path) << "{\"appearance\": \"dark\", \"telemetry\": false}";
    settings::reload(*app);
    EXPECT_EQ(recorder.switches(), 1);
    EXPECT_EQ(recorder.redraws, 1);
    EXPECT_EQ(recorder.pages.size(), told + 1);
  }
  // The app went away with the block above, before its settings directory is removed.
  fs::remove_all(dir);
}

TEST(Theme, DarkChromeComesFromThePagePalette) {
  const auto dark_page = quenna_canvas::palette::Palette::of(true);
  const ui::Hsla page = dark_page.paper;
  const ui::Hsla ink = dark_page.ink;

  ui::kit::Theme kit = ui::kit::Theme::dark();
  theme::adjust(kit);
  const ui::kit::ThemeColors& c = kit.colors;
  const ui::Hsla bar{0, 0, 20.0f / 255.0f, 1};
  for (ui::Hsla colour : {c.background, c.popover}) EXPECT_EQ(colour, page);
  for (ui::Hsla colour :
       {c.foreground, c.popover_foreground, c.card_foreground, c.table_foreground}) {
    EXPECT_EQ(colour, ink);
  }
  for (ui::Hsla colour : {c.status_bar, c.bars, c.title_bar}) EXPECT_EQ(colour, bar);
  const std::vector<std::pair<ui::Hsla, float>> faded = {
      {c.border, 0.1f},
      {c.input, 0.15f},
      {c.muted_foreground, 0.66f},
      {c.title_bar_border, 0.08f},
      {c.separator, 0.08f},
      {c.list_hover, 0.03f},
      {c.accent, 0.1f},
  };
  for (const auto& [colour, factor] : faded) {
    // The factor scales the ink's own alpha rather than replacing it.
    EXPECT_EQ(colour, ink.with_alpha(ink.a * factor)) << factor;
  }
  EXPECT_FALSE(kit.shadows);
}

TEST(Theme, LightModeKeepsTheRegistryColoursButTheAccent) {
  ui::kit::Theme kit = ui::kit::Theme::light();
  // A foreground with its own alpha shows that the accent scales it rather than setting it.
  kit.colors.foreground = ui::Hsla{0.5f, 0.5f, 0.2f, 0.5f};
  ui::kit::Theme expected = kit;
  theme::adjust(kit);
  // The accent is the foreground with its alpha scaled by 0.1: 0.5 * 0.1 = 0.05.
  EXPECT_EQ(kit.colors.accent, (ui::Hsla{0.5f, 0.5f, 0.2f, 0.05f}));
  // Carries the one permitted difference over, so the loop can demand equality for every key it is
  // given.
  expected.colors.accent = kit.colors.accent;
  for (std::string_view key : ui::kit::Theme::color_keys()) {
    EXPECT_EQ(kit.color(key), expected.color(key)) << key;
  }
  EXPECT_FALSE(kit.shadows);
}

}  // namespace
}  // namespace quenna_app::appearance
