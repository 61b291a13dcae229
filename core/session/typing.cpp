// Typing and deleting: the session operations behind the keys that write and erase, and the
// primitives that carry a flat range of the rendered text out on the runs, markers and choice
// points of the tree.

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cursor.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/session/marker_runs.hpp"
#include "core/tree.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::session {

namespace {

using cursor::Bias;
using cursor::RenderMap;

// The selection's choice points, when it is not empty and recorded some.
std::optional<std::vector<Ulid>> selection_within(const std::optional<Selection>& selection,
                                                  const std::optional<std::vector<Ulid>>& alts) {
  // An empty selection, anchor equal to head, gives none even if choice points were recorded. None
  // and an empty list are different answers: delete_render_range takes its whole-document route
  // over a map with choice points only when a list is given.
  if (selection && selection->anchor != selection->head && alts) return alts;
  return std::nullopt;
}

// The span borrows the vector's storage, so the optional passed in must outlive every use of the
// result.
std::optional<std::span<const Ulid>> as_span(const std::optional<std::vector<Ulid>>& ids) {
  if (!ids) return std::nullopt;
  return std::span<const Ulid>(*ids);
}

// Both ends are inclusive: a choice point at 5..9 covers the range 5..9 and also an empty range at
// 9..9.
bool alt_covers(const cursor::RenderAlt& alt, std::size_t start, std::size_t end) {
  return alt.start <= start && end <= alt.end;
}

}  // namespace

// ---- settling after a failure ----

std::optional<std::size_t> Session::shown_caret_offset(const RenderMap& map) const {
  // None has two meanings: there is no caret, or the caret's run has no place in this map. Callers
  // that fall back to offset 0 must rule out the second first, as delete_forward does.
  if (!caret) return std::nullopt;
  return flat_offset(map, *caret);
}

// Only the first call since the last settle records the caret, so several changes in one operation
// keep the position from before them. The null map makes settle measure that caret on the map
// shown when it runs.
void Session::changed() {
  if (!former_) former_ = Former{caret, nullptr};
  stale_ = true;
}

// Gives the caret a place again after changes that may have removed its run. The old flat offset
// has to be read before project() runs, because afterwards the shown map no longer describes the
// text the caret stood in.
void Session::settle() {
  // Nothing changed: the caret stays as it is, even in a run that is not shown.
  if (!former_ && !stale_) return;
  std::size_t former = 0;
  if (former_ && former_->caret) {
    // Measured in the projection the caret was placed in: a re-projection earlier in the
    // operation may have left the caret pointing past the end of its shortened run.
    const std::shared_ptr<const RenderMap> then = former_->map ? former_->map : shown_map();
    former = flat_offset(*then, *former_->caret).value_or(0);
  } else if (!former_ && caret) {
    // Stale without a recorded caret: the present caret is the one to measure. A caret that has no
    // place counts as offset 0, here as in the branch above.
    former = flat_offset(*shown_map(), *caret).value_or(0);
  }
  former_.reset();
  if (stale_) project();
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  // A caret that still has a place keeps its exact run and offset, rather than being moved to an
  // equivalent position in a neighbouring run.
  if (caret && flat_offset(map, *caret)) return;
  // The text may have become shorter than the old offset: a caret formerly at 12 in a text now 8
  // long lands at 8.
  caret = session::resolve(map, std::min(former, map.len), bias);
}

// Marks the session changed although the call failed, since a failed call may have altered part of
// the document; this makes settle project again. The result converts to a failed Result of
// whatever type the caller returns.
std::unexpected<SessionError> Session::peer_failed(SessionError error) {
  changed();
  settle();
  return std::unexpected(std::move(error));
}

// ---- text edits ----

Result<void> Session::insert(std::string_view text) {
  // Deletes the selection if there is one, finds the run and offset to write at, inserts there and
  // puts the caret behind the new text. Taking the selection out with exchange clears it on the
  // failing paths too.
  begin(kind::Kind::Typing{});
  const std::optional<Selection> taken_selection = std::exchange(selection, std::nullopt);
  std::optional<cursor::Cursor> point;
  if (taken_selection && taken_selection->anchor != taken_selection->head) {
    // The choice points to stay in are read before the deletion moves anything.
    const std::optional<std::vector<Ulid>> within =
        selection_within(taken_selection, selection_alts);
    const std::vector<Ulid> stay = within ? *within : alts_of_cursor();
    const std::size_t low = std::min(taken_selection->anchor, taken_selection->head);
    const std::size_t high = std::max(taken_selection->anchor, taken_selection->head);
    if (auto deleted = delete_selected(selection_configuration, low, high, within); !deleted) {
      settle();
      return deleted;
    }
    // The selection's offsets count in the configuration it was made in. Offset low therefore has
    // a meaning only in a map of that same configuration, built after the deletion.
    const RenderMap map = selection_configuration
                              ? RenderMap::build(document.root, *selection_configuration)
                              : render_map();
    point = map.cursor_at_within(low, stay);
  } else if (caret) {
    // Plain typing reads no render map: a keystroke in a long book has little time.
    point = caret;
  } else {
    point = shown_map()->cursor_at(0);
  }
  if (!point) {
    settle();
    return std::unexpected(SessionError::NoCursor{});
  }
  if (auto inserted = insert_into(point->node, point->offset, text); !inserted) {
    settle();
    return inserted;
  }
  // Offsets count Unicode scalars, not bytes: inserting "é", two bytes in UTF-8, moves the caret
  // by 1.
  caret = cursor::Cursor{point->node, point->offset + zorl_common::utf::scalar_count(text)};
  return {};
}

