#include "app/welcome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/menus.hpp"
#include "app/switch.hpp"
#include "app/tests/settings_fixture.hpp"
#include "canvas/document/keys.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/key_caps.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

namespace quenna_app {
namespace {

using namespace std::chrono_literals;
namespace page_keys = quenna_canvas::document::keys;

// A window on the headless platform whose content has two buttons of its own ("behind",
// "beside"), with the start-up's key tables bound and a settings store over a temporary
// folder.
class WelcomeSheet : public testing::SettingsAppFixture {
 protected:
  WelcomeSheet() {
    make_store(path);
    app->bind_keys(menus::key_tables());
    auto made = std::make_shared<ui::Window>(*app, platform,
                                             ui::WindowOptions{{0, 0, 900, 760}, "welcome", true});
    headless = platform.last_window();
    // Among the application's windows, as every window the sheet opens over is.
    handle = ui::keep_window(*app, made, typeid(WelcomeSheet));
    window = made.get();
    window->set_root([](ui::Window&, ui::App&) {
      return ui::AnyElement(ui::kit::Root(ui::div()
                                              .size_full()
                                              .child(ui::kit::Button("behind").label("Behind"))
                                              .child(ui::kit::Button("beside").label("Beside"))));
    });
    window->record_element_ids(true);
    draw();
  }

  void draw() {
    window->refresh();
    for (int i = 0; i < 6 && window->is_dirty(); ++i) {
      app->run_until_parked();
      window->draw();
    }
  }
  // The keys of every row as the writer reads them ("Ctrl+Shift+E").
  std::vector<std::vector<std::string>> shown_keys() {
    std::vector<std::vector<std::string>> out;
    for (const welcome::KeyRow& row : welcome::key_rows()) {
      std::vector<std::string> texts;
      for (const ui::Keystroke& k : row.keys(*window)) texts.push_back(ui::kit::key_caps_text(k));
      out.push_back(std::move(texts));
    }
    return out;
  }
  bool drawn(std::string_view text) const {
    for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
      if (run->text == text) return true;
    }
    return false;
  }
  bool focused(const std::string& id) {
    std::optional<ui::kit::Record> r = ui::kit::find(*window, *app, id);
    return r && r->focused;
  }
  // Gives the keyboard to the button behind, the window's first tab stop.
  void focus_behind() {
    ASSERT_TRUE(window->focus().focus_next(*app));
    draw();
    ASSERT_TRUE(focused("behind"));
  }
  bool sheet_open() { return ui::kit::has_open_dialog(*window, *app); }
  std::optional<bool> switch_drawn_on() {
    for (const ui::Quad* q : window->scene().all<ui::Quad>()) {
      if (q->bounds.width != Switch::kTrackWidth || q->bounds.height != Switch::kTrackHeight) {
        continue;
      }
      if (q->background == Switch::track_color(false, true)) return true;
      if (q->background == Switch::track_color(false, false)) return false;
    }
    return std::nullopt;
  }

