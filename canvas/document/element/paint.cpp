/*
 * Draws a prepared frame and connects it to the mouse and keyboard. Highlights go down first, then
 * text, underlines and carets, so each layer lies over the one before. What was really drawn is
 * then written back to the shared frame, which is borrowed for reading while drawing and must be
 * released before that write. Last come the input handler, the cursor style and the mouse
 * handlers; these ask `press_acts` and `move_act` what an event means and carry the answer out on
 * the view.
 */
#include "canvas/document/element/paint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "canvas/document.hpp"
#include "canvas/document/cell.hpp"
#include "canvas/document/element/marks.hpp"
#include "canvas/document/input.hpp"
#include "canvas/shaping.hpp"
#include "ui/scene.hpp"

namespace quenna_canvas::document::element::paint {

namespace {

using frame::Rect;

// The factor scales the alpha the colour already has instead of replacing it: alpha 0.5 with
// factor 0.4 gives 0.2.
ui::Hsla with_alpha(ui::Hsla color, float factor) {
  color.a = std::clamp(color.a * factor, 0.0f, 1.0f);
  return color;
}

void fill(ui::Window& window, const Rect& r, ui::Hsla color) {
  ui::Quad quad;
  quad.bounds = {r.x, r.y, r.width, r.height};
  quad.background = color;
  window.paint_quad(std::move(quad));
}

void fill_all(ui::Window& window, const std::vector<Rect>& rects, ui::Hsla color) {
  for (const Rect& r : rects) fill(window, r, color);
}

// A column as the text and underline steps see it: blocks, shaped lines, origin.
struct TextColumn {
  // Neither pointer owns anything: they point into the frame and the prepared state, so a
  // `TextColumn` may be used only while both borrows last. A null `column` means there is nothing
  // to draw.
  const blocks::Column* column = nullptr;
  const std::vector<ui::SharedLine>* lines = nullptr;
  ui::Point origin;
};

// The shaped line of block `i`, or null while the block is estimated.
const ui::ShapedLine* line_of(const TextColumn& c, std::size_t i) {
  if (c.lines == nullptr || i >= c.lines->size()) return nullptr;
  return (*c.lines)[i].get();
}

// The visible blocks of a column: [first, end) by bisection, a block touching an edge
// included.
std::pair<std::size_t, std::size_t> visible_blocks(const TextColumn& c, const Rect& visible) {
  // `visible` is in window coordinates and the blocks are in column coordinates, so the origin is
  // taken off: with the origin at -300, a visible area from 0 to 600 becomes the band 300 to 900.
  return shaping::band(*c.column, visible.y - c.origin.y, visible.y + visible.height - c.origin.y);
}

// Paints the visible blocks that have a shaped line; answers their indices. A failed line is
// reported and still counts.
std::vector<std::size_t> paint_text(ui::Window& window, const TextColumn& c, const Rect& visible) {
  std::vector<std::size_t> painted;
  if (c.column == nullptr) return painted;
  const auto [first, end] = visible_blocks(c, visible);
  for (std::size_t i = first; i < end; ++i) {
    const ui::ShapedLine* line = line_of(c, i);
    // A block without a line is left out of the answer too, so the indices can have gaps.
    if (line == nullptr) continue;
    const blocks::PlacedBlock& block = c.column->blocks[i];
    const auto result =
        window.paint_line(*line, {c.origin.x, c.origin.y + block.top}, block.geometry.line_height);
    if (!result) {
      std::fputs(fmt::format("canvas: paint failed: {}\n", ui::message(result.error())).c_str(),
                 stderr);
    }
    painted.push_back(i);
  }
  return painted;
}

// The y of an underline below the baseline of the row a piece lies on.
float underline_y(const ui::ShapedLine& line, const Rect& piece) {
  // Centres the line's ascent and descent in the row. For a row 24 high with ascent 12 and descent
  // 4 the baseline is at 16, and the underline lies 3.4 below it, at 19.4 from the top of the
  // piece.
  const float baseline = (piece.height + line.ascent() - line.descent()) / 2;
  return piece.y + baseline + 0.85f * line.descent();
}

// Wavy underlines under the marks of the visible blocks; answers the pieces underlined.
std::vector<Rect> spelling_underlines(
    ui::Window& window, const TextColumn& c,
    const std::vector<std::optional<prepared::SharedRanges>>& marks,
    std::optional<ByteRange> excluded, const Rect& visible, ui::Hsla color) {
  std::vector<Rect> underlined;
  if (c.column == nullptr) return underlined;
  const auto [first, end] = visible_blocks(c, visible);
  std::vector<Rect> pieces;
  for (std::size_t i = first; i < end; ++i) {
    const ui::ShapedLine* line = line_of(c, i);
    // The line is needed for its ascent and descent, so a block that has marks but no shaped line
    // yet gets no underline.
    if (line == nullptr || i >= marks.size() || !marks[i] || *marks[i] == nullptr) continue;
    pieces.clear();
    marks::append_mark_pieces(c.column->blocks[i], **marks[i], excluded, c.origin.x, c.origin.y,
                              pieces);
    for (const Rect& piece : pieces) {
      ui::Underline underline;
      underline.origin = {piece.x, underline_y(*line, piece)};
      underline.width = piece.width;
      underline.thickness = 1.0f;
      underline.color = color;
      underline.wavy = true;
      window.paint_underline(underline);
      underlined.push_back(piece);
    }
  }
  return underlined;
}

// The edited column for the dotted and marked-text underlines, with its spans.
struct EditedText {
  TextColumn text;
  const std::vector<spans::VariantSpan>* spans = nullptr;
};

// Picks the blocks, lines and spans of one column together, so that byte offsets, shapes and
// origin agree. The page is built first because it is also the answer when the edited comparison
// or stack row cannot be found in the frame, the shaped state and the element alike.
EditedText edited_text(const DocumentElement& element, const frame::Frame& frame,
                       const prepared::Prepared& state) {
  const EditedText page{{frame.page.get(), &state.shaped.page.lines, frame.page_origin},
                        &element.page->spans};
  const frame::ColumnId& edited = frame.edited_column;
  if (edited.kind == frame::ColumnKind::Comparison) {
    if (frame.comparison && state.shaped.comparison && element.comparison &&
        element.comparison->second) {
      return {{frame.comparison->column.get(), &state.shaped.comparison->lines,
               frame.comparison->origin},
              &element.comparison->second->spans};
    }
    return page;
  }
  if (edited.kind == frame::ColumnKind::StackRow && frame.stack && element.stack) {
    // The frame, the shaped state and the element each hold a list of rows, read here by one
    // index, so the loop stops at the shortest.
    const std::size_t count =
        std::min({frame.stack->rows.size(), state.shaped.rows.size(), element.stack->rows.size()});
    for (std::size_t i = 0; i < count; ++i) {
      const frame::StackRowFrame& row = frame.stack->rows[i];
      if (row.take != edited.take || element.stack->rows[i].rendered == nullptr) continue;
      return {{row.column.get(), &state.shaped.rows[i].lines, row.origin},
              &element.stack->rows[i].rendered->spans};
    }
  }
  return page;
}

// The dotted underline under the text of the caret's choice point.
void dotted_underline(ui::Window& window, const EditedText& edited, const quenna::Ulid& alt,
                      ui::Hsla ink) {
  const TextColumn& c = edited.text;
  if (c.column == nullptr || edited.spans == nullptr) return;
  // Cuts the blocks to those that have an entry in the line list. Without a list the count is 0,
  // and `touched` then finds no blocks.
  const std::size_t count = std::min(c.column->blocks.size(), c.lines ? c.lines->size() : 0);
  const std::span<const blocks::PlacedBlock> blocks(c.column->blocks.data(), count);
  for (const spans::VariantSpan& span : *edited.spans) {
    if (span.alt != alt) continue;
    const auto [first, end] = marks::touched(blocks, span.start, span.end);
    for (std::size_t i = first; i < end; ++i) {
      const ui::ShapedLine* line = line_of(c, i);
      if (line == nullptr) continue;
      for (Rect piece : blocks[i].rects(span.start, span.end)) {
        piece.x += c.origin.x;
        piece.y += c.origin.y;
        const float y = underline_y(*line, piece);
        window.paint_path(ui::PathBuilder()
                              .move_to({piece.x, y})
                              .line_to({piece.x + piece.width, y})
                              .dash({1, 2})
                              .miter_limit(4)
                              .tolerance(0.1f)
                              .stroke(1.0f, ink));
      }
    }
  }
}

// The strip under the input method's composition.
void marked_text_strip(ui::Window& window, const TextColumn& c, ByteRange marked, ui::Hsla ink) {
  if (c.column == nullptr) return;
  const auto [first, end] = marks::touched(c.column->blocks, marked.start, marked.end);
  for (std::size_t i = first; i < end; ++i) {
    const blocks::PlacedBlock& block = c.column->blocks[i];
    // Placed by line height alone, so unlike the other underlines it needs no shaped line: at line
    // height 20 the strip starts 15.6 below the top of the row.
    for (const Rect& r : block.rects(marked.start, marked.end)) {
      fill(window,
           {c.origin.x + r.x, c.origin.y + r.y + 0.78f * block.geometry.line_height, r.width, 1.5f},
           ink);
    }
  }
}

// What `carets` put on the screen, kept so that `paint` can record it after the frame is released.
// Its fields stay empty for whatever was not drawn.
struct Drawn {
  std::optional<Rect> caret;
  std::optional<ui::Hsla> caret_ink;
  std::optional<Rect> echo;
};

Drawn carets(const DocumentElement& element, ui::Window& window, const frame::Frame& frame) {
  Drawn drawn;
  // In the hidden phase both carets are skipped, and the empty result later clears the drawn
  // carets recorded in the frame.
  if (element.caret_phase == 0) return drawn;
  const palette::Palette& palette = element.typography.palette;
  ui::Hsla color = frame.caret_ink.value_or(palette.ink);
  if (element.caret_phase == 2) color = with_alpha(color, palette.rungs.at(4));
  if (frame.caret) {
    fill(window, *frame.caret, color);
    drawn.caret = frame.caret;
    drawn.caret_ink = color;
  }
  if (frame.echo_caret) {
    // The echo takes its own ink or a weakened page ink, so the dimmed phase does not change it;
    // only the hidden phase does.
    fill(window, *frame.echo_caret,
         frame.echo_ink.value_or(with_alpha(palette.ink, palette.rungs.at(4))));
    drawn.echo = frame.echo_caret;
  }
  return drawn;
}

// Steps 2 to 10: the second column's frame, then every highlight under the text.
void highlights(const DocumentElement& element, ui::Window& window, const frame::Frame& frame) {
  // The order matters because later fills cover earlier ones: the flash lies under comments,
  // comments under find matches, and the selection over all three. Gutter rules in either column
  // need `rule_ink`, so without it none are drawn.
  const palette::Palette& palette = element.typography.palette;
  if (frame.comparison) fill(window, frame.comparison->divider, frame.comparison->divider_ink);
  if (frame.stack) {
    fill(window, frame.stack->divider, frame.stack->divider_ink);
    for (const frame::StackRowFrame& row : frame.stack->rows) {
      if (row.separator) fill(window, *row.separator, frame.stack->separator_ink);
      if (row.rule) fill(window, *row.rule, frame.stack->rule_ink);
    }
  }
  if (frame.rule_ink) {
    fill_all(window, frame.gutter_rules, *frame.rule_ink);
    if (frame.comparison) fill_all(window, frame.comparison->gutter_rules, *frame.rule_ink);
  }
  if (frame.layout.flash) {
    const auto& [alt, strength] = *frame.layout.flash;
    // At full strength the flash has 0.3 of the ink's own alpha, and at half strength 0.15.
    const ui::Hsla color = with_alpha(palette.ink, std::clamp(strength * 0.3f, 0.0f, 1.0f));
    for (const spans::VariantSpan& span : element.page->spans) {
      if (span.alt != alt) continue;
      // These rectangles are worked out here in page coordinates, so the origin has to be added.
      // The ones taken ready-made from the frame are filled as they stand.
      for (const Rect& r : frame.page->selection_rects(span.start, span.end)) {
        fill(window, {r.x + frame.page_origin.x, r.y + frame.page_origin.y, r.width, r.height},
             color);
      }
    }
  }
  for (const frame::CommentMark& mark : frame.comment_marks)
    fill_all(window, mark.rects, mark.tint);
  for (const frame::FoundMark& mark : frame.found) fill_all(window, mark.rects, mark.color);
  fill_all(window, frame.selection, palette.ink_at(6));
  fill_all(window, frame.empty_takes, palette.ink_at(4));
  fill_all(window, frame.seams, palette.ink_at(5));
}

// The handlers run after this paint has returned, so they capture no reference to the element.
// They hold a weak view, which may be gone by then, the hit area's id, and for moves the frame
// cell and the page text.
void install_pointer_handlers(const DocumentElement& element, const Placed& placed,
                              ui::Window& window) {
  const ui::WeakEntity<DocumentView> view = element.view;
  const std::uint64_t hitbox = placed.hitbox.id;
  window.on_mouse_event<ui::MouseMoveEvent>(
      [view, hitbox, cell = element.frame, page = element.page](
          const ui::MouseMoveEvent& event, ui::DispatchPhase phase, ui::Window& w, ui::App& app) {
        if (phase != ui::DispatchPhase::Bubble) return;
        // The view as it is now, not as it was painted: a press, move and release can all
        // come before the next frame, and the move is still a drag.
        const std::optional<ui::Entity<DocumentView>> held = view.upgrade();
        if (!held) return;
        const bool dragging = held->read(app).dragging;
        MoveAct act;
        {
          // Released before the view runs: it may lay out and write the frame.
          const auto frame = cell.borrow();
          act = move_act(event, dragging, w.is_hovered(hitbox), *frame, page->spans);
        }
        const ui::Point at = event.position;
        (void)view.update(app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
          // A drag returns early and leaves the hover state alone. Otherwise both hovers are set
          // on each move, and an empty value clears the one before.
          if (act.drag) {
            v.drag_to(at.x, at.y, w, cx);
            return;
          }
          v.set_hovered(act.span, w, cx);
          v.set_hovered_row(act.row, cx);
        });
      });
  window.on_mouse_event<ui::MouseDownEvent>([view, hitbox](const ui::MouseDownEvent& event,
                                                           ui::DispatchPhase phase, ui::Window& w,
                                                           ui::App& app) {
    if (phase != ui::DispatchPhase::Bubble) return;
    const std::vector<PressAct> acts =
        press_acts(event, w.is_hovered(hitbox), w.default_prevented());
    if (acts.empty()) return;
    const ui::Point at = event.position;
    (void)view.update(app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
      // The acts have to run in the order given: `select_word` and `select_paragraph` receive no
      // point, so the click before them is what passes on the position.
      for (PressAct act : acts) {
        switch (act) {
          case PressAct::ExtendTo:
            v.extend_to(at.x, at.y, w, cx);
            break;
          case PressAct::Click:
            v.click(at.x, at.y, w, cx);
            break;
          case PressAct::SelectWord:
            v.select_word(w, cx);
            break;
          case PressAct::SelectParagraph:
            v.select_paragraph(w, cx);
            break;
          case PressAct::StartDragging:
            v.dragging = true;
            break;
          case PressAct::RightClick:
            v.right_click(at.x, at.y, w, cx);
            break;
        }
      }
    });
  });
  window.on_mouse_event<ui::MouseUpEvent>(
      [view](const ui::MouseUpEvent& event, ui::DispatchPhase phase, ui::Window&, ui::App& app) {
        // There is no test of the hit area here, so letting go of the left button outside the page
        // ends the drag as well.
        if (phase != ui::DispatchPhase::Bubble || event.button != ui::MouseButton::Left) return;
        (void)view.update(app,
                          [](DocumentView& v, ui::Context<DocumentView>&) { v.dragging = false; });
      });
}

}  // namespace

