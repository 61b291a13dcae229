#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/kit/button.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/switch.hpp"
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

}  // namespace
}  // namespace ui::kit
