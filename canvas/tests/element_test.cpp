#include "canvas/document/element.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "canvas/document/element/passes.hpp"
#include "canvas/document/element/stack.hpp"
#include "canvas/tests/page_fixture.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::element {
namespace {

using frame::ColumnKind;
using page_fixture::alt_id;
using page_fixture::block_id;
using page_fixture::BlockText;
using page_fixture::CountingShaper;
using page_fixture::paragraphs;
using page_fixture::rendered_of;
using prepared::Prepared;

// A page element filled by hand, laid out without a window.
struct Page {
  DocumentElement element;
  std::shared_ptr<CountingShaper> shaper = std::make_shared<CountingShaper>();
  float viewport = 800;
  std::size_t fresh = 0;

  explicit Page(std::vector<BlockText> blocks) { element.page = rendered_of(blocks); }

  // The layout pass and one measurement at `width`.
  ui::Size layout(std::optional<float> width = 1200,
                  ui::AvailableSpace available = ui::AvailableSpace::max_content()) {
    {
      auto state = element.prepared.borrow_mut();
      fresh = passes::prepare(*state, element);
    }
    passes::Measure measure = passes::measure_for(element, viewport, shaper);
    return measure(width, available);
  }
  const Prepared& state() const { return *element.prepared.borrow(); }
  const shaping::Shaped& page() const { return state().shaped.page; }
  // Texts shaped, not counting the sample sentence of the advance estimate.
  std::size_t blocks_shaped() const {
    std::size_t n = 0;
    for (const std::string& t : shaper->texts) n += t != passes::kSampleSentence;
    return n;
  }
  std::vector<std::size_t> shaped_indices(const shaping::Shaped& column) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < column.lines.size(); ++i) {
      if (column.lines[i] != nullptr) out.push_back(i);
    }
    return out;
  }
};

const float kMeasure = 65 * typography::Typography{}.advance * typography::Typography{}.size;

TEST(Measure, WidthSourcesInOrderAndOneColumn) {
  struct Case {
    const char* what;
    std::optional<float> known;
    ui::AvailableSpace available;
    std::optional<float> last;
    float stored;  // last_width afterwards
    float width;   // the element's width, which is the column
  };
  const float nan = std::nan("");
  const Case cases[] = {
      {"known", 500, ui::AvailableSpace::definite(600), 650, 500, 500},
      {"available", std::nullopt, ui::AvailableSpace::definite(600), 650, 600, 600},
      {"last", std::nullopt, ui::AvailableSpace::max_content(), 650, 650, 650},
      {"measure", std::nullopt, ui::AvailableSpace::min_content(), std::nullopt, kMeasure,
       kMeasure},
      {"wider than the measure", 1500, {}, std::nullopt, 1500, kMeasure},
      {"zero", 0, {}, std::nullopt, 0, kMeasure},
      {"negative", -20, {}, std::nullopt, -20, kMeasure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page p(paragraphs(3));
    p.element.last_width.set(c.last);
    const ui::Size size = p.layout(c.known, c.available);
    EXPECT_EQ(p.element.last_width.get(), c.stored);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(p.state().column_width, c.width);
    EXPECT_EQ(p.state().slot_width, c.width);
    EXPECT_EQ(p.state().inset, 0);
  }
  // Not a number falls back to the measure too.
  Page p(paragraphs(1));
  EXPECT_EQ(p.layout(nan).width, kMeasure);
}

TEST(Measure, TwoColumnsSplitTheWidth) {
  struct Case {
    float width, column, inset;
  };
  const Case cases[] = {
      {1200, 536, 32},                             // slot 600: slot - 64
      {1300, 586, 32},                             // inset (650 - 586) / 2 = 32
      {2000, kMeasure, (1000 - kMeasure) * 0.5f},  // slot - 64 past the measure
      {100, kMeasure, 32},                         // slot - 64 not positive
      {128, kMeasure, 32},                         // slot - 64 == 0
  };
  for (bool stacked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} at {}", stacked ? "stack" : "comparison", c.width));
      Page p(paragraphs(3));
      if (stacked) {
        p.element.stack =
            StackDraw{alt_id(1), std::nullopt, {{alt_id(2), {}, rendered_of({{"t"}}), true}}};
      } else {
        p.element.comparison.emplace(alt_id(1), rendered_of(paragraphs(2)));
      }
      const ui::Size size = p.layout(c.width);
      EXPECT_EQ(size.width, c.width);
      EXPECT_EQ(p.state().slot_width, c.width * 0.5f);
      EXPECT_FLOAT_EQ(p.state().column_width, c.column);
      EXPECT_FLOAT_EQ(p.state().inset, c.inset);
      EXPECT_EQ(p.state().shaped.comparison.has_value(), !stacked);
    }
  }
}

