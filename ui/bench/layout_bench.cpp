// The layout engine alone on a tree shaped like the writing window's: a scrolling outline of
// 120 rows (a marker, a title that takes the room left, a count in a padded badge), the page
// (one measured leaf) and a comments pane of 60 entries (a header row of two texts over a
// wrapped body), about 1,100 nodes. Text leaves measure themselves by a fixed advance per
// character, so that the figure is the engine's own work: requesting the nodes and computing
// the tree, as each frame does.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ui/layout.hpp"

namespace {
// Named, as the benchmarks of a folder are compiled as one file.
namespace layout_bench {

using namespace ui;

constexpr float kAdvance = 7;
constexpr float kLineHeight = 20;

// A text leaf of `characters` characters, wrapped to the width it is given.
LayoutId text_leaf(LayoutEngine& e, int characters) {
  const float natural = kAdvance * static_cast<float>(characters);
  return e.request_measured_layout({}, [natural](std::optional<float> known_w, std::optional<float>,
                                                 AvailableSpace aw, AvailableSpace) {
    float width = natural;
    if (known_w) {
      width = *known_w;
    } else if (aw.is_definite()) {
      width = std::min(natural, aw.value);
    } else if (aw.kind == AvailableSpace::Kind::MinContent) {
      width = std::min(natural, 10 * kAdvance);
    }
    const float rows = width > 0 ? std::max(1.0f, std::ceil(natural / width)) : 1.0f;
    return Size{std::min(width, natural), rows * kLineHeight};
  });
}

LayoutId outline(LayoutEngine& e) {
  std::vector<LayoutId> rows;
  for (int i = 0; i < 120; ++i) {
    LayoutStyle marker;
    marker.width = marker.height = Length::px(16);
    marker.flex_shrink = 0;
    LayoutStyle title;
    title.flex_grow = 1;
    title.flex_shrink = 1;
    title.flex_basis = Length::px(0);
    const LayoutId title_text = text_leaf(e, 12 + i % 30);
    LayoutStyle badge;
    badge.padding = {Length::px(1), Length::px(6), Length::px(1), Length::px(6)};
    const LayoutId count = text_leaf(e, 2);
    LayoutStyle row;
    row.direction = FlexDirection::Row;
    row.align_items = Align::Center;
    row.gap = Length::px(4);
    row.padding.left = Length::px(static_cast<float>(8 + 12 * (i % 4)));
    row.height = Length::px(24);
    const LayoutId parts[] = {e.request_layout(marker, {}),
                              e.request_layout(title, std::span(&title_text, 1)),
                              e.request_layout(badge, std::span(&count, 1))};
    rows.push_back(e.request_layout(row, parts));
  }
  LayoutStyle list;
  list.width = Length::px(260);
  list.overflow_y = Overflow::Scroll;
  list.overflow_x = Overflow::Hidden;
  return e.request_layout(list, rows);
}

LayoutId comments(LayoutEngine& e) {
  std::vector<LayoutId> entries;
  for (int i = 0; i < 60; ++i) {
    const LayoutId who = text_leaf(e, 8);
    const LayoutId when = text_leaf(e, 10);
    LayoutStyle header;
    header.direction = FlexDirection::Row;
    header.justify_content = Justify::SpaceBetween;
    const LayoutId head_parts[] = {who, when};
    const LayoutId head = e.request_layout(header, head_parts);
    const LayoutId body = text_leaf(e, 40 + (i * 37) % 160);
    LayoutStyle entry;
    entry.padding = LengthEdges::all(Length::px(8));
    entry.gap = Length::px(4);
    entry.margin.bottom = Length::px(6);
    const LayoutId entry_parts[] = {head, body};
    entries.push_back(e.request_layout(entry, entry_parts));
  }
  LayoutStyle pane;
  pane.width = Length::px(300);
  pane.overflow_y = Overflow::Scroll;
  pane.overflow_x = Overflow::Hidden;
  return e.request_layout(pane, entries);
}

void BM_LayoutWindowFrame(benchmark::State& state) {
  LayoutEngine e;
  for (auto _ : state) {
    e.clear();
    LayoutStyle page;
    page.flex_grow = 1;
    const LayoutId parts[] = {outline(e), text_leaf(e, 4000), comments(e)};
    LayoutStyle root;
    root.direction = FlexDirection::Row;
    root.width = root.height = Length::full();
    const LayoutId page_id = e.request_layout(page, std::span(&parts[1], 1));
    const LayoutId children[] = {parts[0], page_id, parts[2]};
    e.compute_layout(e.request_layout(root, children), {1400, 900});
    benchmark::DoNotOptimize(e.bounds(page_id));
  }
  state.counters["nodes"] = static_cast<double>(e.node_count());
}
}  // namespace layout_bench

BENCHMARK(layout_bench::BM_LayoutWindowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
