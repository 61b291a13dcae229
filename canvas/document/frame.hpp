#pragma once

// `Frame`: what the page element last prepared and painted, in window coordinates, and the hit
// tests that read it. The prepaint pass builds a new frame and replaces the view's frame cell;
// the paint pass adds what it drew. Readers clone the frame under a shared borrow of the cell
// and work on the copy, so a frame always describes the last picture on screen, one frame
// behind any state change made since.
//
// Units: logical pixels in window space for every `Rect` and origin; blocks of a `Column` are
// placed relative to that column's origin. Byte offsets are UTF-8 offsets into a column's
// rendered text; caret offsets are characters.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/geometry.hpp"
#include "canvas/spans.hpp"
#include "core/ulid.hpp"
#include "ui/geometry.hpp"

namespace quenna_canvas::document::frame {

using geometry::Rect;

// Which column holds the keyboard, or which column a point lies over.
enum class ColumnKind : std::uint8_t {
  Page = 0,
  Comparison = 1,
  StackRow = 2,
};

// A column's identity: its kind and, for a stack row, the ULID of the row's take (nil
// otherwise).
struct ColumnId {
  ColumnKind kind = ColumnKind::Page;
  quenna::Ulid take;

  static ColumnId page() { return {}; }
  static ColumnId comparison() { return {ColumnKind::Comparison, {}}; }
  static ColumnId row(const quenna::Ulid& take) { return {ColumnKind::StackRow, take}; }
  friend bool operator==(const ColumnId&, const ColumnId&) = default;
};

// One column's blocks as placed, shared between the frame, its copies and the layout state.
using SharedColumn = std::shared_ptr<const blocks::Column>;
// The ink runs of each block of one column, covering each block from its start.
using BlockInks = std::vector<spans::InkRuns>;
using SharedInks = std::shared_ptr<const BlockInks>;

// The rectangles one variant span's text covers, by its choice point.
struct VariantRects {
  quenna::Ulid alt;
  std::vector<Rect> rects;
  friend bool operator==(const VariantRects&, const VariantRects&) = default;
};

// One find match: the rectangles it covers and its colour (the current match has its own).
struct FoundMark {
  std::vector<Rect> rects;
  ui::Hsla color;
  friend bool operator==(const FoundMark&, const FoundMark&) = default;
};

// One commented range: its rectangles, its start and end as handed to the element, its tint.
struct CommentMark {
  std::vector<Rect> rects;
  std::size_t start = 0;
  std::size_t end = 0;
  ui::Hsla tint;
  friend bool operator==(const CommentMark&, const CommentMark&) = default;
};

// One collaborator's caret on the page: the name, its character offset in the page's flat
// text, its bar (x − 1, y, 2 wide, one line high) and colour.
struct RemoteCaretMark {
  std::string name;
  std::size_t offset = 0;
  Rect bar;
  ui::Hsla color;
  friend bool operator==(const RemoteCaretMark&, const RemoteCaretMark&) = default;
};

// Copies of element inputs that the paint pass needs again; hit testing ignores them.
struct LayoutCopies {
  std::optional<quenna::Ulid> caret_alt;
  // The compared choice point, while a comparison is shown.
  std::optional<quenna::Ulid> comparison_alt;
  bool comparison_shown = false;
  std::optional<quenna::Ulid> ghost;
  // The flashed choice point and the flash's strength, 0 to 1.
  std::optional<std::pair<quenna::Ulid, float>> flash;
  friend bool operator==(const LayoutCopies&, const LayoutCopies&) = default;
};

// The compared take's column.
struct ComparisonFrame {
  std::vector<VariantRects> variant_rects;
  std::vector<Rect> marks;
  std::vector<Rect> gutter_rules;
  // Written by the paint pass.
  std::vector<std::size_t> painted_blocks;
  std::vector<Rect> underlines;
  SharedInks inks;
  SharedColumn column;
  ui::Point origin;
  float column_width = 0;
  float element_height = 0;
  // 1 wide and as high as the element, at the second column's left edge: hit testing takes
  // its x as the column's left edge.
  Rect divider;
  ui::Hsla divider_ink;
  // The layout's slot width and inset.
  float slot_width = 0;
  float inset = 0;
};

// One take of the stack.
struct StackRowFrame {
  quenna::Ulid take;
  Rect rect;
  Rect label_rect;  // 24 high
  // Written by the paint pass.
  std::vector<std::size_t> painted_blocks;
  std::optional<std::string> label;
  SharedColumn column;
  SharedInks inks;
  // Where the row's text starts.
  ui::Point origin;
  // On the shown row: a bar 2 wide, 14 left of the text, as high as the row's column.
  std::optional<Rect> rule;
  // On every row but the first: a line 1 high at the row's top across the column width.
  std::optional<Rect> separator;
  // The row's take is the one the page shows.
  bool shown = false;
};

// The stack of takes in the second column.
struct StackFrame {
  quenna::Ulid alt;
  // The second column: x, y, slot width, element height.
  Rect area;
  // Its x is the stack's left edge.
  Rect divider;
  ui::Hsla divider_ink;
  ui::Hsla rule_ink;       // the rows' `rule`
  ui::Hsla separator_ink;  // the rows' `separator`
  // The scroll area's origin shifted by the scroll offset.
  ui::Point scroll_origin;
  std::vector<StackRowFrame> rows;  // stacking order
};

struct Frame {
  // An empty frame: no page blocks, not painted.
  Frame();

