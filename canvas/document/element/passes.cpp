#include "canvas/document/element/passes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "canvas/document/element/stack.hpp"
#include "canvas/timing.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::element::passes {

namespace {

using shaping::Shaped;
using shaping::ToShape;

constexpr std::size_t kShapingIterations = 3;
// How far a block may move before the scroll offset follows it.
constexpr float kAnchorSlack = 0.5f;

bool same_typography(const prepared::Prepared& state, const typography::Typography& typography) {
  return state.inputs && state.inputs->typography == typography;
}

std::shared_ptr<const spans::Rendered> comparison_of(const DocumentElement& element) {
  return element.comparison ? element.comparison->second : nullptr;
}

// Whether any wanted block still lacks a shaped line.
bool lacks_line(const Shaped& shaped, const std::vector<std::size_t>& wanted) {
  return std::any_of(wanted.begin(), wanted.end(), [&](std::size_t i) {
    return i < shaped.lines.size() && shaped.lines[i] == nullptr;
  });
}

// Every key any column or stack row refers to.
std::vector<shaping::ShapeKey> keys_in_use(const prepared::ShapedColumns& shaped) {
  std::vector<shaping::ShapeKey> keys;
  auto add = [&](const Shaped& column) {
    for (const auto& key : column.keys) {
      if (key) keys.push_back(*key);
    }
  };
  add(shaped.page);
  if (shaped.comparison) add(*shaped.comparison);
  for (const prepared::ShapedRow& row : shaped.rows) {
    keys.insert(keys.end(), row.keys.begin(), row.keys.end());
  }
  return keys;
}

// `carried` maps blocks to a preparation that was never wrapped; `unwrapped` maps that
// preparation's blocks to the one the current wrap was made from. Composed, the blocks map to
// the wrap, which is what the next wrap reads lines from.
shaping::CarriedList through(shaping::CarriedList carried, const shaping::CarriedList& unwrapped) {
  for (std::optional<std::size_t>& k : carried) {
    if (k) k = *k < unwrapped.size() ? unwrapped[*k] : std::nullopt;
  }
  return carried;
}

struct Geometry {
  float slot = 0;
  float column = 0;
  float inset = 0;
};

// A place on the page held where it is on screen: the top of block `block`, or the row of
// page byte `byte` when given, `screen` pixels below the top of the visible part.
struct Anchor {
  std::size_t block = 0;
  std::optional<std::size_t> byte;
  float screen = 0;
};

float column_y(const blocks::Column& column, const Anchor& anchor) {
  if (anchor.byte) return column.point_of_byte(*anchor.byte, true).y;
  return column.blocks[anchor.block].top;
}

// The first visible block of `column`, scrolled to `y`, held where it is.
std::optional<Anchor> first_visible(const blocks::Column& column, float y) {
  if (column.blocks.empty()) return std::nullopt;
  std::size_t first = shaping::band(column, -y, std::numeric_limits<float>::infinity()).first;
  if (first >= column.blocks.size()) first = column.blocks.size() - 1;
  return Anchor{first, std::nullopt, column.blocks[first].top + y};
}

// What to hold in place across a wrap of the page at a new width, found in the `old` column
// (scrolled to `y`) and named in the terms of the page now shown (`now`, whose blocks
// `carried` maps to the old column's; null when the page is the one the old column shows):
// the caret's row while it is in view, else the first visible block the page still has.
// Block heights change with the width (and an estimate's more than a shaped line's), so the
// scroll offset alone would land somewhere else in a long document.
std::optional<Anchor> held_across_wrap(const blocks::Column& old,
                                       std::span<const blocks::Block> now,
                                       const shaping::CarriedList* carried, float y, float viewport,
                                       std::optional<std::size_t> caret) {
  if (old.blocks.empty() || now.empty()) return std::nullopt;
  const auto old_of = [&](std::size_t i) -> std::optional<std::size_t> {
    std::optional<std::size_t> k = i;
    if (carried != nullptr) k = i < carried->size() ? (*carried)[i] : std::nullopt;
    if (k && *k < old.blocks.size()) return k;
    return std::nullopt;
  };
  if (caret) {
    const std::size_t i = blocks::block_of(now, *caret);
    if (const std::optional<std::size_t> k = old_of(i); k && *caret >= now[i].start) {
      const float at = old.point_of_byte(old.blocks[*k].start + (*caret - now[i].start), true).y;
      if (at >= -y && at < -y + viewport) return Anchor{i, caret, at + y};
    }
  }
  // The old column's blocks from the first visible one, each with the block now shown that
  // was carried from it; the first that has one is held.
  std::vector<std::optional<std::size_t>> now_of(old.blocks.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (const std::optional<std::size_t> k = old_of(i)) now_of[*k] = i;
  }
  const std::optional<Anchor> first = first_visible(old, y);
  for (std::size_t k = first->block; k < old.blocks.size() && old.blocks[k].top < -y + viewport;
       ++k) {
    if (now_of[k]) return Anchor{*now_of[k], std::nullopt, old.blocks[k].top + y};
  }
  return std::nullopt;
}

// Moves the scroll offset so that `anchor` stands where it stood; never above the top.
void hold(ui::ScrollHandle& scroll, const blocks::Column& column, const Anchor& anchor) {
  const ui::Point offset = scroll.offset();
  const float wanted = std::min(anchor.screen - column_y(column, anchor), 0.0f);
  if (std::abs(wanted - offset.y) > kAnchorSlack) scroll.set_offset({offset.x, wanted});
}

}  // namespace

