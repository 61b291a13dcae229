#include "core/session.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/session/text_change.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::session {

namespace {

using cursor::Bias;
using cursor::RenderMap;

// More changed runs than this, and building the map whole is as quick.
constexpr std::size_t kMostPatchedRuns = 64;

std::size_t shifted(std::size_t offset, std::ptrdiff_t shift) {
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

// `before`, the map of a document, brought to the same document with only the texts of `runs`
// changed, now `root`. None when that cannot be told for sure: a run shown empty before, whose
// place among choice points that show nothing at the same offset the map does not keep. The
// new map shares every piece of `before`'s lists but those holding a changed run.
std::optional<RenderMap> patched_map(const RenderMap& before, const node::Node& root,
                                     std::span<const Ulid> runs) {
  if (runs.size() > kMostPatchedRuns) return std::nullopt;
  std::vector<std::size_t> changed;
  for (const Ulid& run : runs) {
    for (std::optional<std::size_t> i = before.spans.find_key(run); i;
         i = before.spans.find_key(run, *i + 1)) {
      changed.push_back(*i);
    }
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  RenderMap map = before;
  // From the last, so that each patch moves only what lies after it.
  for (auto at = changed.rbegin(); at != changed.rend(); ++at) {
    const cursor::RenderSpan& span = map.spans[*at];
    const node::Node* run = cursor::run_of(root, span);
    if (run == nullptr || span.node_start != 0 || span.node_end == 0) return std::nullopt;
    const std::size_t old_end = span.end;
    const std::size_t length = run->get_if<node::Text>()->content.char_count();
    const auto delta =
        static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(span.node_end);
    if (delta == 0) continue;
    cursor::RenderSpan& edited = map.spans.edit(*at);
    edited.node_end = length;
    edited.end = edited.start + length;
    map.spans.shift_from(*at + 1, delta);
    // Markers and choice points lie in order of their starts: those from the run's end on move.
    map.markers.shift_from(
        map.markers.partition_index([&](const cursor::RenderMarker& m, std::ptrdiff_t shift) {
          return shifted(m.start, shift) < old_end;
        }),
        delta);
    map.alts.shift_from(
        map.alts.partition_index([&](const cursor::RenderAlt& a, std::ptrdiff_t shift) {
          return shifted(a.start, shift) < old_end;
        }),
        delta);
    // The choice points around the run start before its end and grow with it.
    for (const Ulid& id : edited.path) {
      if (const std::optional<std::size_t> k = map.alts.find_key(id)) {
        cursor::RenderAlt& alt = map.alts.edit(*k);
        alt.end = shifted(alt.end, delta);
      }
    }
    map.len = shifted(map.len, delta);
  }
  return map;
}

// Where child `i` of the root begins in `before`, whose root's children begin at `tops`: the
// earliest start among the first entries from that child on, or the end when none follows. A
// child that renders nothing begins where the next one does.
std::size_t child_start(const RenderMap& before, std::span<const cursor::TopExtent> tops,
                        std::size_t i) {
  std::size_t start = before.len;
  const auto earliest = [&](const auto& entries, std::size_t at) {
    if (at >= entries.size()) return;
    const auto [entry, shift] = entries.raw(at);
    start = std::min(start, shifted(entry.start, shift));
  };
  earliest(before.spans, tops[i].span);
  earliest(before.markers, tops[i].marker);
  earliest(before.alts, tops[i].alt);
  return start;
}

// The map of child `child` of root `root`, built on its own, moved to start at `offset` and
// appended to `map`; gives its width. A child of the root has no choice point around it, so
// only its paths lack the root.
std::size_t build_child(const node::Node& root, const node::Node& child,
                        const Configuration& configuration, std::size_t offset, RenderMap& map) {
  RenderMap part = RenderMap::build(child, configuration);
  for (cursor::RenderSpan span : part.spans) {
    span.start += offset;
    span.end += offset;
    span.path.insert(span.path.begin(), root.id());
    map.spans.push_back(std::move(span));
  }
  for (cursor::RenderMarker marker : part.markers) {
    marker.start += offset;
    marker.end += offset;
    map.markers.push_back(marker);
  }
  for (cursor::RenderAlt alt : part.alts) {
    alt.start += offset;
    alt.end += offset;
    map.alts.push_back(std::move(alt));
  }
  return part.len;
}

// The choice points whose shown take `now` and `was` may name differently.
std::vector<Ulid> configured_apart(const Configuration& now, const Configuration& was) {
  std::vector<Ulid> out;
  for (const auto& [alt, take] : now) {
    const auto it = was.find(alt);
    if (it == was.end() || it->second != take) out.push_back(alt);
  }
  for (const auto& [alt, take] : was) {
    if (!now.contains(alt)) out.push_back(alt);
  }
  return out;
}

// `before`, the map of a document whose root's children begin at `before_tops`, made under
// `was`, brought to `root` under `configuration`: each child of `root` that `former` names as
// the earlier child kept in its place is copied from `before` and moved, the others built.
// A kept child is built too when one of `runs` (runs whose texts changed) shows in it, or when
// a choice point it shows is configured otherwise now. Notes the new children's extents in
// `tops`. None when the earlier map cannot stand for the kept children.
std::optional<RenderMap> spliced_map(const RenderMap& before,
                                     std::span<const cursor::TopExtent> before_tops,
                                     std::span<const Ulid> before_ids, const Configuration& was,
                                     const node::Node& root, const Configuration& configuration,
                                     std::span<const std::uint32_t> former,
                                     std::span<const Ulid> runs,
                                     std::vector<cursor::TopExtent>& tops) {
  const std::span<const node::Node> children = root.children();
  if (!root.is<node::Seq>() || before_tops.empty() || former.size() != children.size() ||
      before_ids.size() + 1 != before_tops.size()) {
    return std::nullopt;
  }
  const std::size_t count_before = before_tops.size() - 1;
  // The earlier child holding entry `k` of a list whose first entries per child `first` gives.
  const auto child_of = [&](std::size_t k, std::size_t cursor::TopExtent::*first) {
    const auto after = std::upper_bound(
        before_tops.begin(), before_tops.end(), k,
        [&](std::size_t at, const cursor::TopExtent& extent) { return at < extent.*first; });
    return static_cast<std::size_t>(after - before_tops.begin()) - 1;
  };
  // The earlier children that show a changed run or a choice point configured otherwise now:
  // found through the lists' keys, so that the children kept are not searched one by one.
  std::vector<bool> stale(count_before, false);
  for (const Ulid& run : runs) {
    for (std::optional<std::size_t> k = before.spans.find_key(run); k;
         k = before.spans.find_key(run, *k + 1)) {
      if (const std::size_t i = child_of(*k, &cursor::TopExtent::span); i < count_before) {
        stale[i] = true;
      }
    }
  }
  for (const Ulid& alt : configured_apart(configuration, was)) {
    for (std::optional<std::size_t> k = before.alts.find_key(alt); k;
         k = before.alts.find_key(alt, *k + 1)) {
      if (const std::size_t i = child_of(*k, &cursor::TopExtent::alt); i < count_before) {
        stale[i] = true;
      }
    }
  }
  // Whether earlier child `i` still renders as `before` has it, standing for `child`.
  const auto still_shown = [&](std::size_t i, const node::Node& child) {
    return !stale[i] && before_ids[i] == child.id();
  };

  // Consecutive children kept from consecutive earlier ones are copied as one stretch, so that
  // the pieces of `before` lying wholly inside it are shared rather than copied.
  RenderMap map;
  tops.clear();
  tops.reserve(children.size() + 1);
  std::size_t offset = 0;         // where the next child starts, once the stretch is copied
  std::size_t stretch_first = 0;  // earlier children [stretch_first, stretch_past) to copy
  std::size_t stretch_past = 0;
  const auto flush = [&] {
    if (stretch_first == stretch_past) return;
    const std::size_t begins = child_start(before, before_tops, stretch_first);
    const auto delta = static_cast<std::ptrdiff_t>(offset) - static_cast<std::ptrdiff_t>(begins);
    const cursor::TopExtent& from = before_tops[stretch_first];
    const cursor::TopExtent& to = before_tops[stretch_past];
    map.spans.append_from(before.spans, from.span, to.span, delta);
    map.markers.append_from(before.markers, from.marker, to.marker, delta);
    map.alts.append_from(before.alts, from.alt, to.alt, delta);
    // The stretch is as wide as the earlier children it copies: measured once, not per child.
    offset += child_start(before, before_tops, stretch_past) - begins;
    stretch_first = stretch_past = 0;
  };
  cursor::TopExtent counts;  // the entries in `map`, the stretch not yet copied included
  for (std::size_t j = 0; j < children.size(); ++j) {
    tops.push_back(counts);
    const std::uint32_t i = former[j];
    if (i < count_before && still_shown(i, children[j])) {
      if (stretch_first == stretch_past || i != stretch_past) {
        flush();
        stretch_first = stretch_past = i;
      }
      ++stretch_past;
      const cursor::TopExtent& from = before_tops[i];
      const cursor::TopExtent& to = before_tops[i + 1];
      counts.span += to.span - from.span;
      counts.marker += to.marker - from.marker;
      counts.alt += to.alt - from.alt;
    } else {
      flush();
      offset += build_child(root, children[j], configuration, offset, map);
      counts = cursor::TopExtent{map.spans.size(), map.markers.size(), map.alts.size()};
    }
  }
  flush();
  tops.push_back(counts);
  map.len = offset;
  return map;
}

fmt::appender write_configuration(fmt::appender out, const SessionError::Configuration& error) {
  using Case = SessionError::Configuration;
  if (const auto* e = std::get_if<Case::MissingChild>(&error.value)) {
    return fmt::format_to(out, "Invalid configuration: alt {} references missing child {}", e->alt,
                          e->child);
  }
  const auto& e = std::get<Case::EmptyAlt>(error.value);
  return fmt::format_to(out, "Empty alternative: alt {} has no children", e.alt);
}

fmt::appender write_lookup(fmt::appender out, const SessionError::Lookup& error) {
  using Case = SessionError::Lookup;
  if (const auto* e = std::get_if<Case::NotFound>(&error.value)) {
    return fmt::format_to(out, "Node not found: {}", e->node);
  }
  if (const auto* e = std::get_if<Case::NotAnAlt>(&error.value)) {
    return fmt::format_to(out, "Node {} is not an Alt", e->node);
  }
  return fmt::format_to(out, "Alt {} has no children", std::get<Case::NoTakes>(error.value).alt);
}

fmt::appender write_delete(fmt::appender out, const SessionError::Delete& error) {
  using Case = SessionError::Delete;
  if (const auto* e = std::get_if<Case::NotFound>(&error.value)) {
    return fmt::format_to(out, "Node not found: {}", e->node);
  }
  if (std::holds_alternative<Case::Root>(error.value)) {
    return fmt::format_to(out, "Cannot delete root node");
  }
  return fmt::format_to(out, "Deleting {} would leave no document",
                        std::get<Case::LastNode>(error.value).node);
}

}  // namespace

// ---- SessionError ----

SessionError::SessionError(const render::RenderError& error)
    : value_(error.kind == render::RenderError::Kind::EmptyAlt
                 ? Configuration{Configuration::EmptyAlt{error.alt}}
                 : Configuration{Configuration::MissingChild{error.alt, error.missing_child}}) {}

fmt::appender SessionError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, EditorOp> || std::is_same_v<Case, Select> ||
                      std::is_same_v<Case, MoveRun> || std::is_same_v<Case, CharInsert>) {
          return e.error.write(out);
        } else if constexpr (std::is_same_v<Case, Configuration>) {
          return write_configuration(out, e);
        } else if constexpr (std::is_same_v<Case, Lookup>) {
          return write_lookup(out, e);
        } else if constexpr (std::is_same_v<Case, Delete>) {
          return write_delete(out, e);
        } else if constexpr (std::is_same_v<Case, Collaboration>) {
          return fmt::format_to(out, "{}", e.error.message());
        } else if constexpr (std::is_same_v<Case, NothingToFork>) {
          return fmt::format_to(out, "Nothing to fork: no selection and no word at the cursor");
        } else if constexpr (std::is_same_v<Case, BreakInAlternative>) {
          return fmt::format_to(
              out, "A paragraph break goes outside a variant, not inside an alternative");
        } else if constexpr (std::is_same_v<Case, NoCursor>) {
          return fmt::format_to(out, "No cursor to edit at");
        } else if constexpr (std::is_same_v<Case, NoAlternatives>) {
          return fmt::format_to(out, "No alt {} with alternatives to change", e.alt);
        } else if constexpr (std::is_same_v<Case, NothingToComment>) {
          return fmt::format_to(out, "Nothing to comment on: no words selected");
        } else {
          static_assert(std::is_same_v<Case, NoComment>);
          return fmt::format_to(out, "No comment {} in the quenna", e.comment);
        }
      },
      value_);
}

