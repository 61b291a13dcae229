#include "canvas/document.hpp"

namespace quenna_canvas::document {

// Comments in the view arrive with their own acts; until then nothing is read.
void DocumentView::follow_comment(ui::Context<DocumentView>&) {}

std::optional<quenna::Ulid> DocumentView::comment_being_read() const { return std::nullopt; }

}  // namespace quenna_canvas::document