float advance_of(prepared::Advances& advances, shaping::Shaper& shaper,
                 const typography::BlockFace& face) {
  const std::pair<std::uint32_t, std::uint32_t> key{std::bit_cast<std::uint32_t>(face.size),
                                                    std::bit_cast<std::uint32_t>(face.font.weight)};
  if (auto it = advances.find(key); it != advances.end()) return it->second;
  ui::TextRun run;
  run.len = kSampleSentence.size();
  run.font = face.font;
  auto lines = shaper.shape_text(kSampleSentence, face.size, std::span(&run, 1), {});
  float advance = 0;
  if (lines && !lines->empty() && lines->back() != nullptr) {
    advance = lines->back()->width() / static_cast<float>(kSampleSentence.size());
  }
  advances.emplace(key, advance);
  return advance;
}

std::size_t prepare(prepared::Prepared& state, const DocumentElement& element) {
  const std::shared_ptr<const spans::Rendered> comparison = comparison_of(element);
  std::size_t fresh = 0;
  const bool current = state.inputs && state.inputs->page == element.page &&
                       state.inputs->comparison == comparison &&
                       state.inputs->ghost == element.ghost &&
                       same_typography(state, element.typography);
  if (!current) {
    const auto start = timing::Clock::now();
    // Blocks are carried only between preparations of one ghost and one typography: either
    // changes every block's runs or face.
    const bool reuse = state.inputs && state.inputs->ghost == element.ghost &&
                       same_typography(state, element.typography);
    ToShape::Renewed page = ToShape::renewed(reuse ? state.page_shape.get() : nullptr, element.page,
                                             element.ghost, element.typography);
    fresh = page.fresh;
    // A preparation the measure never wrapped (the node was not measured) leaves the wrap one
    // preparation further back: carry through it, or a block would take another's line.
    const bool page_wrapped = state.shaped_from && state.shaped_from->page == state.page_shape;
    state.carried.page = page_wrapped ? std::move(page.carried)
                                      : through(std::move(page.carried), state.carried.page);
    state.page_shape = std::move(page.shape);
    if (comparison) {
      const ToShape* previous = reuse ? state.comparison_shape.get() : nullptr;
      ToShape::Renewed second =
          ToShape::renewed(previous, comparison, std::nullopt, element.typography);
      fresh += second.fresh;
      const bool second_wrapped =
          state.shaped_from && state.shaped_from->comparison == state.comparison_shape;
      state.carried.comparison =
          second_wrapped || !state.carried.comparison
              ? std::move(second.carried)
              : through(std::move(second.carried), *state.carried.comparison);
      state.comparison_shape = std::move(second.shape);
    } else {
      state.comparison_shape = nullptr;
      state.carried.comparison = std::nullopt;
    }
    timing::report("prepare", fresh, start);
    if (!reuse) state.advances.clear();
    state.inputs = prepared::Inputs{element.ghost, element.typography, element.page, comparison};
  }

  std::vector<std::shared_ptr<const spans::Rendered>> sources;
  if (element.stack) {
    for (const RowDraw& row : element.stack->rows) sources.push_back(row.rendered);
  }
  const bool rows_current = sources == state.row_sources && state.row_typography &&
                            *state.row_typography == element.typography;
  if (!rows_current) {
    state.row_shapes.clear();
    for (const auto& source : sources) {
      state.row_shapes.push_back(
          ToShape::renewed(nullptr, source, std::nullopt, element.typography).shape);
    }
    state.row_sources = std::move(sources);
    state.row_typography = element.typography;
  }
  return fresh;
}