// The range comes from the arguments, in offsets of the shown map; the selection only supplies the
// choice points to stay in. With end not above start nothing is deleted and the call is a plain
// insertion at start.
Result<void> Session::replace_range(std::size_t start, std::size_t end, std::string_view text) {
  begin(kind::Kind::Typing{});
  const std::optional<std::vector<Ulid>> within = selection_within(selection, selection_alts);
  const std::vector<Ulid> stay = within ? *within : alts_of_cursor();
  // Cleared only after both lists above were read from it.
  selection.reset();
  if (auto deleted = delete_render_range(start, end, within); !deleted) {
    settle();
    return deleted;
  }
  // Asks for the shown map anew, because the deletion may have projected. The offset start still
  // holds, as the deleted text lay behind it.
  const std::optional<cursor::Cursor> point = shown_map()->cursor_at_within(start, stay);
  if (!point) {
    settle();
    return std::unexpected(SessionError::NoCursor{});
  }
  if (auto inserted = insert_into(point->node, point->offset, text); !inserted) {
    settle();
    return inserted;
  }
  caret = cursor::Cursor{point->node, point->offset + zorl_common::utf::scalar_count(text)};
  return {};
}

// ---- deletions at the caret ----

Result<bool> Session::delete_forward(std::size_t n) {
  // Must be read before the next line clears the selection.
  const std::optional<std::vector<Ulid>> within = selection_within(selection, selection_alts);
  const std::optional<Selection> taken_selection = std::exchange(selection, std::nullopt);
  const std::optional<Configuration> configuration = selection_configuration;
  if (taken_selection && taken_selection->anchor != taken_selection->head) {
    begin(kind::Kind::Deleting{});
    return delete_selection(taken_selection->anchor, taken_selection->head, configuration, within);
  }
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  // A caret in a take that is not shown has no place in the text: counting it as offset 0
  // would erase the start of the document.
  if (caret && !flat_offset(map, *caret)) return false;
  const std::size_t p = shown_caret_offset(map).value_or(0);
  if (n == 0 || p >= map.len) return false;
  // A paragraph boundary at the caret is removed as one unit, whatever n is, so a count of several
  // never runs across it from here.
  if (marker_runs::starting_at(map, p)) return join_paragraph(true);

  begin(kind::Kind::Deleting{});
  const std::optional<Ulid> old_run = caret ? std::optional<Ulid>(caret->node) : std::nullopt;
  // p < map.len here; p + n could wrap around for a count near the largest size.
  const std::size_t end = n >= map.len - p ? map.len : p + n;
  if (auto deleted = delete_render_range(p, end, std::nullopt); !deleted) {
    settle();
    return std::unexpected(deleted.error());
  }
  // The erased text lay after the caret, so its flat offset is still p. Only the run may have
  // changed, and the old one is passed along for resolve to consider.
  caret = resolve(p, old_run, Bias::After);
  return true;
}

// The mirror of delete_forward: it looks for markers ending at the caret, and the caret moves to
// the start of the erased range.
Result<bool> Session::backspace(std::size_t n) {
  const std::optional<std::vector<Ulid>> within = selection_within(selection, selection_alts);
  const std::optional<Selection> taken_selection = std::exchange(selection, std::nullopt);
  const std::optional<Configuration> configuration = selection_configuration;
  if (taken_selection && taken_selection->anchor != taken_selection->head) {
    begin(kind::Kind::Backspacing{});
    return delete_selection(taken_selection->anchor, taken_selection->head, configuration, within);
  }
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  if (caret && !flat_offset(map, *caret)) return false;
  const std::size_t p = shown_caret_offset(map).value_or(0);
  if (n == 0 || p == 0) return false;
  if (marker_runs::ending_at(map, p)) return join_paragraph(false);

  begin(kind::Kind::Backspacing{});
  const std::optional<Ulid> old_run = caret ? std::optional<Ulid>(caret->node) : std::nullopt;
  // Clamped at the start of the text, as the subtraction is unsigned: at p = 3 with n = 5 the
  // start is 0.
  const std::size_t start = p - std::min(n, p);
  if (auto deleted = delete_render_range(start, p, std::nullopt); !deleted) {
    settle();
    return std::unexpected(deleted.error());
  }
  caret = resolve(start, old_run, Bias::Before);
  return true;
}

