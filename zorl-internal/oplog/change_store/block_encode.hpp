#pragma once

// The change block: a run of consecutive changes of one peer P as one byte string, the unit in
// which history is stored, snapshotted and sent to other peers. A block has no magic number,
// version or checksum; whatever holds it carries those.
//
// Envelope, in the compact forms (zorl-common/compact.hpp), fields in this order:
//    1 counter_start     u32 (ULEB128)   counter of the first change
//    2 counter_len       u32             counter end minus counter start
//    3 lamport_start     u32             lamport of the first change
//    4 lamport_len       u32             lamport end (last lamport + its length) minus start
//    5 n_changes         u32             n, at least 1
//    6 header            byte string     block_meta_encode.hpp
//    7 change_meta       byte string     block_meta_encode.hpp
//    8 cids              byte string     container table (encoding/arena.hpp)
//    9 keys              byte string     key table: (ULEB128 length, UTF-8 bytes) to the end
//   10 positions         byte string     tree positions (encoding/arena.hpp; empty when none)
//   11 ops               byte string     op columns (encoding/arena.hpp)
//   12 delete_id_starts  byte string     deletion starts (encoding/arena.hpp; empty when none)
//   13 values            byte string     op payloads back to back (encoding/value.hpp)
//   14 texts             byte string     the text of every inserting text row, back to back in
//                                        op order (UTF-8); left out when there is none and no
//                                        `text_ops` follow
//   15 text_ops          byte string     where text rows of kind 19 edit (text_ops.hpp); left
//                                        out when the block has none
// Bytes after `text_ops` are ignored; bytes after `values` that do not read as a byte string are
// taken as no `texts`, and after `texts` as no `text_ops`. Blocks written before text rows
// existed end after `values` and hold text inserts and text deletions in the older rows below;
// blocks written before kind 19 hold kind 18 rows. Readers take all of them; writers write
// kind 19.
//
// Tables, built while writing; every index in the block points into one:
//   peers      P first, then in order of first use: op payload and delete-start peers in op
//              order, container creators in table order, dependency peers in change order
//   keys       map and mark keys (nested map keys included) in op order, then root names
//   containers the container of every op, in order of first use
//   positions  the distinct tree positions, sorted by bytes, registered before any op
//
// One row of the op columns per op, ops in change order:
//   content                      prop              kind  payload                        len
//   list insert (List, MList)    pos               11    nested list of the values      n
//   text row (Text)              0                 19    none                           0
//     an insert or a deletion, told apart by the next row of `text_ops`, which also holds its
//     atom length n, where it edits and what a deletion removes; an insert's text is the next
//     n scalars of `texts`. Typing keeps every column of these rows one run.
//   older text row (read)        pos               18    none                           2n or
//                                                                                       2n + 1
//     an insert when its `len` row is even: its text is the next n scalars of `texts`; odd, a
//     deletion of n atoms with one delete-start row whose counter is the op's own counter minus
//     the start's and whose length is the direction alone: -1 backwards, 1 forwards.
//   deletion (List, MList)       pos               9     none; one delete-start row     |len|
//   older text insert (read)     pos               5     the text                       scalars
//   older text deletion (read)   pos               9     as a list deletion             |len|
//   move (MList)                 to                14    from, elem peer idx, lamport   1
//   set (MList)                  0                 15    elem peer idx, lamport, value  1
//   style start (Text)           start             12    info, end-start, key, value    1
//   style end (Text)             0                 0     none                           1
//   map set / delete             key index         11/8  nested value / none            1
//   tree create, move, delete    0                 16    subject, position, parent      1
//   counter increment x          0                 3/4   I64 when |x| truncated is at most
//                                                        134217727 with a fraction below
//                                                        2^-52 (x truncated), else F64    1
//   op of an unknown container   its prop          its kind and value, unchanged        1
// A tree deletion writes parent (0xFFFFFFFFFFFFFFFF, 2147483647) and position index 0; a tree
// op whose subject is its own op id is a creation.
//
// Readers refuse, besides the faults of the sections' own readers: an unreadable envelope
// (DecodeError "Decode block error {fault}"), n = 0, the header faults of block_meta_encode.hpp,
// and op rows that disagree with the header: an op whose atom length is not its `len` row, an op
// running past its change's end, rows ending before or after the counter end, an index past its
// table, a delete start whose counter + |length| passes 2^31 - 1, a text deletion whose start
// counter (the op's counter minus the stored one) lands below 0 or whose direction is not -1 or
// 1, an element lamport of 4294967295, a `texts` section that is not UTF-8, holds fewer scalars
// than a row needs or more than all rows take, a kind 19 row with a `len` other than 0 or without
// `text_ops`, and the faults of text_ops.hpp (all `DecodeDataCorruptionError`). Old readers
// refuse blocks holding text rows of a kind they do not know, which they read as values of an
// unknown kind; a kind 19 row also holds a `len` of 0, which every older reader refuses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/oplog/change_store/block_meta_encode.hpp"
#include "zorl-internal/utils/once_cell.hpp"

