/*
 * Pins the byte layouts a change store relies on: the 12-byte block key, its decoding back to an
 * ID, and the encoded version vectors and frontiers kept beside the blocks.
 */
#include "zorl-internal/oplog/change_store/block_key.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::oplog::change_store {
namespace {

using Buf = std::vector<std::uint8_t>;
using zorl_common::ID;

TEST(BlockKey, BigEndianPeerThenCounter) {
  const BlockKey key = block_key(ID{0x0102030405060708ull, 0x0A0B0C0D});
  EXPECT_EQ(Buf(key.begin(), key.end()), (Buf{1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D}));
  // A counter of -1 is written as its two's complement bits, so decoding must restore the sign.
  const BlockKey negative = block_key(ID{1, -1});
  EXPECT_EQ(Buf(negative.begin() + 8, negative.end()), (Buf{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(id_from_block_key(negative), (ID{1, -1}));
  EXPECT_EQ(id_from_block_key(key), (ID{0x0102030405060708ull, 0x0A0B0C0D}));
  // Bookkeeping entries and any other length are not blocks.
  for (const Buf& other : {Buf{'v', 'v'}, Buf(11, 0), Buf(13, 0), Buf{}}) {
    EXPECT_FALSE(id_from_block_key(other).has_value()) << other.size();
  }
}

TEST(BlockKey, ByteOrderIsIdOrderForNonNegativeCounters) {
  // Little-endian bytes would put counter 256 (00 01 00 00) before 1 (01 00 00 00). Checking
  // neighbours is enough, since the ordering is transitive. Negative counters are left out because
  // their leading FF sorts after the non-negative ones.
  const std::vector<ID> ids = {{0, 0},          {0, 1},   {0, 256},  {1, 0},
                               {1, 0x7FFFFFFF}, {256, 3}, {~0ull, 0}};
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    EXPECT_LT(block_key(ids[i]), block_key(ids[i + 1])) << i;
  }
}

// The bookkeeping entries "vv"/"sv" and "fr"/"sf" use the version-vector and frontiers forms.
TEST(BlockKey, BookkeepingEntryForms) {
  // Entry count, peer, then zigzag varint counter: 300 becomes 600, split into 0x58 with the
  // continuation bit (0xD8) and 4.
  EXPECT_EQ(version::VersionVector({{1, 300}}).encode(), (Buf{0x01, 0x01, 0xD8, 0x04}));
  EXPECT_EQ(version::VersionVector().encode(), (Buf{0x00}));
  // Written sorted by peer whatever the table's order.
  EXPECT_EQ(version::VersionVector({{9, 1}, {2, 1}, {5, 1}}).encode(),
            (Buf{0x03, 0x02, 0x02, 0x05, 0x02, 0x09, 0x02}));
  // Frontiers are also written in peer order, so peer 1 comes first, with counter 5 as 0x0A.
  EXPECT_EQ((version::Frontiers{ID{2, 0}, ID{1, 5}}).encode(), (Buf{0x02, 0x01, 0x0A, 0x02, 0x00}));
  EXPECT_EQ(version::Frontiers().encode(), (Buf{0x00}));
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store