// ---- loading and positions ----

Loaded load(const document::Document& document) {
  auto peer = collaboration::Peer::from_document(collaboration::fresh_peer_id(), document);
  if (!peer) zorl_common::die("a core document loads into a peer");
  auto projected = peer->document();
  if (!projected) zorl_common::die("a loaded peer holds its document");
  return Loaded{std::move(*peer), std::move(*projected)};
}

std::optional<cursor::Cursor> resolve(const RenderMap& map, std::size_t p, Bias bias, bool clamp) {
  if (clamp) p = std::min(p, map.len);
  // The biased lookup answers inside a span and at a boundary on the bias's side; what it
  // leaves (no span on that side) falls to the unbiased one. Both give none past the end.
  if (std::optional<cursor::Cursor> found = map.cursor_at_biased(p, bias)) return found;
  return map.cursor_at(p);
}

std::optional<std::size_t> flat_offset(const RenderMap& map, const cursor::Cursor& caret) {
  for (std::optional<std::size_t> i = map.spans.find_key(caret.node); i;
       i = map.spans.find_key(caret.node, *i + 1)) {
    const cursor::RenderSpan& span = map.spans[*i];
    if (span.node_start <= caret.offset && caret.offset <= span.node_end) {
      return span.start + (caret.offset - span.node_start);
    }
  }
  return std::nullopt;
}

