#include "core/session/structure.hpp"

#include <algorithm>
#include <optional>

namespace quenna::session::structure {

Extent extent_of(std::span<const cursor::RenderSpan> spans, const Ulid& node) {
  std::optional<Extent> found;
  for (const cursor::RenderSpan& span : spans) {
    if (std::find(span.path.begin(), span.path.end(), node) == span.path.end()) continue;
    if (!found) {
      found = Extent{span.start, span.end};
    } else {
      found->start = std::min(found->start, span.start);
      found->end = std::max(found->end, span.end);
    }
  }
  return found.value_or(Extent{});
}

std::size_t node_extent(std::span<const cursor::RenderSpan> spans, const Ulid& node) {
  return extent_of(spans, node).start;
}

}  // namespace quenna::session::structure
