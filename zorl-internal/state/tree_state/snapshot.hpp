#pragma once

// The stored form of a tree state (the state part of its blob; a tree has no value part).
//
//   peer table   ULEB128 count n, then n peer ids, 8 bytes little-endian each
//   block        columnar record (zorl-common/columnar.hpp), field count 4:
//     1 node_ids   table of 2 delta-RLE columns, one row per node:
//                    node_peer_index u64 (into the peer table), node_counter i32
//     2 nodes      table of 5 columns, one row per node, same order:
//                    parent_code u64 (delta RLE): 0 Root, 1 Deleted, n >= 2 the node of row
//                      n - 2 (a row holding the deleted-root id also means Deleted)
//                    move_peer_index u64 (delta RLE), move_counter i32 (delta RLE),
//                    move_lamport_delta i32 (delta RLE): the last move's peer, counter and
//                      lamport - counter (32-bit wrapping)
//                    position_index: ULEB128 count, then that many ULEB128 u64 ranks into the
//                      position list
//     3 positions  byte string: the position arena (encoding/arena.hpp) of the distinct
//                  positions in ascending byte order (an absent position counts as [0x80])
//     4 reserved   byte string, written empty, ignored
//   A group's rows are its columns read side by side, up to the shortest; fields after the
//   fourth are ignored.
//
// Rows: the alive nodes in `_bfs_all_nodes(Root)` order, then the deleted nodes in
// `_bfs_all_nodes(Deleted)` order, so a parent's children are consecutive and in sibling order.
// Peer table: the node peers in row order, then the move peers, each added when first met.
//
// The reader refuses, as DecodeError "Decode tree state failed: ..." (the peer table's and
// position arena's own messages aside): "invalid metadata: {columnar error}", "node id/node
// length mismatch", "peer index out of range", "negative counter", "lamport overflow",
// "negative lamport", "parent index out of range", "fractional index out of range", and for
// damaged structure "duplicate node id", "children out of order" and "parent cycle" (a chain
// of parents reaching neither Root nor Deleted). A decoded node's position is always present.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "zorl-internal/state/tree_state.hpp"

namespace zorl_internal::state::tree_state::snapshot {

// The state part for `state`, from its alive and deleted walks.
std::vector<std::uint8_t> encode(const TreeState& state, std::span<const TreeNode> alive,
                                 std::span<const TreeNode> deleted);

// A whole tree state from its state part, with fractional indexes on (jitter 0).
std::expected<TreeState, ZorlError> decode(ContainerIdx idx, ByteView bytes, PeerID peer);

}  // namespace zorl_internal::state::tree_state::snapshot