// Turns a press into acts without touching the view. The right button is tested before
// `default_prevented`, so a prevented default stops only left presses.
std::vector<PressAct> press_acts(const ui::MouseDownEvent& event, bool over,
                                 bool default_prevented) {
  if (!over) return {};
  if (event.button == ui::MouseButton::Right) return {PressAct::RightClick};
  if (event.button != ui::MouseButton::Left || default_prevented) return {};
  // Shift extends only on a single click; a double click with shift held falls through and selects
  // a word.
  if (event.modifiers.shift && event.click_count == 1) {
    return {PressAct::ExtendTo, PressAct::StartDragging};
  }
  if (event.click_count == 2) return {PressAct::Click, PressAct::SelectWord};
  // A fourth or later click in a row still selects the paragraph.
  if (event.click_count >= 3) return {PressAct::Click, PressAct::SelectParagraph};
  return {PressAct::Click, PressAct::StartDragging};
}

MoveAct move_act(const ui::MouseMoveEvent& event, bool dragging, bool over,
                 const frame::Frame& frame, std::span<const spans::VariantSpan> spans) {
  // Tested before `over`, so a drag goes on when the pointer leaves the page. The button is
  // checked as well: if the flag is still set but the left button is up, the move counts as a
  // hover.
  if (dragging && event.pressed_button == ui::MouseButton::Left) return {true, {}, {}};
  // Off the page the act has neither span nor row, which makes the handler clear both hovers.
  if (!over) return {};
  const ui::Point at = event.position;
  return {false, marks::span_under(frame, spans, at.x, at.y), marks::row_under(frame, at.x, at.y)};
}

