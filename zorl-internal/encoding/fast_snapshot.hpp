#pragma once

// The snapshot body: what follows the 22-byte header of a blob of mode 3 (encoding.hpp), and the
// loader that fills an empty document from it.
//
// Body, three sections back to back; each is a u32 little-endian byte length and that many
// bytes:
//   1. change log: the change store's export (an SSTable of change blocks under their 12-byte
//      keys, plus "vv" and "fr", and "sv" and "sf" when the history is trimmed);
//   2. state: the document state's store exported as an SSTable (key = container id bytes,
//      value = that container's state blob, plus "fr" = the version it shows). A state section
//      of exactly the one byte "E" (0x45) means no state was written;
//   3. trimmed root: length 0 for a complete history, else the state at the start of the
//      trimmed history, in the state section's form ("fr" = that start).
// Then, only in a snapshot of a complete history with a state, the one byte "R" (0x52): text
// blobs of the state section may hold their text by reference to the change log
// (texts_by_reference.hpp). Readers that know no "R" refuse the body as having trailing bytes
// when they would load its state, and read only its change log when they merge it into a
// document that has one. Nothing else may follow the third section. A reader refuses, with
// DecodeError:
//   fewer than 4 bytes for a length     "decode_snapshot: unexpected end of snapshot bytes"
//   change-log length past the body     "decode_snapshot: invalid oplog bytes length"
//   state length past the body          "decode_snapshot: invalid state bytes length"
//   trimmed-root length past the body   "decode_snapshot: invalid shallow root bytes length"
//   bytes after the third section but a lone "R"
//                                       "decode_snapshot: trailing bytes after snapshot"
// and the loader refuses an "R" with a trimmed root or without a state: "decode_snapshot: texts
// by reference need the whole history and its state"; a text blob held by reference in a body
// without the "R": "decode_snapshot: a text held by reference in a snapshot not marked to hold
// texts by reference"; containers nested deeper than a read goes (nesting.hpp), by the
// parents the state's blobs name or, without a state, those the changes create; and a stored
// container whose key, kind or value part (what reads answer from) does not decode, with that
// decoder's error. The value parts stay decoded; the rest of each state decodes when first
// edited.
// Each section is a slice of the one buffer the body is read from; none is copied again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/internal_string.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::encoding::fast_snapshot {

using zorl_common::Bytes;
using zorl_common::ZorlEncodeError;
using zorl_common::ZorlError;

// The byte that stands for an absent state section.
inline constexpr std::uint8_t kEmptyStateMark = 'E';

// A snapshot body in memory.
struct Snapshot {
  Bytes oplog_bytes;
  // None: no state was written ("E" on the wire).
  std::optional<Bytes> state_bytes;
  // Empty for a complete history.
  Bytes shallow_root_bytes;
  // The state section may hold texts by reference ("R" on the wire).
  bool texts_by_reference = false;
};

// The byte that says the state section may hold texts by reference.
inline constexpr std::uint8_t kTextsByReferenceMark = 'R';

// Bytes the body of `snapshot` takes: three lengths and the sections ("E" and "R" count 1).
std::size_t encoded_body_size(const Snapshot& snapshot);

// Appends the body of `snapshot` to `output`, which already holds a mode-3 header. The caller
// has checked every section against `check_section_length`.
void _encode_snapshot(const Snapshot& snapshot, std::vector<std::uint8_t>& output);

// Refuses a section the body cannot carry (4294967296 bytes or more): the internal export error
// "snapshot length overflow".
std::expected<void, ZorlEncodeError> check_section_length(std::size_t length);

// Reads the three sections of a body (refusals at the top of this file).
std::expected<Snapshot, ZorlError> _decode_snapshot_bytes(Bytes body);

// Loads `snapshot` into `doc`, which must be empty: no change, no arena data, no transaction, an
// empty state at the empty version. A document that is not gives DecodeError (its refusals
// change nothing). A malformed section, or any failure once loading began, empties the change
// log, the state and the arena again and returns the error. Events of the load (trigger
// Import, `origin`) are recorded when recording is on, not delivered. Without a state section
// the document is then checked out to its latest version (its events delivered). The caller
// holds the transaction slot.
std::expected<void, ZorlError> decode_snapshot_inner(zorl::ZorlDoc& doc, Snapshot snapshot,
                                                     zorl_common::InternalString origin);

// The sections of a full snapshot of `doc`, whose history is complete: the whole change store
// and the state at the latest version, its texts by reference; a detached document is moved
// there and back without delivering events. The caller holds the transaction slot, has committed,
// and no event is pending (else the program stops). A trimmed document's full snapshot is a shallow
// one (shallow_snapshot.hpp). A detached document whose checkout to the latest version or back
// is refused gives the internal export error naming why.
std::expected<Snapshot, ZorlEncodeError> export_fast_snapshot_sections(zorl::ZorlDoc& doc);

// A whole mode-3 blob for `snapshot`, written in one allocation of the exact size.
std::expected<std::vector<std::uint8_t>, ZorlEncodeError> encode_snapshot_blob(
    const Snapshot& snapshot);

}  // namespace zorl_internal::encoding::fast_snapshot
