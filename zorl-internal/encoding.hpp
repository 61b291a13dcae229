#pragma once

// The document blob: the one container for every byte string the engine hands out or takes in
// (snapshots and updates), and the updates body with its writers and reader.
//
// Header, 22 bytes; numbers little-endian unless said otherwise:
//    0   4  magic, the ASCII bytes "zorl"
//    4   4  modes 3 and 4: the format version of the body, u32 (`kFormatVersion` when
//           written); blobs written before the version was recorded hold 0 here and are read
//           as version 0
//    8   8  modes 3 and 4: zero when written, never checked when read
//   16   4  modes 3 and 4: xxHash32 (seed 0x4C524F5A, "ZORL" as a little-endian u32) of bytes
//           20 to the end, u32
//    4  16  modes 1 and 2 instead of the three rows above: MD5 of bytes 20 to the end
//   20   2  blob mode, u16 BIG-endian (byte 20 is 0 for every mode written)
//   22   *  body
// Blob modes: 1 old updates and 2 old snapshot (checked, then refused by the change decoder),
// 3 snapshot (three length-prefixed sections; only the first, the change log, is read here),
// 4 updates, 255 `Auto` (a setting, never valid in a blob); any other mode is a newer encoding.
//
// Format versions: 0 and 1 name the same layout, whose older forms (text rows, LZ4 store
// blocks, texts held whole) are told apart inside the body; a later layout change raises
// `kFormatVersion`, so that a reader of this one refuses its blobs before reading a block.
//
// A reader checks, in order, the first failure deciding: fewer than 22 bytes (DecodeError
// "Invalid import data"), the magic (DecodeError "Invalid magic bytes"), for modes 1, 2 the MD5
// (DecodeChecksumMismatchError), for modes 3, 4 the format version (above `kFormatVersion`:
// DecodeError "written by a newer version"; read before the checksum, which a newer format may
// compute otherwise) and then the xxHash32 (DecodeChecksumMismatchError), mode 255 (DecodeError
// "Invalid import mode `Auto` in encoded blob"), any other unknown mode
// (IncompatibleFutureEncodingError with the mode). No body is read before its checksum is
// verified.
//
// Updates body (mode 4): zero or more records back to back, to the end of the body, each the
// ULEB128 (64-bit) byte length of a change block and the block (oplog/change_store/
// block_encode.hpp: consecutive changes of one peer). Records are written in ascending
// (peer, first counter). A reader refuses a length that is unterminated or over 64 bits
// (DecodeError "decode_updates: invalid block length"), whose end offset overflows
// ("decode_updates: block length overflow") or that runs past the body ("decode_updates:
// truncated block payload"); a malformed block gives the block parser's error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::encoding {

using zorl_common::ZorlEncodeError;
using zorl_common::ZorlError;

// The blob mode, the u16 at offset 20.
enum class BlobMode : std::uint16_t {
  OldUpdates = 1,
  OldSnapshot = 2,
  Snapshot = 3,
  Updates = 4,
  Auto = 255,
};

inline constexpr std::size_t kHeaderSize = 22;
inline constexpr std::uint8_t kMagic[4] = {'z', 'o', 'r', 'l'};
// The format version this engine writes and the newest it reads.
inline constexpr std::uint32_t kFormatVersion = 1;
// The text of the refusal of a blob whose format version is above `kFormatVersion`.
inline constexpr const char* kNewerVersion = "written by a newer version";

// What the header reader hands on: a checked mode (1 to 4), the format version (0 for modes 1
// and 2) and the body, bytes 22 to the end (a slice of the blob, not a copy).
struct ParsedBlob {
  BlobMode mode = BlobMode::Updates;
  std::uint32_t format_version = 0;
  zorl_common::Bytes body;
};

// What an import added to the change log: per peer the counters [start, end) inserted, and the
// counters it brought or released that the document still lacks (absent when there are none):
// those waiting for a missing dependency, and those of a waiting change from an earlier import
// dropped because it did not fit the history (a warning diagnostic names it).
struct ImportStatus {
  version::VersionRange applied;
  std::optional<version::VersionRange> pending;
};

// Appends a blob body to the buffer it is given.
using BodyWriter = std::function<std::expected<void, ZorlEncodeError>(std::vector<std::uint8_t>&)>;

// A blob of `mode` whose body `write_body` appends, its buffer first reserved at `capacity`
// bytes; the writer's error drops the buffer and is returned.
std::expected<std::vector<std::uint8_t>, ZorlEncodeError> encode_with_capacity(
    BlobMode mode, std::size_t capacity, const BodyWriter& write_body);

// Checks a blob's header and checksum (see the top of this file) and hands on its body.
std::expected<ParsedBlob, ZorlError> parse_header_and_body(zorl_common::Bytes blob);

// Appends the updates body for every change of `oplog` that `from` lacks (a missing or negative
// entry counts as 0), starting no earlier than the trimmed history's start; changes cut by
// `from` are sliced. The caller holds the op-log lock.
void export_fast_updates(const oplog::OpLog& oplog, const version::VersionVector& from,
                         std::vector<std::uint8_t>& out);

// Appends the updates body for the changes inside `spans`. A span (peer, from, to) covers
// [from, to) when to >= from, else [to + 1, from + 1); spans ending at 0 or below are skipped,
// negative starts raised to 0. The caller holds the op-log lock.
void export_fast_updates_in_range(const oplog::OpLog& oplog,
                                  std::span<const zorl_common::IdSpan> spans,
                                  std::vector<std::uint8_t>& out);

// Whole blobs of mode 4 with the bodies of the two writers above.
std::vector<std::uint8_t> export_updates(const oplog::OpLog& oplog,
                                         const version::VersionVector& from);
std::vector<std::uint8_t> export_updates_in_range(const oplog::OpLog& oplog,
                                                  std::span<const zorl_common::IdSpan> spans);

// The changes of a mode-3 or mode-4 body that `oplog` does not fully hold yet (known prefixes
// cut), in ascending lamport order (ties in no fixed order). Containers, keys and values met are
// registered in the op log's arena. Modes 1 and 2: ImportUnsupportedEncodingMode. A snapshot body
// without its 4-byte length gives DecodeError "decode_oplog: missing length prefix", one whose
// length runs past the body "decode_oplog: invalid oplog length".
std::expected<std::vector<change::Change>, ZorlError> decode_oplog_changes(
    const oplog::OpLog& oplog, const ParsedBlob& blob);

// Decodes the body and files its changes into `oplog` (apply_decoded_changes_to_oplog).
// A change depending on history this document has trimmed away gives
// ImportUpdatesThatDependsOnOutdatedVersion; changes inserted before a failure stay, for the
// caller to roll back.
std::expected<ImportStatus, ZorlError> decode_oplog(oplog::OpLog& oplog, const ParsedBlob& blob);

}  // namespace zorl_internal::encoding