// ---- construction ----

Session::Session(collaboration::Peer peer_, document::Document document_,
                 std::optional<cursor::Cursor> caret_, std::optional<Selection> selection_)
    : peer(std::move(peer_)),
      document(std::move(document_)),
      caret(std::move(caret_)),
      selection(selection_),
      undo_state(peer.doc()),
      steps(steps::Steps::recording(*peer.doc())),
      loaded_at{peer.doc()->state_frontiers()},
      started_at(clock::now()) {}

Session Session::holding(collaboration::Peer peer, document::Document document,
                         std::optional<cursor::Cursor> caret, std::optional<Selection> selection) {
  return Session(std::move(peer), std::move(document), std::move(caret), selection);
}

Session::Session(const document::Document& given)
    : Session([&] {
        std::optional<cursor::Cursor> at_start =
            RenderMap::build(given.root, given.configuration).cursor_at(0);
        Loaded loaded = load(given);
        return holding(std::move(loaded.peer), std::move(loaded.document), std::move(at_start),
                       std::nullopt);
      }()) {}

Session Session::over(collaboration::Peer peer, document::Document document,
                      std::optional<std::size_t> caret, std::optional<Selection> selection) {
  const RenderMap map = RenderMap::build(document.root, document.configuration);
  std::optional<cursor::Cursor> placed = map.cursor_at(std::min(caret.value_or(0), map.len));
  return holding(std::move(peer), std::move(document), std::move(placed), selection);
}

