#include "core/session/marker_runs.hpp"

#include <algorithm>
#include <vector>

namespace quenna::session::marker_runs {

namespace {

// Whether marker `after` continues the run that marker `before` is in.
bool joined(const cursor::RenderMap& map, const cursor::RenderMarker& before,
            const cursor::RenderMarker& after) {
  if (after.start != before.end) return false;
  return std::none_of(map.spans.begin(), map.spans.end(), [&](const cursor::RenderSpan& span) {
    return span.start == before.end && span.end == before.end;
  });
}

}  // namespace

std::optional<Run> starting_at(const cursor::RenderMap& map, std::size_t p) {
  const auto& markers = map.markers;
  for (std::size_t first = 0; first < markers.size(); ++first) {
    if (markers[first].start != p) continue;
    std::size_t past = first + 1;
    while (past < markers.size() && joined(map, markers[past - 1], markers[past])) ++past;
    return Run{first, past};
  }
  return std::nullopt;
}

std::optional<Run> ending_at(const cursor::RenderMap& map, std::size_t p) {
  const auto& markers = map.markers;
  for (std::size_t last = 0; last < markers.size(); ++last) {
    if (markers[last].end != p) continue;
    std::size_t first = last;
    while (first > 0 && joined(map, markers[first - 1], markers[first])) --first;
    return Run{first, last + 1};
  }
  return std::nullopt;
}

bool under_alternative(const node::Node& root, const Ulid& id) {
  // Iterative: a projected tree may be as deep as the peer allows.
  struct Entry {
    const node::Node* node;
    bool under_alt;
  };
  std::vector<Entry> pending{{&root, false}};
  while (!pending.empty()) {
    const Entry entry = pending.back();
    pending.pop_back();
    if (entry.node->id() == id) return entry.under_alt;
    const bool below = entry.under_alt || entry.node->is<node::Alt>();
    for (const node::Node& child : entry.node->children()) pending.push_back({&child, below});
  }
  return false;
}

}  // namespace quenna::session::marker_runs
