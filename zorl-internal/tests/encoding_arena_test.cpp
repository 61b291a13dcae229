#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorl-internal/encoding/arena.hpp"

namespace zorl_internal::encoding::arena {
namespace {

using Buf = std::vector<std::uint8_t>;

std::string error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

PositionArena arena_of(const std::vector<Buf>& positions) {
  std::vector<std::span<const std::uint8_t>> views(positions.begin(), positions.end());
  return PositionArena::from_positions(views);
}

TEST(PositionArena, CutsSharedPrefixesAndRoundTripsThroughItsBytes) {
  const std::vector<Buf> positions = {{0x61, 0x62}, {0x61, 0x62, 0x63}, {0x62}};
  const PositionArena arena = arena_of(positions);
  EXPECT_EQ(arena.positions,
            (std::vector<PositionDelta>{{0, {0x61, 0x62}}, {2, {0x63}}, {0, {0x62}}}));

  const Buf bytes = arena.encode();
  // One field; two columns: RLE prefixes (literal run of 3: 0, 2, 0), then the rests.
  EXPECT_EQ(bytes, (Buf{0x01, 0x02, 0x04, 0x05, 0x00, 0x02, 0x00, 0x08, 0x03, 0x02, 0x61, 0x62,
                        0x01, 0x63, 0x01, 0x62}));
  auto decoded = PositionArena::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->positions, arena.positions);
  auto rebuilt = decoded->try_parse_to_positions();
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(*rebuilt, positions);
}

TEST(PositionArena, NoPositionsIsNoBytes) {
  EXPECT_TRUE(PositionArena{}.encode().empty());
  auto decoded = PositionArena::decode({});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->positions.empty());
  EXPECT_TRUE(decoded->try_parse_to_positions()->empty());
}

TEST(PositionArena, RefusesDeltasThatCannotBeRebuilt) {
  const struct {
    std::vector<PositionDelta> deltas;
    const char* text;
  } cases[] = {
      {{{1, {0x61}}}, "Decode position arena failed: first common prefix is nonzero"},
      {{{0, {0x61}}, {2, {0x78}}}, "Decode position arena failed: common prefix out of range"},
  };
  for (const auto& c : cases) {
    auto result = PositionArena{c.deltas}.try_parse_to_positions();
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(error_text(result.error()), c.text);
  }
}

TEST(PositionArena, ReaderSkipsExtraColumnsAndPairsUpToTheShorterColumn) {
  // Three prefixes, two rests, and a third column to skip.
  const Buf bytes = {0x01, 0x03, 0x04, 0x05, 0x00, 0x01, 0x00, 0x05,
                     0x02, 0x01, 0x61, 0x01, 0x62, 0x01, 0xFF};
  auto decoded = PositionArena::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->positions, (std::vector<PositionDelta>{{0, {0x61}}, {1, {0x62}}}));
}

TEST(PositionArena, DamagedBytesGiveErrorsNeverAStop) {
  const Buf good = arena_of({{0x61, 0x62}, {0x61, 0x62, 0x63}, {0x62}}).encode();
  for (std::size_t len = 1; len < good.size(); ++len) {
    (void)PositionArena::decode(std::span(good).first(len));
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Buf bad = good;
      bad[i] ^= flip;
      if (auto decoded = PositionArena::decode(bad)) (void)decoded->try_parse_to_positions();
    }
  }
  // A zero run count in the prefix column is a run-length fault.
  auto zero_count = PositionArena::decode(Buf{0x01, 0x02, 0x01, 0x00, 0x01, 0x00});
  ASSERT_FALSE(zero_count.has_value());
  EXPECT_EQ(error_text(zero_count.error()),
            "Failed to decode Columnar: `Invalid count` during rle decoding");
  // Too few columns is a fault of the framing beneath.
  EXPECT_FALSE(PositionArena::decode(Buf{0x01, 0x01, 0x00}).has_value());
}

}  // namespace
}  // namespace zorl_internal::encoding::arena
