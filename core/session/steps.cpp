#include "core/session/steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/session.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/pre_commit.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::session {

namespace steps {

namespace {

using PendingMessage = zorl_common::sync::Mutex<std::optional<std::string>>;

zorl_common::sync::MutexGuard<std::optional<std::string>> lock_pending(PendingMessage& pending) {
  return zorl_common::sync::expect_not_poisoned(pending.acquire(), "pending message");
}

}  // namespace

std::int64_t commit_timestamp(const DateTime& time) {
  const std::int64_t millis =
      time.seconds * 1000 + static_cast<std::int64_t>(time.nanos / 1'000'000);
  return (millis + 500) / 1000;
}

Steps Steps::recording(zorl_internal::zorl::ZorlDoc& doc) {
  auto pending = std::make_shared<PendingMessage>();
  auto subscription = doc.subscribe_pre_commit(
      [pending](const zorl_internal::pre_commit::PreCommitCallbackPayload& payload) {
        // The message is copied out so that the stamping runs with the lock released.
        std::optional<std::string> message = *lock_pending(*pending);
        if (message) {
          payload.modifier.set_message(*message).set_timestamp(commit_timestamp(clock::now()));
        }
        return true;
      });
  return Steps(std::move(pending), std::move(subscription));
}

void Steps::begin(const kind::Kind& kind) {
  ++count_;
  std::string message = fmt::format("qz1 {} {}", kind.token(), count_);
  *lock_pending(*pending_) = std::move(message);
}

std::optional<std::string> Steps::pending() const { return *lock_pending(*pending_); }

}  // namespace steps

namespace {

collaboration::version::Version present_version(const collaboration::Peer& peer) {
  return collaboration::version::Version{peer.doc()->state_frontiers()};
}

}  // namespace

// ---- starting and extending steps ----

void Session::end_group() {
  // A group ends between operations: what the last one kept of the caret is of no more use.
  former_.reset();
  undo_state.manager().group_end();
  undo_state.group_open = false;
}

void Session::start_step(const kind::Kind& kind) {
  end_group();
  hold_caret();
  // A group that cannot start leaves the step ungrouped for undo; it is still taken and its
  // commits still stamped.
  if (undo_state.manager().group_start()) undo_state.group_open = true;
  taking(kind);
  last_kind = kind;
}

void Session::begin(const kind::Kind& kind) {
  // Every operation begins here or in a named step, before its first change.
  former_.reset();
  if (in_named_step) return;
  const bool continues = !kind.is<kind::Kind::Action>() && last_kind.has_value() &&
                         last_kind->variant().index() == kind.variant().index();
  if (continues) {
    last_kind = kind;
    return;
  }
  start_step(kind);
}

bool Session::open_named_step(const kind::Kind& kind) {
  former_.reset();
  const bool nested = in_named_step;
  if (!nested) start_step(kind);
  in_named_step = true;
  return nested;
}

void Session::close_named_step(bool nested) {
  in_named_step = nested;
  if (nested) return;
  end_group();
  last_kind.reset();
}

void Session::taking(const kind::Kind& kind) {
  if (!taken.empty() && taken.back().live) {
    // The running step ends at the version the engine has reached.
    taken.back().version = present_version(peer);
    taken.back().live = false;
  }
  steps.begin(kind);
  taken.push_back(steps::Taken{std::nullopt, present_version(peer), clock::now(), true, kind});
}

void Session::hold_caret() {
  const bool after = bias == cursor::Bias::After;
  std::optional<collaboration::text::TextAnchor> anchor;
  if (caret) {
    if (auto made = peer.anchor(*caret, after)) anchor = std::move(*made);
  }
  undo_state.hold(anchor, after);
}

// ---- undo and redo ----

bool Session::undo() { return step_back_or_forth(false); }
bool Session::redo() { return step_back_or_forth(true); }

