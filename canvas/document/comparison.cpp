#include "canvas/document/comparison.hpp"

#include "canvas/document.hpp"

namespace quenna_canvas::document::comparison {

Comparison Comparison::read(const DocumentView& view, const quenna::Ulid& alt,
                            const quenna::Ulid& take) {
  const quenna::document::Document& document = view.session.document;
  Comparison out{document.configuration, alt, take, nullptr, nullptr};
  out.configuration[alt] = take;
  out.rendered =
      std::make_shared<const spans::Rendered>(spans::render_with(document.root, out.configuration));
  out.map = std::make_shared<const quenna::cursor::RenderMap>(
      quenna::cursor::RenderMap::build(document.root, out.configuration));
  return out;
}

}  // namespace quenna_canvas::document::comparison

namespace quenna_canvas::document {

void DocumentView::follow_caret(ui::Context<DocumentView>&) {}

}  // namespace quenna_canvas::document
