#pragma once

// Remote changes that cannot enter the history yet.
//
// An imported change may depend on an op the document does not know, or continue its peer after
// a gap. It then waits, filed under the one op ID it waits for, and is retried when a change
// whose last op reaches that ID is applied; the retry is depth first (changes applied by a retry
// wake their own waiters before older IDs are looked at). The op log (oplog.hpp) owns the
// waiting lists and runs the operations declared there (`push_pending_change`,
// `apply_change_from_remote`, `try_apply_pending`, ...); this header holds the records, the
// classification of a remote change, and the waiting lists' share of an import record.
//
// Bad imported changes never reach the history DAG's assertions: before one is inserted it must
// start exactly at its peer's known end, name no own-peer dependency but its previous op, carry
// the lamport its dependencies give, and keep its counters and lamports in range. A change of
// the batch being imported that fails this ends the import with DecodeDataCorruptionError; a
// waiting change that fails it on a retry is dropped with a warning diagnostic (`warn_dropped`),
// unless the batch being imported brought it, and the import reports its counters as pending.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/oplog/zorl_dag.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::oplog::pending_changes {

using change::Change;
using version::VersionRange;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::PeerID;
using zorl_common::ZorlError;

// One waiting remote change, with its lamport as decoded.
struct PendingChange {
  Change change;
};

// Per peer, per awaited counter, the changes waiting for that op, in arrival order. A peer
// without entries is removed.
using PendingChanges =
    zorl_common::FxHashMap<PeerID, absl::btree_map<Counter, std::vector<PendingChange>>>;

// A remote change against a version vector: known in full, ready to apply, or waiting for `id`.
struct RemoteChangeState {
  enum class Kind : std::uint8_t { Known = 0, Ready = 1, Waiting = 2 };
  Kind kind = Kind::Known;
  ID waiting_for;  // Waiting only

  static RemoteChangeState known() { return {Kind::Known, {}}; }
  static RemoteChangeState ready() { return {Kind::Ready, {}}; }
  static RemoteChangeState waiting(ID id) { return {Kind::Waiting, id}; }
  friend bool operator==(const RemoteChangeState&, const RemoteChangeState&) = default;
};

// A waiting-list entry as it was before an import touched it: absent, its first `length`
// changes (it has only grown since), or its whole content.
struct PendingSlot {
  struct Absent {};
  struct Prefix {
    std::size_t length = 0;
  };
  struct Saved {
    std::vector<PendingChange> changes;
  };
  std::variant<Absent, Prefix, Saved> v;
};

// The waiting lists' share of an import record: one slot per entry (peer, counter) the import
// touched.
using PendingChangesRollback = zorl_common::FxHashMap<ID, PendingSlot>;

// Known when `vv` holds the whole change; Waiting for the peer's previous op when the change
// starts past the peer's known end; Waiting for the first dependency `vv` lacks; else Ready (a
// change `vv` holds in part is Ready: its known part is cut off when it is applied).
RemoteChangeState remote_change_apply_state(const VersionVector& vv, const Change& change);

// Whether `t`, the part of an imported change the DAG does not hold yet, can enter the history
// as it is: it starts at its peer's known end, names no own-peer dependency but its previous op,
// its lamport raised past its dependencies is the one they give, and its counters and lamports
// stay in range.
bool continues_history(const zorl_dag::AppDag& dag, const Change& t);

// Warning diagnostic (target "zorl_internal::oplog") for a waiting change dropped on a retry:
// "dropped a waiting change that does not fit the history", with its first ID and length.
void warn_dropped(const zorl_common::IdSpan& span);

// Puts the waiting lists back as the slots describe them; peers left without entries go.
void restore_pending_changes(PendingChanges& pending, const PendingChangesRollback& rollback);

// What an import added: the counter ranges inserted into the history, and those left waiting.
struct ImportedRanges {
  VersionRange applied;
  VersionRange pending;
};

}  // namespace zorl_internal::oplog::pending_changes
