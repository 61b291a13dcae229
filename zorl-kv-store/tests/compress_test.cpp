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

// Content longer than the caller allows is refused as "Invalid bytes" once decoding passes the
// limit: nothing past it is appended, and the rest of the input is not read, so a frame cut
// short after 16 MiB of content is refused for its length, not for the cut.
TEST(Compress, ContentPastTheLimitIsRefusedBeforeTheRestIsRead) {
  std::vector<std::uint8_t> zeros_frame;  // 4 MiB of zeros in about 16 KiB
  compress(zeros_frame, std::vector<std::uint8_t>(std::size_t{4} << 20, 0), CompressionType::LZ4);
  std::vector<std::uint8_t> many_frames;
  for (int i = 0; i < 4; ++i) {
    many_frames.insert(many_frames.end(), zeros_frame.begin(), zeros_frame.end());
  }
  many_frames.insert(many_frames.end(), zeros_frame.begin(), zeros_frame.begin() + 20);
  std::vector<std::uint8_t> small_frame;
  compress(small_frame, compressible(5000), CompressionType::LZ4);
  const std::vector<std::uint8_t> raw(5000, 7);
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& input;
    CompressionType type;
    std::size_t max_len;
    bool ok;
  };
  const Case cases[] = {
      {"LZ4 at the limit", small_frame, CompressionType::LZ4, 5000, true},
      {"LZ4 one past the limit", small_frame, CompressionType::LZ4, 4999, false},
      {"None at the limit", raw, CompressionType::None, 5000, true},
      {"None one past the limit", raw, CompressionType::None, 4999, false},
      {"16 MiB of frames, then a cut", many_frames, CompressionType::LZ4, 200000, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out{0x11};  // what was there before does not count
    auto result = decompress(out, c.input, c.type, c.max_len);
    ASSERT_EQ(result.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(result.error(), utils::invalid_bytes())
          << c.name << ": " << result.error().message();
      EXPECT_LE(out.size(), 1 + c.max_len) << c.name;
    } else {
      EXPECT_EQ(out.size(), 1 + c.max_len) << c.name;
    }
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
