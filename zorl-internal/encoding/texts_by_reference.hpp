#pragma once

// Texts by reference: the state section of a full snapshot leaves out the characters of its
// texts, which the change log beside it holds already, and the snapshot loader writes them out
// again from that change log before anything reads the state.
//
// A text container's state blob (state/container_wrapper.hpp) keeps its header; its value part
// and state part take the form "the text by reference" of state/richtext_state/snapshot.hpp. Only
// a snapshot of a complete history says that its state section may hold such blobs
// (fast_snapshot.hpp); a document's own state store, trimmed and state-only snapshots, and
// everything else hold every text in full.

#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/utils/kv_wrapper.hpp"

namespace zorl_internal::encoding::texts_by_reference {

using zorl_common::Bytes;
using zorl_common::ZorlError;

// `blob` with its text held by reference, or none when it is not a text's blob, its text is
// empty, or its parts are not in the form the state writer gives them now (it is then written
// as it is). Reads the bytes only; nothing is decoded.
std::optional<Bytes> blob_by_reference(const Bytes& blob);

// The state section of a snapshot beside the whole of `oplog`: the state store `kv` exported
// whole, with `frontiers` (its key and bytes) among its entries and every text blob that may go
// by reference written so (see `blob_by_reference`). With `check` (texts from outside may say
// anything), every text with characters is first read back from `oplog` by its spans, and only
// those that give the very blob again may go by reference; `all` then tells whether every one
// did. `by_reference` tells whether any text went by reference. The caller holds the op-log
// lock; the store is read in place, under its own lock, and stays as it is.
struct SectionByReference {
  Bytes table;
  bool by_reference = false;
  bool all = true;
};
SectionByReference section_by_reference(const utils::KvWrapper& kv, const oplog::OpLog& oplog,
                                        bool check, std::pair<Bytes, Bytes> frontiers);

// Writes out again, from `oplog`, the text of every blob of the state store `kv` that holds it by
// reference, leaving every other entry as it is; answers whether every text with characters held
// it so (the others came unchecked). `oplog` holds the complete history the state
// shows. Refusals, all DecodeError: those of state/richtext_state/snapshot.hpp; "Decode richtext
// state failed: text span names characters the history does not hold" for a span naming an op
// that is no text insert of that container (a deletion, a mark, another container's insert, an
// insert shorter than the span, or no op at all); ": text span names characters twice" once a
// text grows longer than all the text the change log inserted into its container; a change
// block that does not read (its own error). Entries rewritten before a failure stay rewritten
// (the caller drops the store). The caller holds the op-log lock.
std::expected<bool, ZorlError> resolve_texts(const oplog::OpLog& oplog, const utils::KvWrapper& kv);

}  // namespace zorl_internal::encoding::texts_by_reference