  std::vector<VariantRects> variant_rects;
  SharedInks page_inks;
  std::vector<Rect> marks;
  std::vector<FoundMark> found;
  std::vector<CommentMark> comment_marks;
  std::vector<Rect> seams;
  std::vector<Rect> empty_takes;
  LayoutCopies layout;
  ColumnId edited_column;
  std::vector<Rect> gutter_rules;
  std::optional<ui::Hsla> rule_ink;
  std::vector<Rect> selection;
  std::optional<Rect> caret;
  std::optional<ui::Hsla> caret_ink;
  std::optional<Rect> echo_caret;
  std::optional<ui::Hsla> echo_ink;
  std::vector<RemoteCaretMark> remote_carets;
  // Written by the paint pass.
  std::vector<std::size_t> painted_blocks;  // page blocks whose shaped line was painted
  std::vector<Rect> underlines;
  std::size_t drawn_remote_carets = 0;
  std::optional<Rect> drawn_caret;
  std::optional<ui::Hsla> drawn_caret_ink;  // present exactly when `drawn_caret` is
  std::optional<Rect> drawn_echo_caret;
  // The page column; never null.
  SharedColumn page;
  std::optional<ComparisonFrame> comparison;
  std::optional<StackFrame> stack;
  ui::Point page_origin;
  float column_width = 0;
  float element_height = 0;
  Rect visible;
  // A prepaint pass has filled the frame.
  bool painted = false;

  // A full copy: columns and ink lists are shared, every mark list is copied.
  Frame clone() const { return *this; }
};

// The column under a point, its placed blocks and the point relative to its origin.
struct ColumnHit {
  ColumnId column;
  SharedColumn blocks;
  ui::Point point;
};

// The column under window point (x, y): the nearest stack row when a stack with rows is shown
// and x is at or right of its divider; else the comparison when one is shown and x is at or
// right of its divider; else the page. Never fails: the page is the fallback.
ColumnHit column_under(const Frame& frame, float x, float y);

// A byte of a column's text and the caret's bias there (true: after).
struct ByteHit {
  std::size_t byte = 0;
  bool after = false;
  friend bool operator==(const ByteHit&, const ByteHit&) = default;
};

// The byte under point `point` (relative to the column's origin) in `column`: in the block
// nearest in y, the earlier block on a tie. None on a column without blocks.
std::optional<ByteHit> byte_in_column(const blocks::Column& column, ui::Point point);

// The byte under window point (x, y) when it lies over column `edited`; none over any other
// column or over a column without blocks.
std::optional<ByteHit> point_in_edited_column(const ColumnId& edited, const Frame& frame, float x,
                                              float y);

// How far `y` lies outside [top, top + height]: max(top − y, y − (top + height), 0), in the
// total order of floats, so that a NaN still gives a definite answer.
float distance_in_y(float top, float height, float y);

}  // namespace quenna_canvas::document::frame
