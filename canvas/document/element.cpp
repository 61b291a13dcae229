/*
 * Connects the page element to its three passes and works out which blocks a column must have
 * placed exactly. The toolkit calls layout, prepaint and paint in that order, and each hands the
 * element itself to its pass. What prepaint returns is kept in `placed`, the one member these
 * methods write, and paint draws nothing while that is empty.
 */
#include "canvas/document/element.hpp"

#include <algorithm>

#include "canvas/document/element/paint.hpp"
#include "canvas/document/element/passes.hpp"
#include "canvas/document/element/prepaint.hpp"

namespace quenna_canvas::document::element {

std::vector<std::size_t> DocumentElement::named_blocks(frame::ColumnKind column) const {
  const spans::Rendered* rendered = nullptr;
  // A stack row matches neither test, so `rendered` stays null and the answer is empty; the same
  // goes for a comparison that is not shown.
  if (column == frame::ColumnKind::Page) rendered = page.get();
  if (column == frame::ColumnKind::Comparison && comparison) rendered = comparison->second.get();
  if (rendered == nullptr || rendered->blocks.empty()) return {};

  std::vector<std::size_t> bytes;
  if (edited_column.kind == column) {
    if (caret) bytes.push_back(caret->byte);
    if (selection) {
      bytes.push_back(selection->start);
      bytes.push_back(selection->end);
    }
  } else if (echo_caret) {
    bytes.push_back(echo_caret->byte);
  }
  if (column == frame::ColumnKind::Page) {
    if (stack && stack->extent) bytes.push_back(stack->extent->first);
    for (const RemoteCaretDraw& remote : remote_carets) bytes.push_back(remote.byte);
    if (current_match && *current_match < matches.size()) {
      bytes.push_back(matches[*current_match].start);
    }
    if (const std::optional<quenna::Ulid> revealed = reveal_span.get()) {
      for (const spans::VariantSpan& span : rendered->spans) {
        if (span.alt == *revealed) bytes.push_back(span.start);
      }
    }
    bytes.insert(bytes.end(), pinned.begin(), pinned.end());
  }

  std::vector<std::size_t> out;
  out.reserve(bytes.size());
  for (std::size_t byte : bytes) out.push_back(blocks::block_of(rendered->blocks, byte));
  // Several positions can share a block, and `unique` drops only neighbouring repeats, so the sort
  // has to come first: blocks 4, 1, 4 become 1, 4.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ui::LayoutId DocumentElement::request_layout(ui::Window& window, ui::App&) {
  return passes::layout(*this, window).id;
}

void DocumentElement::prepaint(ui::Bounds bounds, ui::Window& window, ui::App& app) {
  placed = prepaint::prepaint(*this, bounds, window, app);
}

void DocumentElement::paint(ui::Bounds bounds, ui::Window& window, ui::App& app) {
  if (placed) paint::paint(*this, bounds, *placed, window, app);
}

}  // namespace quenna_canvas::document::element
