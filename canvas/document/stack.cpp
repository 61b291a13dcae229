/*
 * Reads a choice point into rows, one per take, each a rendering of the document with that take
 * shown and its blocks cut to the take's extent, and lets the view open, close and act on those
 * rows. The rows are read at one moment and do not follow the document. A change of the shown take
 * therefore goes to the session first, then the stack is read again, and only after that is the
 * caret put back.
 */
#include "canvas/document/stack.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"
#include "canvas/document/takes.hpp"
#include "core/node.hpp"
#include "core/tree.hpp"

namespace quenna_canvas::document {

namespace stack {

namespace {

// `rendered` keeping only its blocks inside bytes [start, end), each cut to the range; when
// none overlaps, the last block starting at or before `start`, cut the same way. No space above
// the first block kept.
void keep_extent(spans::Rendered& rendered, std::size_t start, std::size_t end) {
  std::vector<blocks::Block> kept;
  for (const blocks::Block& block : rendered.blocks) {
    // Both tests are strict, so a block that only touches the range is left out: for [10, 20) the
    // blocks [0, 10) and [20, 30) go, while [5, 12) stays.
    if (block.start < end && block.end > start) kept.push_back(block);
  }
  if (kept.empty()) {
    // An empty take at a block's edge overlaps nothing, yet its row still gets a block. Searching
    // from the back relies on the blocks standing in text order: for [12, 12) with blocks [0, 12)
    // and [12, 30) it finds the second, which is then cut to [12, 12).
    const auto last = std::find_if(rendered.blocks.rbegin(), rendered.blocks.rend(),
                                   [&](const blocks::Block& b) { return b.start <= start; });
    if (last != rendered.blocks.rend()) kept.push_back(*last);
  }
  for (blocks::Block& block : kept) {
    block.start = std::clamp(block.start, start, end);
    block.end = std::clamp(block.end, start, end);
  }
  if (!kept.empty()) kept.front().space_before = 0;
  rendered.blocks = std::move(kept);
}

}  // namespace

std::optional<Stack> Stack::read(const DocumentView& view, const quenna::Ulid& alt) {
  const quenna::document::Document& document = view.session.document;
  const quenna::node::Node* node = quenna::tree::find_node(document.root, alt);
  if (node == nullptr) return std::nullopt;
  const auto* choice = node->get_if<quenna::node::Alt>();
  if (choice == nullptr) return std::nullopt;
  const std::optional<quenna::Ulid> shown = view.shown_take(alt);
  const std::optional<takes::Page> page = takes::current_page(view);
  const takes::TakeReader reader(view, alt);
  Stack out{alt, {}};
  out.rows.reserve(choice->children.size());
  for (std::size_t i = 0; i < choice->children.size(); ++i) {
    StackRow row;
    row.take = choice->children[i].id();
    if (const auto label = choice->label(i)) {
      row.label = std::make_shared<const std::string>(*label);
    }
    row.shown = shown == row.take;
    row.configuration = document.configuration;
    // Other choice points keep their configured takes, so the rows differ in this one alone.
    row.configuration[alt] = row.take;
    spans::retake::Reading reading;
    if (row.shown && page) {
      // The shown take's row is the page itself.
      reading.map = page->map;
      // Copied, because the blocks are cut below and the page's own rendering must stay whole.
      reading.rendered = *page->rendered;
    } else {
      reading = reader.read(row.configuration);
    }
    // The page branch leaves `reading.alts` unfilled, so there the entries come from the page's
    // map.
    const quenna::cursor::Entries<quenna::cursor::RenderAlt>& alts =
        row.shown && page ? page->map->alts : reading.alts;
    const auto entry = std::find_if(
        alts.begin(), alts.end(), [&](const quenna::cursor::RenderAlt& a) { return a.alt == alt; });
    if (entry != alts.end()) {
      row.start = entry->start;
      row.end = entry->end;
    }
    spans::Rendered& rendered = reading.rendered;
    // Extents count characters and blocks count bytes: after a single two-byte letter a take
    // starts at character 1 but byte 2.
    keep_extent(rendered, rendered.byte_of(row.start), rendered.byte_of(row.end));
    if (!row.shown) {
      // Only this choice point's own span goes; those of choice points nested in the take remain.
      std::erase_if(rendered.spans, [&](const spans::VariantSpan& s) { return s.alt == alt; });
    }
    row.rendered = std::make_shared<const spans::Rendered>(std::move(rendered));
    row.map = std::move(reading.map);
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace stack

// Works as a toggle: an open stack closes, a comparison gives way to a stack of the same choice
// point, and otherwise the choice point at the caret is stacked, or nothing happens if there is
// none.
void DocumentView::stack_takes(ui::Window& window, ui::Context<DocumentView>& cx) {
  marked_text.reset();
  std::optional<quenna::Ulid> alt;
  if (stack.has_value()) {
    // Copied out, since closing destroys the stack that holds it.
    const quenna::Ulid stacked = stack->alt;
    set_stack(false, stacked, cx);
    bring_caret_into_the_letter(stacked, window, cx);
    return;
  }
  if (comparison.has_value()) {
    alt = comparison->alt;
    set_comparison(std::nullopt, cx);
    bring_caret_into_the_letter(*alt, window, cx);
  } else {
    alt = alt_at_cursor();
    if (!alt) return;
  }
  set_stack(true, *alt, cx);
  if (stack.has_value()) cx.emit(Deed::Stacked);
}

void DocumentView::set_stack(bool open, const quenna::Ulid& alt, ui::Context<DocumentView>& cx) {
  stack = open ? stack::Stack::read(*this, alt) : std::nullopt;
  // A read that finds no choice point leaves the comparison as it was.
  if (stack.has_value()) comparison.reset();
  edited_column = frame::ColumnId::page();
  hovered_stack_row.reset();
  last_width.set(std::nullopt);
  reveal_caret.set(true);
  cx.notify();
}

// Reads the same choice point again. If it has gone from the document, the read gives none and the
// stack closes.
void DocumentView::reread_stack() {
  if (!stack.has_value()) return;
  const quenna::Ulid alt = stack->alt;
  stack = stack::Stack::read(*this, alt);
  // The take whose row had the keyboard may have gone, and the column must not go on naming it.
  if (edited_column.kind == frame::ColumnKind::StackRow && edited_row() == nullptr) {
    edited_column = frame::ColumnId::page();
  }
}

// Offers nothing for the shown take. Two takes come back when the keyboard is in one row and the
// pointer over another.
std::vector<quenna::Ulid> DocumentView::select_offered() const {
  std::vector<quenna::Ulid> out;
  if (!stack.has_value()) return out;
  for (const stack::StackRow& row : stack->rows) {
    if (row.shown) continue;
    const bool keyboard =
        edited_column.kind == frame::ColumnKind::StackRow && edited_column.take == row.take;
    if (keyboard || hovered_stack_row == row.take) out.push_back(row.take);
  }
  return out;
}

void DocumentView::take_in_stack(const quenna::Ulid& alt, const quenna::Ulid& take,
                                 ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const std::optional<quenna::cursor::Cursor> caret = session.caret;
  if (auto selected = session.select_alternative(alt, take); !selected) {
    takes::report_failure("canvas: select take failed: ", selected.error());
    return;
  }
  reread_stack();
  // The old caret returns only if its run and offset are still on show in the edited column;
  // otherwise it stays where the selection left it.
  if (caret && takes::shows_caret(*edited_map(), *caret))
    session.set_cursor(caret->node, caret->offset);
  selection_start_alternatives = alts_of_cursor();
  refresh(cx);
}

// The row keeps the whole document's text, since only its blocks were cut, so the extent indexes
// it directly. An empty take gives an empty string, not none.
std::optional<std::string> DocumentView::stack_row_text(const quenna::Ulid& take) const {
  if (!stack.has_value()) return std::nullopt;
  for (const stack::StackRow& row : stack->rows) {
    if (row.take != take) continue;
    const std::size_t from = row.rendered->byte_of(row.start);
    const std::size_t to = row.rendered->byte_of(row.end);
    return row.rendered->text.substr(from, to - from);
  }
  return std::nullopt;
}

}  // namespace quenna_canvas::document
