/*
 * Checks alerts, links, the about dialog and the title bar in a headless window. Input goes in
 * through the fixture's helpers or as raw mouse events, and results are read from element records,
 * from the text runs of the last painted scene, and from counters that the handlers raise. The
 * text runs show what was really painted, which a record's label does not: a label can hold a
 * message that is cut short on screen. Handlers capture the tests' local variables by reference,
 * so those are declared before show and must outlive the input that follows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/kit/about.hpp"
#include "ui/kit/alert.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/link.hpp"
#include "ui/kit/title_bar.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace ui::kit {
namespace {

using testing::KitFixture;

struct KitNotices : KitFixture {
  // The glyph runs painted in the last frame whose text contains `needle`.
  std::vector<const GlyphRun*> runs(std::string_view needle) {
    // The pointers lead into the last scene, so they should be used before more input causes
    // another frame. Matching is by substring and case-sensitive, and the result is empty when
    // nothing matches.
    std::vector<const GlyphRun*> out;
    for (const GlyphRun* g : headless.last_scene()->all<GlyphRun>()) {
      if (g->text.find(needle) != std::string::npos) out.push_back(g);
    }
    return out;
  }
};

TEST_F(KitNotices, ALongAlertIsCutShortAndKeepsItsButtonInside) {
  int opened = 0;
  show([&](Window&, App&) {
    return AnyElement(
        div()
            .w(Length::px(260))
            .flex_row()
            .child(
                Alert("settings-problem-notice")
                    .kind(AlertKind::Warning)
                    .message("settings.json could not be read: a comma is missing after the entry "
                             "on line 12, so the defaults are in use")
                    .action(Button("settings-problem-open-file")
                                .label("Open Settings File")
                                .ghost()
                                .xsmall()
                                .on_click([&](const ClickEvent&, Window&, App&) { ++opened; }))));
  });
  auto alert = rec("settings-problem-notice");
  auto button = rec("settings-problem-open-file");
  ASSERT_TRUE(alert && button);
  EXPECT_EQ(alert->kind, "alert");
  EXPECT_EQ(alert->label.substr(0, 13), "settings.json");
  // The row is 260 px wide; the extra hundredth allows for float rounding.
  EXPECT_LE(alert->bounds.right(), 260.01f);
  EXPECT_LE(button->bounds.right(), 260.01f);
  // Guards against the layout making room for the message by squeezing the button instead of
  // cutting the text.
  EXPECT_GT(button->bounds.width, 40);
  // The message's run ends before the button.
  auto message = runs("settings.json");
  // A single run means that the message stays on one line and is not wrapped.
  ASSERT_EQ(message.size(), 1u);
  EXPECT_LE(message[0]->bounds.right(), button->bounds.x + 0.01f);
  click("settings-problem-open-file");
  EXPECT_EQ(opened, 1);
}

TEST_F(KitNotices, LinksRunByPointerAndByEnterWhenFocused) {
  std::vector<Point> clicks;
  show([&](Window&, App&) {
    return AnyElement(div()
                          .p(Length::px(8))
                          .flex_col()
                          .child(Link("docs-link", "Read the docs")
                                     .on_click([&](const ClickEvent& e, Window&, App&) {
                                       // Enter also adds an entry, so the number of entries counts
                                       // activations by pointer and keyboard alike.
                                       clicks.push_back(e.up.position);
                                     })));
  });
  auto link = rec("docs-link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, "link");
  EXPECT_EQ(link->label, "Read the docs");
  click("docs-link");
  ASSERT_EQ(clicks.size(), 1u);
  // The click leaves the focus on the link, which the key presses below depend on.
  EXPECT_TRUE(rec("docs-link")->focused);
  // Enter runs it; Enter with a modifier does not.
  press("cmd-enter");
  EXPECT_EQ(clicks.size(), 1u);
  press("enter");
  EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(KitNotices, AboutShowsNameVersionAndIconAndClosesByKeyOrButton) {
  show([](Window&, App&) { return AnyElement(div().size_full()); });
  // Shared and captured by value, because the icon's builder is moved into the dialog and run from
  // there, after the lambda that made it has returned.
  auto icon_bounds = std::make_shared<Bounds>();
  auto open = [&](bool with_icon) {
    AboutInfo info{"Quenna", "0.2.0", {}};
    if (with_icon) {
      info.icon = [icon_bounds](Window&, App&) {
        return AnyElement(
            div()
                .w(Length::px(64))
                .h(Length::px(64))
                .child(Canvas([icon_bounds](Bounds b, Window&, App&) { *icon_bounds = b; },
                              [](Bounds, Window&, App&) {})
                           .layout([] {
                             LayoutStyle ls;
                             ls.width = Length::full();
                             ls.height = Length::full();
                             return ls;
                           }())));
      };
    }
    open_about(*window, *app, std::move(info));
    settle();
  };

  open(true);
  ASSERT_TRUE(has_open_dialog(*window, *app));
  EXPECT_EQ(runs("Quenna").size(), 1u);
  EXPECT_EQ(runs("Version 0.2.0").size(), 1u);
  EXPECT_EQ(icon_bounds->width, 64);
  EXPECT_EQ(icon_bounds->height, 64);
  // The icon sits above the name, both centred on the window's middle.
  const GlyphRun* name = runs("Quenna")[0];
  EXPECT_LE(icon_bounds->bottom(), name->bounds.y);
  // The window is 480 px wide, so its middle is at 240; 32 is half the icon's width. The name gets
  // a wider tolerance, as its width depends on the font's measurements.
  EXPECT_NEAR(icon_bounds->x + 32, 240, 1);
  EXPECT_NEAR(name->bounds.x + name->bounds.width / 2, 240, 2);
  EXPECT_TRUE(focus_in_dialog(*window, *app));
  press("escape");
  EXPECT_FALSE(has_open_dialog(*window, *app));

  // Escape was covered above, so these rounds close the dialog in the two other ways, this time
  // without an icon. "click" only selects the branch, while "enter" is passed on as the key's
  // name.
  for (const char* how : {"enter", "click"}) {
    open(false);
    ASSERT_TRUE(has_open_dialog(*window, *app)) << how;
    EXPECT_EQ(runs("Quenna").size(), 1u) << how;
    if (std::string(how) == "click") {
      click("about-ok");
    } else {
      press(how);
    }
    EXPECT_FALSE(has_open_dialog(*window, *app)) << how;
    // Checks the painted scene as well as the state: the dialog's text must be gone from the last
    // frame.
    EXPECT_TRUE(runs("Quenna").empty()) << how;
  }
}

TEST_F(KitNotices, TheTitleBarMovesTheWindowAndPassesOnDoubleClicks) {
  int pressed = 0;
  show([&](Window&, App&) {
    return AnyElement(div().size_full().flex_col().child(TitleBar(div().flex_row().child(
        Button("comments-toggle-button").label("C").on_click([&](const ClickEvent&, Window&, App&) {
          ++pressed;
        })))));
  });
  auto toggle = rec("comments-toggle-button");
  ASSERT_TRUE(toggle);
  // The left inset of the bar stays free of its content, and the button has to fit within the
  // bar's height.
  EXPECT_GE(toggle->bounds.x, TitleBar::kLeftInset);
  EXPECT_LE(toggle->bounds.bottom(), TitleBar::kHeight);
  // A press and a move with the button held start one move; a move without a press none.
  headless.simulate_mouse_move({300, 10});
  // x = 300 is an empty part of the bar, to the right of the button. Two moves follow with the
  // button held, yet the count must be 1, so the second belongs to the move already started.
  headless.simulate_input(MouseDownEvent{MouseButton::Left, {300, 10}, {}, 1});
  headless.simulate_mouse_move({310, 12}, MouseButton::Left);
  headless.simulate_mouse_move({320, 14}, MouseButton::Left);
  headless.simulate_input(MouseUpEvent{MouseButton::Left, {320, 14}, {}, 1});
  headless.simulate_mouse_move({330, 14});
  EXPECT_EQ(headless.window_moves(), 1);
  // A double click goes to the desktop and starts no move.
  headless.simulate_click({300, 10}, 1);
  // The last argument is the click count, so the two calls form one double click. The move after
  // them reports the left button as held, but the press is already over, so it must not start a
  // window move.
  headless.simulate_click({300, 10}, 2);
  headless.simulate_mouse_move({310, 10}, MouseButton::Left);
  EXPECT_EQ(headless.title_bar_double_clicks(), 1);
  EXPECT_EQ(headless.window_moves(), 1);
  // Buttons on the bar click as buttons do.
  click("comments-toggle-button");
  EXPECT_EQ(pressed, 1);
  // The count is still 1 from the drag above: pressing the button ran its handler and did not move
  // the window.
  EXPECT_EQ(headless.window_moves(), 1);
}

}  // namespace
}  // namespace ui::kit