Session Session::joining() {
  const Ulid root = clock::ulid();
  const Ulid run = clock::ulid();
  document::Document placeholder{node::Node::seq(root, {node::Node::text(run, "")}), {}, {}};
  collaboration::Peer peer(collaboration::fresh_peer_id());
  return holding(std::move(peer), std::move(placeholder), cursor::Cursor{run, 0}, std::nullopt);
}

collaboration::Result<Session> Session::from_snapshot_at(
    std::span<const std::uint8_t> snapshot,
    const std::optional<collaboration::version::Version>& version, std::optional<std::size_t> caret,
    std::optional<Selection> selection) {
  collaboration::Peer peer(collaboration::fresh_peer_id());
  if (auto imported = peer.apply(snapshot); !imported) return std::unexpected(imported.error());
  if (version) {
    std::optional<collaboration::version::Frontiers> frontiers = peer.reachable(*version);
    if (!frontiers) return std::unexpected(collaboration::CollaborationError::Unreachable{});
    if (auto moved = peer.checkout(*frontiers); !moved) return std::unexpected(moved.error());
  }
  auto projected = peer.document();
  if (!projected) return std::unexpected(projected.error());
  return over(std::move(peer), std::move(*projected), caret, selection);
}

// ---- projection and positions ----

void gather_text_change(const collaboration::Peer& peer, std::optional<std::vector<Ulid>>& since) {
  if (!since) return;
  std::optional<std::vector<Ulid>> runs = peer.text_change();
  if (runs) since->insert(since->end(), runs->begin(), runs->end());
  // Past what a patch takes, the map is built whole: nothing more is worth gathering.
  if (!runs || since->size() > kMostPatchedRuns) since.reset();
}

