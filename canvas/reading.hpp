#pragma once

// The reading element: a document shown read-only as continuous prose, set like the page in
// one centred column of limited measure and scrolled by an offset its owner gives. Used for
// past versions of the book and the settings window's sample. It has no caret, selection,
// marks or second column, and shapes every block on every prepaint (from its own cache when a
// block is unchanged); the paint pass leaves a `ReadingFrame` saying where every block and
// every painted line stands, which the shell scrolls by and scripted runs search.
//
// Lengths are logical pixels.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/document/cell.hpp"
#include "canvas/geometry.hpp"
#include "canvas/shaping.hpp"
#include "canvas/spans.hpp"
#include "canvas/typography.hpp"
#include "core/document.hpp"
#include "core/ulid.hpp"
#include "ui/element.hpp"
#include "ui/text.hpp"

namespace quenna_canvas::reading {

// What the reading shows: an optional title set above the text, and the document rendered.
struct Prose {
  std::shared_ptr<const std::string> title;  // null when absent
  std::shared_ptr<const spans::Rendered> rendered = std::make_shared<const spans::Rendered>();

  // `document` rendered under its own configuration, without a title.
  static Prose of(const quenna::document::Document& document);
};

// Shaped lines by key, kept by the owner from frame to frame, and how many lines were shaped
// so far (one per cache miss).
struct ShapeCache {
  shaping::ShapeCache lines;
  std::size_t shaped = 0;
};

// The result of the prepaint pass.
struct LaidOut {
  blocks::Column column;
  std::vector<ui::SharedLine> lines;  // one per block, in block order
  ui::SharedLine title_line;          // null without a title
  float title_height = 0;             // 36 per row of the title, 0 without one
  float title_gap = 0;                // 16 with a title, 0 without
  float inset = 0;                    // from the element's left edge to the text column
  float scroll = 0;                   // the offset actually used
  float content_height = 0;
};

// One block of the prose: its key, its top in content coordinates (0 = top of the content,
// whatever the scroll) and its height.
struct ReadBlock {
  quenna::Ulid key;
  float y = 0;
  float height = 0;
  friend bool operator==(const ReadBlock&, const ReadBlock&) = default;
};

// A painted title or block: its text, the position of its first line relative to the
// element's top-left corner after scrolling, and the font size it was set in.
struct ReadWords {
  std::string text;
  float x = 0;
  float y = 0;
  float size = 0;
  friend bool operator==(const ReadWords&, const ReadWords&) = default;
};

// What the last paint pass drew. A new frame is empty and not painted.
struct ReadingFrame {
  std::vector<ReadBlock> blocks;  // every block, in order
  std::vector<ReadWords> words;   // the title (when present) and every painted block
  geometry::Rect bounds;          // the element's bounds in the window
  geometry::Rect mask;            // the visible part: the bounds clipped by the enclosing clip
  float scroll = 0;
  float content_height = 0;
  bool painted = false;

  // A full copy.
  ReadingFrame clone() const { return *this; }
};

class ReadingElement : public ui::Element {
 public:
  typography::Typography typography;
  std::string id;  // the shell gives "quenna-reading"
  // Shared with the owner, which keeps the same cells for every element it builds.
  document::cell::Cell<ReadingFrame> frame;
  document::cell::Cell<ShapeCache> cache;
  std::shared_ptr<const Prose> prose;  // nothing is laid out or painted without it
  float scroll = 0;                    // the offset asked for, down from the content's top
  // Kept from the prepaint pass to the paint pass of one frame.
  std::optional<LaidOut> laid_out;

  std::optional<std::string> element_id() const override {
    return id.empty() ? std::nullopt : std::optional(id);
  }
  // A leaf 100 % of its parent's width and height; no input or pointer handlers.
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override;
  void prepaint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;
  void paint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;
};

// The column's wrap width for an element `width` wide: at most 65 characters, at least 1.
float wrap_width(const typography::Typography& typography, float width);

// The prepaint pass over `bounds`, shaping through `shaper`; renews the element's cache.
LaidOut lay_out(const ReadingElement& element, ui::Bounds bounds, shaping::Shaper& shaper);

// The paint pass of `laid_out` over `bounds`; replaces the element's frame.
void paint(const ReadingElement& element, const LaidOut& laid_out, ui::Bounds bounds,
           ui::Window& window);

}  // namespace quenna_canvas::reading
