/*
 * Pins the byte form of a Cursor: encode and decode must agree with bytes written by hand, and
 * malformed input must come back as an error. Two fixtures, an anchored cursor in a root container
 * and an unanchored one in a normal container, cover both forms of the optional anchor and of the
 * container id. The anchored bytes also serve as the base for the trailing and truncated inputs,
 * so changing them affects several tests.
 */
#include "zorl-internal/cursor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorl_internal::cursor {
namespace {

using Buf = std::vector<std::uint8_t>;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlError;

const Cursor kAnchored{zorl_common::ID{7, 3}, ContainerID::new_root("body", ContainerType::Text),
                       CursorSide::Right, 12};
// Anchor flag 1, peer 7, counter 3 zigzagged to 6; then 0 for a root container, name length 4 and
// "body", type 0; then side 2 and position 12, which is not zigzagged.
const Buf kAnchoredBytes = {0x01, 0x07, 0x06, 0x00, 0x04, 0x62, 0x6F, 0x64, 0x79, 0x00, 0x02, 0x0C};
const Cursor kLoose{std::nullopt, ContainerID::new_normal({1, -1}, ContainerType::List),
                    CursorSide::Left, 0};
// With flag 0 no id follows and the container comes next: 1 for normal, peer 1, counter -1
// zigzagged to 1, type 2.
const Buf kLooseBytes = {0x00, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00};

TEST(Cursor, GoldenBytesBothWays) {
  const std::pair<const Cursor*, const Buf*> cases[] = {{&kAnchored, &kAnchoredBytes},
                                                        {&kLoose, &kLooseBytes}};
  for (const auto& [cursor, bytes] : cases) {
    EXPECT_EQ(cursor->encode(), *bytes);
    auto decoded = Cursor::decode(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, *cursor);
  }
}

TEST(Cursor, UnknownTypeByteSurvivesARoundTrip) {
  const Buf bytes = {0x00, 0x01, 0x01, 0x01, 0x09, 0x01, 0x05};
  auto decoded = Cursor::decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->container.container_type(), ContainerType::unknown(9));
  EXPECT_EQ(decoded->side, CursorSide::Middle);
  EXPECT_EQ(decoded->encode(), bytes);
}

TEST(Cursor, IgnoresTrailingBytes) {
  Buf bytes = kAnchoredBytes;
  // The position byte 0x0C has its high bit clear, so the varint ends there and these bytes must
  // not extend it.
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0x03});
  auto decoded = Cursor::decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, kAnchored);
}

TEST(Cursor, RefusesMalformedBytesWithADecodeError) {
  // The bytes after anchor flag 2 would decode if the flag were 1, so the flag alone is at fault.
  // The overlong side is 0x10 << 28 = 2^32, one past 32 bits; the overlong peer's tenth byte sets
  // bit 64.
  const std::pair<const char*, Buf> cases[] = {
      {"empty", {}},
      {"side 3", {0x00, 0x01, 0x01, 0x01, 0x02, 0x03, 0x00}},
      {"anchor flag 2", {0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00}},
      {"container variant 2", {0x00, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00}},
      {"side too long", {0x00, 0x01, 0x01, 0x01, 0x02, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00}},
      {"name not utf-8", {0x00, 0x00, 0x01, 0xFF, 0x00, 0x01, 0x00}},
      {"peer too long",
       {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x02, 0x00,
        0x00}},
  };
  for (const auto& [name, bytes] : cases) {
    auto decoded = Cursor::decode(bytes);
    ASSERT_FALSE(decoded.has_value()) << name;
    EXPECT_TRUE(decoded.error().is<ZorlError::DecodeError>()) << name;
  }
  // Every cut of a valid cursor ends before its origin position.
  for (std::size_t n = 0; n < kAnchoredBytes.size(); ++n) {
    EXPECT_FALSE(Cursor::decode(std::span(kAnchoredBytes.data(), n)).has_value()) << n;
  }
}

}  // namespace
}  // namespace zorl_internal::cursor
