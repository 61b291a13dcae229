#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::reread_stack() {}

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

void DocumentView::take_in_stack(const quenna::Ulid&, const quenna::Ulid&,
                                 ui::Context<DocumentView>&) {}

}  // namespace quenna_canvas::document