bool Session::step_back_or_forth(bool forth) {
  end_group();
  last_kind.reset();
  hold_caret();
  taking(forth ? kind::Kind(kind::Kind::Redone{}) : kind::Kind(kind::Kind::Undone{}));
  step_notice.reset();
  const zorl_internal::version::Frontiers before = peer.doc()->state_frontiers();
  const std::expected<bool, zorl_common::ZorlError> outcome =
      forth ? undo_state.manager().redo() : undo_state.manager().undo();
  if (outcome) peer.keep_detached();
  // Taken even after a failure, so that a caret the failed step handed back is dropped.
  std::optional<collaboration::undo::Restored> restored = undo_state.take(peer, outcome);
  if (!outcome && zorl_internal::undo::is_step_dropped(outcome.error())) {
    step_notice = std::string(zorl_internal::undo::kStepDropped);
    // The part of a dropped step that did apply has changed the document: it is shown, and
    // the caret stays at its offset.
    if (peer.doc()->state_frontiers() != before) {
      peer.keep_detached();
      restored = collaboration::undo::Restored{std::nullopt, bias == cursor::Bias::After};
    }
  }
  return stepped(restored);
}

bool Session::stepped(const std::optional<collaboration::undo::Restored>& restored) {
  if (!restored) return false;
  project();
  const std::shared_ptr<const cursor::RenderMap> held_map = shown_map();
  const cursor::RenderMap& map = *held_map;
  const cursor::Bias carried = restored->bias ? cursor::Bias::After : cursor::Bias::Before;
  if (restored->cursor && flat_offset(map, *restored->cursor)) {
    caret = restored->cursor;
  } else {
    const std::size_t p = caret ? flat_offset(map, *caret).value_or(0) : 0;
    caret = session::resolve(map, p, carried);
  }
  bias = carried;
  selection.reset();
  selection_alts.reset();
  last_kind.reset();
  return true;
}

// ---- writing steps into the history ----

void Session::record(checkpoint::History& history) {
  if (!taken.empty() && taken.back().live) taken.back().version = present_version(peer);

  auto append = [&history](checkpoint::Step step) {
    // A version code finds its step by the millisecond of the step's id, and several steps are
    // recorded in one call: a step that would share the millisecond of the one before, or of
    // any other, takes the next free one.
    std::uint64_t millis = step.id.timestamp_ms();
    if (!history.steps.empty()) {
      millis = std::max(millis, history.steps.back().id.timestamp_ms() + 1);
    }
    while (history.times.find(millis) != nullptr) ++millis;
    step.id = Ulid::from_parts(millis, static_cast<std::uint16_t>(step.id.hi & 0xFFFF), step.id.lo);
    const checkpoint::StepId id = step.id;
    history.steps.push_back(std::move(step));
    history.times.add(history.steps.size() - 1, id);
    return id;
  };

  if (history.steps.empty()) {
    append(checkpoint::Step{clock::ulid(), std::nullopt, std::nullopt, history.on, loaded_at,
                            started_at, kind::Kind(kind::Kind::Load{}), std::nullopt});
  }
  for (steps::Taken& step : taken) {
    if (step.step) {
      auto written = std::find_if(history.steps.begin(), history.steps.end(),
                                  [&](const checkpoint::Step& s) { return s.id == *step.step; });
      // Until it is flagged, the step written for a taken step follows it.
      if (written != history.steps.end() && !written->checkpoint) {
        written->version = step.version;
        continue;
      }
    }
    if (history.at_version(step.version)) continue;
    std::optional<checkpoint::StepId> parent;
    if (const std::optional<std::size_t> current = history.current()) {
      if (*current >= history.steps.size()) {
        zorl_common::die("the history's current step is one of its steps");
      }
      parent = history.steps[*current].id;
    }
    const DateTime at = step.step ? clock::now() : step.at;
    step.step = append(checkpoint::Step{clock::ulid(), parent, std::nullopt, history.on,
                                        step.version, at, step.kind, std::nullopt});
  }
  if (taken.size() > 1) taken.erase(taken.begin(), taken.end() - 1);

  history.at.reset();
  if (peer.doc()->is_detached()) history.at = present_version(peer);
}

}  // namespace quenna::session
