/*
 * Moves the engine document and the history's record of its place together, and words the errors
 * of doing so. Going back runs through `move_to`, which checks the version out and then refreshes
 * `at`; `checkout` and `continue_from` settle `on` only after it succeeds. `continue_from` also
 * calls `mark` first, so that the version being left is recorded before the document moves. `mark`
 * and `mark_at` can grow `history.steps`, so references into it must not be held across them.
 */
#include "core/history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/clock.hpp"
#include "core/kind.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::history {

using checkpoint::Checkpoint;
using checkpoint::Path;

std::string HistoryError::message() const {
  using E = HistoryError;
  if (const auto* e = get_if<E::Collaboration>()) {
    return fmt::format("Document error: {}", e->error.message());
  }
  if (const auto* e = get_if<E::Io>()) return fmt::format("IO error: {}", e->error.message());
  if (const auto* e = get_if<E::Json>()) return fmt::format("JSON error: {}", e->error.message());
  if (const auto* e = get_if<E::CheckpointNotFound>()) {
    return fmt::format("Checkpoint not found: {}", e->id);
  }
  if (const auto* e = get_if<E::PathNotFound>()) return fmt::format("Path not found: {}", e->name);
  if (const auto* e = get_if<E::PathIdNotFound>()) return fmt::format("Path not found: {}", e->id);
  if (const auto* e = get_if<E::PathNameTaken>()) {
    return fmt::format("There is already a path called {}", e->name);
  }
  if (is<E::PathBegun>()) {
    return "A path from here has been begun already. Write on it, or go somewhere else and "
           "continue from there.";
  }
  if (is<E::NoHistory>()) return "No history. Run 'quenna commit' first.";
  if (const auto* e = get_if<E::Trimmed>()) {
    return fmt::format("Checkpoint {} was trimmed: the quenna as it was then is no longer kept.",
                       e->id);
  }
  // The last alternative is taken without a test, because every other one has returned above. A
  // new alternative in `Variant` needs its own branch before this line, or `std::get` throws here.
  const auto& e = std::get<E::TrimWouldDrop>(v_);
  return fmt::format(
      "The quenna is on a version this trim would drop. Check out checkpoint {} or one made "
      "after it first.",
      e.id);
}

namespace {

// The index of the first step with `id`.
std::optional<std::size_t> find_step(const History& history, const StepId& id) {
  for (std::size_t i = 0; i < history.steps.size(); ++i) {
    if (history.steps[i].id == id) return i;
  }
  return std::nullopt;
}

// The pointer goes into `history.paths`, so it dangles once `open_path` appends; null when no path
// has the id.
const Path* find_path(const History& history, const PathId& id) {
  for (const Path& path : history.paths) {
    if (path.id == id) return &path;
  }
  return nullptr;
}

// A step without a checkpoint gets an unnamed automatic one; a flagged step stays as it is.
void flag_automatically(Step& step) {
  if (!step.checkpoint) step.checkpoint = Checkpoint{std::nullopt, true, std::nullopt};
}

// A new unnamed path branching from `from`, made the current one.
void open_path(History& history, const StepId& from) {
  const PathId id = clock::ulid();
  history.paths.push_back(Path{id, std::nullopt, from, std::nullopt, std::nullopt});
  history.on = id;
}

void apply_detached_rule(const Peer& peer, History& history) {
  if (peer.doc()->is_detached()) {
    history.at = Version{peer.doc()->state_frontiers()};
  } else {
    history.at.reset();
  }
}

// Whether going to `step` keeps its path: it is the path's head, or the path has no head yet
// and was forked from it.
bool keeps_its_path(const History& history, const Step& step) {
  if (const auto head = history.head_index_on(step.path)) {
    return history.steps[*head].id == step.id;
  }
  const Path* path = find_path(history, step.path);
  return path != nullptr && path->forked_from && *path->forked_from == step.id;
}

// With steps A, B, C on path P, going to C, its head, just sets `on` to P. Going to B flags B and
// opens a path forked from B, so that later writing does not land on P.
void apply_path_rule(History& history, std::size_t index) {
  if (keeps_its_path(history, history.steps[index])) {
    history.on = history.steps[index].path;
    return;
  }
  flag_automatically(history.steps[index]);
  open_path(history, history.steps[index].id);
}

std::optional<StepId> current_id(const History& history) {
  const auto current = history.current();
  if (!current) return std::nullopt;
  return history.steps[*current].id;
}

}  // namespace