namespace {

// Whether the blocks of `carried` come from blocks of `previous` in the same order, each from
// another: blocks edited, added or taken away, none moved past another.
bool carried_in_order(const Shaped& previous, const shaping::CarriedList& carried, std::size_t n) {
  const std::size_t old = previous.geometries.size();
  if (carried.size() != n || previous.lines.size() != old || previous.keys.size() != old) {
    return false;
  }
  std::optional<std::size_t> last;
  for (const std::optional<std::size_t>& k : carried) {
    if (!k) continue;
    if (*k >= old || (last && *k <= *last)) return false;
    last = k;
  }
  return true;
}

// Moves entry `from` of `shaped`'s lists to entry `to`.
void move_entry(Shaped& shaped, std::size_t from, std::size_t to) {
  if (from == to) return;
  shaped.keys[to] = shaped.keys[from];
  shaped.lines[to] = std::move(shaped.lines[from]);
  shaped.geometries[to] = std::move(shaped.geometries[from]);
}

}  // namespace

Shaped wrap_columns(WrapContext& context, const ToShape& shape, Shaped previous,
                    const shaping::CarriedList& carried) {
  const std::size_t n = shape.size();
  auto estimated = [&](std::size_t i) {
    const typography::BlockFace& face = shape.face(i);
    const float advance = advance_of(*context.advances, *context.shaper, face);
    auto estimate = std::make_shared<const geometry::Estimate>(
        geometry::Estimate::make(shape.texts[i].size(), context.width, advance));
    geometry::TextGeometry geometry = geometry::TextGeometry::make(estimate, face.line_height);
    geometry.estimated = true;
    return geometry;
  };
  // Blocks in the order they were: the previous lists are kept, each carried entry moved to
  // its new index, and only the blocks not carried are wrapped afresh, instead of moving every
  // block's geometry into new lists. An entry moving up (carried from a later index) is moved
  // first to last and one moving down last to first: with the order kept, neither overwrites
  // an entry still to be moved.
  if (context.reuse && carried_in_order(previous, carried, n)) {
    Shaped out = std::move(previous);
    const std::size_t old = out.geometries.size();
    if (n > old) {
      out.keys.resize(n);
      out.lines.resize(n);
      out.geometries.resize(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (carried[i] && *carried[i] > i) move_entry(out, *carried[i], i);
    }
    for (std::size_t i = n; i-- > 0;) {
      if (carried[i] && *carried[i] < i) move_entry(out, *carried[i], i);
    }
    out.keys.resize(n);
    out.lines.resize(n);
    out.geometries.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (carried[i] && out.lines[i] != nullptr) continue;
      out.keys[i] = std::nullopt;
      out.lines[i] = nullptr;
      if (!carried[i] || !out.geometries[i].estimated) out.geometries[i] = estimated(i);
    }
    out.inks = shape.inks;
    out.column = std::make_shared<const blocks::Column>();
    return out;
  }
  Shaped out;
  out.keys.reserve(n);
  out.lines.reserve(n);
  out.geometries.reserve(n);
  // A carried block's geometry is moved over, not copied (copying every block's rows cost a
  // book's worth of allocations); a block carried twice is wrapped afresh the second time.
  std::vector<bool> taken(previous.geometries.size(), false);
  auto carry = [&](std::size_t k) {
    taken[k] = true;
    return std::move(previous.geometries[k]);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::size_t> k = i < carried.size() ? carried[i] : std::nullopt;
    if (context.reuse && k && *k < previous.lines.size() && previous.lines[*k] != nullptr &&
        *k < previous.geometries.size() && !taken[*k]) {
      out.keys.push_back(previous.keys[*k]);
      out.lines.push_back(previous.lines[*k]);
      out.geometries.push_back(carry(*k));
      continue;
    }
    // A carried block has the text length and face it had, and the width is the same: its
    // estimate would come out the same.
    if (context.reuse && k && *k < previous.geometries.size() && !taken[*k] &&
        previous.geometries[*k].estimated) {
      out.keys.push_back(std::nullopt);
      out.lines.push_back(nullptr);
      out.geometries.push_back(carry(*k));
      continue;
    }
    out.keys.push_back(std::nullopt);
    out.lines.push_back(nullptr);
    out.geometries.push_back(estimated(i));
  }
  out.inks = shape.inks;
  return out;
}