void paint(const DocumentElement& element, ui::Bounds bounds, const Placed& placed,
           ui::Window& window, ui::App&) {
  // Held only until the painted state is written back below.
  std::optional<cell::Ref<frame::Frame>> frame_borrow(element.frame.borrow());
  const frame::Frame& frame = **frame_borrow;
  const palette::Palette& palette = element.typography.palette;
  highlights(element, window, frame);

  // Held to the end of the function, because the text columns below point to the lines inside it.
  const auto state = element.prepared.borrow();
  const TextColumn page{frame.page.get(), &state->shaped.page.lines, frame.page_origin};
  std::optional<TextColumn> comparison;
  if (frame.comparison && state->shaped.comparison) {
    comparison = TextColumn{frame.comparison->column.get(), &state->shaped.comparison->lines,
                            frame.comparison->origin};
  }
  std::vector<std::size_t> page_painted = paint_text(window, page, frame.visible);
  std::optional<std::vector<std::size_t>> comparison_painted;
  if (comparison) comparison_painted = paint_text(window, *comparison, frame.visible);
  std::vector<std::vector<std::size_t>> rows_painted;
  if (frame.stack) {
    // One entry is pushed per row, even an empty one, so index `i` means the same row when the
    // lists are written back.
    const std::size_t count = std::min(frame.stack->rows.size(), state->shaped.rows.size());
    for (std::size_t i = 0; i < count; ++i) {
      const frame::StackRowFrame& row = frame.stack->rows[i];
      rows_painted.push_back(paint_text(
          window, {row.column.get(), &state->shaped.rows[i].lines, row.origin}, frame.visible));
    }
  }

  // Left absent when there is no spell checker. The write-back then keeps the frame's list as it
  // is, whereas an empty list would replace it.
  std::optional<std::vector<Rect>> page_underlines;
  std::optional<std::vector<Rect>> comparison_underlines;
  if (element.spell_checker) {
    const auto excluded = [&](frame::ColumnKind kind) -> std::optional<ByteRange> {
      // The word being typed is left unmarked only in its own column, since its byte offsets mean
      // nothing in the other one.
      if (!element.typed_word || element.typed_word->column != kind) return std::nullopt;
      return ByteRange{element.typed_word->start, element.typed_word->end};
    };
    page_underlines =
        spelling_underlines(window, page, state->marked.page, excluded(frame::ColumnKind::Page),
                            frame.visible, palette.misspelling);
    if (comparison) {
      comparison_underlines = spelling_underlines(window, *comparison, state->marked.comparison,
                                                  excluded(frame::ColumnKind::Comparison),
                                                  frame.visible, palette.misspelling);
    }
  }

  const EditedText edited = edited_text(element, frame, *state);
  if (element.caret_alt) dotted_underline(window, edited, *element.caret_alt, palette.ink);
  if (element.marked_text)
    marked_text_strip(window, edited.text, *element.marked_text, palette.ink);

  const Drawn drawn = carets(element, window, frame);
  for (const frame::RemoteCaretMark& remote : frame.remote_carets) {
    fill(window, remote.bar, remote.color);
  }
  // Copied out now because `frame` refers into the borrow that the next line ends.
  const std::size_t remote_carets = frame.remote_carets.size();
  frame_borrow.reset();

  {
    // The braces end this writing borrow before the input and mouse handlers are set up; the move
    // handler borrows the same cell.
    auto out = element.frame.borrow_mut();
    out->painted_blocks = std::move(page_painted);
    if (out->comparison && comparison_painted) {
      out->comparison->painted_blocks = std::move(*comparison_painted);
    }
    if (out->stack) {
      for (std::size_t i = 0; i < rows_painted.size() && i < out->stack->rows.size(); ++i) {
        out->stack->rows[i].painted_blocks = std::move(rows_painted[i]);
      }
    }
    if (page_underlines) out->underlines = std::move(*page_underlines);
    if (out->comparison && comparison_underlines) {
      out->comparison->underlines = std::move(*comparison_underlines);
    }
    out->drawn_remote_carets = remote_carets;
    out->drawn_caret = drawn.caret;
    out->drawn_caret_ink = drawn.caret_ink;
    out->drawn_echo_caret = drawn.echo;
  }

  // The view is offered as the target of text input only while the page has the focus, and this is
  // done anew with each paint.
  if (window.is_focused(element.focus)) {
    window.handle_input(element.focus, std::make_shared<input::ViewInput>(element.view, bounds));
  }
  window.set_cursor_style(ui::CursorStyle::IBeam, placed.hitbox);
  install_pointer_handlers(element, placed, window);
}

}  // namespace quenna_canvas::document::element::paint