void Session::project() {
  // The render map of the projection the caret was placed in is kept for a failure later in
  // the operation (built now if need be: cheaper than keeping a copy of the book).
  if (former_ && !former_->map) former_->map = shown_map();
  const auto projected = peer.document_into(document, handed_);
  if (!projected) {
    // A window waiting for a shared document shows a placeholder its engine does not hold yet:
    // an edit tried there found nothing to write into, and the placeholder stays.
    if (!projected.error().is<collaboration::CollaborationError::NoDocument>()) {
      zorl_common::die("a loaded peer holds its document");
    }
  }
  stale_ = false;
  ++projections_;
  if (projected) {
    note_projection();
  } else {
    forget_projections();
  }
}

void Session::note_projection() {
  gather_text_change(peer, texts_since_map_);
  projected_ = map_stamp();
  if (!tops_since_map_) return;
  TopsSince& since = *tops_since_map_;
  if (const std::optional<std::vector<Ulid>> runs = peer.text_change()) {
    since.runs.insert(since.runs.end(), runs->begin(), runs->end());
  } else if (const std::optional<collaboration::TopChange> change = peer.top_change();
             change && change->former_count == since.former.size()) {
    std::vector<std::uint32_t> former(change->former.size(), collaboration::TopChange::kReadAgain);
    for (std::size_t j = 0; j < former.size(); ++j) {
      const std::uint32_t i = change->former[j];
      if (i < since.former.size()) former[j] = since.former[i];
    }
    since.former = std::move(former);
    since.runs.insert(since.runs.end(), change->runs.begin(), change->runs.end());
  } else {
    tops_since_map_.reset();
    return;
  }
  // Past what a patch takes, the map is built whole: nothing more is worth gathering.
  if (since.runs.size() > kMostPatchedRuns) tops_since_map_.reset();
}

void Session::forget_projections() {
  texts_since_map_.reset();
  tops_since_map_.reset();
  projected_.reset();
}

Session::MapStamp Session::map_stamp() const {
  MapStamp stamp;
  stamp.projections = projections_;
  const auto children = document.root.children();
  stamp.children = children.data();
  stamp.count = children.size();
  stamp.root = document.root.id();
  stamp.configured = document.configuration.size();
  // Summed, so that the order of a hash map's entries does not matter.
  for (const auto& [alt, take] : document.configuration) {
    stamp.configuration_hash += absl::HashOf(alt, take);
  }
  return stamp;
}

