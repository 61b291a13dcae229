// Moving blocks: runs of sibling nodes moved within their sequence, and paragraph blocks (a
// heading with its section, when asked) moved before another block as one step.

#include <algorithm>
#include <optional>
#include <utility>

#include "core/blocks.hpp"
#include "core/cursor.hpp"
#include "core/kind.hpp"
#include "core/ops/move_run.hpp"
#include "core/session.hpp"

namespace quenna::session {

namespace {

blocks::MoveBlockError wrapped(SessionError error) {
  return blocks::MoveBlockError::wrapping(blocks::WrappedError::wrap(std::move(error)));
}

}  // namespace

// Tries the move on `document` first through `ops::move_run`, which yields a separate result, so a
// refused move or one that changes nothing returns before `begin` opens a step. Only then does the
// peer make the same move, and `project` brings `document` up to it.
Result<void> Session::move_run(const Ulid& first, const Ulid& last,
                               const std::optional<Ulid>& seat) {
  auto moved = ops::move_run::move_run(document, first, last, seat);
  if (!moved) return std::unexpected(SessionError(moved.error()));
  // A move that leaves everything where it was is no step at all.
  if (moved->root == document.root && moved->configuration == document.configuration &&
      moved->comments == document.comments) {
    return {};
  }

  begin(kind::StepAction::Moved);
  if (auto done = peer.move_run(first, last, seat); !done) {
    return peer_failed(done.error());
  }
  changed();
  project();
  // The selection holds flat offsets, which may fall on other text once the blocks have changed
  // places. The caret names a run and an offset within it, so it is left alone here.
  selection.reset();
  selection_configuration.reset();
  selection_alts.reset();
  return {};
}

std::expected<void, blocks::MoveBlockError> Session::move_extent(
    const Ulid& node, bool whole_section, const std::optional<Ulid>& destination) {
  auto planned = blocks::plan(document.root, node, whole_section, destination);
  if (!planned) return std::unexpected(std::move(planned.error()));
  // An empty plan means there is nothing to move: success, with no step and the caret and
  // selection untouched.
  if (!*planned) return {};
  const blocks::MovePlan plan = std::move(**planned);

  auto done = as_one_named_step(
      kind::StepAction::Moved,
      [&plan](Session& session) -> std::expected<void, blocks::MoveBlockError> {
        if (plan.borrowed_run) {
          auto moved = session.move_run(plan.borrowed_run->first, plan.borrowed_run->second,
                                        plan.content_start);
          if (!moved) return std::unexpected(wrapped(moved.error()));
        }
        if (auto moved = session.move_run(plan.first, plan.last, plan.destination); !moved) {
          return std::unexpected(wrapped(moved.error()));
        }
        // Moved after the main run and to the same destination, so the order of these two calls
        // settles the order in which they land.
        if (plan.trailing_run) {
          auto moved = session.move_run(plan.trailing_run->first, plan.trailing_run->second,
                                        plan.destination);
          if (!moved) return std::unexpected(wrapped(moved.error()));
        }
        if (plan.marker_before) {
          auto added =
              session.peer.insert_marker_before(*plan.marker_before, node::MarkerKind::para());
          if (!added) {
            session.changed();
            session.settle();
            return std::unexpected(wrapped(SessionError(added.error())));
          }
          // `move_run` does this itself; an edit made directly on the peer needs it here, so that
          // `document` shows the edit before the next one.
          session.changed();
          session.project();
        }
        for (const Ulid& id : plan.delete_ids) {
          if (auto deleted = session.peer.delete_node(id); !deleted) {
            session.changed();
            session.settle();
            return std::unexpected(wrapped(SessionError(deleted.error())));
          }
          session.changed();
          session.project();
        }
        return {};
      });
  if (!done) return done;

  selection.reset();
  selection_configuration.reset();
  selection_alts.reset();
  // Holds the map for as long as the reference and the loop below use it.
  const std::shared_ptr<const cursor::RenderMap> held_map = shown_map();
  const cursor::RenderMap& map = *held_map;
  for (const cursor::RenderSpan& span : map.spans) {
    // The caret goes to the start of the first shown span that has `content_start` among its
    // ancestors. With spans under A, B and B and `content_start` B, that is the second span. When
    // none matches, the caret stays as it was.
    if (std::find(span.path.begin(), span.path.end(), plan.content_start) != span.path.end()) {
      caret = cursor::Cursor{span.node, span.node_start};
      break;
    }
  }
  return {};
}

}  // namespace quenna::session