TEST(Measure, EmptyDocumentIsTwoLinesAndTheTailHigh) {
  Page p({});
  p.element.tail = 100;
  const ui::Size size = p.layout();
  EXPECT_EQ(size.height, 2 * 28 + 100);
  EXPECT_TRUE(p.page().lines.empty());
  EXPECT_EQ(p.page().column->height, 0);
  EXPECT_EQ(p.blocks_shaped(), 0u);
}

TEST(Prepare, SkippedForSameHandlesAndRenewedPerBlockOtherwise) {
  Page p(paragraphs(30));
  p.layout();
  EXPECT_EQ(p.fresh, 30u);
  const auto first_shape = p.state().page_shape;
  const std::vector<ui::SharedLine> lines = p.page().lines;
  ASSERT_NE(lines[0], nullptr);

  // Same handle, ghost and typography: nothing prepared, nothing shaped again.
  const std::size_t shaped = p.blocks_shaped();
  p.layout();
  EXPECT_EQ(p.fresh, 0u);
  EXPECT_EQ(p.state().page_shape, first_shape);
  EXPECT_EQ(p.blocks_shaped(), shaped);

  // An equal text under a new handle is prepared again, and carries every block.
  p.element.page = std::make_shared<const spans::Rendered>(*p.element.page);
  p.layout();
  EXPECT_NE(p.state().page_shape, first_shape);
  EXPECT_EQ(p.fresh, 0u);
  EXPECT_EQ(p.page().lines, lines);

  // One paragraph edited: one block fresh, every other block keeps its line.
  auto page_blocks = paragraphs(30);
  page_blocks[3].text[4] = 'X';
  p.element.page = rendered_of(page_blocks);
  p.layout();
  EXPECT_EQ(p.fresh, 1u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 3) {
      EXPECT_NE(p.page().lines[i], lines[i]);
      EXPECT_EQ(p.page().lines[i]->text(), page_blocks[3].text);
    } else {
      EXPECT_EQ(p.page().lines[i], lines[i]) << i;
    }
  }
  EXPECT_EQ(p.blocks_shaped(), shaped + 1);

  // A paragraph turned heading 2 is not carried, and is shaped at its own face.
  page_blocks[5].heading = 2;
  p.element.page = rendered_of(page_blocks);
  p.layout();
  EXPECT_EQ(p.fresh, 1u);
  EXPECT_EQ(p.state().page_shape->face(5).size, 24);
  EXPECT_EQ(p.page().lines[5]->font_size(), 24);
  EXPECT_EQ(p.page().geometries[5].line_height, 32);
}