namespace {

// The page columns kept for stacking over: the state's and the painted frame's, and one more
// for a frame still held while the next is laid out.
constexpr std::size_t kKeptPageColumns = 3;

// A page column to stack the page into: one stacked before that only the state's list still
// holds, else a new one; either way the list keeps it, as its newest.
std::shared_ptr<blocks::Column> spare_page_column(prepared::Prepared& state) {
  std::vector<std::shared_ptr<blocks::Column>>& kept = state.page_columns;
  std::shared_ptr<blocks::Column> column;
  // The UI thread alone holds columns, so a count of one is exact: nothing else can read it.
  auto free =
      std::find_if(kept.begin(), kept.end(), [](const auto& c) { return c.use_count() == 1; });
  if (free != kept.end()) {
    column = std::move(*free);
    kept.erase(free);
  } else {
    column = std::make_shared<blocks::Column>();
    if (kept.size() >= kKeptPageColumns) kept.erase(kept.begin());
  }
  kept.push_back(column);
  return column;
}

}  // namespace

std::shared_ptr<blocks::Column> stack_columns(prepared::Prepared& state) {
  prepared::ShapedColumns& shaped = state.shaped;
  const std::vector<blocks::Block>& page_blocks = state.page_shape->rendered->blocks;
  blocks::Floors floors;
  if (state.comparison_shape && shaped.comparison) {
    floors = blocks::Floors::across(page_blocks, shaped.page.geometries,
                                    state.comparison_shape->rendered->blocks,
                                    shaped.comparison->geometries);
  }
  std::shared_ptr<blocks::Column> page = spare_page_column(state);
  page->stack_over(page_blocks, shaped.page.geometries, floors);
  shaped.page.column = page;
  if (state.comparison_shape && shaped.comparison) {
    shaped.comparison->column = std::make_shared<const blocks::Column>(blocks::Column::stack_copied(
        state.comparison_shape->rendered->blocks, shaped.comparison->geometries, floors));
  }
  return page;
}

