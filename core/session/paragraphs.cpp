// Paragraphs and headings: breaking a paragraph or a line at the caret, the markers that open
// the caret's paragraph, turning that paragraph into a heading or back, and hashes typed at a
// paragraph's start as a heading.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/cursor.hpp"
#include "core/kind.hpp"
#include "core/render.hpp"
#include "core/session.hpp"
#include "core/session/marker_runs.hpp"
#include "core/tree.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::session {

namespace {

using cursor::Bias;
using cursor::RenderMap;

// Whether `text` is one to six "#" and a space: the heading level it asks for.
std::optional<node::HeadingLevel> hashes_level(std::string_view text) {
  // Counted in characters first, so that the comparison with the byte size below turns away text
  // holding a multi-byte character.
  const std::size_t n = zorl_common::utf::scalar_count(text);
  // Every character of a trigger is ASCII, so bytes and characters agree.
  if (n < 2 || n > 7 || text.size() != n || text.back() != ' ') return std::nullopt;
  // The last character is already known to be the space, so the scan stops before it. With n at
  // least 2 there is a character left to scan, and a lone space cannot pass as an empty row of
  // hashes.
  if (!std::all_of(text.begin(), text.end() - 1, [](char c) { return c == '#'; })) {
    return std::nullopt;
  }
  // One character is the space and the rest are hashes: "### " has n = 4 and asks for level 3. The
  // length check keeps the level within 1 to 6.
  return node::HeadingLevel(static_cast<std::uint8_t>(n - 1));
}

// Matches the ids on the span's path against the choices listed in the map, so the answer needs no
// walk of the document tree.
bool shows_alternative(const RenderMap& map, const cursor::RenderSpan& span) {
  return std::any_of(span.path.begin(), span.path.end(), [&](const Ulid& id) {
    return std::any_of(map.alts.begin(), map.alts.end(),
                       [&](const cursor::RenderAlt& alt) { return alt.alt == id; });
  });
}

}  // namespace

// Adds the rule about takes and leaves the work to insert_marker, which does not check for takes
// itself. A caller that goes to insert_marker directly has to make that check first, as paste
// does.
Result<void> Session::break_at_cursor(node::MarkerKind kind) {
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  if (caret && marker_runs::under_alternative(map, document.root, caret->node)) {
    // Inside a take only the very end of the document takes a break: the marker then goes
    // after everything, outside the take.
    const std::optional<std::size_t> q = flat_offset(map, *caret);
    // A caret the map cannot place is refused too, since it cannot be shown to stand at the end.
    if (!q || *q != map.len) return std::unexpected(SessionError::BreakInAlternative{});
  }
  return insert_marker(kind);
}

Result<void> Session::insert_marker(node::MarkerKind kind) {
  if (!caret) return std::unexpected(SessionError::NoCursor{});
  // Begun before the selection is deleted, so that the deletion and the marker belong to the same
  // step.
  begin(kind.is_break() ? kind::StepAction::LineBreak : kind::StepAction::Paragraph);

  // The selection is cleared whatever happens next. A collapsed one deletes nothing, and the
  // marker goes in at the caret.
  const std::optional<Selection> taken_selection = std::exchange(selection, std::nullopt);
  if (taken_selection && taken_selection->anchor != taken_selection->head) {
    const std::size_t low = std::min(taken_selection->anchor, taken_selection->head);
    const std::size_t high = std::max(taken_selection->anchor, taken_selection->head);
    if (auto deleted = delete_selected(selection_configuration, low, high, selection_alts);
        !deleted) {
      settle();
      return deleted;
    }
    // The selection's offsets were measured under its own configuration, so the caret is looked up
    // in a map of that configuration, built after the deletion. `low` still fits, because the text
    // removed lay after it.
    const RenderMap map = selection_configuration
                              ? RenderMap::build(document.root, *selection_configuration)
                              : render_map();
    caret = map.cursor_at(low);
  }
  // The caret was set on entry, so it can be missing here only when the deletion left no place for
  // it at `low`.
  if (!caret) {
    settle();
    return std::unexpected(SessionError::NoCursor{});
  }

  const std::shared_ptr<const RenderMap> held_before = shown_map();
  const RenderMap& before = *held_before;
  // Measured before the change. The split works from the caret's own run and offset; `q` decides
  // between appending and splitting, and tells where to look for the marker afterwards.
  const std::size_t q = flat_offset(before, *caret).value_or(0);
  const bool at_end = q == before.len;
  const auto placed =
      at_end ? peer.append_marker(kind) : peer.split_text(caret->node, caret->offset, kind);
  if (!placed) {
    // A split may have cut the run's tail before failing.
    return peer_failed(placed.error());
  }
  changed();
  project();

  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  std::size_t p = q;
  // The new marker may stand next to others, so the caret has to pass the whole run of them.
  // `second` is one past the run's last marker: a run of 2 to 4 ends where markers[3] ends. With
  // no run starting at `q` the caret stays at `q`.
  if (const std::optional<marker_runs::Run> run = marker_runs::starting_at(map, q)) {
    p = map.markers[run->second - 1].end;
  }
  caret = session::resolve(map, p, Bias::After, false);
  return {};
}