std::shared_ptr<const RenderMap> Session::shown_map() const {
  const MapStamp stamp = map_stamp();
  if (map_ && map_built_ == stamp) return map_;
  // Typing changes the texts of runs alone: the map is patched where they lie rather than
  // built again from the whole book.
  std::optional<RenderMap> patched;
  if (map_ && texts_since_map_ && stamp.projections > map_built_.projections &&
      stamp.root == map_built_.root && stamp.count == map_built_.count &&
      stamp.configured == map_built_.configured &&
      stamp.configuration_hash == map_built_.configuration_hash) {
    patched = patched_map(*map_, document.root, *texts_since_map_);
  }
  if (patched) {
    map_patch_ = MapPatch{map_, std::move(*texts_since_map_)};
    map_ = std::make_shared<const RenderMap>(std::move(*patched));
  } else {
    map_patch_.reset();
    // A change of structure re-reads some children of the root: the rest are moved over from
    // the map before, rather than walked again through the whole book.
    std::optional<RenderMap> spliced;
    std::vector<cursor::TopExtent> tops;
    if (map_ && tops_since_map_ && projected_ == stamp && stamp.root == map_built_.root) {
      spliced =
          spliced_map(*map_, map_tops_, map_top_ids_, map_configuration_, document.root,
                      document.configuration, tops_since_map_->former, tops_since_map_->runs, tops);
    }
    map_ = std::make_shared<const RenderMap>(
        spliced ? std::move(*spliced)
                : RenderMap::build(document.root, document.configuration, tops));
    map_tops_ = std::move(tops);
    map_top_ids_.clear();
    if (!map_tops_.empty()) {
      const std::span<const node::Node> children = document.root.children();
      map_top_ids_.reserve(children.size());
      for (const node::Node& child : children) map_top_ids_.push_back(child.id());
    }
    map_configuration_ = document.configuration;
  }
  map_built_ = stamp;
  texts_since_map_.emplace();
  // Only a map of the projection's own document can be brought along by what the projections
  // after it tell.
  if (projected_ == stamp && !map_tops_.empty()) {
    std::vector<std::uint32_t> former(map_tops_.size() - 1);
    for (std::size_t i = 0; i < former.size(); ++i) former[i] = static_cast<std::uint32_t>(i);
    tops_since_map_ = TopsSince{std::move(former), {}};
  } else {
    tops_since_map_.reset();
  }
  return map_;
}

std::shared_ptr<const RenderMap> Session::map_under(
    const std::optional<Configuration>& configuration) const {
  // A selection keeps the configuration it was made under, most often the document's own: its
  // map is the one kept, not another built from the whole book.
  if (!configuration || *configuration == document.configuration) return shown_map();
  return std::make_shared<const RenderMap>(RenderMap::build(document.root, *configuration));
}

RenderMap Session::render_map() const { return *shown_map(); }

std::size_t Session::cursor_offset() const {
  if (!caret) return 0;
  return flat_offset(*shown_map(), *caret).value_or(0);
}

std::optional<cursor::Cursor> Session::cursor_under(const Configuration& configuration,
                                                    std::size_t p, Bias bias) const {
  return session::resolve(RenderMap::build(document.root, configuration), p, bias);
}

std::optional<cursor::Cursor> Session::resolve(std::size_t p, const std::optional<Ulid>& preferred,
                                               Bias bias) const {
  const std::shared_ptr<const RenderMap> shown = shown_map();
  const RenderMap& map = *shown;
  if (preferred) {
    // Spans lie in rendered order, so those holding `p` (ends included) stand together: from
    // the first ending at or after `p`, while they start at or before it.
    std::size_t i =
        map.spans.partition_index([&](const cursor::RenderSpan& s, std::ptrdiff_t shift) {
          return shifted(s.end, shift) < p;
        });
    for (; i < map.spans.size() && map.spans[i].start <= p; ++i) {
      const cursor::RenderSpan& span = map.spans[i];
      if (span.node == *preferred) {
        return cursor::Cursor{span.node, span.node_start + (p - span.start)};
      }
    }
  }
  return session::resolve(map, p, bias, false);
}

}  // namespace quenna::session
