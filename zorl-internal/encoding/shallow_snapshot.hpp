#pragma once

// Snapshots with a trimmed history (blob mode 3, the body of fast_snapshot.hpp), and the two
// snapshots taken at a version.
//
// Shallow snapshot at a requested version: the history from a trimmed start onward, the state at
// that start, and, once more than 256 ops were kept, an overlay of the latest state.
//   change log    the changes from the start version vector to the latest version (a change
//                 crossing the start is cut), with "sv" = the start version vector and "sf" =
//                 the trimmed start
//   state         the overlay: the latest state's entries that differ from the start state,
//                 only for alive containers; absent ("E") for 256 kept ops or fewer
//   trimmed root  the start state, only for alive containers, with "fr" = the trimmed start
// Dead text styles (marks whose text is wholly deleted and that cannot grow back) carry a null
// value in both state sections.
//
// The trimmed start: a version of two or more IDs is reduced, in ascending peer order, by
// pairing IDs and replacing each pair by its common ancestors, until one ID is left (a round
// that changes nothing, or a pair without common ancestors, gives the empty start and the whole
// history). Two IDs of one peer met in a round keep the smaller counter, so the start is an
// ancestor of every requested ID; a start on the first op of a mark moves to its second op, so
// no mark is split; a start before a trimmed document's own start becomes that start. Each op
// the history keeps beyond the start must have seen it, since the importer replays kept ops on
// the start state: while some op made beside the start (concurrently) would be kept, the
// reduction runs again with that op added, moving the start back to an ancestor of it.
//
// The start state comes from the document's stored trimmed start when the document is itself
// trimmed and the start is the same, from a fresh document replaying the start's history when
// that history is small next to the kept one, or else from checking the document out there.
// All three give the same document once loaded.
//
// State-only snapshot at V: the history from the trimmed start of V to V, the start state and
// an overlay of the state at V (always written). Snapshot at V: every change up to V, with "vv"
// and "fr" describing V, and the state at V; refused for a trimmed document.
//
// Exports move the document's state only through checkouts that deliver no event, and put it
// back where it stood, detached or not; the events those moves record are discarded.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/state/alive_containers.hpp"
#include "zorl-internal/utils/kv_wrapper.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::encoding::shallow_snapshot {

using fast_snapshot::Snapshot;
using utils::KvWrapper;
using version::Frontiers;
using zorl_common::ZorlEncodeError;

// Above this many kept ops a shallow snapshot carries the latest-state overlay.
inline constexpr std::int64_t kMaxOpsWithoutOverlay = 0x100;
// A fresh document replays the start's history only when at least this many ops are kept...
inline constexpr std::int64_t kMinKeptOpsForReplay = 0x10000;
// ...the start holds at most this many ops, and at most this many times the kept ones...
inline constexpr std::int64_t kMaxStartOpsForReplay = 1'000'000;
inline constexpr std::int64_t kMaxStartToKeptRatio = 16;
// ...and the replayed history is estimated at no more than this many bytes.
inline constexpr std::uint64_t kReplayByteBudget = 0x2000000;

// The marks redacted in a store: (peer, counter) of each mark's first op.
using RedactedIds = zorl_common::FxHashSet<zorl_common::ID>;
// Container key bytes (`ContainerID::to_bytes`), sorted.
using AliveKeys = utils::kv_wrapper::KeySet;

// `frontiers` names only ops the document holds, and no version before its trimmed start (empty
// frontiers pass for a complete history). Else FrontiersNotFound with the frontiers' debug text.
std::expected<void, ZorlEncodeError> check_target_version_reachable(zorl::ZorlDoc& doc,
                                                                    const Frontiers& frontiers);

// The trimmed start for a requested version (see the top of this file): at most one ID, seen
// by every op up to `kept_until` that it does not include (the change log's latest version
// when not given).
Frontiers calc_shallow_doc_start(const oplog::OpLog& oplog, const Frontiers& frontiers);
Frontiers calc_shallow_doc_start(const oplog::OpLog& oplog, const Frontiers& frontiers,
                                 const version::VersionVector& kept_until);