ui::Size Measure::operator()(std::optional<float> known_width, ui::AvailableSpace available_width) {
  const float measure = 65 * typography.advance * typography.size;
  float width = measure;
  if (known_width) {
    width = *known_width;
  } else if (available_width.is_definite()) {
    width = available_width.value;
  } else if (std::optional<float> last = last_width.get()) {
    width = *last;
  }
  last_width.set(width);

  auto state = prepared.borrow_mut();
  Geometry g;
  if (state->comparison_shape || !state->row_shapes.empty()) {
    g.slot = width * 0.5f;
    const float room = g.slot - 64;
    g.column = room > 0 && room < measure ? room : measure;
    g.inset = std::max((g.slot - g.column) * 0.5f, 32.0f);
  } else {
    // A width that is not positive (or not a number) falls back to the measure.
    g.column = width > 0 && width < measure ? width : measure;
    g.slot = g.column;
    width = g.column;
  }

  const bool rewrap = !state->shaped_from || state->shaped_from->width != g.column ||
                      state->shaped_from->page != state->page_shape ||
                      state->shaped_from->comparison != state->comparison_shape;
  // The page alone wrapped at another width (a pane opened or closed beside it, perhaps with an
  // edit made as it opened): hold the caret's row, or the first visible block, where it was
  // rather than the scroll offset. A comparison or a stack coming, going or standing beside
  // the page is left to the reveal of the fork that opens it and the rows placed level with
  // the fork.
  const bool alone = !state->comparison_shape && state->row_shapes.empty();
  std::optional<Anchor> kept;
  if (rewrap && alone && state->shaped_from && state->shaped_from->alone &&
      state->shaped_from->width != g.column) {
    const bool same = state->shaped_from->page == state->page_shape;
    kept = held_across_wrap(*state->shaped.page.column, state->page_shape->rendered->blocks,
                            same ? nullptr : &state->carried.page, scroll.offset().y,
                            viewport_height, caret_byte);
  }
  // The page column this measure stacked, which nothing else holds yet: shaping restacks it in
  // place rather than copying every block of a long document again.
  std::shared_ptr<blocks::Column> own_page;
  if (rewrap) {
    WrapContext context{state->shaped_from && state->shaped_from->width == g.column, g.column,
                        &state->advances, shaper.get()};
    Shaped old_page = std::exchange(state->shaped.page, Shaped{});
    std::optional<Shaped> old_comparison = std::exchange(state->shaped.comparison, std::nullopt);
    // The stack rows stay until stack_rows replaces them: the cache keeps their lines while the
    // page is shaped, so an edit on the page does not shape every row again.
    shaping::CarriedList page_carried = std::exchange(state->carried.page, {});
    std::optional<shaping::CarriedList> comparison_carried =
        std::exchange(state->carried.comparison, std::nullopt);
    if (state->comparison_shape) {
      state->shaped.comparison = wrap_columns(
          context, *state->comparison_shape, old_comparison ? std::move(*old_comparison) : Shaped{},
          comparison_carried ? *comparison_carried : shaping::CarriedList{});
    }
    state->shaped.page =
        wrap_columns(context, *state->page_shape, std::move(old_page), page_carried);
    state->slot_width = g.slot;
    state->column_width = g.column;
    state->inset = g.inset;
    state->shaped_from =
        prepared::ShapedFrom{state->page_shape, state->comparison_shape, g.column, alone};
    own_page = stack_columns(*state);
  }

  // The anchor: what was held across the wrap, else the first page block that reaches the top
  // of the visible part.
  std::optional<Anchor> anchor;
  if (!state->shaped.page.column->blocks.empty()) {
    const blocks::Column& page = *state->shaped.page.column;
    if (kept && kept->block < page.blocks.size()) {
      anchor = kept;
      hold(scroll, page, *anchor);
    } else {
      anchor = first_visible(page, scroll.offset().y);
    }
  }
  const float y = scroll.offset().y;

  const float viewport = viewport_height;
  for (std::size_t iteration = 0; iteration < kShapingIterations; ++iteration) {
    const float low = -y - viewport;
    const float high = -y + 2 * viewport;
    Shaped& page = state->shaped.page;
    std::optional<Shaped>& second = state->shaped.comparison;
    const auto page_band = shaping::band(*page.column, low, high);
    std::vector<std::size_t> page_wanted;
    std::vector<std::size_t> second_wanted;
    if (second) {
      const auto second_band = shaping::band(*second->column, low, high);
      const auto page_keys = shaping::block_keys(*page.column, page_band.first, page_band.second);
      const auto second_keys =
          shaping::block_keys(*second->column, second_band.first, second_band.second);
      page_wanted = shaping::wanted(page_band.first, page_band.second,
                                    shaping::showing(page.column->blocks, second_keys), page_named);
      second_wanted =
          shaping::wanted(second_band.first, second_band.second,
                          shaping::showing(second->column->blocks, page_keys), comparison_named);
    } else {
      page_wanted = shaping::wanted(page_band.first, page_band.second, {}, page_named);
    }
    if (!lacks_line(page, page_wanted) && !(second && lacks_line(*second, second_wanted))) break;

    const auto shape_start = timing::Clock::now();
    {
      auto cache = shape_cache.borrow_mut();
      shaping::ShapeContext context{state->column_width, &typography, &*cache, shaper.get()};
      shaping::shape_reached(context, *state->page_shape, page, page_wanted);
      if (second && state->comparison_shape) {
        shaping::shape_reached(context, *state->comparison_shape, *second, second_wanted);
      }
      timing::report("shape", context.blocks_shaped, shape_start);
      if (context.blocks_shaped > 0) cache->retain(keys_in_use(state->shaped));
    }
    const auto stack_start = timing::Clock::now();
    // Floors level blocks across both columns, so a shaped block beside a comparison may move
    // blocks of the other column: both are stacked anew.
    if (own_page && !second && own_page == state->shaped.page.column) {
      own_page->restack(state->page_shape->rendered->blocks, page.geometries, page_wanted);
    } else {
      own_page = stack_columns(*state);
    }
    timing::report("stack", state->shaped.page.column->blocks.size(), stack_start);
  }

  // Keep the anchor where it was on screen as estimates above it turn into shapes.
  if (anchor && anchor->block < state->shaped.page.column->blocks.size()) {
    hold(scroll, *state->shaped.page.column, *anchor);
  }

  float rows_bottom = 0;
  {
    auto cache = shape_cache.borrow_mut();
    rows_bottom = stack::stack_rows(*state, extent_start, typography, *cache, *shaper);
  }

  const float line = typography.line_height;
  const float second_height =
      state->shaped.comparison ? state->shaped.comparison->column->height : 0.0f;
  const float content =
      std::max({state->shaped.page.column->height, second_height, rows_bottom, line});
  return {width, tail + line + content};
}

