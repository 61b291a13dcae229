#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ui/kit/alert.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/checkbox.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/key_caps.hpp"
#include "ui/kit/link.hpp"
#include "ui/kit/progress.hpp"
#include "ui/kit/radio.hpp"
#include "ui/kit/select.hpp"
#include "ui/kit/switch.hpp"
#include "ui/kit/toggle_group.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace ui::kit {
namespace {

using testing::KitFixture;

struct KitDialog : KitFixture {
  std::vector<std::string> log;
  bool allow_ok = true;
  bool telemetry = true;

  void show_page() {
    show([&](Window&, App&) {
      return AnyElement(div().p(Length::px(8)).child(Button("page-button").label("Page")));
    });
  }
  void open_sheet() {
    open_dialog(*window, *app, [this](Dialog d, Window&, App&) {
      d.title = "Welcome";
      d.width = 300;
      d.content = div()
                      .flex_col()
                      .gap(Length::px(8))
                      .child(Text("Hello"))
                      .child(Switch("welcome-telemetry")
                                 .checked(telemetry)
                                 .on_click([this](bool v, Window& w, App&) {
                                   telemetry = v;
                                   w.refresh();
                                 }));
      std::vector<AnyElement> footer;
      footer.emplace_back(
          Button("start-writing")
              .label("Start writing")
              .primary()
              .on_click([](const ClickEvent&, Window& w, App&) { w.dispatch_action(Confirm()); }));
      d.footer = std::move(footer);
      d.on_ok = [this](Window&, App&) {
        log.push_back("ok");
        return allow_ok;
      };
      d.on_close = [this](Window&, App&) { log.push_back("closed"); };
      return d;
    });
    settle();
  }
};

TEST_F(KitDialog, OpensCentredTrapsTheKeyboardAndCloses) {
  show_page();
  click("page-button");
  ASSERT_TRUE(rec("page-button")->focused);
  open_sheet();
  ASSERT_TRUE(has_open_dialog(*window, *app));
  EXPECT_TRUE(focus_in_dialog(*window, *app));
  auto dialog = rec("dialog-1");
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->label, "Welcome");
  // Centred in the 480 px window, 300 px wide.
  auto telemetry_switch = rec("welcome-telemetry");
  auto start = rec("start-writing");
  ASSERT_TRUE(telemetry_switch && start);
  EXPECT_GE(telemetry_switch->bounds.x, 90);
  EXPECT_LE(start->bounds.right(), 390 + 0.01);
  // Tab and Shift+Tab cycle through the dialog's stops only, never the page's button.
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    press("tab");
    EXPECT_FALSE(rec("page-button")->focused);
    if (rec("welcome-telemetry")->focused) seen.push_back("switch");
    if (rec("start-writing")->focused) seen.push_back("start");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"switch", "start", "switch", "start"}));
  press("shift-tab");
  EXPECT_TRUE(rec("welcome-telemetry")->focused);
  // Space toggles the focused switch inside the dialog; the dialog stays.
  press("space");
  EXPECT_FALSE(telemetry);
  EXPECT_TRUE(has_open_dialog(*window, *app));
  // Presses behind the dialog do not reach the page.
  click("page-button");
  EXPECT_TRUE(focus_in_dialog(*window, *app));
  // Escape cancels; the keyboard goes back to the page's button.
  press("escape");
  EXPECT_FALSE(has_open_dialog(*window, *app));
  EXPECT_EQ(log, std::vector<std::string>{"closed"});
  EXPECT_TRUE(rec("page-button")->focused);
  EXPECT_FALSE(rec("dialog-1").has_value());
}

TEST_F(KitDialog, ConfirmAsksTheOwnerFirst) {
  show_page();
  open_sheet();
  allow_ok = false;
  click("start-writing");  // dispatches Confirm along the focus path
  EXPECT_EQ(log, std::vector<std::string>{"ok"});
  EXPECT_TRUE(has_open_dialog(*window, *app));
  allow_ok = true;
  EXPECT_TRUE(window->dispatch_action(Confirm()));
  EXPECT_EQ(log, (std::vector<std::string>{"ok", "ok", "closed"}));
  EXPECT_FALSE(has_open_dialog(*window, *app));
  // Confirm and Cancel with nothing open do nothing.
  EXPECT_FALSE(confirm_dialog(*window, *app));
  EXPECT_FALSE(cancel_dialog(*window, *app));
}

// The title is read from what the frame drew, not from the stored label: a title row built
// wrongly keeps the label while drawing nothing.
TEST_F(KitDialog, TitlesReachTheDrawnScene) {
  show_page();
  auto drawn_title = [&](std::string_view title) -> std::optional<Bounds> {
    for (const GlyphRun* g : window->scene().all<GlyphRun>()) {
      if (g->text == title) return g->bounds;
    }
    return std::nullopt;
  };
  auto body_top = [&](std::string_view body) {
    auto at = drawn_title(body);
    return at ? at->y : -1.0f;
  };

  open_sheet();
  auto sheet_title = drawn_title("Welcome");
  ASSERT_TRUE(sheet_title.has_value());
  EXPECT_LT(sheet_title->bottom(), body_top("Hello") + 0.01f);
  press("escape");
  EXPECT_FALSE(drawn_title("Welcome").has_value());

  open_dialog(*window, *app, [](Dialog d, Window&, App&) {
    d.title = "Export";
    d.close_button = true;
    d.content = div().child(Text("Choose a format"));
    return d;
  });
  settle();
  auto dialog_title = drawn_title("Export");
  ASSERT_TRUE(dialog_title.has_value());
  EXPECT_LT(dialog_title->bottom(), body_top("Choose a format") + 0.01f);
  auto close = rec("dialog-close");
  ASSERT_TRUE(close.has_value());
  // The title and the close button share the row.
  EXPECT_LT(dialog_title->right(), close->bounds.x);
  EXPECT_LT(close->bounds.y, dialog_title->bottom());
}