TEST(Prepare, APreparationNeverMeasuredStillCarriesBlocksToTheirOwnLines) {
  auto page_blocks = paragraphs(12);
  Page p(page_blocks);
  p.element.comparison.emplace(alt_id(1), rendered_of(page_blocks));
  p.layout();
  // The first block goes, then another block is edited, with no measure in between: every
  // block keeps its line only if its indices are followed through both preparations.
  page_blocks.erase(page_blocks.begin());
  p.element.page = rendered_of(page_blocks);
  p.element.comparison->second = rendered_of(page_blocks);
  {
    auto state = p.element.prepared.borrow_mut();
    passes::prepare(*state, p.element);
  }
  page_blocks[6].text[2] = '!';
  p.element.page = rendered_of(page_blocks);
  p.element.comparison->second = rendered_of(page_blocks);
  p.layout();
  for (const shaping::Shaped* column : {&p.page(), &*p.state().shaped.comparison}) {
    ASSERT_EQ(column->lines.size(), page_blocks.size());
    for (std::size_t i = 0; i < page_blocks.size(); ++i) {
      ASSERT_NE(column->lines[i], nullptr) << i;
      EXPECT_EQ(column->lines[i]->text(), page_blocks[i].text) << i;
    }
  }
}

TEST(Prepare, CarriedBlocksOffTheBandKeepTheEstimateTheyWouldBeGivenAfresh) {
  std::vector<BlockText> page_blocks;
  for (std::size_t i = 0; i < 300; ++i) {
    BlockText block = paragraphs(1, 40 + (i * 37) % 900)[0];
    block.key = i + 1;
    block.heading = i % 17 == 0 ? 2 : 0;
    page_blocks.push_back(std::move(block));
  }
  Page p(page_blocks);
  p.layout();
  // Every later block moves up one place, and one is edited.
  page_blocks.erase(page_blocks.begin() + 1);
  page_blocks[150].text += " more";
  p.element.page = rendered_of(page_blocks);
  p.layout();

  Page fresh(page_blocks);
  fresh.layout();
  const auto& carried = p.page().column->blocks;
  const auto& made = fresh.page().column->blocks;
  ASSERT_EQ(carried.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(carried[i].geometry.estimated, made[i].geometry.estimated) << i;
    EXPECT_EQ(carried[i].geometry.rows, made[i].geometry.rows) << i;
    EXPECT_EQ(carried[i].top, made[i].top) << i;
  }
}

