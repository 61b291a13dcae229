#include "core/session/outside.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/cursor.hpp"
#include "core/history.hpp"
#include "core/kind.hpp"
#include "core/session.hpp"
#include "core/session/text_change.hpp"
#include "core/versions/lookup.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::session {

namespace {

using cursor::Bias;
using cursor::RenderMap;

collaboration::version::Version engine_state(const collaboration::Peer& peer) {
  return collaboration::version::Version{peer.doc()->state_frontiers()};
}

}  // namespace

// ---- taking in outside updates ----

Result<void> Session::take_in(std::span<const std::uint8_t> bytes,
                              const std::optional<collaboration::version::Version>& stay_at) {
  const std::shared_ptr<const RenderMap> held_before = shown_map();
  const RenderMap& before = *held_before;
  Held held_caret{std::nullopt, 0, bias};
  if (caret) {
    if (auto made = peer.anchor(*caret, bias == Bias::After)) held_caret.anchor = std::move(*made);
    held_caret.flat = flat_offset(before, *caret).value_or(0);
  }

  // The selection's anchor is held on the side facing its head, so that text arriving at the
  // anchor's edge outside the selection stays outside it.
  const std::optional<Selection> selected = selection;
  const std::optional<Configuration> selected_under = selection_configuration;
  Held held_end;
  if (selected) {
    const RenderMap map =
        selected_under ? RenderMap::build(document.root, *selected_under) : before;
    const bool forward = selected->anchor <= selected->head;
    held_end.flat = selected->anchor;
    held_end.bias = forward ? Bias::After : Bias::Before;
    const Bias resolving = selected->head < selected->anchor ? Bias::Before : Bias::After;
    if (auto at = session::resolve(map, selected->anchor, resolving, false)) {
      if (auto made = peer.anchor(*at, forward)) held_end.anchor = std::move(*made);
    }
  }

  if (!taken.empty() && taken.back().live) taken.back().version = engine_state(peer);
  if (!taken.empty()) taken.back().live = false;

  bool at_already = false;
  if (stay_at) {
    at_already = stay_at->operations() == engine_state(peer).operations();
    if (at_already && !peer.doc()->is_detached()) {
      // Detached before the import, the state stays where it is while the log takes the
      // changes in.
      peer.doc()->set_detached_editing(true);
      peer.doc()->with_barrier([&] { peer.doc()->set_detached(true); });
    }
  }

  const collaboration::version::Version before_import = engine_state(peer);
  if (auto applied = peer.apply(bytes); !applied) return std::unexpected(applied.error());

  std::optional<collaboration::CollaborationError> kept;
  if (stay_at && !at_already) {
    if (auto moved = peer.move_to(*stay_at); !moved) kept = std::move(moved.error());
  } else if (!stay_at && refused_) {
    // Held back at its version before a refused update, the document would only log what
    // arrives: it tries the latest version again, which this update may have made readable.
    const collaboration::version::Version latest{peer.doc()->oplog_frontiers()};
    if (auto moved = peer.move_to(latest); !moved) kept = std::move(moved.error());
  }

  // Brought up to date in place: another window's edit copies what it touched, not the book.
  auto projected = peer.document_into(document, handed_);
  if (!projected) {
    forget_projections();
    // The bytes hold a layout this program cannot read: the document goes back to what it
    // showed, and the writer is told, rather than the program stopping on another's bytes.
    const collaboration::CollaborationError refused = std::move(projected.error());
    if (peer.move_to(before_import)) {
      if (peer.document_into(document, handed_)) stale_ = false;
    }
    refused_ = true;
    end_group();
    last_kind.reset();
    return std::unexpected(refused);
  }
  stale_ = false;
  ++projections_;
  // Another window's typing changes the texts of runs alone, as one's own does: the map is
  // patched where they lie.
  note_projection();
  // Still held back when the latest version could not even be reached.
  refused_ = refused_ && !stay_at && kept.has_value();

  if (caret) caret = released(held_caret, *shown_map());
  if (selected) {
    const RenderMap map =
        selected_under ? RenderMap::build(document.root, *selected_under) : render_map();
    const std::size_t head = caret ? flat_offset(map, *caret).value_or(0) : 0;
    std::size_t anchor = head;
    if (auto end = released(held_end, map)) anchor = flat_offset(map, *end).value_or(head);
    selection = Selection{anchor, head};
    selection_configuration = selected_under;
  }

  end_group();
  last_kind.reset();
  if (kept) return std::unexpected(std::move(*kept));
  return {};
}

std::optional<cursor::Cursor> Session::released(const Held& held, const RenderMap& map) const {
  if (held.anchor) {
    if (auto located = peer.locate(*held.anchor)) {
      for (const cursor::RenderSpan& span : map.spans) {
        if (span.node == located->node && span.node_start <= located->offset &&
            located->offset <= span.node_end) {
          return *located;
        }
      }
    }
  }
  return session::resolve(map, held.flat, held.bias);
}

// ---- going back and continuing ----

namespace {

// Where the document and the history stood before a move, to go back to should the version
// moved to not be readable (another window's changes this program cannot read).
struct Before {
  collaboration::version::Version version;
  checkpoint::History history;
};

}  // namespace

history::HistoryResult<void> Session::go_back_to(checkpoint::History& history,
                                                 const versions::lookup::Located& located) {
  record(history);
  const Before before{engine_state(peer), history.clone()};
  if (auto moved = history::checkout(peer, history, located.step.id); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  end_group();
  last_kind.reset();
  taken.clear();
  auto projected = peer.document();
  // Read outside `project`: the map is built whole next.
  forget_projections();
  if (!projected) {
    if (!peer.move_to(before.version)) zorl_common::die("a peer goes back to the version it showed");
    history = before.history.clone();
    project();
    return std::unexpected(history::HistoryError::Collaboration{std::move(projected.error())});
  }
  document = std::move(*projected);
  stale_ = false;
  refused_ = false;
  ++projections_;

  std::vector<std::pair<Ulid, Ulid>> pending;
  for (const auto& [alt, take] : located.configuration) {
    const Result<Ulid> shown = active_alternative(alt);
    if (!shown || *shown != take) pending.emplace_back(alt, take);
  }
  if (pending.empty()) return {};
  std::sort(pending.begin(), pending.end());

  std::optional<collaboration::CollaborationError> failed;
  as_one_named_step(kind::StepAction::Switch, [&](Session& session) {
    for (const auto& [alt, take] : pending) {
      if (auto selected = session.peer.select(alt, take); !selected) {
        failed = std::move(selected.error());
        break;
      }
    }
  });
  project();
  if (failed) return std::unexpected(history::HistoryError::Collaboration{std::move(*failed)});
  return {};
}

history::HistoryResult<history::Continued> Session::continue_from(checkpoint::History& history,
                                                                  const checkpoint::StepId& step) {
  record(history);
  const Before before{engine_state(peer), history.clone()};
  auto continued = history::continue_from(peer, history, step);
  if (!continued) return std::unexpected(std::move(continued.error()));
  end_group();
  last_kind.reset();
  taken.clear();
  auto projected = peer.document();
  // Read outside `project`: the map is built whole next.
  forget_projections();
  if (!projected) {
    if (!peer.move_to(before.version)) zorl_common::die("a peer goes back to the version it showed");
    history = before.history.clone();
    project();
    return std::unexpected(history::HistoryError::Collaboration{std::move(projected.error())});
  }
  document = std::move(*projected);
  stale_ = false;
  refused_ = false;
  ++projections_;
  return continued;
}

}  // namespace quenna::session
