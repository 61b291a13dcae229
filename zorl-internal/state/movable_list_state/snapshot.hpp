#pragma once

// The stored form of a movable list: the value part and the state part that follow the
// container blob header (container_wrapper.hpp).
//
//   value part   LEB128 count n, then n compact ZorlValues: the alive items' values in order.
//   state part   peer table: LEB128 count, then each peer id as 8 bytes little-endian, in the
//                order the encoder first met them (per item: its id's peer, its element's peer,
//                its value id's peer);
//                then `EncodedFastSnapshot`, a columnar block (zorl-common/columnar.hpp) to the
//                end of the blob: the field count 4, then four tables:
//     items          3 columns: invisible_list_items (u64, delta RLE), pos_is_elem (bool RLE),
//                    value_is_elem (bool RLE). The first row is a sentinel {n, true, true}, n
//                    being the dead items before the first alive item; then one row per alive
//                    item, whose invisible_list_items counts the dead items right after it.
//                    pos_is_elem: the element id equals the item id's (peer, lamport);
//                    value_is_elem: the element's value id equals its element id.
//     list_item_ids  3 columns: peer_idx (u64), counter (i32), lamport - counter (i32), all
//                    delta RLE; every item, alive or dead, in sequence order. Counter and
//                    lamport must be in 0..2147483647; the writer stops on any other.
//     element_ids    2 columns: peer_idx (u64), lamport (u32), delta RLE; one row per alive
//                    item whose pos_is_elem is false.
//     last_set_ids   as element_ids; one row per alive item whose value_is_elem is false.
//   Rows of a table pair its columns up to the shortest column.
//
// A reader refuses, as ZorlError::DecodeError, "Decode list value failed" for the value part
// and "Decode movable list state failed: ..." for the state part: a bad peer table, bad
// framing ("invalid metadata: " + the columnar error), a value that is not a list, a row that
// does not decode, items (alive and dead) counting past 2147483647 or dead items past eight per
// byte of the state part ("too many list items", refused from the declared counts before
// building them), a peer index past the table, a bad lamport, a missing row or value, an element
// id or last-set id with the lamport 4294967295, a list item id or element id met twice, and rows
// or values left over (checked in the order element ids, list item ids, last set ids, values).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/state/id_table.hpp"
#include "zorl-internal/state/movable_list_state/inner.hpp"

namespace zorl_internal::state::movable_list_state::snapshot {

using ByteView = std::span<const std::uint8_t>;
using zorl_common::ZorlError;

struct EncodedItemForFastSnapshot {
  std::uint64_t invisible_list_items = 0;
  bool pos_is_elem = true;
  bool value_is_elem = true;
  friend bool operator==(const EncodedItemForFastSnapshot&,
                         const EncodedItemForFastSnapshot&) = default;
};

using id_table::EncodedIdFull;

struct EncodedId {
  std::uint64_t peer_idx = 0;
  std::uint32_t lamport = 0;
  friend bool operator==(const EncodedId&, const EncodedId&) = default;
};

// The rows of the columnar block.
struct EncodedFastSnapshot {
  std::vector<EncodedItemForFastSnapshot> items;
  std::vector<EncodedIdFull> list_item_ids;
  std::vector<EncodedId> element_ids;
  std::vector<EncodedId> last_set_ids;

  // Appends the block: field count, then the four tables.
  void encode(zorl_common::compact::Buffer& out) const;
  // Reads a whole block eagerly (for tests and tools); the state decoder reads row by row.
  static std::expected<EncodedFastSnapshot, zorl_common::ColumnarError> decode(ByteView bytes);
  friend bool operator==(const EncodedFastSnapshot&, const EncodedFastSnapshot&) = default;
};

// The state part's peer table and block for a state.
std::pair<std::vector<zorl_common::PeerID>, EncodedFastSnapshot> to_encoded(
    const inner::InnerState& state);

// Appends the value part and the state part.
void encode_snapshot_fast(const inner::InnerState& state, zorl_common::compact::Buffer& out);
// Rebuilds the state from its value (the value part's list) and its state part.
std::expected<inner::InnerState, ZorlError> decode_snapshot_fast(zorl_common::ZorlValue value,
                                                                 ByteView bytes);

}  // namespace zorl_internal::state::movable_list_state::snapshot
