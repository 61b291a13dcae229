#pragma once

// The column sections of a change block and the op decoder.
//
// Column section framing (sections `ops`, `delete_id_starts`, `positions`): a columnar record
// (zorl-common/columnar.hpp) of one field, a table: ULEB128 1, ULEB128 column count C, then C
// columns, each a ULEB128 byte length and its bytes. A reader needs C at least the number of
// columns it reads (4, 3, 2) and skips the rest; rows pair the columns up to the shortest.
//
// `ops` (always written; no ops is 01 04 00 00 00 00), one row per op in op order:
//   container index u32 delta RLE | prop i32 delta RLE | value kind byte u8 RLE | length u32 RLE
// `delete_id_starts` (no rows: no bytes, and no bytes read as no rows), one row per deletion:
//   peer index u64 delta RLE | counter i32 delta RLE | signed length i64 delta RLE
//
// `cids` (the container table): ULEB128 count, then per container a record: ULEB128 field
// count (4 when written, at least 4 when read; further fields are not read), is-root byte
// (0 or 1), container type code byte (Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5,
// other codes Unknown), peer index ULEB128 (0 for a root), then zigzag ULEB128 of an i32: the
// root's name as a key index, or the normal container's counter. A reader reserves room for at
// most 65536 containers ahead.
//
// Faults: run-length faults are `ZorlError::DecodeError` ("Failed to decode Columnar: `...`
// during rle decoding"); faults of the reading beneath (input ending early, a bad LEB128, a bad
// boolean byte, a short record or table) are `ZorlError::Unknown` with the reader's text;
// `EncodedContainer::as_container_id` and `decode_op` answer `DecodeDataCorruptionError`.
//
// The position arena: a list of tree positions (fractional-index byte strings) stored once each
// with shared prefixes cut. Change blocks keep their tree positions in it (the `positions`
// section) and the tree state part keeps its sorted distinct positions in it.
//
// Section bytes. An empty list is no bytes at all, and no bytes read as an empty list.
// Otherwise a columnar record (zorl-common/columnar.hpp):
//   ULEB128 1                   field count (the only field is the row table)
//   ULEB128 C                   column count, 2 when written; a reader needs at least 2
//   column 1, a byte string     RLE u64: for each position, the number of leading bytes it
//                               shares with the previous position (0 for the first)
//   column 2, a byte string     ULEB128 count, then each position's remaining bytes as a
//                               byte string (ULEB128 length, then the bytes)
//   further columns             skipped
// Rows pair the two columns up to the shorter one.
//
// Rebuilding a position takes the first `common_prefix_length` bytes of the previous position
// and appends its rest. A reader refuses a first row with a nonzero prefix, a prefix longer than
// the previous position, and a length that overflows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/encoding/value.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/op/content.hpp"

namespace zorl_internal::encoding::arena {

using zorl_common::ZorlError;

// One stored position: how many bytes it shares with the previous one, and the bytes after.
struct PositionDelta {
  std::uint64_t common_prefix_length = 0;
  std::vector<std::uint8_t> rest;

  friend bool operator==(const PositionDelta&, const PositionDelta&) = default;
};

struct PositionArena {
  std::vector<PositionDelta> positions;

  // The deltas of `positions` in the given order, each against the one before it.
  static PositionArena from_positions(std::span<const std::span<const std::uint8_t>> positions);

  // The section bytes; empty for no positions.
  std::vector<std::uint8_t> encode() const;

  // Reads section bytes into deltas (empty bytes: no deltas). A column fault is the engine
  // error made from the columnar error (`ZorlError::from`).
  static std::expected<PositionArena, ZorlError> decode(std::span<const std::uint8_t> bytes);

  // The most bytes all positions together may rebuild to. Positions are fractional-index keys
  // of a few bytes each, so even a million nodes with long keys stay far below it.
  static constexpr std::size_t kMaxPositionBytes = std::size_t{1} << 28;

  // The full positions, in order, or DecodeError "Decode position arena failed: first common
  // prefix is nonzero" / "...: common prefix out of range" / "...: position length overflow"
  // (one position, or all of them together, longer than `kMaxPositionBytes`).
  std::expected<std::vector<std::vector<std::uint8_t>>, ZorlError> try_parse_to_positions() const;
};

// One row of the container table.
struct EncodedContainer {
  bool is_root = false;
  std::uint8_t kind = 0;  // container type code
  std::uint64_t peer_idx = 0;
  std::int32_t key_idx_or_counter = 0;