  ui::Window* window = nullptr;
  ui::WindowHandle handle;
  ui::HeadlessWindow* headless = nullptr;
};

TEST_F(WelcomeSheet, RowsShowTheKeysBoundNowAsPressed) {
  EXPECT_EQ(shown_keys(), (std::vector<std::vector<std::string>>{
                              {"Ctrl+Shift+E"},
                              {"Ctrl+Alt+Right", "Ctrl+Alt+Left"},
                              {"Ctrl+Alt+Down", "Ctrl+Alt+Up"},
                              {"Ctrl+\\"},
                              {"Ctrl+Shift+\\"},
                              {"Ctrl+Alt+Shift+E"},
                          }));
  const std::vector<welcome::KeyRow> rows = welcome::key_rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].title, "Next / previous take");
  EXPECT_EQ(rows[5].note, "Cursor in a take. Keeps the one showing and deletes the rest.");

  // A later binding in the page's context outranks the table's; of a sequence, the first
  // keystroke shows. A binding outside the context counts for nothing.
  app->bind_keys({ui::KeyBinding::make("alt-k alt-j", page_keys::Fork{}, "Quenna"),
                  ui::KeyBinding::make("f7", page_keys::Collapse{}, "Outline")});
  EXPECT_EQ(shown_keys().front(), std::vector<std::string>{"Alt+K"});
  EXPECT_EQ(shown_keys().back(), std::vector<std::string>{"Ctrl+Alt+Shift+E"});

  // Unbound, a row keeps its title and note without caps.
  std::vector<ui::KeyBinding> kept;
  for (const ui::KeyBinding& b : menus::key_tables()) {
    if (!b.action->equals(page_keys::CyclePrevious{}) && !b.action->equals(page_keys::Compare{})) {
      kept.push_back(b);
    }
  }
  app->keymap().clear();
  app->bind_keys(std::move(kept));
  std::vector<std::vector<std::string>> now = shown_keys();
  EXPECT_EQ(now[1], std::vector<std::string>{"Ctrl+Alt+Right"});
  EXPECT_TRUE(now[4].empty());
  welcome::open(*window, *app);
  draw();
  EXPECT_TRUE(drawn("Compare side by side"));
  EXPECT_TRUE(drawn("Cursor in a take. Shows the page with another take in it."));
}

TEST_F(WelcomeSheet, OpensWithItsTextsAndTheFocusOnStartWriting) {
  // Something behind held the keyboard.
  focus_behind();
  welcome::open(*window, *app);
  draw();
  ASSERT_TRUE(sheet_open());
  EXPECT_TRUE(focused("start-writing"));
  EXPECT_FALSE(focused("welcome-telemetry"));
  for (std::string_view text :
       {"Welcome to Quenna", "Quenna helps you write and rewrite without losing a take.",
        "Add a take", "Select some words, or put the cursor in a take.", "Start writing"}) {
    EXPECT_TRUE(drawn(text)) << text;
  }
  const std::vector<std::string>& ids = window->element_ids();
  for (int i = 0; i < 6; ++i) {
    const std::string id = "welcome-keys-" + std::to_string(i);
    EXPECT_NE(std::ranges::find(ids, id), ids.end()) << id;
  }
  EXPECT_EQ(std::ranges::find(ids, "welcome-keys-6"), ids.end());
  // The sentence is the switch's name, drawn by the sheet beside it and wrapped to its width.
  std::optional<ui::kit::Record> telemetry = ui::kit::find(*window, *app, "welcome-telemetry");
  ASSERT_TRUE(telemetry.has_value());
  EXPECT_EQ(telemetry->accessible_name, "Help improve Vindle Quenna by sending anonymous usage data");
  // The switch is the track alone; the sentence stands to its right, inside the sheet's
  // padding (centred 480 px, 16 px in), wrapping as it needs.
  EXPECT_LT(telemetry->bounds.width, 60);
  std::string drawn;
  for (const ui::GlyphRun* run : window->scene().all<ui::GlyphRun>()) {
    if (run->bounds.y < telemetry->bounds.y - 20 || run->bounds.y > telemetry->bounds.y + 40) {
      continue;
    }
    EXPECT_GE(run->bounds.x, telemetry->bounds.x + telemetry->bounds.width) << run->text;
    EXPECT_LE(run->bounds.x + run->bounds.width, 450 + 240 - 16) << run->text;
    drawn += run->text;
  }
  EXPECT_NE(drawn.find("Help improve Vindle Quenna"), std::string::npos) << drawn;
  std::optional<ui::kit::Record> button = ui::kit::find(*window, *app, "start-writing");
  ASSERT_TRUE(button.has_value());
  EXPECT_EQ(button->label, "Start writing");
  std::optional<ui::kit::Record> dialog = ui::kit::find(*window, *app, "dialog-1");
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->label, "Welcome to Quenna");
  bool box_480 = false;
  for (const ui::Quad* q : window->scene().all<ui::Quad>()) box_480 |= q->bounds.width == 480;
  EXPECT_TRUE(box_480);
}

