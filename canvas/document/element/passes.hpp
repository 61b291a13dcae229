#pragma once

// The layout pass of the page element, in two steps.
//
// Preparation (`prepare`): when the page's or the comparison's rendered text, the ghost choice
// point or the typography changed since the last frame, every block becomes a `ToShape` entry;
// unchanged blocks are carried from the last preparation.
//
// Measurement (`Measure`, called by the toolkit with the space available): fixes the column
// width (about 65 characters), wraps every block from a reusable shaped line or an estimate,
// stacks the columns, then shapes only the wanted blocks (near the viewport, named by a mark,
// or counterparts of either in the other column) and restacks, at most three times. It keeps
// the first visible block where it was on screen (across a new width of the page alone, the
// caret's row while it is in view), lays out the stack of takes and answers the element's
// size.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "canvas/document/cell.hpp"
#include "canvas/document/element.hpp"
#include "canvas/document/element/prepared.hpp"
#include "canvas/shaping.hpp"
#include "canvas/typography.hpp"
#include "ui/element.hpp"
#include "ui/layout.hpp"

namespace quenna_canvas::document::element::passes {

// The sentence whose shaped width, per character, estimates the advance of a face.
inline constexpr std::string_view kSampleSentence =
    "The orchard had been her grandfather's, and then nobody's, and the trees went on bearing "
    "fruit that nobody came to pick in the long summers after.";
static_assert(kSampleSentence.size() == 146);

// The width of one byte in `face`, measured once per (size, weight) from the sample sentence
// and kept in `advances`; 0 when the sentence cannot be shaped.
float advance_of(prepared::Advances& advances, shaping::Shaper& shaper,
                 const typography::BlockFace& face);

// Preparation of the layout pass: renews the page, comparison and stack-row preparations of
// `state` from `element` when their inputs changed. Answers the number of page and comparison
// blocks built afresh (0 when nothing was prepared).
std::size_t prepare(prepared::Prepared& state, const DocumentElement& element);

// What wrap_columns works with.
struct WrapContext {
  bool reuse = false;  // the previous wrap was made at this width
  float width = 0;     // the wrap width
  prepared::Advances* advances = nullptr;
  shaping::Shaper* shaper = nullptr;
};

// One column wrapped at the context's width: a block carried (per `carried`) from a block of
// `previous` that has a shaped line keeps its key, line and geometry when reuse is allowed;
// every other block gets an estimated geometry. The column is left empty for stack_columns.
shaping::Shaped wrap_columns(WrapContext& context, const shaping::ToShape& shape,
                             shaping::Shaped previous, const shaping::CarriedList& carried);

// Restacks the page and the comparison, levelled by floors when both are shown. Answers the
// new page column, which the state alone holds until it is handed on.
std::shared_ptr<blocks::Column> stack_columns(prepared::Prepared& state);

// The measure function of the page's layout node. Holds shared handles only; callable many
// times per frame. Moves the scroll offset to keep the first visible block in place, or, when
// the page with nothing beside it is wrapped at a new width, the caret's row while it is in
// view.
struct Measure {
  std::optional<std::size_t> extent_start;  // start byte of the stack's extent on the page
  std::vector<std::size_t> page_named;
  std::vector<std::size_t> comparison_named;
  typography::Typography typography;
  cell::Cell<std::optional<float>> last_width;
  cell::Cell<prepared::Prepared> prepared;
  ui::ScrollHandle scroll;
  cell::Cell<prepared::ShapeCache> shape_cache;
  float viewport_height = 0;
  float tail = 0;
  std::optional<std::size_t> caret_byte;  // the caret's page byte, when the page holds it
  std::shared_ptr<shaping::Shaper> shaper;

  // The element's size for a known width or the width available.
  ui::Size operator()(std::optional<float> known_width, ui::AvailableSpace available_width);
};

// The measure function over `element` and its caches, before the preparation is known to be
// current: captures the named blocks of both columns.
Measure measure_for(const DocumentElement& element, float viewport_height,
                    std::shared_ptr<shaping::Shaper> shaper);

// The layout pass: prepares, then registers the element's measured layout node.
struct Laid {
  ui::LayoutId id = 0;
  cell::Cell<prepared::Prepared> prepared;
};
Laid layout(const DocumentElement& element, ui::Window& window);

}  // namespace quenna_canvas::document::element::passes