namespace zorl_internal::oplog::change_store::block_encode {

using block_meta_encode::ChangesBlockHeader;
using zorl_common::ZorlError;
using ByteSpan = std::span<const std::uint8_t>;

// The envelope of a block, its sections borrowed from the block's bytes.
struct EncodedBlock {
  std::uint32_t counter_start = 0;
  std::uint32_t counter_len = 0;
  std::uint32_t lamport_start = 0;
  std::uint32_t lamport_len = 0;
  std::uint32_t n_changes = 0;
  ByteSpan header;
  ByteSpan change_meta;
  ByteSpan cids;
  ByteSpan keys;
  ByteSpan positions;
  ByteSpan ops;
  ByteSpan delete_id_starts;
  ByteSpan values;
  ByteSpan texts;     // empty when the block has no text runs
  ByteSpan text_ops;  // empty when the block has no kind 19 rows

  // Reads the envelope from the front of `bytes`; DecodeError "Decode block error {fault}".
  static std::expected<EncodedBlock, ZorlError> decode(ByteSpan bytes);
  std::vector<std::uint8_t> encode() const;
  block_meta_encode::BlockCounts counts() const {
    return {counter_start, counter_len, lamport_start, lamport_len, n_changes};
  }
};

// The kind bytes of a text row (see the table above): as written, and as written before.
inline constexpr std::uint8_t kTextOpsRowKind = 19;
inline constexpr std::uint8_t kTextRowKind = 18;

// The header of a block's bytes: the envelope, then the header section.
std::expected<ChangesBlockHeader, ZorlError> decode_header(ByteSpan bytes);
// The header of an envelope already read.
std::expected<ChangesBlockHeader, ZorlError> decode_header_from_doc(const EncodedBlock& block);

// The key table of a `keys` section; DecodeDataCorruptionError for a malformed length, a length
// past the end or text that is not UTF-8.
std::expected<std::vector<zorl_common::InternalString>, ZorlError> decode_keys(ByteSpan keys);

// The header of `bytes` (`header` when given, else decoded) with its key and container tables
// filled. A failure leaves the cells as they were.
std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> decode_cids(
    ByteSpan bytes, std::shared_ptr<const ChangesBlockHeader> header);

// A block's counter and lamport ranges, [start, end).
struct BlockRange {
  zorl_common::Counter counter_start = 0;
  zorl_common::Counter counter_end = 0;
  zorl_common::Lamport lamport_start = 0;
  zorl_common::Lamport lamport_end = 0;
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

// The ranges from the first four fields alone. DecodeError "Failed to read counter start: {}",
// "Failed to read counter length: {}", "Failed to read lamport start: {}" or "Failed to read
// lamport length: {}"; a range whose end passes its type's largest value fails with the text of
// its length.
std::expected<BlockRange, ZorlError> decode_block_range(ByteSpan bytes);

// Writes a block of `changes`: non-empty, one peer, contiguous counters, every op fitting its
// container's type (the program stops otherwise). `arena` names the ops' containers and holds
// the values of list inserts. Timestamps are clamped to +-2^60 seconds.
std::vector<std::uint8_t> encode_block(std::span<const change::Change> changes,
                                       const arena::SharedArena& arena);

// One text insert of a block, as `ChangesBlockBytes::text_inserts` reads it.
struct TextInsert {
  zorl_common::Counter counter = 0;   // of its first character
  std::uint32_t len = 0;              // in Unicode scalars, at least 1
  std::uint32_t container_index = 0;  // into the block's container table
  std::string_view text;              // UTF-8, borrowed from the block's bytes
};

// A block's text inserts in counter order, and its header with its tables filled.
struct BlockTextInserts {
  std::shared_ptr<const ChangesBlockHeader> header;
  std::vector<TextInsert> inserts;
};

// The encoded form a block keeps: its bytes and their header, decoded at most once and shared by
// every copy made after it was decoded.
struct ChangesBlockBytes {
  zorl_common::Bytes bytes;
  utils::once_cell::OnceCell<std::shared_ptr<const ChangesBlockHeader>> header;

