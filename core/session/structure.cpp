/*
 * Finds where a node lies in the flat text by folding the shifted bounds of the spans whose paths
 * hold it into one range; the query for the start alone runs the same scan.
 */
#include "core/session/structure.hpp"

#include <algorithm>
#include <optional>

namespace quenna::session::structure {

Extent extent_of(const cursor::Entries<cursor::RenderSpan>& spans, const Ulid& node) {
  std::optional<Extent> found;
  // Read where the spans lie, each moved by the shift its piece still owes.
  spans.for_each_raw([&](const cursor::RenderSpan& span, std::ptrdiff_t shift) {
    if (std::find(span.path.begin(), span.path.end(), node) == span.path.end()) return;
    const auto start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(span.start) + shift);
    const auto end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(span.end) + shift);
    // The first match sets both ends, since a minimum begun at 0 would stay there. Spans 3..5 and
    // 9..12 give 3..12.
    if (!found) {
      found = Extent{start, end};
    } else {
      found->start = std::min(found->start, start);
      found->end = std::max(found->end, end);
    }
  });
  return found.value_or(Extent{});
}

std::size_t node_extent(const cursor::Entries<cursor::RenderSpan>& spans, const Ulid& node) {
  return extent_of(spans, node).start;
}

}  // namespace quenna::session::structure
