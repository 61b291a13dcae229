/*
 * Shows one take of a choice point beside the page and lets the writer open, close and adopt it.
 * Comparison::read renders the document under an altered copy of its configuration, and
 * set_comparison stores or clears that result. The compare, select_compared_take and follow_caret
 * methods decide which choice point is shown and go through set_comparison, which also keeps
 * edited_column from naming a column that has just closed.
 */
#include "canvas/document/comparison.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"
#include "canvas/document/remote_carets.hpp"
#include "canvas/document/takes.hpp"

namespace quenna_canvas::document::comparison {

Comparison Comparison::read(const DocumentView& view, const quenna::Ulid& alt,
                            const quenna::Ulid& take) {
  const quenna::document::Document& document = view.session.document;
  // The configuration is copied, so mapping `alt` to `take` affects this reading alone and the
  // page keeps showing its own take.
  Comparison out{document.configuration, alt, take, nullptr, nullptr};
  out.configuration[alt] = take;
  spans::retake::Reading reading = takes::TakeReader(view, alt).read(out.configuration);
  out.map = reading.map.get();
  out.rendered = std::make_shared<const spans::Rendered>(std::move(reading.rendered));
  return out;
}

}  // namespace quenna_canvas::document::comparison

namespace quenna_canvas::document {

// Opening a comparison closes the stack, so a keyboard focus in a stack row falls back to the
// page, while focus in the comparison column survives a switch to another pair. Closing sends the
// focus to the page.
void DocumentView::set_comparison(std::optional<std::pair<quenna::Ulid, quenna::Ulid>> which,
                                  ui::Context<DocumentView>& cx) {
  if (which) {
    comparison = comparison::Comparison::read(*this, which->first, which->second);
    stack.reset();
    hovered_stack_row.reset();
    if (edited_column.kind == frame::ColumnKind::StackRow) edited_column = frame::ColumnId::page();
  } else {
    comparison.reset();
    edited_column = frame::ColumnId::page();
  }
  last_width.set(std::nullopt);
  reveal_caret.set(true);
  cx.notify();
}

// Works as a toggle: with a comparison open it only closes it. An open stack gives way to a
// comparison of its own choice point, wherever the caret is, and stays closed even if that point
// has no other take.
void DocumentView::compare(ui::Window& window, ui::Context<DocumentView>& cx) {
  marked_text.reset();
  std::optional<quenna::Ulid> alt;
  if (comparison.has_value()) {
    // Copied first, because set_comparison clears the comparison this id lives in.
    const quenna::Ulid compared = comparison->alt;
    set_comparison(std::nullopt, cx);
    bring_caret_into_the_letter(compared, window, cx);
    return;
  }
  if (stack.has_value()) {
    alt = stack->alt;
    set_stack(false, *alt, cx);
    bring_caret_into_the_letter(*alt, window, cx);
  } else {
    alt = alt_at_cursor();
    if (!alt) return;
  }
  const std::vector<quenna::Ulid> others = takes_beside(*alt);
  if (others.empty()) return;
  set_comparison(std::pair{*alt, others.front()}, cx);
  if (comparison.has_value()) cx.emit(Deed::Compared);
}

void DocumentView::select_take(ui::Context<DocumentView>& cx) {
  // Comparing versions before and after means a failed selection, or a stack without an edited
  // row, emits no Chosen.
  const auto before = session.peer.version();
  if (!stack.has_value()) {
    select_compared_take(cx);
  } else {
    marked_text.reset();
    if (const stack::StackRow* row = edited_row()) {
      const quenna::Ulid alt = stack->alt;
      const quenna::Ulid take = row->take;
      take_in_stack(alt, take, cx);
    }
  }
  if (session.peer.version() != before) cx.emit(Deed::Chosen);
}

void DocumentView::select_compared_take(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  if (!comparison.has_value()) return;
  const std::optional<quenna::cursor::Cursor> caret = session.caret;
  if (auto selected = session.select_alternative(comparison->alt, comparison->take); !selected) {
    takes::report_failure("canvas: select take failed: ", selected.error());
    return;
  }
  // The caret goes back by run and offset, not by page offset, since a take of another length
  // shifts the offsets after it.
  if (caret && takes::shows_caret(*map(), *caret)) {
    session.set_cursor(caret->node, caret->offset);
  }
  set_comparison(std::nullopt, cx);
  selection_start_alternatives = alts_of_cursor();
  refresh(cx);
}

// A caret outside every choice point leaves the stack or comparison as it is; only a different
// choice point moves it. A comparison closes when the new point has no second take to show.
void DocumentView::follow_caret(ui::Context<DocumentView>& cx) {
  if (stack.has_value() && edited_column.kind == frame::ColumnKind::Page) {
    const std::optional<quenna::Ulid> current = alt_at_cursor();
    if (current && *current != stack->alt) set_stack(true, *current, cx);
  }
  if (comparison.has_value() && edited_column.kind != frame::ColumnKind::Comparison) {
    const std::optional<quenna::Ulid> current = alt_at_cursor();
    if (current && *current != comparison->alt) {
      const std::vector<quenna::Ulid> others = takes_beside(*current);
      if (others.empty()) {
        set_comparison(std::nullopt, cx);
      } else {
        set_comparison(std::pair{*current, others.front()}, cx);
      }
    }
  }
}

// Needed when the caret was in a take the page hides: it moves to the end of the last range the
// page shows for `alt`. That end is in bytes and placing counts characters, so it is converted:
// after "é" in UTF-8, byte 2 is character 1.
void DocumentView::bring_caret_into_the_letter(const quenna::Ulid& alt, ui::Window& window,
                                               ui::Context<DocumentView>& cx) {
  if (!session.caret) return;
  if (takes::shows_caret(*map(), *session.caret)) return;
  const auto ranges = remote_carets::ranges_of(rendered->spans, alt);
  if (ranges.empty()) return;
  const std::size_t end = ranges.back().second;
  const std::size_t offset = rendered->char_from_byte(end);
  place_reaching(offset, /*after=*/false, /*extend=*/false, /*free=*/false, window, cx);
  selection_start_alternatives = alts_of_cursor();
}

}  // namespace quenna_canvas::document
