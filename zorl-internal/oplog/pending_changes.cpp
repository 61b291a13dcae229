/*
 * Sorts a remote change into held, ready or waiting, tests one about to enter the history against
 * the DAG, and undoes an import's edits to the waiting lists. Both checks read a version vector's
 * entry as one past the last counter held. A partly held change counts as ready, yet the DAG test
 * demands a start exactly at the known end, so the held part must be cut off in between.
 */
#include "zorl-internal/oplog/pending_changes.hpp"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <limits>
#include <utility>

#include "zorl-common/diagnostics.hpp"

namespace zorl_internal::oplog::pending_changes {

namespace {

Counter known_end(const VersionVector& vv, PeerID peer) { return vv.get(peer).value_or(0); }

}  // namespace

bool continues_history(const zorl_dag::AppDag& dag, const Change& t) {
  const PeerID peer = t.id.peer;
  const Counter cnt = t.id.counter;
  if (known_end(dag.vv(), peer) != cnt) return false;
  const std::uint64_t len = t.atom_len();
  // Summed in 64 bits so the test itself cannot wrap: counter 2147483640 with length 7 passes,
  // length 8 is refused.
  if (static_cast<std::int64_t>(cnt) + static_cast<std::int64_t>(len) >
      std::numeric_limits<Counter>::max()) {
    return false;
  }
  if (static_cast<std::uint64_t>(t.lamport) + len >
      std::numeric_limits<zorl_common::Lamport>::max()) {
    return false;
  }
  for (ID dep : t.deps) {
    if (dep.peer == peer && (cnt <= 0 || dep.counter != cnt - 1)) return false;
  }
  // The DAG joins a change onto its peer's node only when lamports continue: a decoded lamport
  // above the one its dependencies give would break that.
  zorl_common::Lamport raised = t.lamport;
  if (!dag.calc_unknown_lamport_change(t.deps, raised)) return false;
  // Raising never lowers, so if the dependencies give 8, a decoded 6 becomes 8 and passes, while 9
  // stays 9 and fails.
  return dag.get_change_lamport_from_deps(t.deps) == raised;
}

RemoteChangeState remote_change_apply_state(const VersionVector& vv, const Change& change) {
  const PeerID peer = change.id.peer;
  const Counter known = known_end(vv, peer);
  if (known >= change.ctr_end()) return RemoteChangeState::known();
  // With a known end of 3, a change starting at 5 waits for op 4, the last of the gap, not op 3.
  if (known < change.id.counter) {
    return RemoteChangeState::waiting(ID{peer, change.id.counter - 1});
  }
  for (ID dep : change.deps) {
    if (dep.counter >= known_end(vv, dep.peer)) return RemoteChangeState::waiting(dep);
  }
  return RemoteChangeState::ready();
}

void warn_dropped(const zorl_common::IdSpan& span) {
  namespace diagnostics = zorl_common::diagnostics;
  if (!diagnostics::enabled()) return;
  const diagnostics::Field fields[] = {{"id", fmt::format("{}", ID{span.peer, span.counter.start})},
                                       {"len", fmt::format("{}", span.atom_len())}};
  diagnostics::emit(diagnostics::Level::Warn, "zorl_internal::oplog",
                    "dropped a waiting change that does not fit the history", fields);
}

void restore_pending_changes(PendingChanges& pending, const PendingChangesRollback& rollback) {
  for (const auto& [key, slot] : rollback) {
    if (std::holds_alternative<PendingSlot::Absent>(slot.v)) {
      if (auto it = pending.find(key.peer); it != pending.end()) it->second.erase(key.counter);
    } else if (const auto* prefix = std::get_if<PendingSlot::Prefix>(&slot.v)) {
      auto it = pending.find(key.peer);
      if (it == pending.end()) continue;
      auto entry = it->second.find(key.counter);
      // Cutting back to the old length drops just the import's additions, since they were appended
      // at the end.
      if (entry != it->second.end() && entry->second.size() >= prefix->length) {
        entry->second.resize(prefix->length);
      }
    } else {
      pending[key.peer][key.counter] = std::get<PendingSlot::Saved>(slot.v).changes;
    }
  }
  // Runs last because erasing absent entries above can leave a peer with an empty map.
  absl::erase_if(pending, [](const auto& peer) { return peer.second.empty(); });
}

}  // namespace zorl_internal::oplog::pending_changes