Measure measure_for(const DocumentElement& element, float viewport_height,
                    std::shared_ptr<shaping::Shaper> shaper) {
  Measure measure;
  if (element.stack && element.stack->extent) measure.extent_start = element.stack->extent->first;
  measure.page_named = element.named_blocks(frame::ColumnKind::Page);
  measure.comparison_named = element.named_blocks(frame::ColumnKind::Comparison);
  measure.typography = element.typography;
  measure.last_width = element.last_width;
  measure.prepared = element.prepared;
  measure.scroll = element.scroll;
  measure.shape_cache = element.shape_cache;
  measure.viewport_height = viewport_height;
  measure.tail = element.tail;
  if (element.caret && element.edited_column.kind == frame::ColumnKind::Page) {
    measure.caret_byte = element.caret->byte;
  }
  measure.shaper = std::move(shaper);
  return measure;
}

Laid layout(const DocumentElement& element, ui::Window& window) {
  {
    auto state = element.prepared.borrow_mut();
    prepare(*state, element);
  }
  const float scroll_height = element.scroll.bounds().height;
  const float viewport = scroll_height > 0 ? scroll_height : window.viewport_size().height;
  Measure measure =
      measure_for(element, viewport, std::make_shared<shaping::SystemShaper>(window.text_system()));
  ui::MeasureFn fn = [measure = std::move(measure)](
                         std::optional<float> known_width, std::optional<float>,
                         ui::AvailableSpace available_width, ui::AvailableSpace) mutable {
    return measure(known_width, available_width);
  };
  const ui::LayoutId id = window.layout_engine().request_measured_layout({}, std::move(fn));
  return {id, element.prepared};
}

}  // namespace quenna_canvas::document::element::passes
