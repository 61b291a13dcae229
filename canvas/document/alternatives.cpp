#include "canvas/document/alternatives.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"
#include "canvas/document/second_column.hpp"

namespace quenna_canvas::document {

void DocumentView::close_chooser() {
  if (std::exchange(chooser, std::nullopt).has_value()) refocus = true;
}

bool DocumentView::rest_caret_after(const quenna::Ulid& node, ui::Window& window,
                                    ui::Context<DocumentView>& cx) {
  const SharedRendered page = page_text();
  const auto of_node = [&](const spans::VariantSpan& s) { return s.alt == node; };
  auto span = std::find_if(page->spans.begin(), page->spans.end(), of_node);
  if (span == page->spans.end()) return false;
  // A choice point split into several spans (around a paragraph break) ends with its last.
  std::size_t end = span->end;
  for (; span != page->spans.end(); ++span) {
    if (of_node(*span)) end = std::max(end, span->end);
  }
  const std::size_t offset = second_column::char_at_byte(*page, end);
  goal_x.reset();
  place_reaching(offset, /*after=*/false, /*extend=*/false, /*free=*/false, window, cx);
  selection_start_alternatives = alts_of_cursor();
  return true;
}

void DocumentView::open_alternatives(ui::Window&, ui::Context<DocumentView>&) {}

void DocumentView::on_list_event(int, std::size_t, ui::Window&, ui::Context<DocumentView>&) {}

}  // namespace quenna_canvas::document