  zorl_common::ContainerType container_type() const {
    return zorl_common::ContainerType::from_u8(kind);
  }
  // Root {keys[key index], type} or Normal {peers[peer index], counter, type};
  // DecodeDataCorruptionError for an index past its table.
  std::expected<zorl_common::ContainerID, ZorlError> as_container_id(
      std::span<const zorl_common::PeerID> peers,
      std::span<const zorl_common::InternalString> keys) const;

  friend bool operator==(const EncodedContainer&, const EncodedContainer&) = default;
};

// The container table of a change block (section `cids`).
struct ContainerArena {
  std::vector<EncodedContainer> containers;

  // Appends `id`, registering a root's name in `keys` and a normal container's peer in `peers`.
  void push(const zorl_common::ContainerID& id,
            value_register::ValueRegister<zorl_common::PeerID>& peers,
            value_register::ValueRegister<zorl_common::InternalString>& keys);

  std::vector<std::uint8_t> encode() const;
  static std::expected<ContainerArena, ZorlError> decode(std::span<const std::uint8_t> bytes);
};

// One row of the `ops` section.
struct EncodedOp {
  std::uint32_t container_index = 0;  // into the block's container table
  std::int32_t prop = 0;
  std::uint8_t value_type = 0;  // the `ValueKind` byte
  std::uint32_t len = 0;        // op ids the op covers

  friend bool operator==(const EncodedOp&, const EncodedOp&) = default;
};

// One row of the `delete_id_starts` section: the id of the first deleted element and the
// deletion's signed length.
struct EncodedDeleteStart {
  std::uint64_t peer_idx = 0;
  std::int32_t counter = 0;
  std::int64_t len = 0;

  friend bool operator==(const EncodedDeleteStart&, const EncodedDeleteStart&) = default;
};

// The `ops` section bytes.
std::vector<std::uint8_t> encode_ops(std::span<const EncodedOp> ops);
// The `delete_id_starts` section bytes; empty for no rows.
std::vector<std::uint8_t> encode_delete_starts(std::span<const EncodedDeleteStart> starts);
// Reads the `delete_id_starts` section, at most `max_rows` rows of it. Its columns are run-length
// coded, so a few bytes can announce a billion rows: the caller passes how many it can use (one
// per deletion op of the block, as the ops section counts them); rows past that stay unread.
std::expected<std::vector<EncodedDeleteStart>, ZorlError> decode_delete_starts(
    std::span<const std::uint8_t> bytes, std::size_t max_rows);

// Reads the `ops` section one row at a time, its four columns in step, so iterating part of a
// block decodes no more than that part. Borrows the section bytes.
class IterableEncodedOp {
 public:
  // Reads the framing; the columns are decoded as rows are asked for.
  static std::expected<IterableEncodedOp, ZorlError> open(std::span<const std::uint8_t> bytes);

  // The next row, none after the last, or the fault (which it keeps answering).
  std::expected<std::optional<EncodedOp>, ZorlError> next();

 private:
  IterableEncodedOp(std::span<const std::uint8_t> containers, std::span<const std::uint8_t> props,
                    std::span<const std::uint8_t> kinds, std::span<const std::uint8_t> lens)
      : containers_(containers), props_(props), kinds_(kinds), lens_(lens) {}

  zorl_common::columnar::DeltaRleDecoder<std::uint32_t> containers_;
  zorl_common::columnar::DeltaRleDecoder<std::int32_t> props_;
  zorl_common::columnar::RleDecoder<std::uint8_t> kinds_;
  zorl_common::columnar::RleDecoder<std::uint32_t> lens_;
  std::optional<ZorlError> error_;
};

// The tables a block's rows refer to by index.
struct BlockTables {
  std::span<const zorl_common::PeerID> peers;
  std::span<const zorl_common::InternalString> keys;
  std::span<const std::vector<std::uint8_t>> positions;
};

// Builds one op's content from its container, decoded value and prop. Inserted text and list
// values are appended to `arena`; a deletion takes the front of `delete_starts` (consumed in op
// order). An op of a container type this engine does not know keeps its prop and its value as
// the kind byte and content bytes written against the block's key table, so it is written back
// unchanged. DecodeDataCorruptionError for a combination of type and kind that has no meaning,
// an index past its table, a missing delete start, or a list insert whose value is not a list.
std::expected<op::content::InnerContent, ZorlError> decode_op(
    const zorl_common::ContainerID& container, value::Value value, std::int32_t prop,
    std::span<const EncodedDeleteStart>& delete_starts, const BlockTables& tables,
    zorl_common::ID op_id, const zorl_internal::arena::SharedArena& arena);

}  // namespace zorl_internal::encoding::arena