// Turns the distance to the next word boundary into a count for delete_forward. A selection is
// deleted as a whole there, so the 1 passed for it has no effect.
Result<bool> Session::delete_word() {
  if (selection && selection->anchor != selection->head) return delete_forward(1);
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  if (caret && !flat_offset(map, *caret)) return false;
  const std::size_t p = shown_caret_offset(map).value_or(0);
  // The nearest marker at or after the caret stops the word. With p = 10, a boundary at 18 and a
  // marker starting at 14, stop is 14 and n is 4.
  std::size_t limit = map.len;
  for (const cursor::RenderMarker& marker : map.markers) {
    if (marker.start >= p) limit = std::min(limit, marker.start);
  }
  const std::size_t stop = std::min(limit, word_boundary(p, true));
  // A marker right at the caret makes stop equal to p. The minimum of 1 still calls
  // delete_forward, which then joins the paragraphs.
  const std::size_t n = std::max<std::size_t>(stop > p ? stop - p : 0, 1);
  Result<bool> deleted = delete_forward(n);
  // The test asks whether the call failed, not whether it erased something: a result holding false
  // clears last_kind as well.
  if (deleted) last_kind.reset();
  return deleted;
}

Result<bool> Session::backspace_word() {
  if (selection && selection->anchor != selection->head) return backspace(1);
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  if (caret && !flat_offset(map, *caret)) return false;
  const std::size_t p = shown_caret_offset(map).value_or(0);
  // The last marker ending at or before the caret stops the word. With p = 20, a boundary at 12
  // and a marker ending at 15, stop is 15 and n is 5.
  std::size_t limit = 0;
  for (const cursor::RenderMarker& marker : map.markers) {
    if (marker.end <= p) limit = std::max(limit, marker.end);
  }
  const std::size_t stop = std::max(limit, word_boundary(p, false));
  const std::size_t n = std::max<std::size_t>(p > stop ? p - stop : 0, 1);
  Result<bool> deleted = backspace(n);
  if (deleted) last_kind.reset();
  return deleted;
}

Result<bool> Session::delete_selection(std::size_t anchor, std::size_t head,
                                       const std::optional<Configuration>& configuration,
                                       const std::optional<std::vector<Ulid>>& within) {
  if (anchor == head) return false;
  // Read before the deletion, while the caret still points into the old tree.
  const std::vector<Ulid> stay = within ? *within : alts_of_cursor();
  const std::size_t low = std::min(anchor, head);
  if (auto deleted = delete_selected(configuration, low, std::max(anchor, head), within);
      !deleted) {
    settle();
    return std::unexpected(deleted.error());
  }
  // Made after the deletion and in the selection's own configuration, so that low means the same
  // place it did when the selection was made.
  const RenderMap map =
      configuration ? RenderMap::build(document.root, *configuration) : render_map();
  caret = map.cursor_at_within(low, stay);
  if (!caret) caret = resolve(low, std::nullopt, Bias::After);
  return true;
}

// Deletes the whole run of markers touching the caret. The ids are gathered and checked before
// begin, so a refusal for the root or for a missing node leaves the document and the selection as
// they were.
Result<bool> Session::join_paragraph(bool forward) {
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  if (caret && !flat_offset(map, *caret)) return false;
  const std::size_t q = shown_caret_offset(map).value_or(0);
  const std::optional<marker_runs::Run> run =
      forward ? marker_runs::starting_at(map, q) : marker_runs::ending_at(map, q);
  if (!run) return false;

  std::vector<Ulid> doomed;
  // The run is a half-open range of indices into map.markers.
  for (std::size_t i = run->first; i < run->second; ++i) {
    const Ulid& id = map.markers[i].node;
    if (id == document.root.id())
      return std::unexpected(SessionError::Delete{SessionError::Delete::Root{}});
    if (!tree::find_node(document.root, id)) {
      return std::unexpected(SessionError::Delete{SessionError::Delete::NotFound{id}});
    }
    doomed.push_back(id);
  }
  const std::size_t run_start = map.markers[run->first].start;

  begin(kind::StepAction::Join);
  for (const Ulid& id : doomed) {
    if (auto deleted = peer.delete_node(id); !deleted) {
      return peer_failed(deleted.error());
    }
    changed();
  }
  project();
  selection.reset();
  // The new map no longer has these markers, so the place to return to is the run's start as
  // measured on the old one.
  caret = session::resolve(*shown_map(), run_start, Bias::Before, false);
  return true;
}

// ---- document-level primitives ----

