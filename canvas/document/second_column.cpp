#include "canvas/document/second_column.hpp"

#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::set_hovered(std::optional<quenna::Ulid>, ui::Window&,
                               ui::Context<DocumentView>&) {}

void DocumentView::set_hovered_row(std::optional<quenna::Ulid> take,
                                   ui::Context<DocumentView>& cx) {
  if (hovered_stack_row == take) return;
  hovered_stack_row = take;
  cx.notify();
}

}  // namespace quenna_canvas::document
