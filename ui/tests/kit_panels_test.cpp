#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/panels.hpp"
#include "ui/kit/scrollbar.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace ui::kit {
namespace {

using testing::KitFixture;

struct KitPanels : KitFixture {
  Entity<ResizableState> state = app->new_entity(ResizableState());
  std::vector<std::vector<float>> reported;

  // A group filling the 480 × 360 window.
  void show_group(Axis axis, std::function<PanelGroup(PanelGroup)> panels) {
    show([this, axis, panels](Window&, App&) {
      return AnyElement(div().size_full().child(
          panels(PanelGroup("editor-panels", axis, state)
                     .on_resize([this](const ResizableState& s, Window&, App&) {
                       reported.push_back(s.sizes());
                     }))));
    });
  }
  std::vector<float> sizes() { return state.read(*app).sizes(); }
  // Presses at `from`, moves to each of `to` with the left button held, releases at the last.
  void drag(Point from, std::vector<Point> to) {
    headless.simulate_mouse_move(from);
    headless.simulate_input(MouseDownEvent{MouseButton::Left, from, {}, 1});
    settle();
    for (Point p : to) {
      headless.simulate_mouse_move(p, MouseButton::Left);
      settle();
    }
    headless.simulate_input(MouseUpEvent{MouseButton::Left, to.back(), {}, 1});
    settle();
  }
};

TEST_F(KitPanels, DraggingTheHandleResizesWithinTheRanges) {
  // A sized panel (200, from 100 to 300) beside a flexible one that keeps at least 100.
  show_group(Axis::Horizontal, [](PanelGroup g) {
    return std::move(g).child(sized_panel(div(), 200, 100, 300)).child(flexible_panel(div(), 100));
  });
  EXPECT_EQ(sizes(), (std::vector<float>{200, 279}));
  EXPECT_EQ(rec("editor-panels")->value, "200 279");

  struct Case {
    float to;
    float size;
  };
  // Each drag starts on the handle where the last one left it.
  for (Case c : {Case{250, 250}, Case{470, 300}, Case{10, 100}, Case{180, 180}}) {
    float at = sizes()[0];
    drag({at, 100}, {{(at + c.to) / 2, 100}, {c.to, 120}});
    EXPECT_EQ(sizes()[0], c.size) << "dragged to " << c.to;
    EXPECT_EQ(sizes()[1], 479 - c.size) << "dragged to " << c.to;
  }
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), (std::vector<float>{180, 299}));
  EXPECT_EQ(rec("editor-panels")->value, "180 299");

  // A move with no button held, and one away from the handle, change nothing.
  headless.simulate_mouse_move({100, 100});
  settle();
  drag({400, 100}, {{300, 100}});
  EXPECT_EQ(sizes()[0], 180);
}

TEST_F(KitPanels, AVerticalSizedPanelBelowGrowsAsTheHandleMovesUp) {
  // A flexible editor above a history pane of 120 (from 60 to 240); the editor keeps 50.
  show_group(Axis::Vertical, [](PanelGroup g) {
    return std::move(g).child(flexible_panel(div(), 50)).child(sized_panel(div(), 120, 60, 240));
  });
  EXPECT_EQ(sizes(), (std::vector<float>{239, 120}));
  float at = 239;
  drag({200, at}, {{200, 200}, {200, 159}});
  EXPECT_EQ(sizes(), (std::vector<float>{159, 200}));
  // Past the top of its range it stops at 240; further moves of the same drag keep it there.
  at = 159;
  drag({200, at}, {{200, 20}, {200, 0}});
  EXPECT_EQ(sizes(), (std::vector<float>{119, 240}));
  // The size is kept from frame to frame.
  window->refresh();
  settle();
  EXPECT_EQ(sizes(), (std::vector<float>{119, 240}));
}

TEST_F(KitPanels, AFlexiblePanelKeepsItsMinimumWhenTheWindowIsSmall) {
  show_group(Axis::Horizontal, [](PanelGroup g) {
    return std::move(g).child(sized_panel(div(), 200, 100)).child(flexible_panel(div(), 150));
  });
  float at = 200;
  drag({at, 100}, {{470, 100}});
  // 480 less the handle's pixel leaves 479: 150 stay with the flexible panel.
  EXPECT_EQ(sizes(), (std::vector<float>{329, 150}));
}