Result<void> Session::insert_into(const Ulid& run, std::size_t offset, std::string_view text) {
  // The offset counts within the run, not in the flat text. changed() must come before project(),
  // so that the caret is recorded before the projection moves things.
  if (auto inserted = peer.insert_text(run, offset, text); !inserted) {
    return peer_failed(inserted.error());
  }
  changed();
  project();
  return {};
}

Result<void> Session::delete_selected(const std::optional<Configuration>& configuration,
                                      std::size_t start, std::size_t end,
                                      const std::optional<std::vector<Ulid>>& within) {
  if (!configuration) return delete_render_range(start, end, within);
  // The temporary map lives until the call returns, which matters because delete_within holds
  // pointers into it.
  return delete_within(RenderMap::build(document.root, *configuration), start, end, within);
}

Result<void> Session::delete_render_range(std::size_t start, std::size_t end,
                                          const std::optional<std::vector<Ulid>>& within) {
  if (end <= start) return {};
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  // Emptying the document in one call needs the full range, and either a given list of choice
  // points or a map without any. Otherwise even a full range goes through delete_within piece by
  // piece. An end past map.len counts as the end.
  if (start == 0 && end >= map.len && (within || map.alts.empty())) {
    if (auto emptied = peer.empty_document(); !emptied) {
      // It may have removed part of the document before failing.
      return peer_failed(emptied.error());
    }
    changed();
    project();
    return {};
  }
  return delete_within(map, start, end, within);
}

// Works in two stages: first everything to delete is collected from the map and checked, then the
// tree is changed. Errors found while collecting return with nothing changed; a failure in the
// second stage goes through peer_failed. The map must stay alive throughout, as alts points into
// it.
Result<void> Session::delete_within(const RenderMap& map, std::size_t start, std::size_t end,
                                    const std::optional<std::vector<Ulid>>& within) {
  if (start >= end) return {};

  std::vector<const cursor::RenderAlt*> alts;
  for (const cursor::RenderAlt* alt : map.variants_within(start, end, as_span(within))) {
    if (alt->alt == document.root.id() || !tree::find_node(document.root, alt->alt)) continue;
    alts.push_back(alt);
  }
  // Whatever lies wholly inside a choice point's deleted part goes with that node, so it is not
  // deleted a second time on its own.
  auto in_doomed_alt = [&](std::size_t from, std::size_t to) {
    return std::any_of(alts.begin(), alts.end(),
                       [&](const cursor::RenderAlt* alt) { return alt_covers(*alt, from, to); });
  };

  std::vector<Ulid> markers;
  for (const cursor::RenderMarker* marker : map.marker_runs_within(start, end)) {
    if (in_doomed_alt(marker->start, marker->end)) continue;
    if (marker->node == document.root.id())
      return std::unexpected(SessionError::Delete{SessionError::Delete::Root{}});
    if (!tree::find_node(document.root, marker->node)) {
      return std::unexpected(SessionError::Delete{SessionError::Delete::NotFound{marker->node}});
    }
    markers.push_back(marker->node);
  }

  // Every piece is measured on the map before the first change moves anything.
  struct Piece {
    Ulid run;
    std::size_t from = 0;
    std::size_t length = 0;
  };
  std::vector<Piece> pieces;
  for (const cursor::RenderSpan& span : map.spans) {
    // Ranges are half-open: a span that ends exactly at start or begins exactly at end is
    // untouched.
    if (span.end <= start || span.start >= end) continue;
    if (in_doomed_alt(span.start, span.end)) continue;
    // Clips the span to the range and turns flat offsets into offsets in the run. For the range
    // 5..12 and a span 3..9 whose node_start is 2, from is 5, length is 4 and the piece starts at
    // 2 + (5 - 3) = 4 in the run.
    const std::size_t from = std::max(start, span.start);
    const std::size_t length = std::min(end, span.end) - from;
    // An empty span strictly inside the range passes the overlap test but has nothing to delete.
    if (length == 0) continue;
    pieces.push_back(Piece{span.node, span.node_start + (from - span.start), length});
  }

  for (const Piece& piece : pieces) {
    if (auto deleted = peer.delete_text(piece.run, piece.from, piece.length); !deleted) {
      return peer_failed(deleted.error());
    }
    // Noted after each deletion, so that a failure further on finds the earlier ones already
    // marked for projection.
    changed();
  }
  for (const Ulid& id : markers) {
    if (auto deleted = peer.delete_node(id); !deleted) {
      return peer_failed(deleted.error());
    }
    changed();
  }
  for (const cursor::RenderAlt* alt : alts) {
    if (auto deleted = peer.delete_node(alt->alt); !deleted) {
      return peer_failed(deleted.error());
    }
    changed();
  }
  // One projection serves all the deletions; the loops above work from what was collected and need
  // no newer map.
  project();
  return {};
}

}  // namespace quenna::session
