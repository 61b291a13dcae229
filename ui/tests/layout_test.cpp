/*
 * Checks the flexbox layout engine against positions worked out by hand. Each test builds its tree
 * from the leaves up, since a parent is requested with the ids of its children, then computes from
 * the root and reads results back by id. Bounds come out in the root's coordinates, with the
 * origin passed to `compute_layout` and the offsets of enclosing boxes already added. The last
 * test has no hand-worked numbers: it compares an engine used over and over with a new one for
 * each computation.
 */
#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ui {
namespace {

// Needed because a default style stacks its children downwards; tests that want a column pass a
// plain `LayoutStyle{}`.
LayoutStyle row() {
  LayoutStyle s;
  s.direction = FlexDirection::Row;
  return s;
}

LayoutStyle fixed(float w, float h) {
  LayoutStyle s;
  s.width = Length::px(w);
  s.height = Length::px(h);
  return s;
}

// Shares such as 220 / 3 have no exact float, hence the tolerance. The checks are non-fatal, so a
// wrong box reports each of its wrong sides at once.
void expect_bounds(const Bounds& b, Bounds want) {
  EXPECT_NEAR(b.x, want.x, 0.01);
  EXPECT_NEAR(b.y, want.y, 0.01);
  EXPECT_NEAR(b.width, want.width, 0.01);
  EXPECT_NEAR(b.height, want.height, 0.01);
}

TEST(Layout, RowSharesFreeSpaceByGrowAfterGapAndPadding) {
  LayoutEngine e;
  LayoutStyle a = fixed(50, 20);
  LayoutStyle b;
  b.flex_grow = 1;
  // A zero basis puts the whole width of this item into the shared free space, so widths follow
  // the grow factors 1 : 2 exactly.
  b.flex_basis = Length::px(0);
  LayoutStyle c;
  c.flex_grow = 2;
  c.flex_basis = Length::px(0);
  LayoutId ids[] = {e.request_layout(a, {}), e.request_layout(b, {}), e.request_layout(c, {})};
  LayoutStyle parent = row();
  parent.padding = LengthEdges::all(Length::px(10));
  parent.gap = Length::px(5);
  LayoutId root = e.request_layout(parent, ids);
  // The third argument is where the root is placed; every expected box below is shifted by 7 and
  // 3.
  e.compute_layout(root, {300, 100}, {7, 3});
  expect_bounds(e.bounds(root), {7, 3, 300, 100});
  // Padding takes 20, the fixed item 50 and the two gaps 10, leaving 220 px for three shares of
  // about 73.33 each.
  float share = (300 - 20 - 50 - 10) / 3.0f;
  expect_bounds(e.bounds(ids[0]), {17, 13, 50, 20});
  // Stretched along the cross axis to the inner height.
  expect_bounds(e.bounds(ids[1]), {17 + 55, 13, share, 80});
  // 60 is the fixed item's 50 plus both gaps; the item with grow 2 gets two shares.
  expect_bounds(e.bounds(ids[2]), {17 + 60 + share, 13, 2 * share, 80});
}

// Both items ask for 80 px. In 100 px they overflow by 60 and lose 30 each, giving 50 and 50; with
// a minimum of 70 the first stops there and the second must take the remaining 30. In 300 px the
// spare 140 is split evenly, giving 150 each, unless the first stops at its maximum of 100 and the
// second takes 200.
TEST(Layout, ShrinkRespectsMinimumsAndGrowRespectsMaximums) {
  struct Case {
    float container;
    float min0, max0;
    float want0, want1;
  };
  const Case cases[] = {
      {100, 0, INFINITY, 50, 50},    // equal shrink by size
      {100, 70, INFINITY, 70, 30},   // first frozen at its minimum
      {300, 0, INFINITY, 150, 150},  // equal growth
      {300, 0, 100, 100, 200},       // first frozen at its maximum
  };
  for (const Case& c : cases) {
    LayoutEngine e;
    LayoutStyle s0 = fixed(80, 10), s1 = fixed(80, 10);
    s0.flex_grow = s1.flex_grow = 1;
    s0.min_width = Length::px(c.min0);
    // Infinity in the table stands for no maximum, so the style's field is left at its default.
    if (std::isfinite(c.max0)) s0.max_width = Length::px(c.max0);
    LayoutId ids[] = {e.request_layout(s0, {}), e.request_layout(s1, {})};
    LayoutId root = e.request_layout(row(), ids);
    e.compute_layout(root, {c.container, 50});
    EXPECT_NEAR(e.bounds(ids[0]).width, c.want0, 0.01) << c.container << " " << c.min0;
    EXPECT_NEAR(e.bounds(ids[1]).width, c.want1, 0.01) << c.container << " " << c.min0;
  }
}

TEST(Layout, JustifyAndAlignPlaceItems) {
  // The two items use 40 of the 100 px, so 60 are free. Around gives each item 30, half on either
  // side: 15, then 15 + 20 + 30 = 65. Evenly makes three equal spaces of 20: 20, then 60. Centred
  // across the row, y is (50 - 10) / 2 = 20.
  struct Case {
    Justify justify;
    Align align;
    float x0, x1, y0;
  };
  // Two 20x10 items in a 100x50 row.
  const Case cases[] = {
      {Justify::Start, Align::Start, 0, 20, 0},
      {Justify::End, Align::End, 60, 80, 40},
      {Justify::Center, Align::Center, 30, 50, 20},
      {Justify::SpaceBetween, Align::Start, 0, 80, 0},
      {Justify::SpaceAround, Align::Start, 15, 65, 0},
      {Justify::SpaceEvenly, Align::Start, 20, 60, 0},
  };
  for (const Case& c : cases) {
    LayoutEngine e;
    LayoutId ids[] = {e.request_layout(fixed(20, 10), {}), e.request_layout(fixed(20, 10), {})};
    LayoutStyle s = row();
    s.justify_content = c.justify;
    s.align_items = c.align;
    LayoutId root = e.request_layout(s, ids);
    e.compute_layout(root, {100, 50});
    EXPECT_NEAR(e.bounds(ids[0]).x, c.x0, 0.01) << static_cast<int>(c.justify);
    EXPECT_NEAR(e.bounds(ids[1]).x, c.x1, 0.01) << static_cast<int>(c.justify);
    EXPECT_NEAR(e.bounds(ids[0]).y, c.y0, 0.01) << static_cast<int>(c.align);
  }
}

TEST(Layout, RemsFractionsMarginsAndHiddenBoxes) {
  LayoutEngine e;
  e.set_rem_size(16);
  LayoutStyle a;
  // Two rems at the size of 16 set above make 32 px; the fraction below is taken of the root's 200
  // px width.
  a.height = Length::rems(2);
  a.width = Length::fraction(0.5);
  a.margin.left = Length::px(4);
  LayoutStyle hidden = fixed(10, 1000);
  hidden.display = Display::None;
  LayoutStyle b;
  b.height = Length::px(10);
  b.margin.top = Length::px(6);
  LayoutId ids[] = {e.request_layout(a, {}), e.request_layout(hidden, {}), e.request_layout(b, {})};
  LayoutId root = e.request_layout(LayoutStyle{}, ids);
  e.compute_layout(root, {200, 400});
  expect_bounds(e.bounds(ids[0]), {4, 0, 100, 32});
  // A hidden box gets empty bounds and takes no room, despite its fixed height of 1000.
  expect_bounds(e.bounds(ids[1]), {0, 0, 0, 0});
  // The first box ends at 32 and the top margin adds 6. With no width set, the box stretches over
  // the full 200.
  expect_bounds(e.bounds(ids[2]), {0, 38, 200, 10});
}

TEST(Layout, AbsoluteChildrenUseInsetsOfTheirParent) {
  LayoutEngine e;
  LayoutStyle fill;
  fill.position = Position::Absolute;
  // With no size given, insets on all four sides determine the box: it covers its parent.
  fill.inset = {Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
  LayoutStyle corner = fixed(20, 10);
  corner.position = Position::Absolute;
  corner.inset.right = Length::px(5);
  corner.inset.bottom = Length::px(12);
  LayoutStyle flow = fixed(30, 30);
  LayoutId ids[] = {e.request_layout(fill, {}), e.request_layout(corner, {}),
                    e.request_layout(flow, {})};
  LayoutStyle parent = fixed(200, 100);
  parent.padding = LengthEdges::all(Length::px(8));
  LayoutId outer_children[] = {e.request_layout(parent, ids)};
  LayoutStyle outer;
  // Moves the parent away from the root's corner, so insets measured from the root by mistake
  // would show.
  outer.padding.top = Length::px(50);
  LayoutId root = e.request_layout(outer, outer_children);
  e.compute_layout(root, {400, 400});
  // Insets count from the parent's outer box, so its padding of 8 does not shrink the filling
  // child.
  expect_bounds(e.bounds(ids[0]), {0, 50, 200, 100});
  // From the right, 200 - 5 - 20 = 175; from the bottom, 50 + 100 - 12 - 10 = 128.
  expect_bounds(e.bounds(ids[1]), {175, 128, 20, 10});
  // Absolute children do not push flowing ones.
  expect_bounds(e.bounds(ids[2]), {8, 58, 30, 30});
}

TEST(Layout, MeasuredLeavesWrapToTheWidthTheyAreGiven) {
  LayoutEngine e;
  // A "text" of 400 px that wraps into rows of 20 px.
  auto text = [](std::optional<float> known_w, std::optional<float>, AvailableSpace aw,
                 AvailableSpace) {
    // A width already settled by the engine wins; otherwise the text takes what is available, up
    // to its natural 400 px. The lower bound of 1 in the next line keeps a zero width from
    // dividing by zero.
    float w = known_w ? *known_w : (aw.is_definite() ? std::min(aw.value, 400.0f) : 400.0f);
    return Size{w, std::ceil(400 / std::max(w, 1.0f)) * 20};
  };
  LayoutId leaf = e.request_measured_layout(LayoutStyle{}, text);
  LayoutStyle column = LayoutStyle{};
  column.width = Length::px(150);
  LayoutId ids[] = {leaf};
  LayoutId box = e.request_layout(column, ids);
  LayoutId root_children[] = {box};
  LayoutStyle r = row();
  // Without this the row would stretch the box to its own height of 500, hiding whether the height
  // came from the text.
  r.align_items = Align::Start;
  LayoutId root = e.request_layout(r, root_children);
  e.compute_layout(root, {500, 500});
  // At 150 px the text needs ceil(400 / 150) = 3 rows of 20 px, and the box around it takes the
  // same height.
  expect_bounds(e.bounds(leaf), {0, 0, 150, 60});
  expect_bounds(e.bounds(box), {0, 0, 150, 60});
}

TEST(Layout, ScrollingBoxLetsItsContentOverflow) {
  LayoutEngine e;
  LayoutId ids[] = {e.request_layout(fixed(50, 80), {}), e.request_layout(fixed(50, 80), {}),
                    e.request_layout(fixed(50, 80), {})};
  LayoutStyle scroller;
  scroller.height = Length::px(100);
  // Scrolling along the main axis keeps the children from shrinking: three of 80 px stay whole in
  // a box of 100, the third starts at 160 and the content measures 240.
  scroller.overflow_y = Overflow::Scroll;
  LayoutId root = e.request_layout(scroller, ids);
  e.compute_layout(root, {200, 500});
  EXPECT_FLOAT_EQ(e.bounds(root).height, 100);
  EXPECT_FLOAT_EQ(e.bounds(ids[2]).y, 160);
  EXPECT_FLOAT_EQ(e.bounds(ids[2]).height, 80);
  EXPECT_FLOAT_EQ(e.content_size(root).height, 240);

  // Without scrolling the same children shrink to fit.
  LayoutEngine f;
  LayoutStyle a = fixed(50, 80);
  LayoutId more[] = {f.request_layout(a, {}), f.request_layout(a, {}), f.request_layout(a, {})};
  LayoutStyle plain;
  // The children want 240 px in 120, so each gives up half and ends at 40, below the 80 it asked
  // for.
  plain.height = Length::px(120);
  LayoutId root2 = f.request_layout(plain, more);
  f.compute_layout(root2, {200, 500});
  EXPECT_FLOAT_EQ(f.bounds(more[2]).height, 40);
}

// The engine keeps lists and measurements between computations to spare allocations: a reused
// engine must answer exactly as a fresh one, across frames (`clear`) and for a second
// computation of the same nodes at another size.
TEST(Layout, ReusedEngineAnswersAsAFreshOne) {
  // A row of columns, each holding wrapping "texts", a fixed box and an absolute badge;
  // `variant` changes the shape of the tree.
  auto build = [](LayoutEngine& e, int variant) {
    // `natural` is captured by value because the engine calls the measuring function during
    // `compute_layout`, after `build` has returned.
    auto text = [](float natural) {
      return [natural](std::optional<float> known_w, std::optional<float>, AvailableSpace aw,
                       AvailableSpace) {
        float w = known_w ? *known_w : (aw.is_definite() ? std::min(aw.value, natural) : natural);
        return Size{w, std::ceil(natural / std::max(w, 1.0f)) * 20};
      };
    };
    std::vector<LayoutId> columns;
    for (int c = 0; c < 3 + variant; ++c) {
      std::vector<LayoutId> items;
      // Gives a column one to four texts, so that neighbouring columns and successive variants
      // differ in node count and a stale entry would land on a different node.
      for (int t = 0; t <= (c + variant) % 4; ++t) {
        items.push_back(e.request_measured_layout(
            LayoutStyle{}, text(static_cast<float>(60 + 45 * t + 30 * variant))));
      }
      items.push_back(e.request_layout(fixed(30, 10), {}));
      LayoutStyle badge = fixed(8, 8);
      badge.position = Position::Absolute;
      badge.inset.right = Length::px(2);
      badge.inset.top = Length::px(2);
      items.push_back(e.request_layout(badge, {}));
      LayoutStyle column;
      column.flex_grow = static_cast<float>(c % 2);
      column.padding = LengthEdges::all(Length::px(4));
      column.gap = Length::px(2);
      columns.push_back(e.request_layout(column, items));
    }
    LayoutStyle r = row();
    r.align_items = variant % 2 ? Align::Start : Align::Stretch;
    r.gap = Length::px(6);
    return e.request_layout(r, columns);
  };
  auto all_bounds = [](const LayoutEngine& e) {
    std::vector<Bounds> out;
    // Ids run from 0 up to the node count, which lets the two engines be compared node by node:
    // the same build hands out the same ids.
    for (LayoutId id = 0; id < e.node_count(); ++id) out.push_back(e.bounds(id));
    return out;
  };
  LayoutEngine reused;
  for (int variant = 0; variant < 4; ++variant) {
    reused.clear();
    LayoutId root = build(reused, variant);
    // The reused engine computes the same nodes three times without `clear`, while the fresh one
    // is rebuilt for each width. Measurements kept from 700 px must not leak into the result at
    // 260.
    for (float width : {700.0f, 260.0f, 90.0f}) {
      LayoutEngine fresh;
      fresh.compute_layout(build(fresh, variant), {width, 400});
      reused.compute_layout(root, {width, 400});
      // Fatal on purpose: the loop below indexes both lists by the length of one.
      ASSERT_EQ(reused.node_count(), fresh.node_count());
      std::vector<Bounds> want = all_bounds(fresh), got = all_bounds(reused);
      for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message()
                     << "variant " << variant << ", width " << width << ", node " << i);
        expect_bounds(got[i], want[i]);
      }
    }
  }
}

}  // namespace
}  // namespace ui
