/*
 * Drives a Window on a headless platform and checks what it draws and which handlers its input
 * reaches. A test gives show() a function that builds the element tree; simulated input then
 * enters through the headless window, and settle() draws the frames asked for since. Pointer input
 * is matched against the last drawn frame, so changed state counts only after a draw, and results
 * are read from the scene's quads and glyph runs, found by colour or text. The later tests turn to
 * keyboard focus, work put off until a frame, prompts, the lifetime of laid-out text and the
 * clipboard.
 */
#include "ui/window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/view.hpp"

namespace ui {
namespace {

Length px(float v) { return Length::px(v); }

const Hsla kRed{0, 1, 0.5f, 1};
const Hsla kBlue{0.66f, 1, 0.5f, 1};
const Hsla kGreen{0.33f, 1, 0.5f, 1};

// The order of the members matters: the window is built from the app and the platform, so it comes
// after them and is destroyed before them, and headless can be looked up only once the window
// exists. Time stands still unless a test advances the clock.
struct Fixture : ::testing::Test {
  std::shared_ptr<App> app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
  HeadlessPlatform platform;
  std::unique_ptr<Window> window =
      std::make_unique<Window>(*app, platform, WindowOptions{{0, 0, 400, 300}, "test", true});
  HeadlessWindow& headless = *platform.last_window();