// After each edit of a long page, the column laid out from the last one equals the column of a
// page laid out from nothing: every block's rows, line and place, and the column's height. Once
// with a viewport that reaches every block, so every block is shaped; once with one that
// reaches the first few, where the edits fall far below it (or in the caret's block) and the
// band stays where it was.
TEST(Prepare, AfterEachEditTheColumnEqualsOneLaidOutFromNothing) {
  std::vector<BlockText> first_blocks;
  for (std::size_t i = 0; i < 300; ++i) {
    BlockText block = paragraphs(1, 30 + (i * 53) % 700)[0];
    block.key = i + 1;
    block.heading = i % 23 == 0 ? 1 : 0;
    first_blocks.push_back(std::move(block));
  }
  // The caret in the block with key 151, wherever it stands.
  auto caret_of = [](const std::vector<BlockText>& blocks, const spans::Rendered& r) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].key == 151) return CaretAt{r.blocks[i].start + 1, true};
    }
    return CaretAt{0, true};
  };
  const std::string longer(260, 'x');
  struct Edit {
    const char* name;
    std::function<void(std::vector<BlockText>&)> apply;
  };
  const std::vector<Edit> far_edits = {
      {"typed far below", [&](auto& b) { b[250].text += longer; }},
      {"typed in the caret's block", [&](auto& b) { b[150].text.insert(3, longer); }},
      {"a letter taken out far below", [&](auto& b) { b[250].text.pop_back(); }},
      {"a block added far below",
       [&](auto& b) {
         b.insert(b.begin() + 200, {longer, 9000});
       }},
      {"a block taken away far below", [&](auto& b) { b.erase(b.begin() + 220); }},
  };
  std::vector<Edit> every_edit = far_edits;
  every_edit.push_back({"typed near the top", [&](auto& b) { b[2].text += longer; }});
  every_edit.push_back({"a letter changed near the top", [&](auto& b) { b[2].text[5] = 'Q'; }});
  every_edit.push_back({"a block added near the top", [&](auto& b) {
                          b.insert(b.begin() + 3, {"New.", 9001});
                        }});
  every_edit.push_back({"typed near the top again", [&](auto& b) { b[4].text += "more"; }});
  struct Case {
    float viewport;
    const std::vector<Edit>* edits;
  };
  for (const Case& c : {Case{1e7f, &every_edit}, Case{100, &far_edits}}) {
    std::vector<BlockText> page_blocks = first_blocks;
    Page p(page_blocks);
    p.viewport = c.viewport;
    p.element.caret = caret_of(page_blocks, *p.element.page);
    p.layout();
    for (const Edit& edit : *c.edits) {
      const std::string label = fmt::format("{} (viewport {})", edit.name, c.viewport);
      edit.apply(page_blocks);
      p.element.page = rendered_of(page_blocks);
      p.element.caret = caret_of(page_blocks, *p.element.page);
      p.layout();

      Page fresh(page_blocks);
      fresh.viewport = c.viewport;
      fresh.element.caret = caret_of(page_blocks, *fresh.element.page);
      fresh.layout();
      const blocks::Column& laid = *p.page().column;
      const blocks::Column& made = *fresh.page().column;
      ASSERT_EQ(laid.blocks.size(), made.blocks.size()) << label;
      ASSERT_EQ(p.page().lines.size(), made.blocks.size()) << label;
      for (std::size_t i = 0; i < made.blocks.size(); ++i) {
        const blocks::PlacedBlock& a = laid.blocks[i];
        const blocks::PlacedBlock& b = made.blocks[i];
        ASSERT_EQ(a.key, b.key) << label << " block " << i;
        EXPECT_EQ(a.start, b.start) << label << " block " << i;
        EXPECT_EQ(a.geometry.estimated, b.geometry.estimated) << label << " block " << i;
        EXPECT_EQ(a.geometry.rows, b.geometry.rows) << label << " block " << i;
        EXPECT_EQ(a.top, b.top) << label << " block " << i;
        const ui::SharedLine& line = p.page().lines[i];
        ASSERT_EQ(line == nullptr, fresh.page().lines[i] == nullptr) << label << " block " << i;
        if (line != nullptr) {
          EXPECT_EQ(line->text(), fresh.page().lines[i]->text()) << label << " block " << i;
        }
      }
      EXPECT_EQ(laid.height, made.height) << label;
    }
  }
}

TEST(Prepare, NewTypographyOrGhostRenewsEveryBlockAndEmptiesAdvances) {
  Page p(paragraphs(10));
  p.layout();
  ASSERT_FALSE(p.state().advances.empty());

  p.element.typography.size = 20;
  {
    auto state = p.element.prepared.borrow_mut();
    EXPECT_EQ(passes::prepare(*state, p.element), 10u);
    EXPECT_TRUE(state->advances.empty());
  }
  p.layout();
  EXPECT_FALSE(p.state().advances.empty());
  EXPECT_EQ(p.page().lines[0]->font_size(), 20);

  p.element.ghost = alt_id(4);
  {
    auto state = p.element.prepared.borrow_mut();
    EXPECT_EQ(passes::prepare(*state, p.element), 10u);
    EXPECT_TRUE(state->advances.empty());
  }
}

