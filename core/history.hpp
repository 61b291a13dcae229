#pragma once

// Moving the document and its `History` together: flagging the version the document stands
// at, flagging a given version, going back to a recorded step, continuing to write from a
// step on a new path. Path naming is in core/history/paths.hpp.
//
// The document's place in the history is (`History::on`, `History::at`) together with the
// engine document's checkout state: `at` is set exactly while the document is detached at a
// past version. Two rules keep it so:
// - The detached rule, applied after every move: `at` becomes the engine state's version
//   when the engine document is detached, none otherwise.
// - The path rule, for a step S the writer goes to: when S is the head of its own path, or
//   that path has no head and was forked from S, `on` becomes S's path. Otherwise S gets an
//   automatic flag and a new path forked from S becomes `on`: going to the middle of a path
//   always opens a new one.

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"
#include "core/json.hpp"

namespace quenna::history {

using checkpoint::History;
using checkpoint::PathId;
using checkpoint::Step;
using checkpoint::StepId;
using collaboration::CollaborationError;
using collaboration::Peer;
using collaboration::version::Version;

// The errors of history operations and of the history's files. `message()` gives the fixed
// sentence, with ids as their 26-character text.
class HistoryError {
 public:
  struct Collaboration {
    CollaborationError error;
  };
  struct Io {
    std::error_code error;
  };
  struct Json {
    json::Error error;
  };
  struct CheckpointNotFound {
    StepId id;
  };
  struct PathNotFound {
    std::string name;
  };
  struct PathIdNotFound {
    PathId id;
  };
  struct PathNameTaken {
    std::string name;
  };
  struct PathBegun {};
  struct NoHistory {};
  struct Trimmed {
    StepId id;
  };
  struct TrimWouldDrop {
    StepId id;
  };

  using Variant =
      std::variant<Collaboration, Io, Json, CheckpointNotFound, PathNotFound, PathIdNotFound,
                   PathNameTaken, PathBegun, NoHistory, Trimmed, TrimWouldDrop>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> HistoryError(T&& v)  // NOLINT: converts
      : v_(std::forward<T>(v)) {}

  const Variant& variant() const { return v_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The sentence shown to the writer.
  std::string message() const;

 private:
  Variant v_;
};

template <typename T>
using HistoryResult = std::expected<T, HistoryError>;

// What `continue_from` did.
struct Continued {
  // The step written from, as it stands afterwards (flagged).
  Step step;
  // The step `mark` newly flagged at the version left behind; none when it was flagged before.
  std::optional<Step> marked;
};

// Flags the step at the version `peer` stands at, recording a step there first when none
// holds it (kind "load" for a history's first step, else "unnamed", on `on`, after the
// current step). A copy of the step when it was newly flagged, with the detached rule
// applied; none, changing nothing more, when it was flagged already. Called before the
// document leaves a version, so that the version left behind is a flagged step.
std::optional<Step> mark(const Peer& peer, History& history);

// Flags the step recorded at `version` with `name` (`Step::flag`). When no step holds it,
// records one of kind "unnamed": after `after`, else after the current step, else with no
// parent; on its parent's path (else on `on`); spliced between the parent and the parent's
// children on that same path, and placed right after the parent in the list. A copy of the
// flagged step.
Step mark_at(History& history, const Version& version, const std::optional<StepId>& after,
             const std::optional<std::string>& name);

// Checks the document out at `step`'s version and applies the detached rule. `Trimmed` when
// the document no longer keeps that version, `Collaboration` when the checkout fails; the
// history is untouched by either.
HistoryResult<void> move_to(Peer& peer, History& history, const Step& step);

// Goes back to the step `id`: `move_to` it, then the path rule. `CheckpointNotFound` for an
// unknown id, changing nothing; `move_to`'s errors otherwise.
HistoryResult<void> checkout(Peer& peer, History& history, const StepId& id);

// Goes back to the step `id` to write on from there: first `mark`s the version being left,
// then flags the step and `move_to`s it. From the step the writer stands at it always opens a
// new path; from any other, the path rule. `CheckpointNotFound` and `Trimmed` are found
// before anything changes. `PathBegun` when the current path was forked from this step and
// still holds no step (continuing twice, writing nothing); the marking stays. A failed
// checkout keeps the marking and the step's flag.
HistoryResult<Continued> continue_from(Peer& peer, History& history, const StepId& id);

}  // namespace quenna::history
