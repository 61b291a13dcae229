/*
 * Checks that slices of an append-only buffer keep their bytes while the buffer grows or goes
 * away, that merging needs neighbouring ranges of one block, and that ranges out of bounds stop
 * the program. Slices are taken first, then the buffer is grown, destroyed or copied, and the
 * slices are read again.
 */
#include "zorl-internal/utils/append_only_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorl_internal::utils::append_only_bytes {
namespace {

TEST(AppendOnlyBytes, SlicesKeepTheirBytesWhileTheBufferGrows) {
  AppendOnlyBytes buffer;
  buffer.push_str("hello");
  SharedByteSlice hello = buffer.slice(0, 5);
  // Many times the first block's capacity, so the buffer moves to new blocks repeatedly.
  std::string expected = "hello";
  // The numbers 0 to 1999 add 10 + 180 + 2700 + 4000 = 6890 bytes after the first five.
  for (int i = 0; i < 2000; ++i) {
    std::string piece = std::to_string(i);
    buffer.push_str(piece);
    expected += piece;
  }
  EXPECT_EQ(hello.as_str(), "hello");
  EXPECT_EQ(buffer.as_str(), expected);
  EXPECT_EQ(buffer.slice(5, 8).as_str(), "012");
  // Equal offsets and equal text are not enough: `hello` still points into the block the buffer
  // has since left.
  EXPECT_FALSE(hello.same_block(buffer.slice(0, 5)));
}

TEST(AppendOnlyBytes, SlicesOutliveTheBufferAndConvertToBytes) {
  SharedByteSlice slice;
  zorl_common::Bytes bytes;
  {
    AppendOnlyBytes buffer;
    buffer.push_str("abcdef");
    slice = buffer.slice(1, 4);
    bytes = slice.to_bytes();
  }
  EXPECT_EQ(slice.as_str(), "bcd");
  EXPECT_EQ(bytes.as_string_view(), "bcd");
  // Offsets count from the slice's own start, so 1 to 3 here are bytes 2 to 4 of the buffer.
  EXPECT_EQ(slice.slice(1, 3).as_str(), "cd");
}

TEST(AppendOnlyBytes, MergesOnlyAdjacentSlicesOfOneBlock) {
  AppendOnlyBytes buffer;
  buffer.push_str("abcdef");
  SharedByteSlice left = buffer.slice(0, 2);
  SharedByteSlice right = buffer.slice(2, 5);
  ASSERT_TRUE(left.can_merge(right));
  left.merge(right);
  EXPECT_EQ(left.as_str(), "abcde");
  EXPECT_EQ(left.start(), 0u);
  EXPECT_EQ(left.end(), 5u);

  // The first pair leaves byte 2 uncovered; the second pair touches, but in the wrong order, as
  // the left slice must end where the right one starts.
  EXPECT_FALSE(buffer.slice(0, 2).can_merge(buffer.slice(3, 4)));
  EXPECT_FALSE(buffer.slice(2, 3).can_merge(buffer.slice(0, 2)));

  // The same offsets in a copy of the bytes are a different block.
  AppendOnlyBytes copy = buffer.copy_prefix(6);
  EXPECT_EQ(copy.as_str(), "abcdef");
  EXPECT_FALSE(buffer.slice(0, 2).can_merge(copy.slice(2, 4)));
  EXPECT_DEATH(buffer.slice(0, 2).merge(copy.slice(2, 4)), "MergeFailed");
  EXPECT_DEATH(buffer.slice(0, 2).merge(buffer.slice(3, 4)), "MergeFailed");
}

TEST(AppendOnlyBytes, RangesOutsideTheBufferStop) {
  AppendOnlyBytes buffer;
  buffer.push_str("abc");
  EXPECT_DEATH(buffer.slice(2, 1), "assertion failed: start <= end");
  EXPECT_DEATH(buffer.slice(0, 4), "assertion failed: end <= max_len");
  SharedByteSlice slice = buffer.slice(1, 3);
  // The limit is the slice's own length, 2, and not the buffer's 3.
  EXPECT_DEATH(slice.slice(0, 3), "assertion failed: end <= max_len");
  EXPECT_DEATH(slice.slice(2, 1), "assertion failed: start <= end");
  EXPECT_TRUE(AppendOnlyBytes().slice(0, 0).empty());
}

}  // namespace
}  // namespace zorl_internal::utils::append_only_bytes
