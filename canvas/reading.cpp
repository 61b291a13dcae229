/*
 * Lays a rendered document out as one scrolled, centred column, paints it and records where
 * everything stands. In a frame, prepaint keeps the result of lay_out in `laid_out`, and paint
 * then reads it. lay_out shapes the title and the blocks, stacks the blocks and clamps the scroll;
 * paint shifts that result by the scroll and draws what falls inside the bounds. The line cache
 * and the frame live in cells shared with the owner, so they outlast the element. Column blocks
 * and shaped lines are matched by index and must keep the same order.
 */
#include "canvas/reading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "canvas/line.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::reading {

namespace {

constexpr float kTitleSize = 30;
constexpr float kTitleLineHeight = 36;
constexpr float kTitleGap = 16;
constexpr float kMeasureCharacters = 65;

// Counts the calls that reach the shaper: the cache calls it once for every miss.
class MissCounter final : public shaping::Shaper {
 public:
  explicit MissCounter(shaping::Shaper& inner) : inner_(inner) {}
  std::size_t calls = 0;

  std::expected<std::vector<ui::SharedLine>, ui::TextError> shape_text(
      std::string_view text, float font_size, std::span<const ui::TextRun> runs,
      const ui::ShapeOptions& options) override {
    // Counted before the call, so a failed shaping counts as well.
    ++calls;
    return inner_.shape_text(text, font_size, runs, options);
  }

 private:
  shaping::Shaper& inner_;
};

// The title shaped in one bold run at `wrap`; null when it is empty or cannot be shaped. Line
// breaks become spaces, as in the blocks: only the shaper's last line is kept, and the text
// before a break would be lost.
ui::SharedLine shape_title(const std::string& title, const typography::Typography& typography,
                           float wrap, shaping::Shaper& shaper) {
  if (title.empty()) return nullptr;
  std::string text = shaping::prepared_text(title);
  ui::TextRun run;
  run.len = text.size();
  run.font = typography.font_at(700);
  run.color = typography.palette.ink_at(0);
  ui::ShapeOptions options;
  options.wrap_width = wrap;
  auto lines = shaper.shape_text(text, kTitleSize, std::span(&run, 1), options);
  if (!lines || lines->empty()) return nullptr;
  return lines->back();
}

void paint_reading_line(ui::Window& window, const ui::ShapedLine& line, ui::Point origin,
                        float line_height) {
  const auto result = window.paint_line(line, origin, line_height);
  if (!result) {
    std::fputs(fmt::format("canvas: paint failed: {}\n", ui::message(result.error())).c_str(),
               stderr);
  }
}

geometry::Rect reading_rect(const ui::Bounds& b) { return {b.x, b.y, b.width, b.height}; }

}  // namespace

Prose Prose::of(const quenna::document::Document& document) {
  Prose prose;
  prose.rendered = std::make_shared<const spans::Rendered>(
      spans::render_with(document.root, document.configuration));
  return prose;
}

// Takes the smaller of the room left by a line height on either side and the 65-character measure.
// At size 20, advance 0.5 and line height 30 the measure is 650: a width of 1000 wraps at 650, 500
// at 440, and 50 at 1 rather than -10.
float wrap_width(const typography::Typography& typography, float width) {
  const float fit = std::max(width - 2 * typography.line_height, 1.0f);
  const float measure = typography.size * typography.advance * kMeasureCharacters;
  return std::min(fit, measure);
}

ui::LayoutId ReadingElement::request_layout(ui::Window& window, ui::App&) {
  ui::LayoutStyle style;
  style.width = ui::Length::full();
  style.height = ui::Length::full();
  return window.layout_engine().request_layout(style, {});
}

void ReadingElement::prepaint(ui::Bounds bounds, ui::Window& window, ui::App&) {
  shaping::SystemShaper shaper(window.text_system());
  laid_out = lay_out(*this, bounds, shaper);
}

void ReadingElement::paint(ui::Bounds bounds, ui::Window& window, ui::App&) {
  // Qualified because the member function hides the free one of the same name.
  if (laid_out) reading::paint(*this, *laid_out, bounds, window);
}