struct KitScrollbar : KitFixture {
  ScrollHandle handle;
  float content = 1000;
  // A 100 px box scrolling `content` px of text, with its scrollbar laid over it.
  void show_box() {
    show([this](Window&, App&) {
      return AnyElement(div()
                            .p(Length::px(10))
                            .child(div()
                                       .relative()
                                       .w(Length::px(200))
                                       .h(Length::px(100))
                                       .child(div()
                                                  .id("pages")
                                                  .size_full()
                                                  .overflow_y_scroll()
                                                  .track_scroll(handle)
                                                  .child(div().h(Length::px(content)).flex_none()))
                                       .child(Scrollbar("pages-scrollbar", handle))));
    });
  }
  float thumb_start() {
    auto r = rec("pages-scrollbar");
    float start = 0, length = 0;
    EXPECT_TRUE(r && r->value && std::sscanf(r->value->c_str(), "%f %f", &start, &length) == 2);
    return start;
  }
};

TEST_F(KitScrollbar, ThumbShowsOnTheFirstFrameAndFollowsTheHandle) {
  show_box();
  // 100 of 1000 px would be a 10 px thumb: it keeps its least length.
  EXPECT_EQ(rec("pages-scrollbar")->value, "0 24");

  // The wheel scrolls the box; the thumb follows in proportion.
  headless.simulate_scroll({60, 60}, {0, -450});
  settle();
  EXPECT_EQ(handle.offset().y, -450);
  EXPECT_FLOAT_EQ(thumb_start(), 38);  // (100 - 24) * 450 / 900

  // Dragging the thumb scrolls the box: 19 px of track are 225 px of content.
  float y = 10 + 38 + 12;
  headless.simulate_mouse_move({205, y});
  headless.simulate_input(MouseDownEvent{MouseButton::Left, {205, y}, {}, 1});
  headless.simulate_mouse_move({205, y + 19}, MouseButton::Left);
  settle();
  EXPECT_FLOAT_EQ(handle.offset().y, -675);
  // Far past the end it stops at the bottom.
  headless.simulate_mouse_move({205, y + 400}, MouseButton::Left);
  headless.simulate_input(MouseUpEvent{MouseButton::Left, {205, y + 400}, {}, 1});
  settle();
  EXPECT_EQ(handle.offset().y, -900);
  EXPECT_FLOAT_EQ(thumb_start(), 76);

  // Content that fits shows no thumb.
  content = 80;
  window->refresh();
  settle();
  EXPECT_EQ(rec("pages-scrollbar")->value, std::nullopt);
}

TEST(KitThumbGeometry, ProportionalClampedAndAbsentWhenAllFits) {
  struct Case {
    float track, view, content, offset;
    std::optional<std::pair<float, float>> thumb;
  };
  for (const Case& c : {
           Case{100, 100, 400, 0, {{0, 25}}},
           Case{100, 100, 400, -300, {{75, 25}}},
           Case{100, 100, 400, -150, {{37.5, 25}}},
           Case{100, 100, 400, -900, {{75, 25}}},  // past the end: at the end
           Case{100, 100, 400, 50, {{0, 25}}},     // before the start: at the start
           Case{100, 100, 10000, 0, {{0, 24}}},    // a least length
           Case{10, 10, 10000, 0, {{0, 10}}},      // but never longer than the track
           Case{100, 100, 100, 0, std::nullopt},
           Case{100, 0, 400, 0, std::nullopt},
       }) {
    auto t = thumb_geometry(c.track, c.view, c.content, c.offset);
    ASSERT_EQ(t.has_value(), c.thumb.has_value()) << c.content << " " << c.offset;
    if (!t) continue;
    EXPECT_FLOAT_EQ(t->start, c.thumb->first) << c.content << " " << c.offset;
    EXPECT_FLOAT_EQ(t->length, c.thumb->second) << c.content << " " << c.offset;
  }
}

}  // namespace
}  // namespace ui::kit
