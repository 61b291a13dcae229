#pragma once

// The page element's state that outlives one element: its layout state and the shape cache.
// The document view owns both, each in a shared cell, and hands the cells to every element it
// builds. The layout pass fills them; prepaint and paint read them.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/shaping.hpp"
#include "canvas/spans.hpp"
#include "canvas/spelling.hpp"
#include "canvas/typography.hpp"
#include "core/ulid.hpp"
#include "ui/text.hpp"

namespace quenna_canvas::document::element::prepared {

// Shaped lines by key, shared by the page, the comparison and every stack row.
using ShapeCache = shaping::ShapeCache;

// What a preparation was made from; the same handles, ghost and typography need none again.
struct Inputs {
  std::optional<quenna::Ulid> ghost;
  typography::Typography typography;
  std::shared_ptr<const spans::Rendered> page;
  std::shared_ptr<const spans::Rendered> comparison;  // null without a comparison
};

// For each block of the current preparation, the previous block it was carried from; taken by
// the next wrap.
struct Carried {
  shaping::CarriedList page;
  std::optional<shaping::CarriedList> comparison;  // absent without a comparison
};

// Measured advance (pixels per byte of the sample sentence) by (bits of the font size, bits of
// the font weight).
using Advances = absl::flat_hash_map<std::pair<std::uint32_t, std::uint32_t>, float>;

// One stack row, shaped in full.
struct ShapedRow {
  std::vector<shaping::ShapeKey> keys;  // one per block
  std::vector<ui::SharedLine> lines;    // one per block
  std::shared_ptr<const blocks::Column> column;
  shaping::SharedInks inks;
  float top = 0;       // the row's top, in column coordinates
  float text_top = 0;  // the top of the row's text
  float height = 0;
};

// The wrap state of every column.
struct ShapedColumns {
  shaping::Shaped page;
  std::vector<ShapedRow> rows;
  std::optional<shaping::Shaped> comparison;  // present exactly while a comparison is shown
};

// What the current wrap was made from.
struct ShapedFrom {
  std::shared_ptr<const shaping::ToShape> page;
  std::shared_ptr<const shaping::ToShape> comparison;  // null without a comparison
  float width = 0;
  bool alone = true;  // neither a comparison nor a stack stood beside the page
};

// Misspelled ranges of one block, relative to the block's start.
using SharedRanges = std::shared_ptr<const std::vector<spelling::ByteRange>>;

// Spelling marks per block, kept with the preparations they belong to; absent entries are not
// checked yet.
struct Marked {
  using Hashes = std::vector<std::optional<std::uint64_t>>;
  std::vector<std::optional<SharedRanges>> page;
  std::vector<std::optional<SharedRanges>> comparison;
  // Each block's text hash once known, beside its marks: a block not checked yet is looked up
  // in the cache at every renewal, and hashing every such text of a long book again took a
  // good part of each frame while the sweep went on.
  Hashes page_hashes;
  Hashes comparison_hashes;
  std::shared_ptr<const shaping::ToShape> page_from;
  std::shared_ptr<const shaping::ToShape> comparison_from;
  std::uint64_t generation = 0;

  // Brings the marks up to date: nothing while `page`, `comparison` (same handles) and
  // `generation` are the ones recorded; otherwise each block's marks are read again and the
  // three recorded. Under the same generation a block whose text the recorded preparations
  // share keeps its marks; the others are read from `spellings`, which is pruned to the
  // blocks' texts (one renewal, page blocks then comparison blocks) once it holds many more.
  void renew(std::shared_ptr<const shaping::ToShape> page,
             std::shared_ptr<const shaping::ToShape> comparison, std::uint64_t generation,
             spelling::Spellings& spellings);
};

// An empty preparation: no blocks, over an empty rendering.
std::shared_ptr<const shaping::ToShape> empty_shape();

// The element's layout state: what the layout pass prepared and measured.
struct Prepared {
  std::optional<Inputs> inputs;  // absent until the first preparation
  Carried carried;
  std::optional<typography::Typography> row_typography;
  Advances advances;
  std::vector<std::shared_ptr<const shaping::ToShape>> row_shapes;  // one per stack row
  std::vector<std::shared_ptr<const spans::Rendered>> row_sources;  // what they were made from
  ShapedColumns shaped;
  float slot_width = 0;    // horizontal room of each column
  float column_width = 0;  // wrap width of every column
  float inset = 0;         // left inset of a column within its slot
  Marked marked;
  std::shared_ptr<const shaping::ToShape> page_shape = empty_shape();
  std::shared_ptr<const shaping::ToShape> comparison_shape;  // null without a comparison
  std::optional<ShapedFrom> shaped_from;
  // The page columns stacked last, newest last. One that nothing else holds any more (the
  // frame that painted it has gone) is stacked over again for the next page, so a long
  // document's column is not allocated and copied anew on every key.
  std::vector<std::shared_ptr<blocks::Column>> page_columns;
};

}  // namespace quenna_canvas::document::element::prepared
