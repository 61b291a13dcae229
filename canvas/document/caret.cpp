// Caret placement, motion and selection. Every placement goes through `put_caret` (the caret
// only) or `place_reaching` (the caret or the selection's far end, then the announcement).

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/element/marks.hpp"
#include "canvas/document/frame.hpp"
#include "core/cursor.hpp"
#include "core/editor_ops.hpp"
#include "core/session.hpp"
#include "core/words.hpp"
#include "ui/executor.hpp"
#include "ui/window.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::document {

namespace caret_motion {

using quenna::cursor::Bias;

Bias bias_of(bool after) { return after ? Bias::After : Bias::Before; }

bool holds(const std::vector<quenna::Ulid>& ids, const quenna::Ulid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A choice point's extent in a column: from the least start to the greatest end of the text
// spans under it.
struct Extent {
  quenna::Ulid alt;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Walks each text span's path, so a nested span widens every choice point above it. Spans 3..5 and
// 8..10 under one choice point give it 3..10, gap included. A choice point with no text span gets
// no extent.
std::vector<Extent> extents_of(const quenna::cursor::RenderMap& map) {
  std::vector<Extent> out;
  absl::flat_hash_set<quenna::Ulid> alts;
  for (const quenna::cursor::RenderAlt& alt : map.alts) alts.insert(alt.alt);
  // Index into `out` of each choice point met so far.
  absl::flat_hash_map<quenna::Ulid, std::size_t> at;
  for (const quenna::cursor::RenderSpan& span : map.spans) {
    for (const quenna::Ulid& id : span.path) {
      // A path may also hold ids that are not choice points of the map; those are passed over.
      if (!alts.contains(id)) continue;
      // The stored index is the place the new extent is about to take in `out`; when the id is
      // already there, emplace keeps the old index.
      auto [it, fresh] = at.emplace(id, out.size());
      if (fresh) {
        out.push_back({id, span.start, span.end});
      } else {
        Extent& e = out[it->second];
        e.start = std::min(e.start, span.start);
        e.end = std::max(e.end, span.end);
      }
    }
  }
  return out;
}

// The far end moved toward `anchor` until no choice point is cut: one that encloses the anchor
// (in `enclosing`) must hold the far end, both ends included; any other must not hold it
// strictly inside.
std::size_t keep_whole(const quenna::cursor::RenderMap& map, std::size_t anchor, std::size_t far,
                       const std::vector<quenna::Ulid>& enclosing) {
  // With the anchor at 2 and a choice point at 5..10 that does not enclose it, a far end of 7
  // steps back through 6 to 5. With an enclosing one at 4..9 and the anchor at 6, a far end of 12
  // steps back to 9. At worst the search stops at the anchor, leaving nothing selected.
  const std::vector<Extent> extents = extents_of(map);
  auto fails = [&](std::size_t at) {
    for (const Extent& e : extents) {
      if (holds(enclosing, e.alt)) {
        if (at < e.start || at > e.end) return true;
      } else if (e.start < at && at < e.end) {
        return true;
      }
    }
    return false;
  };
  while (far != anchor && fails(far)) far = far < anchor ? far + 1 : far - 1;
  return far;
}

// One element per character rather than per byte, so the indices the word functions take and
// return are caret offsets.
std::vector<char32_t> characters_of(const spans::Rendered& text) {
  std::vector<char32_t> out;
  out.reserve(text.characters());
  for (std::size_t at = 0; at < text.text.size();) {
    std::size_t length = 1;
    out.push_back(zorl_common::utf::decode_at(text.text, at, &length));
    // Moves on by at least one byte, so a decoded length of zero cannot hang the loop.
    at += std::max<std::size_t>(length, 1);
  }
  return out;
}

std::size_t offset_of_byte(const spans::Rendered& text, std::size_t byte) {
  return text.char_of_byte(byte);
}

// The frame's column that holds the keyboard: the comparison, the stack row of the edited
// take, else the page.
const frame::SharedColumn& keyboard_column(const frame::Frame& f) {
  // A kind whose part is absent from this frame falls through to the page. The result refers into
  // the frame, so callers copy it before their borrow ends.
  if (f.edited_column.kind == frame::ColumnKind::Comparison && f.comparison.has_value()) {
    return f.comparison->column;
  }
  if (f.edited_column.kind == frame::ColumnKind::StackRow && f.stack.has_value()) {
    for (const frame::StackRowFrame& row : f.stack->rows) {
      if (row.take == f.edited_column.take) return row.column;
    }
  }
  return f.page;
}

// The placed block holding `byte`: the last starting at or before it, else the first.
std::size_t placed_block_of(const blocks::Column& column, std::size_t byte) {
  return element::marks::holding(column.blocks, byte);
}

// The visual row of a caret `pos` bytes into a block: the last row starting before it; a row
// starting exactly there counts with the bias after, or when it is the first row.
std::size_t visual_row(const geometry::TextGeometry& geometry, std::size_t pos, bool after) {
  // With rows starting at 0, 10 and 20, position 10 is on the second row with the bias after and
  // on the first without it. Position 0 is on the first row either way.
  std::size_t row = 0;
  for (std::size_t i = 0; i < geometry.rows.size(); ++i) {
    const std::size_t start = geometry.rows[i].start;
    if (start < pos || (start == pos && (after || i == 0))) row = i;
  }
  if (!geometry.rows.empty()) row = std::min(row, geometry.rows.size() - 1);
  return row;
}

}  // namespace caret_motion

void DocumentView::restart_blink(ui::Context<DocumentView>& cx) {
  // Shown at once, so a caret that has just moved is visible for the first half second instead of
  // continuing the old blink.
  caret_visible = true;
  // Replacing the handle cancels the previous loop.
  blink_task =
      cx.spawn([](ui::WeakEntity<DocumentView> self, ui::AsyncApp async) -> ui::Task<void> {
        for (;;) {
          co_await async.timer(std::chrono::milliseconds(500));
          // The loop holds the view only weakly and ends the first time the update fails.
          auto step = async.update(self, [](DocumentView& v, ui::Context<DocumentView>& c) {
            v.caret_visible = !v.caret_visible;
            c.notify();
          });
          if (!step) co_return;
        }
      });
}

// Callers keep this list in `selection_start_alternatives`, where it tells `keep_whole` which
// choice points the selection began in and must stay within.
std::vector<quenna::Ulid> DocumentView::alts_of_cursor() const {
  if (!session.caret) return {};
  return edited_map()->variants_at(*session.caret);
}

// Gives false, with the caret left where it was, when no cursor fits the offset. It neither
// announces the move nor restarts the blink; that is left to `place_reaching`.
bool DocumentView::put_caret(std::size_t offset, bool after) {
  const stack::StackRow* row = edited_row();
  // Only the part of a stack row from `start` to `end` can take the caret, so an offset beyond it
  // is pulled to the nearer end.
  if (row != nullptr) offset = std::clamp(offset, row->start, row->end);
  const std::optional<absl::flat_hash_map<quenna::Ulid, quenna::Ulid>> configuration =
      edited_configuration();
  if (!configuration) {
    session.goto_biased(offset, caret_motion::bias_of(after));
    return true;
  }
  // The cursor is looked up under the edited column's own configuration, which may show other
  // takes than the document's.
  std::optional<quenna::cursor::Cursor> found =
      session.cursor_under(*configuration, offset, caret_motion::bias_of(after));
  // In a stack row the caret must stay in the stacked choice point's take.
  if (found && row != nullptr && !caret_motion::holds(row->map->variants_at(*found), stack->alt)) {
    found.reset();
  }
  // One offset can be both the end of one run and the start of the next. When the side asked for
  // gives no usable cursor, the other side of the same offset is tried.
  if (!found) found = session.cursor_under(*configuration, offset, caret_motion::bias_of(!after));
  if (!found) return false;
  session.set_cursor(found->node, found->offset);
  return true;
}

// Either places the caret through `put_caret` or, with `extend`, moves the far end of the
// selection. With `free` the far end may cut a choice point; otherwise `keep_whole` may stop it
// short. When the caret cannot be placed it returns early, and none of the closing steps run.
void DocumentView::place_reaching(std::size_t offset, bool after, bool extend, bool free,
                                  ui::Window&, ui::Context<DocumentView>& cx) {
  // Clamped here as well, because the extending branch does not pass through `put_caret`.
  if (const stack::StackRow* row = edited_row()) {
    offset = std::clamp(offset, row->start, row->end);
  }
  bool bias = after;
  if (!extend) {
    if (!put_caret(offset, after)) return;
  } else {
    // An existing selection keeps its anchor, so repeated extensions grow from the same place.
    // Otherwise the caret becomes the anchor, and the choice points around it are recorded before
    // the far end is judged against them.
    std::size_t anchor = 0;
    if (session.selection) {
      anchor = session.selection->anchor;
    } else {
      anchor = edited_offset();
      selection_start_alternatives = alts_of_cursor();
    }
    std::size_t far = offset;
    if (!free)
      far = caret_motion::keep_whole(*edited_map(), anchor, far, selection_start_alternatives);
    // When `keep_whole` has moved the far end, the bias turns toward the anchor. An anchor at 2
    // and an offset of 7 cut back to 5 gives the bias before, which leans away from the choice
    // point starting at 5.
    if (far < offset) bias = false;
    if (far > offset) bias = true;
    session.select_in(edited_configuration(), anchor, far, caret_motion::bias_of(bias));
  }
  left_the_word_being_typed();
  // Remembered because an offset alone cannot tell which of two rows the caret is on where a line
  // wraps; `visual_row` reads it later.
  caret_bias = bias;
  reveal_caret.set(true);
  restart_blink(cx);
  follow_caret(cx);
  follow_comment(cx);
  cx.emit(ViewEvent::CaretMoved);
  cx.notify();
}

// `block` must be a valid index into the edited text's blocks. The result is a character offset,
// although blocks are kept in bytes.
std::size_t DocumentView::paragraph_edge(std::size_t block, bool end) const {
  const SharedRendered text = edited_text();
  const blocks::Block& b = text->blocks[block];
  return caret_motion::offset_of_byte(*text, end ? b.end : b.start);
}

// Steps through the cursor map instead of adding one to the offset. A plain move sets the very
// cursor the step gave, so the run it landed in is kept; an extending move hands only the offset
// to `place_reaching`. A direction of zero counts as right.
void DocumentView::move_horizontally(int direction, bool extend, ui::Window& window,
                                     ui::Context<DocumentView>& cx) {
  goal_x.reset();
  if (!session.caret) return;
  const bool right = direction >= 0;
  const std::shared_ptr<const quenna::cursor::RenderMap> column_map = edited_map();
  auto stepped = right ? quenna::cursor::move_right(*column_map, *session.caret)
                       : quenna::cursor::move_left(*column_map, *session.caret);
  if (!stepped) return;
  quenna::cursor::Cursor next = *stepped;
  const std::optional<std::size_t> flat = quenna::session::flat_offset(*column_map, next);
  if (!flat) return;
  if (const stack::StackRow* row = edited_row()) {
    // A step that would leave the take's part of the stack row is refused, not clamped.
    if (*flat < row->start || *flat > row->end) return;
    if (!caret_motion::holds(column_map->variants_at(next), stack->alt)) {
      // At the take's edge the step landed in the neighbouring run: take the take's side.
      const std::optional<quenna::cursor::Cursor> inside = column_map->cursor_at_biased(
          *flat, right ? quenna::cursor::Bias::Before : quenna::cursor::Bias::After);
      // No move is made if the reread cursor is still outside the take, or if it is the caret's
      // present place.
      if (!inside || !caret_motion::holds(column_map->variants_at(*inside), stack->alt) ||
          *inside == *session.caret) {
        return;
      }
      next = *inside;
    }
  }
  if (extend) {
    place_reaching(*flat, right, true, false, window, cx);
    return;
  }
  session.set_cursor(next.node, next.offset);
  left_the_word_being_typed();
  // With rows starting at 0 and 10, moving right from 9 to 10 counts as the second row, while
  // moving left from 11 to 10 counts as the first.
  caret_bias = right;
  reveal_caret.set(true);
  restart_blink(cx);
  follow_comment(cx);
  cx.notify();
}

void DocumentView::move_vertically(long rows, bool extend, ui::Window& window,
                                   ui::Context<DocumentView>& cx) {
  if (!session.caret) return;
  // Copied out of the frame, so the borrow ends with this statement and is not held during the
  // placement below.
  const frame::SharedColumn column = caret_motion::keyboard_column(*frame.borrow());
  if (column == nullptr || column->blocks.empty()) return;
  const SharedRendered text = edited_text();
  const std::size_t byte = text->byte_of(edited_offset());
  const std::size_t block = caret_motion::placed_block_of(*column, byte);
  const blocks::PlacedBlock& placed = column->blocks[block];
  const std::size_t pos = byte > placed.start ? byte - placed.start : 0;
  const std::size_t row = caret_motion::visual_row(placed.geometry, pos, caret_bias);
  // The x is taken from the caret only on the first of a run of vertical moves. Later ones reuse
  // it, so crossing a short row does not pull the caret sideways for good.
  if (!goal_x) goal_x = column->point_of_byte(byte, caret_bias).x;
  const float x = *goal_x;
  const auto target = column->step_rows(block, row, rows);
  if (!target) return;
  const blocks::PlacedBlock& landed = column->blocks[target->first];
  const float line = landed.geometry.line_height;
  // Aims at the middle of the target row, clear of the borders with its neighbours: a block top of
  // 100, a line height of 20 and row 2 give 150.
  const float y = landed.top + line * static_cast<float>(target->second) + line * 0.5f;
  const std::optional<frame::ByteHit> hit = frame::byte_in_column(*column, ui::Point{x, y});
  if (!hit) return;
  std::size_t row_start = landed.start;
  if (target->second < landed.geometry.rows.size()) {
    row_start += landed.geometry.rows[target->second].start;
  }
  // A hit on the row's first byte takes the bias after. With the bias before, `visual_row` would
  // count it as the end of the row above, and the next move would start from the wrong row.
  const bool after = hit->byte == row_start || hit->after;
  place_reaching(caret_motion::offset_of_byte(*text, hit->byte), after, extend, false, window, cx);
  // Stored again after the placement, so the next vertical move aims at the same x whatever the
  // placement did to it.
  goal_x = x;
}

std::optional<long> DocumentView::rows_per_page() const {
  const auto f = frame.borrow();
  // Written as a negated comparison so that a line height that is not a number is refused along
  // with zero and negative ones.
  if (f->page->blocks.empty() || !(typography.line_height > 0)) return std::nullopt;
  // One row less than fits, so a row of the old view stays as context: a height of 600 with lines
  // of 25 gives 23. The result is at least 1, even in a very low window.
  const float rows = std::floor(f->visible.height / typography.line_height) - 1;
  return rows >= 1 ? static_cast<long>(rows) : 1L;
}

void DocumentView::move_by_word(bool forward, bool extend, ui::Window& window,
                                ui::Context<DocumentView>& cx) {
  goal_x.reset();
  if (!session.caret) return;
  const std::vector<char32_t> characters = caret_motion::characters_of(*edited_text());
  const std::size_t at = edited_offset();
  const std::size_t target = forward ? quenna::words::end_of_next_word(characters, at)
                                     : quenna::words::start_of_previous_word(characters, at);
  place_reaching(target, forward, extend, false, window, cx);
}

// Goes to the edge of the caret's own paragraph first, and to the neighbour's only when already
// there. With paragraphs at 0..10 and 11..20, forward from 4 gives 10, then 20. In the last or
// first paragraph the neighbour is the paragraph itself, so the caret stays.
void DocumentView::move_by_paragraph(bool forward, bool extend, ui::Window& window,
                                     ui::Context<DocumentView>& cx) {
  if (!session.caret) return;
  const SharedRendered text = edited_text();
  if (text->blocks.empty()) return;
  const std::size_t at = edited_offset();
  const std::size_t byte = text->byte_of(at);
  const std::size_t block = blocks::block_of(text->blocks, byte);
  std::size_t target = paragraph_edge(block, forward);
  if (at == target) {
    const std::size_t next =
        forward ? std::min(block + 1, text->blocks.size() - 1) : (block == 0 ? 0 : block - 1);
    target = paragraph_edge(next, forward);
  }
  goal_x.reset();
  // The bias points into the paragraph reached: before at its end, after at its start.
  place_reaching(target, !forward, extend, false, window, cx);
}

namespace caret_motion {

// The caret's row of the keyboard's column in the last frame, as the bytes [start, end) of
// the column's text; none without blocks or a caret.
std::optional<std::pair<std::size_t, std::size_t>> caret_row(const DocumentView& view) {
  if (!view.session.caret) return std::nullopt;
  const frame::SharedColumn column = caret_motion::keyboard_column(*view.frame.borrow());
  if (column == nullptr || column->blocks.empty()) return std::nullopt;
  const std::size_t byte = view.edited_text()->byte_of(view.edited_offset());
  const blocks::PlacedBlock& placed = column->blocks[caret_motion::placed_block_of(*column, byte)];
  // A block without rows counts as one row covering the whole block.
  if (placed.geometry.rows.empty()) return std::pair{placed.start, placed.end};
  const std::size_t pos = byte > placed.start ? byte - placed.start : 0;
  const geometry::Row& row =
      placed.geometry.rows[caret_motion::visual_row(placed.geometry, pos, view.caret_bias)];
  // Row bounds count from the block's start, so they are shifted into the column's bytes.
  return std::pair{placed.start + row.start, placed.start + row.end};
}

}  // namespace caret_motion

void DocumentView::move_to_line_start(ui::Window& window, ui::Context<DocumentView>& cx) {
  const auto row = caret_motion::caret_row(*this);
  if (!row) return;
  goal_x.reset();
  // The bias after keeps the caret on this row. With rows 0..10 and 10..18, going from 14 to 10
  // with the bias before would count as the end of the first row.
  place_reaching(caret_motion::offset_of_byte(*edited_text(), row->first), true, false, false,
                 window, cx);
}

void DocumentView::move_to_line_end(ui::Window& window, ui::Context<DocumentView>& cx) {
  const auto row = caret_motion::caret_row(*this);
  if (!row) return;
  goal_x.reset();
  // The bias before is the counterpart: from 5 in rows 0..10 and 10..18, the caret at 10 still
  // counts as being on the first row.
  place_reaching(caret_motion::offset_of_byte(*edited_text(), row->second), false, false, false,
                 window, cx);
}

void DocumentView::select_to_line_start(ui::Window& window, ui::Context<DocumentView>& cx) {
  const auto row = caret_motion::caret_row(*this);
  if (!row) return;
  goal_x.reset();
  // Not free, so the selection may stop short of the row's edge rather than cut a choice point.
  place_reaching(caret_motion::offset_of_byte(*edited_text(), row->first), true, true, false,
                 window, cx);
}

void DocumentView::select_to_line_end(ui::Window& window, ui::Context<DocumentView>& cx) {
  const auto row = caret_motion::caret_row(*this);
  if (!row) return;
  goal_x.reset();
  place_reaching(caret_motion::offset_of_byte(*edited_text(), row->second), false, true, false,
                 window, cx);
}

void DocumentView::select_word(ui::Window& window, ui::Context<DocumentView>& cx) {
  if (!session.caret) return;
  const std::vector<char32_t> characters = caret_motion::characters_of(*edited_text());
  const auto [start, end] = quenna::words::run_at(characters, edited_offset());
  // The caret goes to the word's start first, and the choice points there are recorded, so that
  // the selection is judged from that end and not from where the caret was.
  if (!put_caret(start, true)) return;
  selection_start_alternatives = alts_of_cursor();
  place_reaching(end, false, true, false, window, cx);
}

void DocumentView::select_paragraph(ui::Window& window, ui::Context<DocumentView>& cx) {
  if (!session.caret) return;
  const SharedRendered text = edited_text();
  const std::size_t byte = text->byte_of(edited_offset());
  if (text->blocks.empty()) return;
  std::size_t index = blocks::block_of(text->blocks, byte);
  // A block that ends where the next starts holds that byte too, and comes first.
  if (index > 0 && text->blocks[index - 1].end >= byte) --index;
  const blocks::Block* found = &text->blocks[index];
  // A caret that lies in no block, such as between two of them, selects nothing.
  if (!(found->start <= byte && byte <= found->end)) return;
  const std::size_t start = caret_motion::offset_of_byte(*text, found->start);
  const std::size_t end = caret_motion::offset_of_byte(*text, found->end);
  if (!put_caret(start, true)) return;
  selection_start_alternatives = alts_of_cursor();
  place_reaching(end, false, true, false, window, cx);
}

void DocumentView::select_document(ui::Window& window, ui::Context<DocumentView>& cx) {
  if (!put_caret(0, true)) return;
  selection_start_alternatives = alts_of_cursor();
  const SharedRendered text = edited_text();
  const std::size_t characters = text->characters();
  // Free, because a choice point at the very start would otherwise hold the selection: with one at
  // 0..5 enclosing the anchor, `keep_whole` would stop at 5 instead of the end of the text.
  place_reaching(characters, false, true, true, window, cx);
}

void DocumentView::click(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx) {
  // The popup closes even when the click then hits no text.
  close_chooser();
  const frame::ColumnHit hit = frame::column_under(*frame.borrow(), x, y);
  if (hit.blocks == nullptr || hit.blocks->blocks.empty()) return;
  const std::optional<frame::ByteHit> byte = frame::byte_in_column(*hit.blocks, hit.point);
  if (!byte) return;
  marked_text.reset();
  goal_x.reset();
  // Set before the byte becomes an offset: the byte belongs to the column that was hit, and
  // `edited_text` has to give that column's text.
  edited_column = hit.column;
  const std::size_t offset = caret_motion::offset_of_byte(*edited_text(), byte->byte);
  place_reaching(offset, byte->after, false, false, window, cx);
  window.focus(focus);
}

// Measures against the column already being edited, not the one under the pointer, so a drag
// cannot carry the selection into another column. The selection is free to end inside a choice
// point.
void DocumentView::drag_to(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx) {
  const std::optional<frame::ByteHit> hit =
      frame::point_in_edited_column(edited_column, *frame.borrow(), x, y);
  if (!hit) return;
  const std::size_t offset = caret_motion::offset_of_byte(*edited_text(), hit->byte);
  goal_x.reset();
  place_reaching(offset, hit->after, true, true, window, cx);
}

void DocumentView::extend_to(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx) {
  close_chooser();
  const std::optional<frame::ByteHit> hit =
      frame::point_in_edited_column(edited_column, *frame.borrow(), x, y);
  if (!hit) return;
  marked_text.reset();
  goal_x.reset();
  const std::size_t offset = caret_motion::offset_of_byte(*edited_text(), hit->byte);
  place_reaching(offset, hit->after, true, true, window, cx);
  window.focus(focus);
}

// Tries each offset by really placing the caret there, so every try has the full effects of
// `place_reaching`. On success the caret rests at the offset returned. On failure it stays where
// the last try left it, and the pair holds the text's length; an empty text moves nothing.
std::pair<bool, std::size_t> DocumentView::first_caret_in_take(ui::Window& window,
                                                               ui::Context<DocumentView>& cx) {
  const SharedRendered text = page_text();
  const std::size_t characters = text->characters();
  for (std::size_t offset = 0; offset < characters; ++offset) {
    edited_column = frame::ColumnId::page();
    marked_text.reset();
    goal_x.reset();
    place_reaching(offset, true, false, false, window, cx);
    window.focus(focus);
    // The caret's run goes along with the offset, which alone would be ambiguous where two runs
    // meet.
    const std::optional<quenna::Ulid> run =
        session.caret ? std::optional(session.caret->node) : std::nullopt;
    if (quenna::editor_ops::find_innermost_alt_in_map(session.document.root,
                                                      session.document.configuration, *map(),
                                                      session.cursor_offset(), run)) {
      return {true, offset};
    }
  }
  return {false, characters};
}

}  // namespace quenna_canvas::document
