#include "core/cursor.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "zorl-common/die.hpp"

namespace quenna::cursor {

namespace {

// Rendered widths of para, section and break markers, by kind byte.
constexpr std::size_t kMarkerWidth[] = {2, 5, 1};

constexpr std::uint8_t kSectionKind = 1;
constexpr std::uint8_t kBreakKind = 2;
constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

std::size_t marker_width(std::uint8_t kind) {
  if (kind >= std::size(kMarkerWidth)) zorl_common::die("render map: unknown marker kind");
  return kMarkerWidth[kind];
}

Cursor inside(const RenderSpan& s, std::size_t p) {
  return Cursor{s.node, p - s.start + s.node_start};
}
Cursor at_start(const RenderSpan& s) { return Cursor{s.node, s.node_start}; }
Cursor at_end(const RenderSpan& s) { return Cursor{s.node, s.node_end}; }

// A map's spans lie in rendered order: starts and ends never decrease from one span to the
// next. So each search halves the spans rather than walking a book's worth of them.

using Spans = Entries<RenderSpan>;

std::size_t shifted(std::size_t offset, std::ptrdiff_t shift) {
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

// The index of the first span ending after `p`.
std::size_t first_ending_after(const Spans& spans, std::size_t p) {
  return spans.partition_index(
      [&](const RenderSpan& s, std::ptrdiff_t shift) { return shifted(s.end, shift) <= p; });
}

const RenderSpan* strictly_around(const Spans& spans, std::size_t p) {
  // Every span before it ends at or before `p`; every span after it starts where it does or
  // later.
  const std::size_t i = first_ending_after(spans, p);
  return i < spans.size() && spans[i].start < p ? &spans[i] : nullptr;
}

// The first span starting at `p`.
const RenderSpan* starting(const Spans& spans, std::size_t p) {
  const std::size_t i = spans.partition_index(
      [&](const RenderSpan& s, std::ptrdiff_t shift) { return shifted(s.start, shift) < p; });
  return i < spans.size() && spans[i].start == p ? &spans[i] : nullptr;
}

// The last span ending at `p`.
const RenderSpan* ending(const Spans& spans, std::size_t p) {
  const std::size_t i = first_ending_after(spans, p);
  return i > 0 && spans[i - 1].end == p ? &spans[i - 1] : nullptr;
}

const RenderSpan* first_after(const Spans& spans, std::size_t p) {
  const std::size_t i = spans.partition_index(
      [&](const RenderSpan& s, std::ptrdiff_t shift) { return shifted(s.start, shift) <= p; });
  return i < spans.size() ? &spans[i] : nullptr;
}

const RenderSpan* last_before(const Spans& spans, std::size_t p) {
  const std::size_t i = spans.partition_index(
      [&](const RenderSpan& s, std::ptrdiff_t shift) { return shifted(s.end, shift) < p; });
  return i > 0 ? &spans[i - 1] : nullptr;
}

// The first span showing `cursor`'s run with the offset inside it, ends included.
const RenderSpan* span_of(const Spans& spans, const Cursor& cursor) {
  for (std::optional<std::size_t> i = spans.find_key(cursor.node); i;
       i = spans.find_key(cursor.node, *i + 1)) {
    const RenderSpan& s = spans[*i];
    if (s.node_start <= cursor.offset && cursor.offset <= s.node_end) return &s;
  }
  return nullptr;
}

bool contains(std::span<const Ulid> ids, const Ulid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool any_listed(const std::vector<Ulid>& found, std::span<const Ulid> listed) {
  return std::any_of(found.begin(), found.end(),
                     [&](const Ulid& id) { return contains(listed, id); });
}

// Splits the markers into marker runs, as [first, past) index pairs: consecutive markers
// touching end to start, with no zero-length span at the junction (an empty run between two
// markers separates them).
std::vector<std::pair<std::size_t, std::size_t>> marker_runs(const RenderMap& map) {
  std::vector<std::size_t> empty_spans;
  map.spans.for_each_raw([&](const RenderSpan& s, std::ptrdiff_t shift) {
    if (s.start == s.end) empty_spans.push_back(shifted(s.start, shift));
  });
  std::sort(empty_spans.begin(), empty_spans.end());
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // Each run holds a marker at least: room for all at once, as a long book has 100,000 runs.
  runs.reserve(map.markers.size());
  for (std::size_t first = 0; first < map.markers.size();) {
    std::size_t past = first + 1;
    while (past < map.markers.size()) {
      const std::size_t junction = map.markers[past - 1].end;
      if (map.markers[past].start != junction) break;
      if (std::binary_search(empty_spans.begin(), empty_spans.end(), junction)) break;
      ++past;
    }
    runs.emplace_back(first, past);
    first = past;
  }
  return runs;
}

// `RenderMap::build`, noting where each child of the root begins in `tops` when given.
RenderMap build_noting(const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration,
                       std::vector<TopExtent>* tops) {
  RenderMap map;
  RunPath path;
  std::size_t offset = 0;
  // One frame per open sequence or shown alternative. The walk keeps its own stack so that
  // no tree depth can exhaust the call stack.
  struct Frame {
    std::span<const node::Node> children;
    std::size_t next = 0;
    std::optional<Ulid> enclosing;  // the nearest alternative for the children
    std::size_t alt_entry = kNoEntry;
  };
  std::vector<Frame> stack;

  auto visit = [&](const node::Node& n, const std::optional<Ulid>& enclosing) {
    path.push_back(n.id());
    if (const auto* text = n.get_if<node::Text>()) {
      const std::size_t length = text->content.char_count();
      map.spans.push_back(RenderSpan{text->id, 0, length, offset, offset + length, path});
      offset += length;
      path.pop_back();
    } else if (const auto* marker = n.get_if<node::Marker>()) {
      const std::uint8_t kind = marker->kind.number();
      const std::size_t width = marker_width(kind);
      map.markers.push_back(
          RenderMarker{marker->id, offset, offset + width, kind, marker->kind.level.get()});
      offset += width;
      path.pop_back();
    } else if (const auto* seq = n.get_if<node::Seq>()) {
      stack.push_back(Frame{seq->children, 0, enclosing, kNoEntry});
    } else if (const auto* alt = n.get_if<node::Alt>()) {
      std::span<const node::Node> shown;
      if (auto entry = configuration.find(alt->id); entry != configuration.end()) {
        for (const node::Node& take : alt->children) {
          if (take.id() == entry->second) {
            shown = std::span<const node::Node>(&take, 1);
            break;
          }
        }
      } else if (!alt->children.empty()) {
        shown = std::span<const node::Node>(alt->children.data(), 1);
      }
      // The entry goes in before the take is walked so that outer choice points precede
      // the ones nested in their takes.
      map.alts.push_back(RenderAlt{enclosing, alt->id, offset, offset});
      stack.push_back(Frame{shown, 0, alt->id, map.alts.size() - 1});
    }
  };

  visit(root, std::nullopt);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      if (tops != nullptr && stack.size() == 1) {
        tops->push_back(TopExtent{map.spans.size(), map.markers.size(), map.alts.size()});
      }
      const node::Node& child = top.children[top.next++];
      const std::optional<Ulid> enclosing = top.enclosing;
      visit(child, enclosing);  // may grow the stack: `top` is not used past this point
      continue;
    }
    if (top.alt_entry != kNoEntry) map.alts.edit(top.alt_entry).end = offset;
    stack.pop_back();
    path.pop_back();
  }
  if (tops != nullptr) {
    tops->push_back(TopExtent{map.spans.size(), map.markers.size(), map.alts.size()});
  }
  map.len = offset;
  return map;
}

}  // namespace

RenderMap RenderMap::build(const node::Node& root,
                           const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  return build_noting(root, configuration, nullptr);
}

RenderMap RenderMap::build(const node::Node& root,
                           const absl::flat_hash_map<Ulid, Ulid>& configuration,
                           std::vector<TopExtent>& tops) {
  tops.clear();
  return build_noting(root, configuration, root.is<node::Seq>() ? &tops : nullptr);
}

const node::Node* run_of(const node::Node& root, const RenderSpan& span) {
  if (span.path.empty() || span.path.front() != root.id()) return nullptr;
  const node::Node* at = &root;
  for (std::size_t i = 1; i < span.path.size(); ++i) {
    const auto children = at->children();
    const auto found = std::find_if(children.begin(), children.end(), [&](const node::Node& child) {
      return child.id() == span.path[i];
    });
    if (found == children.end()) return nullptr;
    at = &*found;
  }
  return at->is<node::Text>() ? at : nullptr;
}

std::optional<Cursor> RenderMap::cursor_at(std::size_t p) const {
  if (spans.empty() || p > len) return std::nullopt;
  if (const RenderSpan* s = strictly_around(spans, p)) return inside(*s, p);
  if (const RenderSpan* s = starting(spans, p)) return at_start(*s);
  if (const RenderSpan* s = ending(spans, p)) return at_end(*s);
  if (const RenderSpan* s = first_after(spans, p)) return at_start(*s);
  if (const RenderSpan* s = last_before(spans, p)) return at_end(*s);
  return std::nullopt;
}

std::optional<Cursor> RenderMap::cursor_at_biased(std::size_t p, Bias bias) const {
  if (spans.empty() || p > len) return std::nullopt;
  if (const RenderSpan* s = strictly_around(spans, p)) return inside(*s, p);
  if (bias == Bias::After) {
    if (const RenderSpan* s = starting(spans, p)) return at_start(*s);
    if (const RenderSpan* s = ending(spans, p)) return at_end(*s);
    if (const RenderSpan* s = first_after(spans, p)) return at_start(*s);
    return std::nullopt;
  }
  if (const RenderSpan* s = ending(spans, p)) return at_end(*s);
  if (const RenderSpan* s = starting(spans, p)) return at_start(*s);
  if (const RenderSpan* s = last_before(spans, p)) return at_end(*s);
  return std::nullopt;
}

std::optional<Cursor> RenderMap::cursor_at_within(std::size_t p,
                                                  std::span<const Ulid> listed) const {
  std::optional<Cursor> c0 = cursor_at(p);
  if (listed.empty()) return c0;
  if (c0 && any_listed(variants_at(*c0), listed)) return c0;
  std::optional<Cursor> c1 = cursor_at_biased(p, Bias::Before);
  if (!c1) return c0;
  if (any_listed(variants_at(*c1), listed)) return c1;
  return c0;
}

std::vector<Ulid> RenderMap::variants_at(const Cursor& cursor) const {
  std::vector<Ulid> out;
  const RenderSpan* s = span_of(spans, cursor);
  if (!s) return out;
  for (const Ulid& id : s->path) {
    if (alts.find_key(id)) out.push_back(id);
  }
  return out;
}

std::vector<const RenderAlt*> RenderMap::variants_within(
    std::size_t start, std::size_t end, std::optional<std::span<const Ulid>> given) const {
  std::vector<const RenderAlt*> selected;
  if (!given) return selected;
  absl::flat_hash_set<Ulid> selected_ids;
  for (const RenderAlt& a : alts) {
    if (a.start < start || a.end > end) continue;
    if (a.start == start && a.end == end && contains(*given, a.alt)) continue;
    selected.push_back(&a);
    selected_ids.insert(a.alt);
  }
  absl::flat_hash_map<Ulid, const RenderAlt*> entry_of;
  for (const RenderAlt& a : alts) entry_of.try_emplace(a.alt, &a);
  auto has_selected_ancestor = [&](const RenderAlt* a) {
    // Bounded by the entry count so that a parent chain that loops cannot hang.
    std::size_t steps = 0;
    for (std::optional<Ulid> up = a->parent; up && steps <= alts.size(); ++steps) {
      if (selected_ids.contains(*up)) return true;
      auto it = entry_of.find(*up);
      if (it == entry_of.end()) break;
      up = it->second->parent;
    }
    return false;
  };
  std::vector<const RenderAlt*> out;
  for (const RenderAlt* a : selected) {
    if (!has_selected_ancestor(a)) out.push_back(a);
  }
  return out;
}

std::vector<const RenderMarker*> RenderMap::marker_runs_within(std::size_t start,
                                                               std::size_t end) const {
  std::vector<const RenderMarker*> out;
  for (auto [first, past] : marker_runs(*this)) {
    if (markers[first].start < start || markers[past - 1].end > end) continue;
    for (std::size_t i = first; i < past; ++i) out.push_back(&markers[i]);
  }
  return out;
}

std::vector<RenderBlock> RenderMap::blocks() const {
  std::vector<RenderBlock> out;
  if (markers.empty()) {
    out.push_back(RenderBlock{Ulid::nil(), 0, len, 0, std::nullopt});
    return out;
  }
  // An empty run at offset 0 is a place for the caret in front of a leading marker run, so
  // it keeps the (empty) first block that is otherwise left out.
  const bool empty_run_at_zero =
      !spans.empty() && spans.front().start == 0 && spans.front().end == 0;
  std::size_t previous_end = 0;
  std::size_t previous_breaks = 0;
  std::optional<node::HeadingLevel> previous_heading;
  const auto runs = marker_runs(*this);
  // A block before each run and one after the last.
  out.reserve(runs.size() + 1);
  for (auto [first, past] : runs) {
    std::size_t breaks = 0;
    std::optional<node::HeadingLevel> heading;
    for (std::size_t i = first; i < past; ++i) {
      const RenderMarker& m = markers[i];
      breaks += m.kind == kBreakKind ? 1 : 2;
      if (m.kind != kSectionKind) continue;
      const node::HeadingLevel level(m.level);
      if (!heading || level < *heading) heading = level;
    }
    const std::size_t run_start = markers[first].start;
    const bool leading = out.empty() && previous_end == 0 && run_start == 0;
    if (!leading || empty_run_at_zero) {
      out.push_back(RenderBlock{markers[first].node, previous_end, run_start, previous_breaks,
                                previous_heading});
    }
    previous_end = markers[past - 1].end;
    previous_breaks = breaks;
    previous_heading = heading;
  }
  out.push_back(RenderBlock{Ulid::nil(), previous_end, std::max(len, previous_end), previous_breaks,
                            previous_heading});
  return out;
}

std::expected<Cursor, MoveError> move_left(const RenderMap& map, const Cursor& cursor) {
  const RenderSpan* s = span_of(map.spans, cursor);
  if (!s) return std::unexpected(MoveError::NotInMap);
  const std::size_t p = s->start + (cursor.offset - s->node_start);
  if (p == 0) return std::unexpected(MoveError::AtStart);
  std::optional<Cursor> c = map.cursor_at_biased(p - 1, Bias::Before);
  if (!c) return std::unexpected(MoveError::NotInMap);
  return *c;
}

std::expected<Cursor, MoveError> move_right(const RenderMap& map, const Cursor& cursor) {
  const RenderSpan* s = span_of(map.spans, cursor);
  if (!s) return std::unexpected(MoveError::NotInMap);
  const std::size_t p = s->start + (cursor.offset - s->node_start);
  if (p >= map.len) return std::unexpected(MoveError::AtEnd);
  std::optional<Cursor> c = map.cursor_at_biased(p + 1, Bias::After);
  if (!c) return std::unexpected(MoveError::NotInMap);
  return *c;
}

}  // namespace quenna::cursor