// `frontiers`, or the document's own trimmed start when `frontiers` lies before it or is not
// in the DAG. Unchanged for a complete history.
Frontiers clamp_to_shallow_root(const oplog::AppDag& dag, const Frontiers& frontiers);

// A lower bound of the bytes `value` takes, exact while it stays within `cap`: 16 per value,
// plus string and binary lengths and map key lengths; a cap below 16 gives cap + 1 at once.
// Lists and maps stop adding once the total passes the cap. Sums saturate.
std::uint64_t value_bytes_capped(const zorl_common::ZorlValue& value, std::uint64_t cap);

// The estimate of an op this version cannot interpret, from its stored value (kind byte and
// content): 16, plus the length of a string, binary or raw future value, the estimate of a
// nested or list-set value, or a style start's key length plus its value's estimate; cap + 1
// at once for a cap below 16. A value that cannot be read here (one naming keys of its
// block) counts its encoded length.
std::uint64_t unknown_op_value_bytes(std::span<const std::uint8_t> encoded, std::uint64_t cap);

// The key bytes of alive containers; whether one of them is of a type this engine does not know.
AliveKeys alive_indices_to_bytes(const zorl_internal::arena::SharedArena& arena,
                                 const state::AliveSet& alive);
bool has_unknown_container(const state::AliveSet& alive);

// The sections of a shallow snapshot taken at `requested`, and the trimmed start. The caller
// holds the transaction slot and has checked `requested` (or passes the document's own start).
struct ShallowExport {
  Snapshot snapshot;
  Frontiers start;
};
std::expected<ShallowExport, ZorlEncodeError> export_shallow_snapshot_inner(
    zorl::ZorlDoc& doc, const Frontiers& requested);

// Body writers of the three snapshots taken at a version: each appends a snapshot body to `out`
// (which holds a mode-3 header) or returns its error, appending nothing. The caller holds the
// transaction slot and has run `check_target_version_reachable`.
std::expected<void, ZorlEncodeError> export_shallow_snapshot(zorl::ZorlDoc& doc,
                                                             const Frontiers& requested,
                                                             std::vector<std::uint8_t>& out);
std::expected<void, ZorlEncodeError> export_state_only_snapshot(zorl::ZorlDoc& doc,
                                                                const Frontiers& version,
                                                                std::vector<std::uint8_t>& out);
// Refused for a trimmed document: "Not implemented: fork_at on shallow docs" (internal).
std::expected<void, ZorlEncodeError> export_snapshot_at(zorl::ZorlDoc& doc,
                                                        const Frontiers& version,
                                                        std::vector<std::uint8_t>& out);

// Puts the document back at `frontiers` without events when its state stands elsewhere, then
// clears the detached flag when `clear_detached` and sets it otherwise (the caller passes
// whether the document was attached before the export).
std::expected<void, ZorlEncodeError> restore_export_doc_state(zorl::ZorlDoc& doc,
                                                              const Frontiers& frontiers,
                                                              bool clear_detached);

// ---- dead text style redaction ----
//
// Reads the text container entries of a store (keys starting 0x02, then 0x82): blob header,
// text value (LEB128 length, UTF-8), peer table, then the span/key/mark columns of
// state/richtext_state/snapshot.hpp. A mark is dead when no text run lies between its start
// and end anchors, its info byte does not have both 0x02 and 0x04 (expanding both ways), and
// its value is not null yet; a dead mark's value becomes null. Only rewritten blobs are stored
// back, with header, text and peer table bytes unchanged. Malformed blobs give an internal
// export error carrying "Decode error: (Redact dead style values failed: ...)".

// Redacts `store` (all dead marks, or only those in `filter`). Answers the redacted IDs when at
// least one blob was rewritten, else none.
std::expected<std::optional<RedactedIds>, ZorlEncodeError> redact_dead_text_styles(
    const KvWrapper& store, const RedactedIds* filter);
// Redacts the start state, then the overlay limited to the marks redacted in the start state.
// Answers whether the start state changed.
std::expected<bool, ZorlEncodeError> redact_export_states(const KvWrapper& start,
                                                          const KvWrapper* overlay);

}  // namespace zorl_internal::encoding::shallow_snapshot