// A table of component states, written as a PNG into the build directory for a person to look
// at; the checks are on geometry, not pixels.
TEST_F(KitFixture, GalleryOfComponentStatesRendersToPng) {
  window->platform_window().resize({640, 420});
  headless.simulate_resize({640, 420}, 1);
  auto row = [](std::string title) {
    return div()
        .flex_row()
        .items(Align::Center)
        .gap(Length::px(10))
        .child(div().w(Length::px(90)).flex_none().text_size(12).child(Text(std::move(title))));
  };
  Entity<InputState> empty_input = make_input(*app, "Find");
  Entity<InputState> filled_input = make_input(*app, "Replace With", "take two");
  Entity<SelectState> level = make_select(*app, text_items({"Hour", "Day", "Week"}), 1);
  auto gallery = [&](Window&, App&) {
    Div buttons = row("Buttons");
    std::move(buttons)
        .child(Button("b-primary").label("Primary").primary())
        .child(Button("b-secondary").label("Secondary"))
        .child(Button("b-ghost").label("Ghost").ghost())
        .child(Button("b-danger").label("Danger").danger())
        .child(Button("b-selected").icon("clock").ghost().xsmall().box(20, 20).selected(true))
        .child(Button("b-disabled").label("Disabled").disabled(true));
    Div toggles = row("Toggles");
    std::move(toggles)
        .child(Switch("s-off").label("Off"))
        .child(Switch("s-on").checked(true).label("On"))
        .child(Checkbox("c-off").label("Off"))
        .child(Checkbox("c-on").checked(true).label("On"))
        .child(Checkbox("c-disabled").checked(true).disabled(true).label("Disabled"));
    Div radios = row("Radios");
    std::move(radios)
        .child(RadioGroup("r")
                   .horizontal()
                   .child(Radio("r-0").label("Light").selected(true))
                   .child(Radio("r-1").label("Dark")))
        .child(
            ToggleGroup("t").toggle("t-0", "Overview", 0).toggle("t-1", "Timeline", 1).selected(1));
    // Two rows of icons, so that all of them fit the width.
    Div icons = row("Icons");
    Div more_icons = row("");
    std::vector<std::string> names = icon_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::move(i < names.size() / 2 ? icons : more_icons).child(Icon(names[i]).size(16));
    }
    Div keys = row("Keys");
    std::move(keys).child(KeyCaps(*Keystroke::parse("cmd-alt-shift-e")));
    Div fields = row("Fields");
    std::move(fields)
        .child(div().w(Length::px(140)).child(TextInput("i-empty", empty_input)))
        .child(div().w(Length::px(140)).child(TextInput("i-filled", filled_input)))
        .child(Select("history-level", level).width(100));
    Div notices = row("Notices");
    std::move(notices)
        .child(Alert("a-warning")
                   .kind(AlertKind::Warning)
                   .message("settings.json: a comma is missing")
                   .banner())
        .child(Link("l-docs", "Open Docs"));
    Div progress = row("Progress");
    std::move(progress).child(Progress("p-30").value(30).width(200));
    return AnyElement(div()
                          .size_full()
                          .flex_col()
                          .gap(Length::px(14))
                          .p(Length::px(16))
                          .child(std::move(buttons))
                          .child(std::move(toggles))
                          .child(std::move(radios))
                          .child(std::move(icons))
                          .child(std::move(more_icons))
                          .child(std::move(keys))
                          .child(std::move(fields))
                          .child(std::move(notices))
                          .child(std::move(progress)));
  };
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    theme(*app).change_mode(mode);
    show(gallery);
    advance(std::chrono::milliseconds(300));  // the switches' colours follow the new mode
    // Rows stack in order and buttons line up on one baseline row.
    auto primary = rec("b-primary"), secondary = rec("b-secondary");
    ASSERT_TRUE(primary && secondary);
    EXPECT_EQ(primary->bounds.y, secondary->bounds.y);
    EXPECT_GT(secondary->bounds.x, primary->bounds.right());
    EXPECT_EQ(rec("b-selected")->bounds.width, 20);
    EXPECT_GT(rec("s-on")->bounds.y, primary->bounds.bottom());
    EXPECT_TRUE(rec("s-on")->selected);
    EXPECT_TRUE(rec("c-disabled")->disabled);
    EXPECT_GE(window->scene().all<Path>().size(), icon_names().size());
    // A placeholder sits on the field's middle line, as typed text does.
    auto field = rec("i-empty");
    ASSERT_TRUE(field);
    for (const GlyphRun* g : window->scene().all<GlyphRun>()) {
      if (g->text != "Find") continue;
      EXPECT_NEAR(g->bounds.y + g->bounds.height / 2, field->bounds.y + field->bounds.height / 2,
                  1);
    }
    std::string name =
        std::string("kit-gallery-") + (mode == ThemeMode::Dark ? "dark" : "light") + ".png";
    // Beside the test program, in the build tree, wherever the test is run from.
    auto path = std::filesystem::canonical("/proc/self/exe").parent_path() / name;
    ASSERT_TRUE(headless.write_png(path, theme(*app).colors.background).has_value());
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
  }
}

}  // namespace
}  // namespace ui::kit