std::optional<Step> mark(const Peer& peer, History& history) {
  const Version present{peer.doc()->state_frontiers()};
  if (!history.at_version(present)) {
    // The kind and the parent are both worked out before the push, while the list still lacks the
    // new step.
    const kind::Kind kind =
        history.steps.empty() ? kind::Kind(kind::Kind::Load{}) : kind::Kind(kind::Kind::Unnamed{});
    Step step{clock::ulid(), current_id(history), std::nullopt, history.on,
              present,       clock::now(),        kind,         std::nullopt};
    history.steps.push_back(std::move(step));
    history.times.add(history.steps.size() - 1, history.steps.back().id);
  }
  // Looked up afresh so that a step found and a step just written take the same way from here.
  const auto index = history.at_version(present);
  if (!index) zorl_common::die("the step at this version was there or was just written");
  Step& step = history.steps[*index];
  if (step.checkpoint) return std::nullopt;
  flag_automatically(step);
  apply_detached_rule(peer, history);
  return history.steps[*index];
}

Step mark_at(History& history, const Version& version, const std::optional<StepId>& after,
             const std::optional<std::string>& name) {
  if (const auto index = history.at_version(version)) {
    history.steps[*index].flag(name);
    return history.steps[*index];
  }
  // An `after` the history does not hold stays as the parent, but gives no index: the new step
  // then goes on `on` and to the end of the list.
  const std::optional<StepId> parent = after ? after : current_id(history);
  const std::optional<std::size_t> parent_index =
      parent ? find_step(history, *parent) : std::nullopt;
  const PathId path = parent_index ? history.steps[*parent_index].path : history.on;
  Step step{clock::ulid(), parent,       std::nullopt,          path,
            version,       clock::now(), kind::Kind::Unnamed{}, std::nullopt};
  step.flag(name);

  std::size_t at = history.steps.size();
  if (parent) {
    // With A and its child B on one path, marking N after A makes N's parent A and B's parent N,
    // and the list A, N, B. Children of A on other paths keep A. This must run before the
    // insertion: N itself has this path and parent, and would become its own parent.
    for (Step& other : history.steps) {
      if (other.path == path && other.parent == parent) other.parent = step.id;
    }
    if (parent_index) at = *parent_index + 1;
  }
  const Step copy = step;
  history.insert(at, std::move(step));
  return copy;
}

HistoryResult<void> move_to(Peer& peer, History& history, const Step& step) {
  // Both failures return before `at` is written.
  const auto frontiers = peer.reachable(step.version);
  if (!frontiers) return std::unexpected(HistoryError::Trimmed{step.id});
  if (auto moved = peer.checkout(*frontiers); !moved) {
    return std::unexpected(HistoryError::Collaboration{std::move(moved.error())});
  }
  apply_detached_rule(peer, history);
  return {};
}

HistoryResult<void> checkout(Peer& peer, History& history, const StepId& id) {
  const auto index = find_step(history, id);
  if (!index) return std::unexpected(HistoryError::CheckpointNotFound{id});
  if (auto moved = move_to(peer, history, Step(history.steps[*index])); !moved) return moved;
  // Comes after the move, so a failed one neither changes `on` nor opens a path.
  apply_path_rule(history, *index);
  return {};
}

HistoryResult<Continued> continue_from(Peer& peer, History& history, const StepId& id) {
  const auto found = find_step(history, id);
  if (!found) return std::unexpected(HistoryError::CheckpointNotFound{id});
  if (!peer.reachable(history.steps[*found].version)) {
    return std::unexpected(HistoryError::Trimmed{id});
  }
  // Asked before `mark`, which may append a step for unrecorded writing and so change which step
  // is current.
  const bool from_current = current_id(history) == id;

  std::optional<Step> marked = mark(peer, history);

  // Tested after `mark`: if something was written on the new path, `mark` has recorded it there
  // and the path is no longer empty.
  const Path* on = find_path(history, history.on);
  if (on != nullptr && on->forked_from == id && history.steps_on(history.on).empty()) {
    return std::unexpected(HistoryError::PathBegun{});
  }

  // `mark` may have appended a step, never removed one.
  const auto index = find_step(history, id);
  if (!index) zorl_common::die("the step was there a moment ago");
  // Flagged before the copy is taken, so that the returned step carries its flag.
  flag_automatically(history.steps[*index]);
  Step step = history.steps[*index];
  if (auto moved = move_to(peer, history, step); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  // The path rule would keep the writer on the same path if this step is its head, so the new path
  // is opened directly.
  if (from_current) {
    open_path(history, id);
  } else {
    apply_path_rule(history, *index);
  }
  return Continued{std::move(step), std::move(marked)};
}

}  // namespace quenna::history
