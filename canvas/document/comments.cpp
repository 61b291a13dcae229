#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::follow_comment(ui::Context<DocumentView>&) {}

std::optional<quenna::Ulid> DocumentView::comment_being_read() const { return std::nullopt; }

}  // namespace quenna_canvas::document
