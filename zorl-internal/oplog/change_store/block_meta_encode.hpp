#pragma once

// The two sections of a change block that describe its changes without their ops: `header`
// (peers, change lengths, dependencies, lamports) and `change_meta` (timestamps, messages).
// The block's changes c(0) .. c(n-1) all belong to one peer P and have contiguous counters.
// Column encodings are those of zorl-common/columnar.hpp; "ULEB128" as in leb128.hpp.
//
// `header`, its parts back to back with no lengths between them (each column is read with
// take(count), which stops right after the bytes of its last value):
//   1. peer count         ULEB128 (u64), at least 1
//   2. peers              count x 8 bytes, u64 little-endian; entry 0 is P. The peer table of
//                         the whole block: op payloads, delete starts, containers and
//                         dependencies name peers by index into it.
//   3. change lengths     n - 1 ULEB128 (u32): the atom lengths of c(0) .. c(n-2); the last one
//                         is the block's counter length minus their sum
//   4. self-dependency    boolean RLE, n values: the change depends on (P, its counter - 1); that
//                         dependency is stored by the flag alone
//   5. dependency counts  RLE u64, n values: the number of the change's other dependencies
//   6. dependency peers   RLE u64, one peer index per other dependency, changes in order
//   7. dep. counters      delta-of-delta, one counter per other dependency, same order
//   8. lamports           delta-of-delta, n - 1 values: lamports of c(0) .. c(n-2); the last one
//                         is lamport start + lamport length - the last change's length. With one
//                         change this column is the two bytes 00 00.
//
// `change_meta`:
//   1. timestamps         delta-of-delta, n values (i64 seconds)
//   2. message lengths    RLE u32, n values; 0 for a change without a message
//   3. message bytes      the UTF-8 messages back to back, to the end of the section
//
// A reader refuses (`ZorlError::DecodeError`, texts below): a read fault in the peer count or a
// change length ("Decode block error {fault}"), a peer count of 2^61 or more ("...: peer length
// overflow"), no peers or fewer bytes than the peers need ("...: invalid peer table"), change
// lengths whose sum passes 2^31 - 1 ("...: counter length overflow"), a last change length
// outside 0 .. 2^31 - 1 ("...: invalid counter length"), counters that pass 2^31 - 1 ("...:
// counter overflow"), a fault in the four dependency columns, more dependencies than their
// counter column could hold, or a dependency counter of 2^31 or more ("...: invalid deps"), a
// peer index past the table ("...: invalid peer index"), a self dependency of a change at counter
// 0 ("...: invalid self dependency"), and a fault in the lamports or a last lamport outside u32
// ("...: invalid lamport"). In `change_meta` a column fault is the columnar error
// (`ZorlError::from`); a message past the end of the section or not UTF-8 is
// `DecodeDataCorruptionError`. Bytes after the columns of `header` are ignored.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/utils/once_cell.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::oplog::change_store::block_meta_encode {

using zorl_common::ZorlError;
using ByteSpan = std::span<const std::uint8_t>;
using version::frontiers::Frontiers;

// A commit message; null for none.
using CommitMessage = std::shared_ptr<const std::string>;

// What the two sections record of one change.
struct ChangeSummary {
  zorl_common::Counter counter = 0;
  std::uint32_t atom_len = 0;
  zorl_common::Lamport lamport = 0;
  Frontiers deps;
  std::int64_t timestamp = 0;
  CommitMessage message;
};

struct EncodedChangesMeta {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> change_meta;
};

// The timestamps a block stores lie within +-2^60 seconds, so that the differences the
// delta-of-delta column takes always fit 64 bits; real clocks are far inside.
inline constexpr std::int64_t kMaxBlockTimestamp = std::int64_t{1} << 60;

// Writes both sections for `changes` (non-empty, contiguous counters, peer `peers.values()[0]`).
// Registers the peers of dependencies on other peers in `peers` first, in change order, so the
// peer table written is complete. Timestamps are clamped to +-kMaxBlockTimestamp.
EncodedChangesMeta encode_changes_meta(
    std::span<const ChangeSummary> changes,
    encoding::value_register::ValueRegister<zorl_common::PeerID>& peers);

// The numbers of a block's envelope that the header reading needs.
struct BlockCounts {
  std::uint32_t counter_start = 0;
  std::uint32_t counter_len = 0;
  std::uint32_t lamport_start = 0;
  std::uint32_t lamport_len = 0;
  std::uint32_t n_changes = 0;
};

// The decoded header of a block: its change skeletons, and its key and container tables decoded
// on first need (each cell filled at most once; a failed decoding leaves it empty).
struct ChangesBlockHeader {
  zorl_common::PeerID peer = 0;                // P
  zorl_common::Counter counter = 0;            // the block's counter start
  std::size_t n_changes = 0;                   // n
  std::vector<zorl_common::PeerID> peers;      // the peer table
  std::vector<zorl_common::Counter> counters;  // n + 1: each change's counter, then the end
  std::vector<zorl_common::Lamport> lamports;  // n: each change's lamport
  std::vector<Frontiers> deps_groups;          // n: each change's dependencies
  utils::once_cell::OnceCell<std::vector<zorl_common::InternalString>> keys;
  utils::once_cell::OnceCell<std::vector<zorl_common::ContainerID>> cids;
};

// Reads the `header` section (errors above); `counts` come from the block's envelope.
std::expected<ChangesBlockHeader, ZorlError> decode_changes_header(ByteSpan header,
                                                                   const BlockCounts& counts);

// The decoded `change_meta` section.
struct ChangesMeta {
  std::vector<std::int64_t> timestamps;
  std::vector<CommitMessage> messages;  // length 0 reads as none
};

// Reads `n` changes' timestamps and messages from the `change_meta` section.
std::expected<ChangesMeta, ZorlError> decode_changes_meta(ByteSpan bytes, std::size_t n);

}  // namespace zorl_internal::oplog::change_store::block_meta_encode
