#include "core/session/marker_runs.hpp"

#include <algorithm>
#include <vector>

namespace quenna::session::marker_runs {

namespace {

std::size_t moved(std::size_t offset, std::ptrdiff_t shift) {
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

// Whether marker `after` continues the run that marker `before` is in: no empty span lies
// between them. Spans lie in rendered order, so only those ending at `before.end` are looked at.
bool joined(const cursor::RenderMap& map, const cursor::RenderMarker& before,
            const cursor::RenderMarker& after) {
  if (after.start != before.end) return false;
  const std::size_t p = before.end;
  std::size_t i =
      map.spans.partition_index([&](const cursor::RenderSpan& span, std::ptrdiff_t shift) {
        return moved(span.end, shift) < p;
      });
  for (; i < map.spans.size() && map.spans[i].start <= p; ++i) {
    if (map.spans[i].start == p && map.spans[i].end == p) return false;
  }
  return true;
}

}  // namespace

// Markers lie in order of their starts, and of their ends: the first at `p` is found by halving.
std::optional<Run> starting_at(const cursor::RenderMap& map, std::size_t p) {
  const auto& markers = map.markers;
  const std::size_t first =
      markers.partition_index([&](const cursor::RenderMarker& m, std::ptrdiff_t shift) {
        return moved(m.start, shift) < p;
      });
  if (first >= markers.size() || markers[first].start != p) return std::nullopt;
  std::size_t past = first + 1;
  while (past < markers.size() && joined(map, markers[past - 1], markers[past])) ++past;
  return Run{first, past};
}

std::optional<Run> ending_at(const cursor::RenderMap& map, std::size_t p) {
  const auto& markers = map.markers;
  const std::size_t last = markers.partition_index(
      [&](const cursor::RenderMarker& m, std::ptrdiff_t shift) { return moved(m.end, shift) < p; });
  if (last >= markers.size() || markers[last].end != p) return std::nullopt;
  std::size_t first = last;
  while (first > 0 && joined(map, markers[first - 1], markers[first])) --first;
  return Run{first, last + 1};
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

bool under_alternative(const cursor::RenderMap& map, const node::Node& root, const Ulid& id) {
  std::optional<bool> told;
  for (std::optional<std::size_t> i = map.spans.find_key(id); i;
       i = map.spans.find_key(id, *i + 1)) {
    // A choice point around a shown run is shown too, so the map lists it.
    const cursor::RunPath& path = map.spans[*i].path;
    const bool under = std::any_of(path.begin(), path.end(), [&](const Ulid& above) {
      return map.alts.find_key(above).has_value();
    });
    if (told && *told != under) return under_alternative(root, id);
    told = under;
  }
  return told ? *told : under_alternative(root, id);
}

}  // namespace quenna::session::marker_runs
