#pragma once

// What one undo or redo step does to a document: the inverse of a run of the peer's ops,
// rebased over what happened after them and applied as new local changes, and the rebasing of
// a stored cursor over remote changes.

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/txn/commit_when_drop.hpp"
#include "zorl-internal/undo.hpp"

namespace zorl_internal::undo {

// Computes the inverse of `span` (the peer's counters), rebased over the changes that follow
// it, and applies it in the document's open transaction; the returned guard commits it with the
// origin "undo" when dropped.
//
// The span is cut into pieces at change boundaries; each piece's inverse is the difference
// from its last op back to the version before it, computed by two checkouts that deliver no
// events. Later pieces are undone first, earlier ones follow rebased past them, and the whole
// is carried past the changes after the last piece: `remote_base` when given (its re-reported
// containers, though, past what changed in them between the versions), else everything up to
// the version the state stood at. `before_step` is called once, with the inverse before
// that last rebase. The state ends at the version it started from, attached, with event
// recording as it was, and a new auto-commit transaction open.
//
// Errors: `EditWhenDetached` on a detached document without detached editing;
// `UndoInvalidIdSpan` (the span's last id) when the change log lacks the span, with the
// transaction reopened; a failed checkout (the state is put back where it stood if it can be).
// Failures while applying the inverse are logged ("Undo Failed {}"); what was applied stays in
// the transaction, and the first failure is stored in `apply_failure` when given.
std::expected<std::unique_ptr<txn::CommitWhenDrop>, ZorlError> undo_internal(
    const std::shared_ptr<zorl::ZorlDoc>& doc, zorl_common::IdSpan span, ContainerRemap& remap,
    const DiffBatch* remote_base, const std::function<void(const DiffBatch&)>& before_step,
    std::optional<ZorlError>* apply_failure = nullptr);

// The change the peer's ops in `span` made, from the version before them to their last op,
// computed by checkouts that deliver no events; the state ends as `undo_internal` leaves it. For
// a step that was dropped: its change stays in the document, so the items below it are carried
// past it as past a remote change. Errors as for `undo_internal`.
std::expected<DiffBatch, ZorlError> forward_diff(zorl::ZorlDoc& doc, zorl_common::IdSpan span);

// Fault injection for tests: the next step on this thread reports `error` as the failure of
// its return to the version it started from (after returning all the same). None disarms it.
void inject_return_failure_for_testing(std::optional<ZorlError> error);
// Fault injection for tests: the next step on this thread applies nothing of its inverse and
// reports `error` as the failure of applying it. None disarms it.
void inject_apply_failure_for_testing(std::optional<ZorlError> error);

// Applies a batch through the containers' handlers in the open transaction, in the batch's
// order. Containers are first followed through `remap` to their newest id; a text delta is
// replayed, list values and map keys written (child containers re-created under new ids and
// recorded in `remap`), tree nodes moved, re-created or deleted, counters incremented; unknown
// containers are ignored. With `skip_unreachable`, containers inside deleted subtrees are left
// alone.
// Errors: `EditWhenDetached`; `ContainersNotFound` naming containers neither registered nor in
// the state (after the others were applied), or at once naming one without a handler; otherwise
// the last container's error ("Invalid diff type for … container" when a diff does not fit its
// container), the other containers being applied all the same.
std::expected<void, ZorlError> apply_diff(zorl::ZorlDoc& doc, DiffBatch batch,
                                          ContainerRemap& remap, bool skip_unreachable);

// Rebases a stored cursor over `remote` and re-anchors it in `doc`: its container is followed
// through `remap`; inside a text or list diff of that container, content inserted before it
// moves it on (content inserted exactly at it goes after it) and a deletion around it moves it
// to the deletion's start; then a fresh cursor is taken at the new position. In a container the
// remote changes reported anew with its whole content, an anchored cursor takes the position
// its anchor has in the document instead. A cursor with no anchor element (an end of its
// container) follows the remap and its position moves, but it keeps no anchor; a container the
// document has no handler for keeps the cursor.
void transform_cursor(CursorWithPos& cursor, const DiffBatch& remote, zorl::ZorlDoc& doc,
                      const ContainerRemap& remap);

}  // namespace zorl_internal::undo