// Finds the nearest marker end at or before the caret, then takes the run of markers ending there.
// The result is empty in the first paragraph when no marker precedes it. The markers are copied,
// so callers can keep using them after the map has been replaced.
std::vector<cursor::RenderMarker> Session::paragraph_opening() const {
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  const std::size_t q = cursor_offset();
  std::optional<std::size_t> end;
  for (const cursor::RenderMarker& marker : map.markers) {
    // With markers ending at 5 and 12, a caret at 9 picks 5. A caret exactly at 12 picks 12,
    // because the start of a paragraph belongs to that paragraph.
    if (marker.end <= q && (!end || marker.end > *end)) end = marker.end;
  }
  if (!end) return {};
  const std::optional<marker_runs::Run> run = marker_runs::ending_at(map, *end);
  if (!run) return {};
  return std::vector<cursor::RenderMarker>(map.markers.begin() + run->first,
                                           map.markers.begin() + run->second);
}

// Leaves one marker of the wanted kind before the paragraph: it prepends one if there is none,
// otherwise it changes the first and deletes the others. The refusals come before the step begins,
// so a refused call leaves the document and the steps as they were.
Result<void> Session::set_paragraph_marker(node::MarkerKind kind, node::HeadingLevel level) {
  // A caret whose run is not shown has no paragraph to change: counting it as offset 0 would
  // change the first one.
  if (!caret || !flat_offset(*shown_map(), *caret)) {
    return std::unexpected(SessionError::NoCursor{});
  }
  // The level matters for a section alone; other kinds are used as they come.
  const node::MarkerKind marker = kind.is_section() ? node::MarkerKind::section(level) : kind;
  const std::vector<cursor::RenderMarker> opening = paragraph_opening();

  if (opening.empty()) {
    begin(kind::StepAction::Heading);
    if (auto added = peer.prepend_marker(marker); !added) {
      return peer_failed(added.error());
    }
    changed();
    project();
    selection.reset();
    return {};
  }

  // One marker inside a take is enough to refuse the whole run.
  for (const cursor::RenderMarker& entry : opening) {
    if (marker_runs::under_alternative(document.root, entry.node)) {
      return std::unexpected(SessionError::BreakInAlternative{});
    }
  }
  // These are the markers to be deleted. Looking for the root and for missing nodes now keeps such
  // a refusal from arriving after the first marker has changed.
  for (std::size_t i = 1; i < opening.size(); ++i) {
    const Ulid& id = opening[i].node;
    if (id == document.root.id()) {
      return std::unexpected(SessionError::Delete{SessionError::Delete::Root{}});
    }
    if (!tree::find_node(document.root, id)) {
      return std::unexpected(SessionError::Delete{SessionError::Delete::NotFound{id}});
    }
  }

  begin(kind::StepAction::Heading);
  // The first marker keeps its id and changes kind in place. Of three markers, the second and
  // third are then deleted.
  if (auto set = peer.set_marker_kind(opening.front().node, marker); !set) {
    return peer_failed(set.error());
  }
  changed();
  for (std::size_t i = 1; i < opening.size(); ++i) {
    if (auto deleted = peer.delete_node(opening[i].node); !deleted) {
      return peer_failed(deleted.error());
    }
  }
  project();
  selection.reset();
  return {};
}

// Answers false, with nothing changed, when the text between the paragraph's start and the caret
// is not a trigger. Otherwise it deletes the hashes and then turns the paragraph into a heading.
Result<bool> Session::heading_from_hashes() {
  // Undo, redo and the close of a named step clear `last_kind`, so hashes already in place do not
  // turn into a heading right after one of these.
  if (!last_kind || !last_kind->is<kind::Kind::Typing>()) return false;
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  if (!caret || !flat_offset(map, *caret)) return false;
  const std::size_t q = cursor_offset();
  const std::vector<cursor::RenderMarker> opening = paragraph_opening();
  // The paragraph's text starts where its last opening marker ends, or at 0 when it has none.
  const std::size_t s = opening.empty() ? 0 : opening.back().end;
  if (q <= s) return false;

  auto text = render::render(document.root, document.configuration);
  if (!text) return std::unexpected(SessionError(text.error()));
  // Flat offsets count characters, so the slice does too. With s = 12 and q = 15, a slice of "## "
  // gives level 2.
  const std::optional<node::HeadingLevel> level =
      hashes_level(zorl_common::utf::scalar_slice(*text, s, q));
  if (!level) return false;

  // Headings never go inside a take.
  for (const cursor::RenderSpan& span : map.spans) {
    // Spans that merely touch the range do not count: for 4 to 6, one ending at 4 and one starting
    // at 6 are both passed over.
    if (span.end > s && span.start < q && shows_alternative(map, span)) return false;
  }
  // set_paragraph_marker would refuse such a marker with an error, but by then the hashes would be
  // gone. Asking first leaves the typed text alone.
  for (const cursor::RenderMarker& entry : opening) {
    if (marker_runs::under_alternative(document.root, entry.node)) return false;
  }

  // Inside a named step the begin() of set_paragraph_marker starts no step of its own, so the
  // deletion and the new marker count as one.
  return as_one_named_step(kind::StepAction::Heading, [&](Session& session) -> Result<bool> {
    std::optional<std::vector<Ulid>> within;
    if (session.selection && session.selection->anchor != session.selection->head) {
      within = session.selection_alts;
    }
    if (auto deleted = session.delete_render_range(s, q, within); !deleted) {
      return std::unexpected(deleted.error());
    }
    // The caret must be placed again before the marker is set, because set_paragraph_marker finds
    // the paragraph through it. Offset `s` is where the hashes began.
    session.caret = session.resolve(s, std::nullopt, Bias::After);
    if (auto set = session.set_paragraph_marker(node::MarkerKind::section(*level), *level); !set) {
      return std::unexpected(set.error());
    }
    return true;
  });
}

}  // namespace quenna::session