  // The function is kept and called again on later draws, so locals it captures by reference must
  // stay alive as long as the window may draw. The draw here happens whether or not a frame was
  // asked for.
  void show(std::function<AnyElement(Window&, App&)> root) {
    window->set_root(std::move(root));
    window->draw();
  }
  // Draws again when something asked for a frame, as the desktop's frame clock would.
  void settle() {
    // Stops as soon as no frame is wanted. The limit of five keeps a tree that asks for a frame on
    // each draw from looping for ever.
    for (int i = 0; i < 5 && headless.draw_if_requested(); ++i) {
    }
  }
};

// Returns the first quad with exactly this background, or null. Borders are not looked at, so the
// sidebar's blue border is not taken for the blue title bar; a tree needs a distinct background
// for each box it looks up.
const Quad* quad_with(const Scene& scene, Hsla color) {
  for (const Quad* q : scene.all<Quad>()) {
    if (q->background == color) return q;
  }
  return nullptr;
}

// The whole text of a run must match. Text that was wrapped or split into several runs is not
// found under its full wording, and the result is null.
const GlyphRun* run_with(const Scene& scene, std::string_view text) {
  for (const GlyphRun* r : scene.all<GlyphRun>()) {
    if (r->text == text) return r;
  }
  return nullptr;
}

// A title bar, a body with a sidebar and text, and a status bar.
AnyElement sample_tree() {
  return div()
      .size_full()
      .bg(Hsla::white())
      .child(
          div().h(px(34)).bg(kBlue).flex_row().items(Align::Center).px(px(10)).child(text("Title")))
      .child(div()
                 .flex_1()
                 .flex_row()
                 .gap(px(8))
                 .p(px(8))
                 .child(div().w(px(100)).bg(kGreen).rounded(4).border(Edges::all(1), kBlue))
                 .child(div().flex_1().text_size(20).child(text("Hello page"))))
      .child(div().h(px(28)).bg(kRed));
}

TEST_F(Fixture, SampleTreeRendersToPngWithExpectedGeometry) {
  show([](Window&, App&) { return sample_tree(); });
  const Scene& scene = window->scene();
  const Quad* title = quad_with(scene, kBlue);
  const Quad* side = quad_with(scene, kGreen);
  const Quad* status = quad_with(scene, kRed);
  ASSERT_TRUE(title && side && status);
  // The bars take 34 and 28 of the 300 pixels, so the status bar starts at 272 and the body is 238
  // high. Padding of 8 on each side puts the sidebar at y = 34 + 8 = 42 with a height of 238 - 16
  // = 222.
  EXPECT_EQ(title->bounds, (Bounds{0, 0, 400, 34}));
  EXPECT_EQ(status->bounds, (Bounds{0, 272, 400, 28}));
  EXPECT_EQ(side->bounds, (Bounds{8, 42, 100, 222}));
  EXPECT_EQ(side->corner_radii, Corners::all(4));
  const GlyphRun* title_text = run_with(scene, "Title");
  const GlyphRun* page_text = run_with(scene, "Hello page");
  ASSERT_TRUE(title_text && page_text);
  // The title's text starts at the bar's padding and sits inside the bar, centred.
  EXPECT_NEAR(title_text->glyphs[0].position.x, 10, 0.01);
  EXPECT_GT(title_text->bounds.y, 0);
  EXPECT_LT(title_text->bounds.bottom(), 34);
  EXPECT_NEAR(title_text->bounds.y + title_text->bounds.height / 2, 17, 0.5);
  // The page text begins right of the sidebar and the gap, at the body's top padding.
  EXPECT_NEAR(page_text->glyphs[0].position.x, 8 + 100 + 8, 0.01);
  EXPECT_NEAR(page_text->bounds.y, 42, 0.01);
  EXPECT_FLOAT_EQ(page_text->font_size, 20);

  // The process id in the name keeps test processes running side by side from writing the same
  // file.
  auto path = std::filesystem::temp_directory_path() /
              ("ui-window-test-" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(headless.write_png(path).has_value());
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // A PNG file starts with a byte that is not text, followed by these three letters, hence the
  // offset of one.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::filesystem::remove(path);
  Image image = headless.render();
  ASSERT_EQ(image.width, 400);
  // Pixels follow the quads: the status bar is red, the sidebar's middle green.
  EXPECT_EQ(image.pixel(200, 290), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  auto green = image.pixel(58, 150);
  // A hue of 0.33 is just short of pure green: 0.33 * 6 = 1.98 leaves 0.02 of full red, about 5 of
  // 255, so the red channel is small but not zero.
  EXPECT_LT(green[0], 10);
  EXPECT_GT(green[1], 200);
}

TEST_F(Fixture, ScaleFactorMultipliesDevicePixels) {
  show([](Window&, App&) { return sample_tree(); });
  // The size is in logical pixels: 200 by 100 at scale 2 renders as 400 by 200. The scene stays
  // logical, so the status bar is at 100 - 28 = 72.
  headless.simulate_resize({200, 100}, 2);
  // A resize only marks the window; the new layout exists after the next draw.
  EXPECT_TRUE(window->is_dirty());
  settle();
  EXPECT_FLOAT_EQ(window->scale_factor(), 2);
  Image image = headless.render();
  EXPECT_EQ(image.width, 400);
  EXPECT_EQ(image.height, 200);
  EXPECT_EQ(quad_with(window->scene(), kRed)->bounds, (Bounds{0, 72, 200, 28}));
}

TEST_F(Fixture, MouseEventsBubbleFromTheFrontMostElementWithClickCounts) {
  std::vector<std::string> heard;
  int count = 0;
  show([&](Window&, App&) {
    return div()
        .size_full()
        .on_mouse_down(MouseButton::Left,
                       [&](const MouseDownEvent&, Window&, App&) { heard.push_back("outer"); })
        .child(div()
                   .w(px(50))
                   .h(px(50))
                   .on_mouse_down(MouseButton::Left,
                                  [&](const MouseDownEvent& e, Window&, App&) {
                                    heard.push_back("inner");
                                    count = e.click_count;
                                  })
                   .on_mouse_down(MouseButton::Right, [&](const MouseDownEvent&, Window&, App&) {
                     heard.push_back("inner-right");
                   }));
  });
  // The 2 is the click count carried by a press, not a number of presses, so each handler is heard
  // once. The child lies in front of its parent and hears it first.
  headless.simulate_click({10, 10}, 2);
  EXPECT_EQ(heard, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_EQ(count, 2);
  heard.clear();
  headless.simulate_click({100, 100});
  EXPECT_EQ(heard, (std::vector<std::string>{"outer"}));
  heard.clear();
  headless.simulate_click({10, 10}, 1, MouseButton::Right);
  // The outer box listens for the left button only, so the right press ends with the inner one
  // although it bubbles as well.
  EXPECT_EQ(heard, (std::vector<std::string>{"inner-right"}));
}

TEST_F(Fixture, StoppingPropagationKeepsPressesFromBoxesBehind) {
  int behind = 0, clicks = 0, outside = 0;
  show([&](Window&, App&) {
    return div()
        .size_full()
        .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, Window&, App&) { ++behind; })
        .child(div()
                   .id("toggle")
                   .w(px(20))
                   .h(px(20))
                   .stop_mouse_down_propagation()
                   .on_mouse_down_out(MouseButton::Left,
                                      [&](const MouseDownEvent&, Window&, App&) { ++outside; })
                   .on_click([&](const ClickEvent&, Window&, App&) { ++clicks; }));
  });
  headless.simulate_click({5, 5});
  EXPECT_EQ(behind, 0);
  // Keeping the press from the box behind must not cost the element its own click, which is
  // complete only at the release.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(outside, 0);
  headless.simulate_click({100, 100});
  EXPECT_EQ(outside, 1);
  // A press inside and a release outside is no click.
  headless.simulate_input(MouseDownEvent{MouseButton::Left, {5, 5}, {}, 1});
  headless.simulate_input(MouseUpEvent{MouseButton::Left, {200, 200}, {}, 1});
  EXPECT_EQ(clicks, 1);
}

TEST_F(Fixture, HoverEnterLeaveAndStylesFollowThePointer) {
  std::vector<bool> changes;
  auto tree = [&](Window&, App&) {
    return div()
        .size_full()
        .group("rows")
        .child(div()
                   .id("row")
                   .h(px(30))
                   .bg(kGreen)
                   .hover([](Style& s) { s.background = kRed; })
                   .cursor(CursorStyle::PointingHand)
                   .tooltip("Add Take")
                   .on_hover([&](bool h, Window&, App&) { changes.push_back(h); }))
        .child(div().h(px(30)).bg(kBlue).group_hover(
            "rows", [](Style& s) { s.background = Hsla::black(); }));
  };
  show(tree);
  EXPECT_TRUE(quad_with(window->scene(), kGreen));
  // The hover handler runs during the move itself, while the hover style needs a new frame. That
  // is why the changes are checked before settle() and the colours after it.
  headless.simulate_mouse_move({10, 10});
  EXPECT_EQ(changes, (std::vector<bool>{true}));
  settle();
  EXPECT_TRUE(quad_with(window->scene(), kRed));
  EXPECT_FALSE(quad_with(window->scene(), kBlue));  // the whole group is hovered
  EXPECT_EQ(headless.cursor_style(), CursorStyle::PointingHand);
  EXPECT_FALSE(window->tooltip());  // not before the pointer has rested
  // The delay passes on the test clock, so nothing really waits. The tooltip is drawn into the
  // window's own scene, where its text can be found.
  app->advance_clock(Window::kTooltipDelay);
  settle();
  ASSERT_TRUE(window->tooltip());
  EXPECT_EQ(window->tooltip()->text, "Add Take");
  EXPECT_TRUE(run_with(window->scene(), "Add Take"));

  // y = 45 lies in the second box, which spans 30 to 60. The row loses its hover, but the group
  // fills the window and keeps its own, so the blue returns only once the pointer leaves the
  // window.
  headless.simulate_mouse_move({10, 45});
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  settle();
  EXPECT_TRUE(quad_with(window->scene(), kGreen));
  EXPECT_EQ(headless.cursor_style(), CursorStyle::Arrow);
  EXPECT_FALSE(window->tooltip());
  headless.simulate_input(MouseExitEvent{});
  settle();
  EXPECT_TRUE(quad_with(window->scene(), kBlue));
}

TEST_F(Fixture, HitTestsSeeTheLastDrawnFrame) {
  bool wide = false;
  int hits = 0;
  show([&](Window&, App&) {
    return div().child(div()
                           .w(px(wide ? 200 : 50))
                           .h(px(50))
                           .on_mouse_down(MouseButton::Left,
                                          [&](const MouseDownEvent&, Window&, App&) { ++hits; }));
  });
  wide = true;  // not drawn yet: the press at x = 100 misses the narrow box still on screen
  headless.simulate_click({100, 10});
  EXPECT_EQ(hits, 0);
  window->draw();
  headless.simulate_click({100, 10});
  EXPECT_EQ(hits, 1);
}

// The payload of the drag test. Drop handlers are chosen by the payload's type, which is why a
// handler for int on the same target stays silent.
struct DragRow {
  int row;
};

TEST_F(Fixture, HoverFollowsBoxesThatMoveUnderAStillPointer) {
  float top = 0;
  show([&](Window&, App&) {
    return div()
        .child(div().h(px(top)).flex_none())
        .child(div().h(px(20)).bg(kGreen).hover([](Style& s) { s.background = kRed; }));
  });
  headless.simulate_mouse_move({5, 5});
  settle();
  EXPECT_TRUE(quad_with(window->scene(), kRed));
  top = 50;  // the box moves away from the pointer
  // The window cannot see that a captured variable changed, so it has to be told to draw. No mouse
  // event follows: the hover must be worked out again from the new layout, in which the box spans
  // 50 to 70 and the pointer is still at 5.
  window->refresh();
  settle();
  EXPECT_TRUE(quad_with(window->scene(), kGreen));
}

TEST_F(Fixture, DragCarriesATypedPayloadToADropTarget) {
  std::vector<int> dropped;
  std::vector<float> moves;
  int previews = 0, released_outside = 0, wrong_type = 0;
  show([&](Window&, App&) {
    return div()
        .size_full()
        .child(div().id("source").h(px(30)).bg(kGreen).on_drag<DragRow>(
            DragRow{7},
            [&](const DragRow&, Window&, App&) {
              // This runs when the drag begins and returns the function that builds the preview,
              // so a press that never passes the threshold makes no preview.
              ++previews;
              return
                  [](Window&, App&) -> AnyElement { return div().w(px(40)).h(px(10)).bg(kBlue); };
            }))
        .child(div()
                   .id("target")
                   .h(px(100))
                   .on_drag_move<DragRow>([&](const DragMoveEvent<DragRow>& e, Window&, App&) {
                     moves.push_back(e.position.y - e.bounds.y);
                   })
                   .on_drop<DragRow>(
                       [&](const DragRow& r, Window&, App&) { dropped.push_back(r.row); })
                   .on_drop<int>([&](const int&, Window&, App&) { ++wrong_type; })
                   .on_mouse_up_out(MouseButton::Left, [&](const MouseUpEvent&, Window&, App&) {
                     ++released_outside;
                   }));
  });
  headless.simulate_input(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  // The pointer has moved by one pixel each way, which is still a press that may become a click,
  // not a drag.
  headless.simulate_mouse_move({11, 11}, MouseButton::Left);  // under the threshold
  EXPECT_FALSE(window->active_drag());
  headless.simulate_mouse_move({10, 60}, MouseButton::Left);
  ASSERT_TRUE(window->active_drag());
  EXPECT_EQ(window->active_drag()->get<DragRow>()->row, 7);
  EXPECT_EQ(previews, 1);
  settle();
  // The preview follows the pointer, keeping the point where it was grabbed.
  const Quad* preview = quad_with(window->scene(), kBlue);
  ASSERT_TRUE(preview);
  // The press was 10 pixels right of and below the source's corner, so with the pointer at (10,
  // 60) the preview's corner is at (0, 50).
  EXPECT_EQ(preview->bounds.origin(), (Point{0, 50}));
  headless.simulate_mouse_move({10, 80}, MouseButton::Left);
  // The move event carries the bounds of the target, not of the source. The target starts below
  // the source at y = 30, so the pointer at 80 is 50 inside it.
  EXPECT_EQ(moves.back(), 50);
  headless.simulate_input(MouseUpEvent{MouseButton::Left, {10, 80}, {}, 1});
  EXPECT_EQ(dropped, (std::vector<int>{7}));
  EXPECT_EQ(wrong_type, 0);
  EXPECT_FALSE(window->active_drag());
  // The release was inside the target, which spans 30 to 130, so the handler for releases outside
  // must not run. The release at y = 200 below does reach it.
  EXPECT_EQ(released_outside, 0);

  // A release outside the target ends the drag without a drop.
  settle();
  headless.simulate_input(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  headless.simulate_mouse_move({10, 200}, MouseButton::Left);
  headless.simulate_input(MouseUpEvent{MouseButton::Left, {10, 200}, {}, 1});
  EXPECT_EQ(dropped.size(), 1u);
  EXPECT_EQ(released_outside, 1);
  EXPECT_FALSE(window->active_drag());
}

TEST_F(Fixture, ScrollingBoxesMoveTheirContentAndClipIt) {
  ScrollHandle handle;
  auto tree = [&](Window&, App&) {
    std::vector<AnyElement> rows;
    for (int i = 0; i < 10; ++i) {
      // Without flex_none the rows could be squeezed into the 100 pixels of the list, and there
      // would be nothing to scroll.
      rows.push_back(div().h(px(50)).flex_none().bg(i == 3 ? kRed : kGreen));
    }
    return div().size_full().child(
        div().id("list").h(px(100)).overflow_y_scroll().track_scroll(handle).children(
            std::move(rows)));
  };
  show(tree);
  EXPECT_EQ(handle.content_size().height, 500);
  // Ten rows of 50 make 500, and the list shows 100 of them, which leaves 400 to scroll. Offsets
  // run the other way, from 0 down to -400.
  EXPECT_EQ(handle.max_offset().y, 400);
  headless.simulate_scroll({10, 10}, {0, -120});
  EXPECT_EQ(handle.offset().y, -120);
  settle();
  const Quad* red = quad_with(window->scene(), kRed);
  ASSERT_TRUE(red);
  // The fourth row starts at 3 * 50 = 150 in the content, and the offset of -120 brings it to 30.
  EXPECT_EQ(red->bounds.y, 150 - 120);
  EXPECT_EQ(red->mask.bounds, (Bounds{0, 0, 400, 100}));
  // Taken as pixels this would end at -220. As 100 lines it goes far past the end and is held at
  // -400, just as the scroll back up is held at 0.
  headless.simulate_scroll({10, 10}, {0, -100}, true);  // lines
  EXPECT_EQ(handle.offset().y, -400);
  headless.simulate_scroll({10, 10}, {0, 1000});
  EXPECT_EQ(handle.offset().y, 0);
  headless.simulate_scroll({10, 250}, {0, -10});  // not over the list
  EXPECT_EQ(handle.offset().y, 0);
}

// A box that clips with rounded corners clips its descendants to them, through plain clipping
// boxes between; a rounded box inside takes over with its own corners.
TEST_F(Fixture, ClippingBoxesClipToTheirRoundedCorners) {
  show([](Window&, App&) {
    return div().p(px(10)).child(div().w(px(200)).h(px(100)).rounded(12).overflow_hidden().child(
        div()
            .size_full()
            .overflow_hidden()
            .flex_col()
            .child(div().h(px(40)).bg(kRed))
            .child(div().w(px(50)).h(px(30)).rounded(4).overflow_hidden().child(
                div().size_full().bg(kBlue)))));
  });
  const Quad* red = quad_with(window->scene(), kRed);
  const Quad* blue = quad_with(window->scene(), kBlue);
  ASSERT_TRUE(red && blue);
  EXPECT_EQ(red->mask.bounds, (Bounds{10, 10, 200, 100}));
  // Red sits in an inner box that clips with square corners, yet its mask still carries the outer
  // box's rounding. A mask keeps the clip rectangle and the rounded rectangle apart, so that a
  // plain clip in between does not lose the corners.
  EXPECT_EQ(red->mask.rounded, (Bounds{10, 10, 200, 100}));
  EXPECT_EQ(red->mask.corner_radii, Corners::all(12));
  // The blue box follows the 40 pixels of red, so it starts at y = 10 + 40 = 50. Its own radius of
  // 4 replaces the 12 inherited from outside.
  EXPECT_EQ(blue->mask.rounded, (Bounds{10, 50, 50, 30}));
  EXPECT_EQ(blue->mask.corner_radii, Corners::all(4));
  Image image = headless.render();
  // The outermost corner pixel lies outside the curve of radius 12, so the white behind the box
  // shows there instead of red.
  EXPECT_EQ(image.pixel(10, 10), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(image.pixel(30, 20)[0], 255);  // red inside the corner's curve
}

TEST_F(Fixture, ElementStateSurvivesWhileTheElementIsDrawn) {
  bool shown = true;
  int* seen = nullptr;
  auto tree = [&](Window& w, App&) {
    AnyElement counter = Canvas(
        [&](Bounds, Window& win, App&) {
          // The state is kept by the window from one draw to the next although the elements are
          // built anew each time. It starts at 0, so the number counts the draws in a row that
          // included this element.
          int& n = win.element_state<int>();
          ++n;
          // The pointer leads into storage owned by the window and is stale once the state is
          // dropped. It is read only after a draw that has set it again.
          seen = &n;
        },
        nullptr);
    (void)w;
    if (!shown) return div();
    return div().child(div().id("counter").child(std::move(counter)));
  };
  show(tree);
  window->draw();
  window->draw();
  ASSERT_TRUE(seen);
  // One draw by show() and two more make 3.
  EXPECT_EQ(*seen, 3);
  shown = false;
  window->draw();
  shown = true;
  window->draw();
  EXPECT_EQ(*seen, 1);  // dropped while not drawn
}

TEST_F(Fixture, DeferredChildrenPaintAboveTheRestByPriority) {
  show([](Window&, App&) {
    return div()
        .size_full()
        .child(deferred(div().w(px(10)).h(px(10)).bg(kRed), 99))
        .child(deferred(div().w(px(10)).h(px(10)).bg(kGreen), 1))
        .child(div().w(px(10)).h(px(10)).bg(kBlue));
  });
  // Primitives stand in the order they are painted, so a later one covers an earlier one. The tree
  // lists the boxes in the reverse order, so only the priorities can explain the result.
  const auto& p = window->scene().primitives;
  std::vector<Hsla> order;
  for (const auto& prim : p) {
    if (const Quad* q = std::get_if<Quad>(&prim)) order.push_back(q->background);
  }
  EXPECT_EQ(order, (std::vector<Hsla>{kBlue, kGreen, kRed}));
}

TEST_F(Fixture, TextWrapsToItsBoxAndStacksRowsByLineHeight) {
  show([](Window&, App&) {
    return div()
        .flex_row()
        .items(Align::Start)
        .child(div().w(px(120)).text_size(16).line_height(px(20)).child(
            text("several words that will need more than one row to fit")));
  });
  auto runs = window->scene().all<GlyphRun>();
  ASSERT_GE(runs.size(), 3u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_LE(runs[i]->bounds.right(), 120.5f);
    // The text has one style, so each row is painted as a single run and the run's number is the
    // row's number: the tops are at 0, 20, 40 and so on.
    EXPECT_FLOAT_EQ(runs[i]->bounds.y, 20.0f * static_cast<float>(i));
    EXPECT_NEAR(runs[i]->glyphs[0].position.x, 0, 0.01);
  }
}

TEST_F(Fixture, TextSizesInRemsFollowTheRootFontSize) {
  window->set_rem_size(16);
  show([](Window&, App&) { return div().text_size_rems(0.875f).child(text("name")); });
  ASSERT_TRUE(run_with(window->scene(), "name"));
  // 0.875 of the root size of 16 is 14.
  EXPECT_FLOAT_EQ(run_with(window->scene(), "name")->font_size, 14);
}

TEST_F(Fixture, HiddenBoxesPaintNothing) {
  show([](Window&, App&) {
    // The coloured box is a child of the hidden one and not hidden itself, so this shows that
    // hiding takes the descendants along.
    return div().child(div().hidden().child(div().w(px(10)).h(px(10)).bg(kRed)));
  });
  EXPECT_FALSE(quad_with(window->scene(), kRed));
}

TEST_F(Fixture, TruncatedTextEndsInAnEllipsis) {
  show([](Window&, App&) {
    return div().w(px(60)).truncate().child(text("a long name that does not fit"));
  });
  auto runs = window->scene().all<GlyphRun>();
  ASSERT_FALSE(runs.empty());
  float right = 0;
  // The rightmost edge over all runs is taken, so the check holds however many runs the shortened
  // text and its ellipsis are painted in.
  for (const GlyphRun* r : runs) right = std::max(right, r->bounds.right());
  EXPECT_LE(right, 60.5f);
}

// A view is a plain struct held by an entity. The window calls render() when it draws and so sees
// the value as it is at that moment.
struct CounterView {
  int value = 0;
  AnyElement render(Window&, Context<CounterView>&) {
    return div().child(text("count " + std::to_string(value)));
  }
};

TEST_F(Fixture, ViewsRedrawWhenTheirEntityNotifies) {
  Entity<CounterView> counter = app->new_entity(CounterView{});
  set_root_view(*window, counter);
  window->draw();
  EXPECT_TRUE(run_with(window->scene(), "count 0"));
  // A draw leaves the window clean, so the dirty flag seen later can come only from the update.
  EXPECT_FALSE(window->is_dirty());
  counter.update(*app, [](CounterView& c, Context<CounterView>& cx) {
    c.value = 5;
    // Assigning the value tells the window nothing by itself; the notification is what marks the
    // window showing this entity for a new draw.
    cx.notify();
  });
  EXPECT_TRUE(window->is_dirty());
  settle();
  EXPECT_TRUE(run_with(window->scene(), "count 5"));
}

// The desktop's frame clock can tick inside an update (its run loop turned there while the
// clipboard is read): the frame would read the views the update has lent out, so it waits for
// the next tick after the update.
TEST_F(Fixture, AFrameOfferedInsideAnUpdateWaitsForTheNextTick) {
  struct Words {
    std::string text = "before";
  };
  Entity<Words> words = app->new_entity(Words{});
  show([&](Window&, App& a) { return AnyElement(div().child(text(words.read(a).text))); });
  // Counted after show() has drawn, so that the frame held back and the one drawn later can be
  // told apart by number.
  const std::uint64_t frames = window->frame_count();
  words.update(*app, [&](Words& w, Context<Words>&) {
    w.text = "after";
    window->refresh();
    // The answer is true because a frame was wanted, although none was drawn: the count does not
    // move and the request stays for settle() to serve. A test must look at the count to know
    // whether a draw took place.
    EXPECT_TRUE(headless.draw_if_requested());
    EXPECT_EQ(window->frame_count(), frames);
  });
  EXPECT_TRUE(headless.frame_requested());
  settle();
  EXPECT_EQ(window->frame_count(), frames + 1);
  // This is the scene handed to the platform, so the check covers what would be on screen and not
  // only what the window holds.
  ASSERT_TRUE(headless.last_scene().has_value());
  EXPECT_NE(run_with(*headless.last_scene(), "after"), nullptr);
}

TEST_F(Fixture, AppearanceChangesReachObservers) {
  int heard = 0;
  auto keep = window->observe_appearance([&](Window& w, App&) {
    if (w.appearance() == Appearance::Dark) ++heard;
  });
  headless.simulate_appearance(Appearance::Dark);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(window->appearance(), Appearance::Dark);
  // The observer lasts as long as the returned handle, so dropping the handle ends it.
  keep.reset();
  // Going to Light first makes the second Dark a change again, one that an observer still alive
  // would count.
  headless.simulate_appearance(Appearance::Light);
  headless.simulate_appearance(Appearance::Dark);
  EXPECT_EQ(heard, 1);
}

UI_UNIT_ACTION(TestFork, "quenna::TestFork");

TEST_F(Fixture, KeysReachActionsInTheFocusedElementsKeyContext) {
  // The binding is written with "secondary", which the presses below satisfy with "cmd". It
  // applies only while the focused element stands in the "Quenna" context.
  app->bind_keys({KeyBinding::make("secondary-shift-e", TestFork(), "Quenna")});
  FocusHandle page = FocusHandle::create();
  std::vector<std::string> log;
  show([&](Window&, App&) {
    return div()
        .size_full()
        .child(
            div()
                .key_context("Quenna")
                .track_focus(page)
                .h(px(50))
                .on_action<TestFork>([&](const TestFork&, Window&, App&) { log.push_back("fork"); })
                .on_key_down([&](const KeyDownEvent& e, Window&, KeyEventContext&) {
                  log.push_back("key " + e.keystroke.text());
                }))
        .child(div().h(px(50)));
  });
  auto press = [&](std::string_view text) {
    // Returns whether the window made use of the key, which is how a shortcut without its context
    // is seen to be passed over.
    return headless.simulate_input(KeyDownEvent{*Keystroke::parse(text), false});
  };
  EXPECT_FALSE(press("cmd-shift-e"));  // nothing focused: the binding's context is absent
  EXPECT_TRUE(log.empty());
  headless.simulate_click({10, 10});  // a press on the page takes the keyboard
  EXPECT_TRUE(window->is_focused(page));
  settle();
  EXPECT_TRUE(press("cmd-shift-e"));
  // The plain key handler hears the key before the binding turns it into an action. Since it does
  // not stop the event, both are logged, in this order.
  EXPECT_EQ(log, (std::vector<std::string>{"key cmd-shift-e", "fork"}));
  // y = 80 falls in the second box, which cannot hold the keyboard, so the press takes it from
  // nobody.
  headless.simulate_click({10, 80});  // outside: the keyboard stays
  EXPECT_TRUE(window->is_focused(page));
}

// Records what the input method (or typing) asks of the page.
struct RecordingInput : InputHandler {
  // Typed text is added at the end whatever range it is meant for, so this shows the letters in
  // the order they arrived. The other members give no selection, marks or positions.
  std::string text;
  std::optional<std::string> text_for_range(Utf16Range, std::optional<Utf16Range>&, Window&,
                                            App&) override {
    return text;
  }
  std::optional<Utf16Selection> selected_text_range(bool, Window&, App&) override {
    return std::nullopt;
  }
  std::optional<Utf16Range> marked_text_range(Window&, App&) override { return std::nullopt; }
  void unmark_text(Window&, App&) override {}
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view t, Window&,
                             App&) override {
    text += t;
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view,
                                      std::optional<Utf16Range>, Window&, App&) override {}
  std::optional<Bounds> bounds_for_range(Utf16Range, Window&, App&) override {
    return std::nullopt;
  }
  std::optional<std::size_t> character_index_for_point(Point, Window&, App&) override {
    return std::nullopt;
  }
};

TEST_F(Fixture, TypedTextReachesTheFocusedElementsInputHandler) {
  FocusHandle page = FocusHandle::create();
  auto input = std::make_shared<RecordingInput>();
  show([&](Window&, App&) {
    // The handler is offered again in each frame, from the canvas's second callback. The window
    // takes it only while the named handle has the focus, so a frame must be drawn after focusing
    // before typing can reach it.
    return div().size_full().track_focus(page).child(
        Canvas(nullptr, [&](Bounds, Window& w, App&) { w.handle_input(page, input); }));
  });
  EXPECT_FALSE(window->input_handler());  // not focused: no handler registered
  window->focus(page);
  settle();
  ASSERT_EQ(window->input_handler(), input);
  Keystroke e = *Keystroke::parse("é");
  // key_char is the text the key produces. It is set by hand here, and it is what makes the
  // outcome Typed.
  e.key_char = "é";
  headless.simulate_input(KeyDownEvent{e, false});
  EXPECT_EQ(window->last_key_outcome(), KeyOutcome::Typed);
  EXPECT_EQ(input->text, "é");
}

// An element that held the keyboard and is no longer drawn (a button that hides itself once
// pressed), or a keyboard taken from everything (a sheet closing onto an element that went
// meanwhile), must not leave the window deaf: the keyboard goes to the innermost element around
// the lost one that can hold it, else to the window's page; the window's keys and typing work.
TEST_F(Fixture, TheKeyboardLeavesAnElementThatIsNoLongerDrawn) {
  struct Case {
    const char* name;
    bool pane_holds_keys;  // the button stands in a pane that can hold the keyboard
    bool blur;             // the keyboard is taken from everything instead
    const char* holder;    // "pane" or "page"
  };
  // The last case has a pane that could hold the keyboard and still expects the page: after a blur
  // there is no lost element whose surroundings could be searched.
  const Case cases[] = {
      {"in a pane", true, false, "pane"},
      {"in a plain box", false, false, "page"},
      {"blurred", true, true, "page"},
  };
  app->bind_keys({KeyBinding::make("secondary-1", TestFork())});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusHandle page = FocusHandle::create();
    FocusHandle pane = FocusHandle::create();
    FocusHandle button = FocusHandle::create();
    auto page_input = std::make_shared<RecordingInput>();
    bool shown = true;
    int forks = 0;
    show([&](Window&, App&) {
      Div box = div().h(px(40));
      // The builder methods are called on an rvalue but change box itself, so their result may be
      // dropped and box used further.
      if (c.pane_holds_keys) std::move(box).track_focus(pane);
      if (shown) std::move(box).child(div().h(px(20)).track_focus(button));
      return div()
          .size_full()
          .on_action<TestFork>([&](const TestFork&, Window&, App&) { ++forks; })
          .child(div().h(px(100)).track_focus(page).child(
              Canvas(nullptr, [&](Bounds, Window& w, App&) { w.handle_input(page, page_input); })))
          .child(std::move(box));
    });
    // Set in each round because the handles are new ones; the page of the round before is no
    // longer drawn.
    window->set_default_focus(page);
    window->focus(button);
    // The button must have held the keyboard in a drawn frame, or there would be no place in the
    // tree from which to look for the next holder.
    settle();
    ASSERT_TRUE(window->is_focused(button));
    if (c.blur) {
      window->blur();
    } else {
      shown = false;
      window->refresh();
    }
    settle();
    EXPECT_TRUE(window->is_focused(std::string_view(c.holder) == "pane" ? pane : page));
    headless.simulate_input(KeyDownEvent{*Keystroke::parse("cmd-1"), false});
    // The binding names no context and its handler is on the root box, so the shortcut has to work
    // from the pane as well as from the page.
    EXPECT_EQ(forks, 1);
    Keystroke w = *Keystroke::parse("w");
    w.key_char = "w";
    headless.simulate_input(KeyDownEvent{w, false});
    // Only the page registers an input handler. With the keyboard in the pane the letter is typed
    // nowhere and must not slip through to the page.
    EXPECT_EQ(page_input->text, std::string_view(c.holder) == "page" ? "w" : "");
  }
}

UI_UNIT_ACTION(TestOpenField, "quenna::TestOpenField");
UI_UNIT_ACTION(TestBackToPage, "quenna::TestBackToPage");

// Keys come in bursts faster than frames: a shortcut that hands the keyboard to a field not yet
// drawn, then letters, with no frame between them. Each key must reach the element holding the
// keyboard when it is handled, and typing that moves no keyboard draws no frame of its own.
TEST_F(Fixture, KeysTypedAheadOfTheNextFrameFollowTheKeyboard) {
  // Each shortcut works only in the context of the element that gives the keyboard away, so the
  // second can fire only after the field has been drawn and focused.
  app->bind_keys({KeyBinding::make("secondary-f", TestOpenField(), "Page"),
                  KeyBinding::make("secondary-2", TestBackToPage(), "Field")});
  FocusHandle page = FocusHandle::create();
  FocusHandle field = FocusHandle::create();
  auto page_input = std::make_shared<RecordingInput>();
  auto field_input = std::make_shared<RecordingInput>();
  bool open = false;
  show([&](Window&, App&) {
    Div root = div()
                   .size_full()
                   .key_context("Page")
                   .track_focus(page)
                   .on_action<TestOpenField>([&](const TestOpenField&, Window& w, App&) {
                     // Focus moves to a handle that no drawn element carries yet. The field comes
                     // into being in the next frame, when the tree is built with open set.
                     open = true;
                     w.focus(field);
                   })
                   .child(Canvas(nullptr, [&](Bounds, Window& w, App&) {
                     w.handle_input(page, page_input);
                   }));
    // Both branches wrap the result in AnyElement, since the lambda must have a single return
    // type.
    if (!open) return AnyElement(std::move(root));
    // The field, drawn only while open, gives the keyboard back and closes.
    return AnyElement(std::move(root).child(
        div()
            .key_context("Field")
            .track_focus(field)
            .h(px(30))
            .on_action<TestBackToPage>([&](const TestBackToPage&, Window& w, App&) {
              open = false;
              w.focus(page);
            })
            .child(Canvas(nullptr,
                          [&](Bounds, Window& w, App&) { w.handle_input(field, field_input); }))));
  });
  window->focus(page);
  settle();
  auto press = [&](std::string_view keys) {
    headless.simulate_input(KeyDownEvent{*Keystroke::parse(keys), false});
  };
  auto type = [&](std::string_view letters) {
    // Goes through the letters byte by byte, so it is good for ASCII only.
    for (char c : letters) {
      Keystroke k = *Keystroke::parse(std::string(1, c));
      k.key_char = std::string(1, c);
      headless.simulate_input(KeyDownEvent{k, false});
      // Checked for each letter, so that one arriving before the field can take text fails here
      // and does not just go missing from the result.
      EXPECT_EQ(window->last_key_outcome(), KeyOutcome::Typed) << c;
      headless.simulate_input(KeyUpEvent{k});
    }
  };

  const std::uint64_t frames = window->frame_count();
  type("ab");
  EXPECT_EQ(page_input->text, "ab");
  EXPECT_EQ(window->frame_count(), frames);  // typing alone waits for the next frame

  // No settle() follows. The first letter finds the keyboard at an element whose input handler
  // does not exist yet, which is what forces a frame.
  press("cmd-f");
  type("count");
  EXPECT_TRUE(window->is_focused(field));
  EXPECT_EQ(field_input->text, "count");
  EXPECT_EQ(page_input->text, "ab");
  // One frame, drawn before the first letter to route it; none for the letters after it.
  EXPECT_EQ(window->frame_count(), frames + 1);

  // The same in the other direction: the field gives up the keyboard and closes, and the first
  // letter afterwards costs the second and last frame.
  press("cmd-2");
  type("cd");
  EXPECT_TRUE(window->is_focused(page));
  EXPECT_EQ(page_input->text, "abcd");
  EXPECT_EQ(field_input->text, "count");
  EXPECT_EQ(window->frame_count(), frames + 2);
}

TEST_F(Fixture, CatchUpWorkWaitsForTheFrameBehindKeysToThePageOnly) {
  FocusHandle page = FocusHandle::create();
  auto page_input = std::make_shared<RecordingInput>();
  show([&](Window&, App&) {
    return div().size_full().track_focus(page).child(
        Canvas(nullptr, [&](Bounds, Window& w, App&) { w.handle_input(page, page_input); }));
  });
  window->focus(page);
  window->let_keys_wait_for_frame(page);
  settle();
  // Work queued once however many changes come before it, as a side pane does.
  int caught_up = 0;
  // True from the first change until the work has run, so that a burst of changes leaves a single
  // entry in the queue.
  bool queued = false;
  auto change = [&] {
    // The exchange sets the flag and returns its old value: the first change goes on to queue the
    // work, and later ones return here until the callback clears it.
    if (std::exchange(queued, true)) return;
    app->catch_up_later([&](App&) {
      queued = false;
      ++caught_up;
    });
  };
  auto type = [&](char c) {
    Keystroke k = *Keystroke::parse(std::string(1, c));
    k.key_char = std::string(1, c);
    headless.simulate_input(KeyDownEvent{k, false});
    headless.simulate_input(KeyUpEvent{k});
    change();
  };

  for (char c : std::string_view("burst")) type(c);
  EXPECT_EQ(page_input->text, "burst");
  // Five letters made five changes but one piece of work, and none of it has run, because this
  // page was named as one whose keys may wait for the frame.
  EXPECT_EQ(caught_up, 0);  // keys to the page leave it to the frame
  window->draw();
  EXPECT_EQ(caught_up, 1);  // once for the whole burst

  // Other input sees the views up to date first.
  type('x');
  // A mouse event may depend on views that are behind, so the waiting work runs before the event
  // is handled and needs no frame.
  headless.simulate_input(MouseMoveEvent{{5, 5}, std::nullopt, Modifiers{}});
  EXPECT_EQ(caught_up, 2);

  // So do keys for another holder of the keyboard.
  type('y');
  // Taking the keyboard from the page ends its exemption, so the next key has to run the waiting
  // work first.
  window->blur();
  headless.simulate_input(KeyDownEvent{*Keystroke::parse("a"), false});
  EXPECT_EQ(caught_up, 3);

  // Work queued while catching up runs in the same catch-up.
  app->catch_up_later([&](App& a) { a.catch_up_later([&](App&) { ++caught_up; }); });
  // Only the inner callback counts, so going from 3 to 4 shows that work added during the run was
  // done in it as well.
  app->run_until_parked();
  EXPECT_EQ(caught_up, 4);
}

TEST_F(Fixture, CloseRequestsCanBeRefused) {
  bool allow = false;
  int closed = 0;
  window->set_should_close([&](Window&, App&) { return allow; });
  window->on_closed([&](Window&, App&) { ++closed; });
  // The refusal must not reach the closed handler: the count is 1 after both calls, so only the
  // accepted one was heard.
  window->close();
  EXPECT_FALSE(window->is_closed());
  allow = true;
  window->close();
  EXPECT_TRUE(window->is_closed());
  EXPECT_EQ(closed, 1);
}

TEST_F(Fixture, AHeadlessPromptIsAnsweredAtOnceOrHeldAsASheetUntilDismissed) {
  std::vector<std::optional<std::size_t>> answers;
  const auto answer = [&](std::optional<std::size_t> index) { answers.push_back(index); };
  PromptOptions options;
  options.message = "Keep it?";
  // While prompts are not held, the callback runs before this call returns, with no button chosen.
  // Code under test must cope with an answer that arrives so early.
  headless.prompt(options, answer);
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{std::nullopt}));
  EXPECT_FALSE(headless.dismiss_prompt());

  answers.clear();
  // From here on prompts stay open until they are dismissed or replaced.
  headless.hold_prompts(true);
  headless.prompt(options, answer);
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(headless.prompt_shown().has_value());
  EXPECT_EQ(headless.prompt_shown()->message, "Keep it?");
  // A second prompt ends the first, as a new sheet replaces the one showing.
  options.message = "And this?";
  headless.prompt(options, answer);
  // The empty answer belongs to the first prompt; the second is still waiting. Each prompt is
  // answered exactly once, so a caller waiting on a replaced one is not left hanging.
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{std::nullopt}));
  EXPECT_EQ(headless.prompt_shown()->message, "And this?");
  EXPECT_TRUE(headless.dismiss_prompt());
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_FALSE(headless.prompt_shown().has_value());
  // With nothing showing, dismissing reports false and does not call the old callback a second
  // time.
  EXPECT_FALSE(headless.dismiss_prompt());
  EXPECT_EQ(answers.size(), 2u);
}

