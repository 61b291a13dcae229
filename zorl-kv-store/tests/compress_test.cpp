#include "zorl-kv-store/compress.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

namespace zorl_kv_store::compress {
namespace {

std::vector<std::uint8_t> compressible(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>("abcabcabd"[i % 9]);
  return out;
}

TEST(Compress, FrameDescriptorFollowsTheBodyLength) {
  struct Case {
    std::size_t size;
    std::uint8_t bd;
  };
  for (Case c : {Case{1, 0x40}, Case{65536, 0x40}, Case{65537, 0x50}, Case{262144, 0x50},
                 Case{262145, 0x70}, Case{300000, 0x70}}) {
    SCOPED_TRACE(c.size);
    const auto body = compressible(c.size);
    std::vector<std::uint8_t> out{0xEE};  // appends after what is there
    compress(out, body, CompressionType::LZ4);
    ASSERT_GT(out.size(), 12u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ((std::vector<std::uint8_t>(out.begin() + 1, out.begin() + 5)),
              (std::vector<std::uint8_t>{0x04, 0x22, 0x4D, 0x18}));
    EXPECT_EQ(out[5], 0x60);  // version 01, independent blocks, nothing else
    EXPECT_EQ(out[6], c.bd);
    // Ends with the end mark and no content checksum.
    EXPECT_EQ((std::vector<std::uint8_t>(out.end() - 4, out.end())),
              (std::vector<std::uint8_t>(4, 0)));

    std::vector<std::uint8_t> back{0x11};
    ASSERT_TRUE(decompress(back, std::span(out).subspan(1), CompressionType::LZ4));
    EXPECT_EQ(back.size(), body.size() + 1);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), back.begin() + 1));
  }
}

TEST(Compress, NoneCopiesEitherWay) {
  const std::vector<std::uint8_t> body{1, 2, 3};
  std::vector<std::uint8_t> out;
  compress(out, body, CompressionType::None);
  EXPECT_EQ(out, body);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(decompress(back, out, CompressionType::None));
  EXPECT_EQ(back, body);
}

TEST(Compress, RandomBodiesRoundTrip) {
  std::mt19937 rng(7);
  for (std::size_t size : {0u, 1u, 15u, 4096u, 70000u}) {
    std::vector<std::uint8_t> body(size);
    for (auto& b : body) b = static_cast<std::uint8_t>(rng() % 4);
    std::vector<std::uint8_t> frame;
    compress(frame, body, CompressionType::LZ4);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(decompress(back, frame, CompressionType::LZ4)) << size;
    EXPECT_EQ(back, body);
  }
}

TEST(Compress, MalformedFramesGiveTheDecodersText) {
  std::vector<std::uint8_t> frame;
  compress(frame, compressible(5000), CompressionType::LZ4);
  std::vector<std::vector<std::uint8_t>> bad = {
      {},                                                         // no frame at all
      {0x04, 0x22, 0x4D},                                         // cut inside the magic
      {0x00, 0x01, 0x02, 0x03, 0x60, 0x40, 0x00},                 // wrong magic
      std::vector<std::uint8_t>(frame.begin(), frame.end() - 1),  // no complete end mark
  };
  auto flipped = frame;
  flipped[6] ^= 0xFF;  // header checksum no longer matches
  bad.push_back(flipped);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    std::vector<std::uint8_t> out;
    auto result = decompress(out, bad[i], CompressionType::LZ4);
    ASSERT_FALSE(result) << i;
    const auto* decode = result.error().get_if<utils::ZorlError::DecodeError>();
    ASSERT_NE(decode, nullptr) << i;
    EXPECT_FALSE(decode->text.empty()) << i;
  }
}

TEST(Compress, TypeValuesAndNames) {
  EXPECT_EQ(compression_type_from_u8(0), CompressionType::None);
  EXPECT_EQ(compression_type_from_u8(1), CompressionType::LZ4);
  EXPECT_EQ(compression_type_from_u8(2), std::nullopt);
  EXPECT_EQ(fmt::format("{:?} {}", CompressionType::None, CompressionType::LZ4), "None LZ4");
}

}  // namespace
}  // namespace zorl_kv_store::compress