TEST(Wrap, EstimatesFromTheSampleAdvance) {
  CountingShaper shaper;
  prepared::Advances advances;
  const typography::Typography face;
  const auto shape = shaping::ToShape::renewed(
      nullptr, rendered_of({{std::string(100, 'a')}, {"", 0, 2}, {std::string(7, 'b')}}),
      std::nullopt, face);
  struct Case {
    float width;
    std::vector<std::size_t> rows;
  };
  // One sample shaped per (size, weight): prose and heading 2.
  const float advance = passes::advance_of(advances, shaper, shape.shape->face(0));
  EXPECT_NEAR(advance, 0.6f * 18, 0.05f);
  const std::size_t per_row = static_cast<std::size_t>(std::floor(300 / advance));
  const Case cases[] = {
      {300, {(100 + per_row - 1) / per_row, 1, 1}},
      {0, {1, 1, 1}},  // no positive width: one row per block
      {-10, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    passes::WrapContext context{false, c.width, &advances, &shaper};
    const shaping::Shaped wrapped = passes::wrap_columns(context, *shape.shape, {}, shape.carried);
    ASSERT_EQ(wrapped.geometries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(wrapped.geometries[i].estimated);
      EXPECT_EQ(wrapped.geometries[i].rows.size(), c.rows[i]) << c.width << " block " << i;
      EXPECT_EQ(wrapped.lines[i], nullptr);
    }
    EXPECT_EQ(wrapped.geometries[1].line_height, 32);
    EXPECT_EQ(wrapped.inks, shape.shape->inks);
  }
  EXPECT_EQ(advances.size(), 2u);
  EXPECT_EQ(shaper.calls(), 2u);
}

TEST(NamedBlocks, BlocksOfMarkedBytes) {
  // Blocks at bytes [0,10) [11,21) [22,32) [33,43) [44,54) [55,65).
  std::vector<BlockText> page_blocks(6, BlockText{"0123456789"});
  DocumentElement e;
  e.page = rendered_of(page_blocks, {{7, 40, 42}, {8, 50, 52}, {7, 60, 61}});
  EXPECT_TRUE(e.named_blocks(ColumnKind::Page).empty());
  EXPECT_TRUE(e.named_blocks(ColumnKind::Comparison).empty());

  e.caret = CaretAt{12, true};
  e.selection = ByteRange{23, 45};
  e.echo_caret = CaretAt{64, false};
  EXPECT_EQ(e.named_blocks(ColumnKind::Page), (std::vector<std::size_t>{1, 2, 4}));

  e.stack = StackDraw{alt_id(1), std::pair<std::size_t, std::size_t>{33, 40}, {}};
  e.remote_carets = {{"Ann", 0, 0, {}}, {"Bo", 1, 1000, {}}};
  e.matches = {{5, 6}, {56, 58}};
  e.current_match = 1;
  e.pinned = {21};
  e.reveal_span.set(alt_id(7));
  EXPECT_EQ(e.named_blocks(ColumnKind::Page), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  e.current_match = 2;  // past the matches: no block
  e.reveal_span.set(alt_id(8));
  e.remote_carets.clear();
  e.pinned.clear();
  e.stack.reset();
  EXPECT_EQ(e.named_blocks(ColumnKind::Page), (std::vector<std::size_t>{1, 2, 4}));
  e.reveal_span.set(std::nullopt);

  // The comparison names the echo caret while the keyboard is on the page, and the caret and
  // selection once it holds the keyboard; page-only marks never name its blocks.
  e.comparison.emplace(alt_id(1), rendered_of(page_blocks));
  EXPECT_EQ(e.named_blocks(ColumnKind::Comparison), (std::vector<std::size_t>{5}));
  e.edited_column = frame::ColumnId::comparison();
  EXPECT_EQ(e.named_blocks(ColumnKind::Comparison), (std::vector<std::size_t>{1, 2, 4}));
  EXPECT_EQ(e.named_blocks(ColumnKind::Page), (std::vector<std::size_t>{5}));
  e.echo_caret.reset();
  e.current_match = 0;
  EXPECT_EQ(e.named_blocks(ColumnKind::Page), (std::vector<std::size_t>{0}));
}

// The bottom of block i as the band sees it.
float bottom_of(const blocks::PlacedBlock& b) {
  return b.top + b.geometry.line_height *
                     static_cast<float>(std::max<std::size_t>(b.geometry.rows.size(), 1));
}

// Every block in the band around `y` is shaped, and every other shaped block is in `named`.
void expect_band_shaped(const Page& p, float y, const std::vector<std::size_t>& named) {
  const shaping::Shaped& page = p.page();
  const float low = -y - p.viewport;
  const float high = -y + 2 * p.viewport;
  std::size_t in_band = 0;
  for (std::size_t i = 0; i < page.column->blocks.size(); ++i) {
    const blocks::PlacedBlock& b = page.column->blocks[i];
    const bool band = bottom_of(b) >= low && b.top <= high;
    const bool is_named = std::find(named.begin(), named.end(), i) != named.end();
    in_band += band;
    EXPECT_EQ(page.lines[i] != nullptr, band || is_named) << "block " << i;
    EXPECT_EQ(page.geometries[i].estimated, page.lines[i] == nullptr) << "block " << i;
  }
  EXPECT_GT(in_band, 0u);
}

TEST(Shaping, OnlyBandAndNamedBlocksAreShaped) {
  Page p(paragraphs(400));
  // The caret in block 300, a selection from 350 to 351, a remote caret in block 200.
  const spans::Rendered& r = *p.element.page;
  p.element.caret = CaretAt{r.blocks[300].start + 3, true};
  p.element.selection = ByteRange{r.blocks[350].start, r.blocks[351].end};
  p.element.remote_carets = {{"Ann", 0, r.blocks[200].start, {}}};
  p.layout();
  expect_band_shaped(p, 0, {200, 300, 350, 351});
  EXPECT_EQ(p.blocks_shaped(), p.shaped_indices(p.page()).size());
  // Only what is in use stays cached.
  EXPECT_EQ(p.element.shape_cache.borrow()->size(), p.blocks_shaped());
}

TEST(Shaping, CounterpartsOfTheOtherColumnsBandAreShaped) {
  auto page_blocks = paragraphs(300);
  Page p(page_blocks);
  // The comparison holds only passages 250..259 (same keys), all within its band.
  std::vector<BlockText> second(page_blocks.begin() + 250, page_blocks.begin() + 260);
  for (std::size_t i = 0; i < second.size(); ++i) second[i].key = 251 + i;
  p.element.comparison.emplace(alt_id(1), rendered_of(second));
  p.layout();
  const std::vector<std::size_t> page_shaped = p.shaped_indices(p.page());
  for (std::size_t i = 250; i < 260; ++i) {
    EXPECT_TRUE(std::binary_search(page_shaped.begin(), page_shaped.end(), i)) << i;
  }
  EXPECT_FALSE(std::binary_search(page_shaped.begin(), page_shaped.end(), 200));
  EXPECT_EQ(p.shaped_indices(*p.state().shaped.comparison).size(), 10u);
  // The same passage in both columns is one line, shaped once.
  EXPECT_EQ(p.state().shaped.comparison->lines[0], p.page().lines[250]);
  EXPECT_EQ(p.element.shape_cache.borrow()->size(), page_shaped.size());
  // Shaped counterparts give both columns the same floors.
  const auto& page_block = p.page().column->blocks[255];
  const auto& second_block = p.state().shaped.comparison->column->blocks[5];
  EXPECT_EQ(page_block.height(), second_block.height());
}

TEST(Shaping, FarScrollShapesAroundTheNewViewportAndKeepsTheAnchor) {
  Page p(paragraphs(2000, 300));
  p.layout();
  const std::size_t first_shaped = p.blocks_shaped();
  const std::vector<std::size_t> near_top = p.shaped_indices(p.page());
  // Scroll to block 1500 as estimated, then lay out again at the same width.
  const float target = p.page().column->blocks[1500].top + 7;
  p.element.scroll.set_offset({0, -target});
  const float anchor_top_on_screen = p.page().column->blocks[1500].top - target;
  p.layout();
  const float y = p.element.scroll.offset().y;
  expect_band_shaped(p, y, near_top);  // lines shaped before stay while their keys hold
  // The blocks shaped near the top are still there; the new ones are near block 1500.
  const std::vector<std::size_t> shaped = p.shaped_indices(p.page());
  EXPECT_EQ(p.blocks_shaped(), shaped.size());
  EXPECT_GT(p.blocks_shaped(), first_shaped);
  for (std::size_t i : shaped) EXPECT_TRUE(i < 100 || (i > 1400 && i < 1600)) << i;
  EXPECT_NEAR(p.page().column->blocks[1500].top + y, anchor_top_on_screen, 0.5f);
}

void far_scroll_timing_lines() {
  setenv("QUENNA_TIMING", "", 1);
  Page p(paragraphs(2000, 300));
  p.layout();
  p.element.scroll.set_offset({0, -p.page().column->blocks[1500].top});
  std::fputs("scrolled\n", stderr);
  p.layout();
  std::fputs("edited\n", stderr);
  auto page_blocks = paragraphs(2000, 300);
  page_blocks[1500].text[3] = 'Z';
  p.element.page = rendered_of(page_blocks);
  p.layout();
  std::exit(0);
}

TEST(ShapingDeathTest, TimingLinesShowTheIterationsAndTheFreshCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A far scroll takes one to three shaping iterations, each followed by a restack of all
  // 2000 blocks; an edit prepares one block afresh and shapes that block only.
  EXPECT_EXIT(far_scroll_timing_lines(), testing::ExitedWithCode(0),
              "scrolled\n"
              "(timing: shape   [0-9]+ blocks  [0-9.]+ ms\n"
              "timing: stack   2000 blocks  [0-9.]+ ms\n){1,3}"
              "edited\n"
              "timing: prepare 1 blocks  [0-9.]+ ms\n"
              "timing: shape   1 blocks  [0-9.]+ ms\n"
              "timing: stack   2000 blocks  [0-9.]+ ms\n$");
}

TEST(StackRows, PlacesRowsUnderTheChoicePointsRow) {
  struct Case {
    std::size_t index;
    float top, column_height;
    stack::RowPlace place;
  };
  const Case cases[] = {
      {0, 100, 56, {100, 132, 32 + 56 + 12}},
      {1, 200, 28, {200, 233, 1 + 32 + 28 + 12}},
      {5, -32, 0, {-32, 1, 45}},
  };
  for (const Case& c : cases) EXPECT_EQ(stack::place_row(c.index, c.top, c.column_height), c.place);

  Page p(paragraphs(20));
  const std::size_t extent = p.element.page->blocks[6].start + 2;
  std::vector<RowDraw> rows;
  for (std::uint64_t k = 0; k < 3; ++k) {
    rows.push_back({alt_id(10 + k), std::nullopt, rendered_of(paragraphs(k + 1, 120)), k == 0});
  }
  p.element.stack = StackDraw{alt_id(1), std::pair{extent, extent + 5}, rows};
  const ui::Size size = p.layout();
  const Prepared& state = p.state();
  ASSERT_EQ(state.shaped.rows.size(), 3u);
  const auto& r = state.shaped.rows;
  // The first row's text is level with the page row where the choice point begins.
  EXPECT_EQ(r[0].text_top, p.page().column->point_of_byte(extent, true).y);
  EXPECT_EQ(r[0].top, r[0].text_top - 32);
  EXPECT_EQ(r[1].top, r[0].top + 8 + 24 + r[0].column->height + 12);
  EXPECT_EQ(r[2].top, r[1].top + 1 + 8 + 24 + r[1].column->height + 12);
  EXPECT_EQ(r[2].text_top, r[2].top + 33);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(r[j].lines.size(), j + 1);
    for (const auto& line : r[j].lines) EXPECT_NE(line, nullptr);
    EXPECT_EQ(r[j].inks, state.row_shapes[j]->inks);
  }
  // Every row's block 0 is the same text as the other rows' block 0: one line for all.
  EXPECT_EQ(r[0].lines[0], r[2].lines[0]);
  EXPECT_GE(size.height, r[2].top + r[2].height + 28);

  // Without an extent on the page the rows start at -32; same rows are not prepared again.
  const auto shapes = state.row_shapes;
  p.element.stack->extent.reset();
  p.layout();
  EXPECT_EQ(p.state().shaped.rows[0].top, -32);
  EXPECT_EQ(p.state().row_shapes, shapes);
}

TEST(StackRows, AnEditOnThePageShapesNoRowAgain) {
  auto page_blocks = paragraphs(20);
  Page p(page_blocks);
  std::vector<RowDraw> rows;
  for (std::uint64_t k = 0; k < 3; ++k) {
    rows.push_back({alt_id(10 + k), std::nullopt, rendered_of(paragraphs(k + 1, 120)), k == 0});
  }
  p.element.stack = StackDraw{alt_id(1), std::pair<std::size_t, std::size_t>{30, 35}, rows};
  p.layout();
  std::vector<std::vector<ui::SharedLine>> row_lines;
  for (const auto& row : p.state().shaped.rows) row_lines.push_back(row.lines);
  ASSERT_EQ(row_lines.size(), 3u);

  // The edited block is shaped, and evicting lines the page no longer uses keeps the rows'.
  const std::size_t shaped = p.blocks_shaped();
  page_blocks[2].text[5] = 'X';
  p.element.page = rendered_of(page_blocks);
  p.layout();
  EXPECT_EQ(p.blocks_shaped(), shaped + 1);
  ASSERT_EQ(p.state().shaped.rows.size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(p.state().shaped.rows[j].lines, row_lines[j]);

  // Once the stack closes, its rows' lines leave the cache at the next eviction.
  p.element.stack.reset();
  p.layout();
  EXPECT_TRUE(p.state().shaped.rows.empty());
  page_blocks[3].text[5] = 'X';
  p.element.page = rendered_of(page_blocks);
  p.layout();
  const auto& cache = *p.element.shape_cache.borrow();
  const auto& page_keys = p.page().keys;
  EXPECT_EQ(cache.size(),
            static_cast<std::size_t>(std::count_if(page_keys.begin(), page_keys.end(),
                                                   [](const auto& k) { return k.has_value(); })));
}

TEST(LayoutPass, InAWindowMeasuresWithTheScrollAreaAndTheWindowsTextSystem) {
  auto clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  auto app = ui::App::create(ui::AppOptions{clock, 1});
  auto window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 1200, 800}, "e", true});
  DocumentElement element;
  element.page = rendered_of(paragraphs(200));
  element.tail = 50;
  const ui::ScrollHandle scroll = element.scroll;
  const auto prepared = element.prepared;
  const auto last_width = element.last_width;
  window->set_root([&](ui::Window&, ui::App&) {
    return ui::AnyElement(ui::div().size_full().overflow_y_scroll().track_scroll(scroll).child(
        ui::AnyElement(DocumentElement(element))));
  });
  window->draw();
  window->draw();  // the scroll area's height is known from the first frame on
  EXPECT_EQ(scroll.bounds().height, 800);
  EXPECT_EQ(last_width.get(), 1200.0f);
  const Prepared& state = *prepared.borrow();
  EXPECT_EQ(state.column_width, kMeasure);
  ASSERT_EQ(state.shaped.page.lines.size(), 200u);
  // Shaped through the band [-800, 1600] only.
  for (std::size_t i = 0; i < 200; ++i) {
    const blocks::PlacedBlock& b = state.shaped.page.column->blocks[i];
    EXPECT_EQ(state.shaped.page.lines[i] != nullptr, bottom_of(b) >= -800 && b.top <= 1600) << i;
  }
  EXPECT_EQ(scroll.content_size().height, state.shaped.page.column->height + 28 + 50);
  window.reset();
}

}  // namespace
}  // namespace quenna_canvas::document::element
