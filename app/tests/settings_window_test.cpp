/*
 * Drives the settings window in a headless app and checks what it draws, what it saves to the
 * settings file and how the keyboard moves through it. SettingsWindowTest gives the app a fixed
 * font catalogue. The usual order in a test is to write the file, make the store, open the window
 * and settle, because records and glyph runs are read from the last drawn frame. A shared future
 * can hold the font list back, so the time before it arrives can be tested too. One plain test
 * reads the built-in sample document without a window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/menus.hpp"
#include "app/settings/appearance_choice.hpp"
#include "app/settings/font_choice.hpp"
#include "app/settings/sample.hpp"
#include "app/settings/window.hpp"
#include "app/tests/settings_fixture.hpp"
#include "canvas/palette.hpp"
#include "core/file.hpp"
#include "ui/kit/component.hpp"

namespace quenna_app::settings {
namespace {

namespace fs = std::filesystem;

// Lists a fixed set of families, optionally only once `release` is fulfilled.
class GatedCatalogue final : public font_choice::FontCatalogue {
 public:
  // An empty future means no gate. wait() needs a future with a shared state, so families() checks
  // valid() first and, without a gate, answers at once.
  explicit GatedCatalogue(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  std::vector<std::string> families() override {
    if (gate_.valid()) gate_.wait();
    return {"DejaVu Sans Mono", "Liberation Mono", "DejaVu Sans"};
  }
  // Gives back any name it is asked for, even one that families() does not list, so a missing face
  // has to be noticed from something other than an empty result here.
  std::optional<ui::ResolvedFont> resolve(std::string_view family) override {
    return ui::ResolvedFont{std::string(family), std::string(family), 0, false};
  }
  // Two unequal measures keep a family out of the window's list: DejaVu Sans gives 0.3 and 0.8 and
  // is left out, while the other two give 0.6 twice and stay in.
  std::optional<std::pair<float, float>> measure(std::string_view family) override {
    if (family == "DejaVu Sans") return std::pair{0.3f, 0.8f};
    return std::pair{0.6f, 0.6f};
  }
  bool is_interface_face(const ui::ResolvedFont&) override { return false; }

 private:
  std::shared_future<void> gate_;
};

class SettingsWindowTest : public quenna_app::testing::SettingsAppFixture {
 protected:
  SettingsWindowTest() {
    // The lambda reads the gate when a catalogue is made, not here, so a test can still assign one
    // in its body as long as it does so before opening the window.
    app->set_global(
        font_choice::CatalogueSource{[this] { return std::make_unique<GatedCatalogue>(gate); }});
    app->bind_keys(appearance_choice::bindings());
  }
  // Looks the window up afresh on each call, so it follows one that was closed and opened again.
  // Use it only while the settings window is showing; tests that look at a closed window keep the
  // pointer from platform.last_window().
  ui::Window& window() {
    auto open = showing(*app);
    EXPECT_TRUE(open.has_value());
    return *ui::find_window(*app, *open);
  }
  // Runs the queued work first, since it may ask for a frame, then draws until no frame is asked
  // for. One draw can request the next, and the limit of 8 stops a window that would ask for ever.
  // It also waits for background work, so it must not be called while a gate is closed.
  void settle() {
    app->run_until_parked();
    for (int i = 0; i < 8; ++i) {
      ui::HeadlessWindow* w = platform.last_window();
      if (!w || !w->draw_if_requested()) break;
    }
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const ui::GlyphRun* run : window().scene().all<ui::GlyphRun>()) out.push_back(run->text);
    return out;
  }
  // Looks inside single glyph runs: a phrase that the window splits over two runs is not found,
  // and an empty text matches as soon as one run exists.
  bool shows(std::string_view text) {
    for (const auto& t : texts()) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::optional<ui::kit::Record> record(std::string_view id) {
    return ui::kit::find(window(), *app, id);
  }
  // Settles after the key, so the caller can read the new frame at once. On a key name that does
  // not parse, the assertion leaves only this helper, not the calling test.
  void press(std::string_view keys) {
    auto k = ui::Keystroke::parse(keys);
    ASSERT_TRUE(k.has_value());
    platform.last_window()->simulate_input(ui::KeyDownEvent{*k, false});
    settle();
  }
  std::shared_future<void> gate;
};

// The second open adds no window but is still counted, so the count follows requests and not
// windows. Closing has to clear the record of the open window, or the third call would find the
// old one and open nothing.
TEST_F(SettingsWindowTest, OpeningTwiceGivesOneWindowAndClosingLetsANewOneOpen) {
  make_store(path);
  open_settings(*app, true);
  open_settings(*app, true);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "settings: window opened\n",
                       "settings: window already open; a scripted run leaves it where it "
                       "stands\n"}));
  EXPECT_EQ(ui::window_handles(*app).size(), 1u);
  EXPECT_EQ(counted, (std::vector<std::string>{"settings.opened", "settings.opened"}));
  ui::HeadlessWindow* first = platform.last_window();
  EXPECT_EQ(first->bounds().size(), (ui::Size{984, 600}));
  EXPECT_EQ(first->title(), "Settings");

  settle();
  auto view = app->global<OpenSettingsRecord>().view.upgrade();
  ASSERT_TRUE(view.has_value());
  // Puts the keyboard on a control first, so the close action starts from inside the window's
  // content. The case with nothing focused has its own test below.
  window().focus(view->read(*app).appearance_focus[1]);
  settle();
  window().dispatch_action(menus::CloseWindow{});
  settle();
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(showing(*app), std::nullopt);
  open_settings(*app, true);
  EXPECT_NE(platform.last_window(), first);
  EXPECT_EQ(platform.last_window()->bounds().size(), (ui::Size{984, 600}));
  EXPECT_EQ(lines.back(), "settings: window opened\n");
}

TEST_F(SettingsWindowTest, TelemetryOffCountsNothing) {
  put(path, "{\"telemetry\": false}");
  make_store(path);
  open_settings(*app, false);
  EXPECT_TRUE(counted.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(SettingsWindowTest, TheDrawnWindowShowsItsTextsAndIds) {
  // Only two keys are given, so what is checked below without a key here shows its default:
  // telemetry on, appearance System.
  put(path, "{\"composer_font_family\": \"No Such Face\", \"show_welcome\": false}");
  make_store(path);
  settings::report(*app, std::string("settings.json could not be read: testing"));
  open_settings(*app, true);
  settle();
  for (std::string_view text :
       {"Settings", "General", "Appearance",
        "System follows your computer’s light or dark setting.", "System", "Light", "Dark",
        "Composer typeface", "The font your quenna is set in.",
        "Help improve Vindle Quenna by sending anonymous usage data", "Privacy",
        "Show the welcome screen", "Show the Context Bar", "Open Settings File",
        "settings.json could not be read: testing"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  EXPECT_TRUE(
      shows("No Such Face isn’t installed on this computer. Your quenna is set in "
            "DejaVu Sans Mono until it is."));
  for (std::string_view id :
       {"settings-problem-alert", "settings-problem-open", "composer-typeface", "privacy-link",
        "appearance-system", "appearance-light", "appearance-dark"}) {
    EXPECT_TRUE(record(id).has_value()) << id;
  }
  EXPECT_EQ(record("telemetry")->selected, true);
  EXPECT_EQ(record("show-welcome")->selected, false);
  EXPECT_EQ(record("show-context-bar")->accessible_name, "Show the Context Bar");
  EXPECT_TRUE(record("appearance-system")->selected);
  // The missing face leaves the choice empty, showing its placeholder.
  EXPECT_EQ(record("composer-typeface")->label, "Composer typeface");
  EXPECT_EQ(record("composer-typeface")->value, std::nullopt);
}

TEST_F(SettingsWindowTest, SwitchesWriteTheirSettingAndFixingTheFileDropsTheBand) {
  put(path, "{\"show_welcome\": tru}");
  make_store(path);
  open_settings(*app, true);
  settle();
  EXPECT_TRUE(record("settings-problem").has_value() || shows("Open Settings File"));
  put(path, "{}\n");
  settings::reload(*app);
  settle();
  EXPECT_FALSE(shows("Open Settings File"));
  auto track = record("show-welcome");
  ASSERT_TRUE(track.has_value());
  // Aims 4 px in from the left edge and half way down, inside the track's bounds. With an empty
  // object in the file the switch starts on, so one click turns it off.
  platform.last_window()->simulate_click(
      {track->bounds.x + 4, track->bounds.y + track->bounds.height / 2});
  settle();
  EXPECT_EQ(current(*app).show_welcome, false);
  EXPECT_EQ(read(path).find("\"show_welcome\": false") != std::string::npos, true);
}

TEST_F(SettingsWindowTest, RightThreeTimesFromSystemAndTheFocusFollows) {
  make_store(path);
  open_settings(*app, true);
  settle();
  auto system = record("appearance-system");
  ASSERT_TRUE(system.has_value());
  // A fresh window has no focused control, so the click puts the keyboard on System before the
  // arrow keys are sent.
  platform.last_window()->simulate_click({system->bounds.x + 10, system->bounds.y + 10});
  settle();
  std::vector<appearance::Preference> chosen;
  // System to Light, Light to Dark, and the third press stays on Dark: the group stops at its end
  // and does not wrap round.
  for (int i = 0; i < 3; ++i) {
    press("right");
    chosen.push_back(*current(*app).appearance);
  }
  using appearance::Preference;
  EXPECT_EQ(chosen,
            (std::vector<Preference>{Preference::Light, Preference::Dark, Preference::Dark}));
  EXPECT_TRUE(record("appearance-dark")->focused);
  EXPECT_TRUE(ui::kit::theme(*app).is_dark());
  press("left");
  EXPECT_EQ(current(*app).appearance, Preference::Light);
  EXPECT_TRUE(record("appearance-light")->focused);
}

// The id of the control the last frame drew holding the keyboard; empty when none did.
std::string focused_control(const ui::Window& window, ui::App& app) {
  for (const ui::kit::Record& r : ui::kit::records(window, app)) {
    if (r.focused) return r.id;
  }
  return {};
}

// Tab walks the controls from the moment the window opens, in the order they stand from top to
// bottom: the "Privacy" link under the usage-data title before that row's switch. Two tabs from
// the typeface field reach the usage-data switch, space turns it off and saves that, and
// shift-tab walks back.
TEST_F(SettingsWindowTest, TabWalksTheControlsAndSpaceTurnsTheUsageDataSwitchOff) {
  make_store(path);
  open_settings(*app, true);
  settle();
  // Eight controls and nine steps: the last tab wraps from the final switch back to the first
  // control.
  const std::vector<std::string> forward = {
      "appearance-system", "appearance-light", "appearance-dark",
      "composer-typeface", "privacy-link",     "telemetry",
      "show-welcome",      "show-context-bar", "appearance-system"};
  std::vector<std::string> walked;
  for (std::size_t i = 0; i < forward.size(); ++i) {
    press("tab");
    walked.push_back(focused_control(window(), *app));
  }
  EXPECT_EQ(walked, forward);
  walked.clear();
  // The walk stands on appearance-system again, so the first step back crosses the start and lands
  // on the last control.
  for (std::size_t i = 0; i < 2; ++i) {
    press("shift-tab");
    walked.push_back(focused_control(window(), *app));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"show-context-bar", "show-welcome"}));

  // From the typeface field, as the writer leaves it after choosing a face.
  auto view = app->global<OpenSettingsRecord>().view.upgrade();
  ASSERT_TRUE(view.has_value());
  window().focus(view->read(*app).font_choice.read(*app).focus_handle());
  settle();
  press("tab");
  EXPECT_EQ(focused_control(window(), *app), "privacy-link");
  press("tab");
  EXPECT_EQ(focused_control(window(), *app), "telemetry");
  EXPECT_TRUE(record("telemetry")->selected);
  press("space");
  EXPECT_EQ(current(*app).telemetry, false);
  EXPECT_NE(read(path).find("\"telemetry\": false"), std::string::npos) << read(path);
  EXPECT_EQ(record("telemetry")->selected, false);
  // For this record, selected tells whether the list is open. The keyboard came here from the
  // field, so space must have gone to the switch and not back to the field.
  EXPECT_FALSE(record("composer-typeface")->selected) << "space reopened the typeface list";
  press("shift-tab");
  EXPECT_EQ(focused_control(window(), *app), "privacy-link");
  press("shift-tab");
  EXPECT_EQ(focused_control(window(), *app), "composer-typeface");
}

// Before any control holds the keyboard, the close key closes the settings window and never
// reaches the application's handlers, which would act for another window.
TEST_F(SettingsWindowTest, TheCloseKeyClosesAFreshWindowAndGoesNoFurther) {
  make_store(path);
  // The constructor binds only the appearance keys. This test goes through a key press instead of
  // a dispatched action, so it adds the menu bindings that turn the key into CloseWindow.
  app->bind_keys(menus::bindings());
  int reached_the_app = 0;
  app->on_action<menus::CloseWindow>(
      [&](const menus::CloseWindow&, ui::ActionContext&) { ++reached_the_app; });
  open_settings(*app, true);
  settle();
  ui::HeadlessWindow* settings_window = platform.last_window();
  EXPECT_EQ(focused_control(window(), *app), "");
  press("secondary-w");
  EXPECT_TRUE(settings_window->closed());
  EXPECT_EQ(showing(*app), std::nullopt);
  EXPECT_EQ(reached_the_app, 0);
}

// The band's button holds the keyboard when the file is mended and the band goes: the keyboard
// goes back to the root, so tab still walks the controls.
TEST_F(SettingsWindowTest, MendingTheFileUnderTheFocusedBandButtonKeepsTheKeysWorking) {
  put(path, "{\"show_welcome\": tru}");
  make_store(path);
  open_settings(*app, true);
  settle();
  press("tab");
  ASSERT_EQ(focused_control(window(), *app), "settings-problem-open");
  put(path, "{}\n");
  settings::reload(*app);
  settle();
  // A focus still pointing at the removed button would leave tab nowhere to start from. Landing on
  // appearance-system shows that the walk begins again at the top.
  ASSERT_FALSE(record("settings-problem-open").has_value());
  press("tab");
  EXPECT_EQ(focused_control(window(), *app), "appearance-system");
}

TEST_F(SettingsWindowTest, FontsArriveOffTheUiThreadAndTheChosenFaceIsMarked) {
  make_store(path);
  open_settings(*app, true);
  settle();
  auto view = app->global<OpenSettingsRecord>().view.upgrade();
  ASSERT_TRUE(view.has_value());
  // Shorter than the catalogue's list by the one family with unequal measures, and otherwise in
  // the catalogue's order.
  EXPECT_EQ(view->read(*app).fonts,
            (std::vector<std::string>{"DejaVu Sans Mono", "Liberation Mono"}));
  const auto& select = view->read(*app).font_choice.read(*app);
  ASSERT_NE(select.selected_item(), nullptr);
  EXPECT_EQ(select.selected_item()->value, "DejaVu Sans Mono");
  EXPECT_EQ(record("composer-typeface")->value, "DejaVu Sans Mono");
}

TEST_F(SettingsWindowTest, BeforeTheFontsArriveTheFieldNamesTheFaceInForce) {
  std::promise<void> release;
  gate = release.get_future().share();
  make_store(path);
  open_settings(*app, true);
  // Waiting for the background now would wait for the gate: draw without it.
  platform.last_window()->draw_if_requested();
  EXPECT_EQ(record("composer-typeface")->value, "DejaVu Sans Mono");
  EXPECT_TRUE(shows("DejaVu Sans Mono"));
  const std::vector<std::string> drawn = texts();
  // An empty field would draw the same words as its placeholder, giving two runs with this text.
  // Exactly one means that the field shows a face instead.
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "Composer typeface"), 1)
      << "the row's title, and no placeholder";
  release.set_value();
  settle();
  EXPECT_EQ(record("composer-typeface")->value, "DejaVu Sans Mono");
}

TEST_F(SettingsWindowTest, AListArrivingAfterTheWindowClosedIsDropped) {
  std::promise<void> release;
  gate = release.get_future().share();
  make_store(path);
  open_settings(*app, true);
  // Waiting for the background now would wait for the gate: draw without it.
  platform.last_window()->draw_if_requested();
  // Closes the window while the listing still waits at the gate, so the list arrives with no
  // window left to show it.
  window().close();
  release.set_value();
  settle();
  EXPECT_EQ(showing(*app), std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{"settings: window opened\n"});
}

// The built-in sample: 4,178 bytes in the document file's form, thirteen children at the root,
// a take chosen for every one of its five choice points.
TEST(SettingsSample, TheBuiltInDocumentReads) {
  EXPECT_EQ(sample::text().size(), 4178u);
  auto read = quenna::file::read(sample::text());
  ASSERT_TRUE(read.has_value());
  const auto* root = read->document.root.get_if<quenna::node::Seq>();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->children.size(), 13u);
  EXPECT_EQ(read->document.configuration.size(), 5u);
  EXPECT_TRUE(read->document.comments.threads.empty());
  ASSERT_NE(sample::prose(), nullptr);
}

// The sample passage is drawn in the sample box, in the chosen face at 14 px and the page's
// ink of the appearance in force, between the typeface row and the switch rows, which stay
// inside the window; light and dark.
TEST_F(SettingsWindowTest, TheSamplePassageIsDrawnInTheFaceAndColoursInForce) {
  put(path, "{\"appearance\": \"light\"}");
  make_store(path);
  open_settings(*app, true);
  settle();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    if (dark) {
      // Changes the store directly and not through a control, so apply() is called by hand with
      // the settings as they were. `before` says Light, which makes the move to Dark the
      // difference to carry out. The first round needs none of this because the file already sets
      // light.
      app->update_global<Store>(
          [](Store& s, ui::App&) { s.settings.appearance = appearance::Preference::Dark; });
      Settings before;
      before.appearance = appearance::Preference::Light;
      apply(*app, before, false);
      window().refresh();
      settle();
    }
    auto view = app->global<OpenSettingsRecord>().view.upgrade();
    ASSERT_TRUE(view.has_value());
    const quenna_canvas::reading::ReadingFrame frame = view->read(*app).sample_frame.get();
    ASSERT_TRUE(frame.painted);
    ASSERT_FALSE(frame.words.empty());
    // rfind with position 0 gives 0 only when the text starts with the passage, so this is a
    // prefix check.
    EXPECT_EQ(frame.words.front().text.rfind("The harbour lamps came on one by one, as if "
                                             "someone walked the quay with a taper, and Mara",
                                             0),
              0u)
        << frame.words.front().text;
    EXPECT_EQ(frame.words.front().size, 14);

    const ui::Hsla ink = quenna_canvas::palette::Palette::of(dark).ink_at(0);
    const ui::GlyphRun* first = nullptr;
    for (const ui::GlyphRun* run : window().scene().all<ui::GlyphRun>()) {
      if (run->text.rfind("The harbour lamps", 0) == 0) first = run;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->font_size, 14);
    EXPECT_EQ(first->color, ink);
    EXPECT_GE(first->bounds.y, frame.mask.y);
    EXPECT_LE(first->bounds.y + first->bounds.height, frame.mask.y + frame.mask.height);

    const auto typeface = record("composer-typeface");
    const auto last_switch = record("show-context-bar");
    ASSERT_TRUE(typeface && last_switch);
    EXPECT_GE(frame.bounds.y, typeface->bounds.y + typeface->bounds.height);
    EXPECT_GE(last_switch->bounds.y, frame.bounds.y + frame.bounds.height);
    // 600 is the height the window opens with. Together the three checks fix the order from top to
    // bottom: typeface row, sample box, switch rows, window edge.
    EXPECT_LE(last_switch->bounds.y + last_switch->bounds.height, 600);
  }
}

// The window as the writer sees it, light and dark, with a problem band. The pictures go to
// QUENNA_SHOT_DIR when it is set.
TEST_F(SettingsWindowTest, PicturesOfTheWindow) {
  put(path, "{\"telemetry\": false, \"appearance\": \"light\"}");
  make_store(path);
  settings::report(*app, std::string("settings.json has an error (line 3, column 1: a comma "
                                     "is missing). Quenna is using your last settings."));
  open_settings(*app, true);
  settle();
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  const fs::path shots = wanted ? fs::path(wanted) : dir;
  for (std::string_view mode : {"light", "dark"}) {
    if (mode == "dark") {
      app->update_global<Store>(
          [](Store& s, ui::App&) { s.settings.appearance = appearance::Preference::Dark; });
      Settings before;
      before.appearance = appearance::Preference::Light;
      apply(*app, before, false);
      window().refresh();
      settle();
      // Past the switches' colour transitions.
      app->advance_clock(std::chrono::milliseconds(200));
      window().refresh();
      settle();
    }
    const fs::path png = shots / ("settings-window-" + std::string(mode) + ".png");
    ASSERT_TRUE(
        platform.last_window()->write_png(png, ui::kit::theme(*app).colors.background).has_value());
    // Only a lower bound on the size is checked, not the pixels; the pictures are for a person to
    // look at.
    EXPECT_GT(fs::file_size(png), 1000u);
  }
}

}  // namespace
}  // namespace quenna_app::settings