LaidOut lay_out(const ReadingElement& element, ui::Bounds bounds, shaping::Shaper& shaper) {
  LaidOut out;
  if (element.prose == nullptr || element.prose->rendered == nullptr) return out;
  const typography::Typography& typography = element.typography;
  const float lh = typography.line_height;
  const float wrap = wrap_width(typography, bounds.width);

  if (element.prose->title) {
    out.title_line = shape_title(*element.prose->title, typography, wrap, shaper);
    // A title that cannot be shaped takes no room, not even the gap. One of two rows takes 72 plus
    // 16.
    if (out.title_line) {
      out.title_height = kTitleLineHeight * static_cast<float>(out.title_line->row_count());
      out.title_gap = kTitleGap;
    }
  }

  // The reading's own preparation: no ghost, and nothing carried (the cache is what carries
  // unchanged blocks from frame to frame).
  const auto shape =
      shaping::ToShape::renewed(nullptr, element.prose->rendered, std::nullopt, typography).shape;
  const std::size_t n = shape->size();
  std::vector<shaping::ShapeKey> keys;
  keys.reserve(n);
  out.lines.reserve(n);
  std::vector<geometry::TextGeometry> geometries;
  geometries.reserve(n);
  {
    auto cache = element.cache.borrow_mut();
    // The title went to `shaper` directly, so `shaped` counts blocks alone.
    MissCounter counting(shaper);
    for (std::size_t i = 0; i < n; ++i) {
      shaping::ToShape::Keyed keyed = shape->keyed(i, typography, wrap);
      // The key is copied out first because `keyed` is moved from on the next line.
      keys.push_back(keyed.key);
      ui::SharedLine line = shape->shape(i, std::move(keyed), cache->lines, counting, wrap);
      geometries.push_back(geometry::TextGeometry::make(
          std::make_shared<const line::ShapedWrapped>(line), shape->face(i).line_height));
      out.lines.push_back(std::move(line));
    }
    cache->shaped += counting.calls;
    // Called after the loop, when `keys` covers every block of this frame; an earlier call would
    // pass a partial list.
    cache->lines.retain(keys);
  }
  out.column = blocks::Column::stack(element.prose->rendered->blocks, std::move(geometries), {});

  // With a line height of 30, a one-row title and a column of 400 this is 30 + 36 + 16 + 400 + 30
  // = 512, so a view 300 high scrolls by 212 at most.
  out.content_height = lh + out.title_height + out.title_gap + out.column.height + lh;
  // A width of 1000 with a wrap of 650 gives 175. The lower limit of one line height takes over in
  // very narrow elements, where the wrap is held at 1.
  out.inset = std::max((bounds.width - wrap) / 2, lh);
  // std::max with 0 first also turns a NaN offset into 0.
  out.scroll =
      std::min(std::max(0.0f, element.scroll), std::max(out.content_height - bounds.height, 0.0f));
  return out;
}

void paint(const ReadingElement& element, const LaidOut& laid_out, ui::Bounds bounds,
           ui::Window& window) {
  ReadingFrame frame;
  frame.bounds = reading_rect(bounds);
  frame.mask = reading_rect(window.content_mask().bounds.intersect(bounds));
  frame.scroll = laid_out.scroll;
  frame.content_height = laid_out.content_height;
  frame.painted = true;
  const float lh = element.typography.line_height;
  const float h = bounds.height;

  window.with_content_mask(ui::ContentMask{bounds}, [&] {
    if (laid_out.title_line) {
      const float y = lh - laid_out.scroll;
      // The title is recorded even when scrolled out of view, unlike the blocks below, which must
      // first pass the visibility test.
      frame.words.push_back({laid_out.title_line->text(), laid_out.inset, y, kTitleSize});
      if (y < h && y + laid_out.title_height > 0) {
        paint_reading_line(window, *laid_out.title_line, {bounds.x + laid_out.inset, bounds.y + y},
                           kTitleLineHeight);
      }
    }
    const float top = laid_out.title_gap + laid_out.title_height + lh;
    const std::vector<blocks::PlacedBlock>& placed = laid_out.column.blocks;
    frame.blocks.reserve(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const blocks::PlacedBlock& block = placed[i];
      const float height = block.height();
      // Recorded before the visibility test and without the scroll, so the owner can also find
      // blocks that are off screen.
      frame.blocks.push_back({block.key, top + block.top, height});
      const float y = top - laid_out.scroll + block.top;
      const ui::ShapedLine* line = i < laid_out.lines.size() ? laid_out.lines[i].get() : nullptr;
      if (y > h || y + height < 0 || line == nullptr) continue;
      frame.words.push_back({line->text(), laid_out.inset, y, line->font_size()});
      paint_reading_line(window, *line, {bounds.x + laid_out.inset, bounds.y + y},
                         block.geometry.line_height);
    }
  });
  // The callback above fills `frame` by reference, so it must have run before this move.
  element.frame.set(std::move(frame));
}

}  // namespace quenna_canvas::reading