// A view of many wrapped, truncated and multi-run texts, as a pane full of rows draws it.
AnyElement text_heavy_view() {
  std::vector<AnyElement> rows;
  for (int i = 0; i < 30; ++i) {
    std::string label = "row " + std::to_string(i) + " with words enough to wrap in its box";
    // Rows take turns between three ways of laying out text: cut to one line, wrapped in two
    // colours, and wrapped in one, so that each kind is covered by the lifetime test.
    if (i % 3 == 0) {
      rows.push_back(div().w(px(80)).truncate().child(text(std::move(label))));
    } else if (i % 3 == 1) {
      TextRun first;
      // The first run covers the four bytes of "row ", and the second covers whatever is left, so
      // the two always fill the label.
      first.len = 4;
      first.color = kRed;
      TextRun rest;
      // The size has to be read before the label is moved into the element below.
      rest.len = label.size() - 4;
      rest.color = kBlue;
      rows.push_back(div().w(px(120)).child(Text(std::move(label), {first, rest})));
    } else {
      rows.push_back(div().w(px(120)).child(text(std::move(label))));
    }
  }
  return div().size_full().flex_col().children(std::move(rows));
}

// Elements are built anew every frame; what a laid-out text keeps (its shaped lines, the text
// system it shaped with) must go with its frame, or the window grows on every frame.
TEST(WindowFrames, LaidOutTextsGoWithTheirFrames) {
  auto system = std::make_shared<TextSystem>();
  // Watches the text system without keeping it alive. The only strong reference is then moved into
  // the platform, so each further one counted belongs to something the window, the platform or a
  // laid-out text holds.
  std::weak_ptr<TextSystem> watched = system;
  {
    std::shared_ptr<App> app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
    HeadlessPlatform platform(std::move(system));
    Window window(*app, platform, WindowOptions{{0, 0, 400, 900}, "test", true});
    window.set_root([](Window&, App&) { return text_heavy_view(); });
    // A few frames first, so that whatever is kept from one frame to the next is already there
    // when the count is taken.
    for (int i = 0; i < 3; ++i) window.draw();
    // Without any drawn text the count would stay level for no reason worth testing.
    ASSERT_FALSE(window.scene().all<GlyphRun>().empty());
    const long settled = watched.use_count();
    // If each frame left even one reference behind, the count would end 1000 higher.
    for (int i = 0; i < 1000; ++i) window.draw();
    EXPECT_EQ(watched.use_count(), settled);
  }
  // The window, the platform and the app are gone with the scope, so a text system still alive
  // would be held by something that outlived them.
  EXPECT_TRUE(watched.expired());
}

TEST(HeadlessPlatform, ClipboardHoldsEntriesWithMetadata) {
  HeadlessPlatform platform;
  EXPECT_FALSE(platform.read_from_clipboard());
  ClipboardItem item{{ClipboardEntry{"text", std::string("{\"nodes\":[]}")}}};
  platform.write_to_clipboard(item);
  ASSERT_TRUE(platform.read_from_clipboard());
  // Reading does not empty the clipboard: the same item is read several times in a row, and its
  // metadata comes back beside the text without being mixed into it.
  EXPECT_EQ(platform.read_from_clipboard()->text(), "text");
  EXPECT_EQ(platform.read_from_clipboard()->metadata(), "{\"nodes\":[]}");
}

}  // namespace
}  // namespace ui
