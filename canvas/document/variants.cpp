#include <algorithm>

#include "canvas/document.hpp"

namespace quenna_canvas::document {

std::optional<std::string> DocumentView::name_of(const quenna::Ulid& alt) const {
  const SharedRendered page = page_text();
  const auto span = std::find_if(page->spans.begin(), page->spans.end(),
                                 [&](const spans::VariantSpan& s) { return s.alt == alt; });
  if (span == page->spans.end()) return std::nullopt;
  return span->label;
}

}  // namespace quenna_canvas::document