TEST_F(WelcomeSheet, TheFocusStepWaitsForTheLayoutAndStopsWhenClosed) {
  // Opened between frames, the sheet is not laid out on the next frame's start: the step
  // waits one frame more.
  welcome::open(*window, *app);
  ASSERT_FALSE(ui::kit::top_dialog(*window, *app)->laid_out);
  window->draw();
  EXPECT_FALSE(focused("start-writing"));
  draw();
  EXPECT_TRUE(focused("start-writing"));

  // Closed before its frame, the step does nothing.
  ASSERT_TRUE(ui::kit::cancel_dialog(*window, *app));
  draw();
  focus_behind();
  welcome::focus_start_writing(*window, *app);
  draw();
  EXPECT_TRUE(focused("behind"));
}

TEST_F(WelcomeSheet, TheSwitchWritesTelemetryAndStaysOpen) {
  welcome::open(*window, *app);
  draw();
  EXPECT_EQ(switch_drawn_on(), true);
  const ui::Bounds track = ui::kit::drawn_bounds(*window, *app, "welcome-telemetry");
  ASSERT_LT(track.width, 480);
  headless->simulate_click({track.x + 4, track.y + 4});
  draw();
  app->advance_clock(300ms);
  draw();
  EXPECT_TRUE(sheet_open());
  EXPECT_EQ(settings::current(*app).telemetry, false);
  EXPECT_NE(read(path).find("\"telemetry\": false"), std::string::npos) << read(path);
  EXPECT_EQ(switch_drawn_on(), false);
  // Not yet closed: nothing said about the welcome.
  EXPECT_EQ(settings::current(*app).show_welcome, std::nullopt);
}

TEST_F(WelcomeSheet, EveryWayOfClosingTurnsTheWelcomeOff) {
  enum class Way { Button, Cancel, Escape, Other };
  for (Way way : {Way::Button, Way::Cancel, Way::Escape, Way::Other}) {
    SCOPED_TRACE(static_cast<int>(way));
    std::filesystem::remove(path);
    settings::reload(*app);
    ASSERT_EQ(settings::current(*app).show_welcome, std::nullopt);
    welcome::open(*window, *app);
    draw();
    switch (way) {
      case Way::Button: {
        const ui::Bounds b = ui::kit::drawn_bounds(*window, *app, "start-writing");
        headless->simulate_click({b.x + b.width / 2, b.y + b.height / 2});
        break;
      }
      case Way::Cancel:
        EXPECT_TRUE(window->dispatch_action(ui::kit::Cancel{}));
        break;
      case Way::Escape:
        headless->simulate_input(ui::KeyDownEvent{*ui::Keystroke::parse("escape"), false});
        break;
      case Way::Other:
        ui::kit::close_dialog(*window, *app, ui::kit::top_dialog(*window, *app)->id);
        break;
    }
    draw();
    EXPECT_FALSE(sheet_open());
    EXPECT_EQ(settings::current(*app).show_welcome, false);
    EXPECT_NE(read(path).find("\"show_welcome\": false"), std::string::npos) << read(path);
  }
}

// The sheet as the writer sees it. The picture goes to QUENNA_SHOT_DIR when it is set.
TEST_F(WelcomeSheet, PictureOfTheSheet) {
  welcome::open(*window, *app);
  draw();
  app->advance_clock(300ms);
  draw();
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  const std::filesystem::path png =
      (wanted ? std::filesystem::path(wanted) : dir) / "welcome-sheet.png";
  ASSERT_TRUE(headless->write_png(png, ui::kit::theme(*app).colors.background).has_value());
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

}  // namespace
}  // namespace quenna_app