  ChangesBlockBytes() = default;
  explicit ChangesBlockBytes(zorl_common::Bytes block) : bytes(std::move(block)) {}

  // The header, decoding it into the cell first when empty.
  std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> ensure_header() const;

  // Every change of the block with its ops. Containers met are registered in `arena` (child
  // containers with their parents) and inserted text and values are appended to it.
  std::expected<std::vector<change::Change>, ZorlError> parse(
      const arena::SharedArena& arena) const;

  // The block's text inserts, read from the bytes as `parse` reads them but without building
  // changes or touching an arena; the texts view `bytes`. None for a block holding text inserts
  // of the oldest kind (5, their text among the values). Refuses what `parse` refuses of the
  // envelope, the header, the container table, the op rows' lengths, `texts` and the lengths in
  // `text_ops` (where the rows edit is not read).
  std::expected<std::optional<BlockTextInserts>, ZorlError> text_inserts() const;
};

// A block's changes in memory, its bytes, or both.
struct ChangesBlockContent {
  using Changes = std::shared_ptr<const std::vector<change::Change>>;
  struct Parsed {
    Changes changes;
  };
  struct Encoded {
    ChangesBlockBytes bytes;
  };
  struct ParsedAndEncoded {
    Changes changes;
    ChangesBlockBytes bytes;
  };
  std::variant<Parsed, Encoded, ParsedAndEncoded> v;

  // The parsed changes; null for `Encoded`.
  const Changes* changes() const;
  // The bytes; null for `Parsed`.
  const ChangesBlockBytes* bytes() const;
};

// Counters [start, end) and lamports [start, end) of a block.
struct CounterRange {
  zorl_common::Counter start = 0;
  zorl_common::Counter end = 0;
  friend bool operator==(const CounterRange&, const CounterRange&) = default;
};
struct LamportRange {
  zorl_common::Lamport start = 0;
  zorl_common::Lamport end = 0;
  friend bool operator==(const LamportRange&, const LamportRange&) = default;
};

// Where a search by halving ended: the index found, or the insertion point.
struct ChangeSearch {
  bool found = false;
  std::size_t index = 0;
  friend bool operator==(const ChangeSearch&, const ChangeSearch&) = default;
};

// A run of consecutive changes of one peer, as the change store keeps it.
struct ChangesBlock {
  zorl_common::PeerID peer = 0;
  CounterRange counter_range;
  LamportRange lamport_range;
  // Running size estimate; a block read from bytes starts at their length.
  std::size_t estimated_size = 0;
  // Whether the store's key-value layer holds this block's current bytes.
  bool flushed = false;
  ChangesBlockContent content;

  // An `Encoded`, flushed block of `bytes`; only the header is decoded. DecodeError "Decode block
  // error: missing counters", "...: missing lamports" or "...: lamport overflow" besides the
  // header's own errors.
  static std::expected<ChangesBlock, ZorlError> from_bytes(zorl_common::Bytes bytes);

  // The block's bytes; afterwards the content is `Encoded` (parsed changes are dropped). A
  // `Parsed` block is encoded here. The caller copies a shared block first.
  ChangesBlockBytes to_bytes(const arena::SharedArena& arena);

  // Parses an `Encoded` block into `ParsedAndEncoded`; a parse error is returned and the block
  // stays `Encoded`. Parsed blocks are left as they are.
  std::expected<void, ZorlError> ensure_changes(const arena::SharedArena& arena);

  // The change holding counter `counter`, or the number of changes ending at or before it.
  // Needs parsed changes (the program stops for an `Encoded` block).
  ChangeSearch get_change_index_by_counter(zorl_common::Counter counter) const;
  // The change whose lamports hold `lamport`, else the last change starting before it, else
  // none. Needs parsed changes.
  std::optional<std::size_t> get_change_index_by_lamport_lte(zorl_common::Lamport lamport) const;
};

}  // namespace zorl_internal::oplog::change_store::block_encode
