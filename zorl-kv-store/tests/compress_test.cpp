#include "zorl-kv-store/compress.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include <limits>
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
  for (auto type : {CompressionType::LZ4, CompressionType::Zstd}) {
    // Past 64 KiB and past 128 KiB the decoders hand their output over in several chunks.
    for (std::size_t size : {0u, 1u, 15u, 4096u, 70000u, 300000u}) {
      std::vector<std::uint8_t> body(size);
      for (auto& b : body) b = static_cast<std::uint8_t>(rng() % 4);
      std::vector<std::uint8_t> frame;
      compress(frame, body, type);
      std::vector<std::uint8_t> back;
      ASSERT_TRUE(decompress(back, frame, type)) << name(type) << " " << size;
      EXPECT_EQ(back, body);
    }
  }
}

TEST(Compress, ZstdFrameRecordsItsSizeAndNothingElse) {
  const auto body = compressible(5000);
  std::vector<std::uint8_t> frame{0xEE};
  compress(frame, body, CompressionType::Zstd);
  const std::span<const std::uint8_t> written = std::span(frame).subspan(1);
  EXPECT_EQ(frame[0], 0xEE);
  EXPECT_EQ(ZSTD_getFrameContentSize(written.data(), written.size()), 5000u);
  // Frame descriptor: no dictionary id (bits 0-1), no content checksum (bit 2).
  ASSERT_GT(written.size(), 5u);
  EXPECT_EQ(written[4] & 0x07, 0);
  EXPECT_EQ(ZSTD_findFrameCompressedSize(written.data(), written.size()), written.size());
  EXPECT_LT(written.size(), 100u);

  // Frames back to back read as their contents one after another.
  std::vector<std::uint8_t> two(written.begin(), written.end());
  two.insert(two.end(), written.begin(), written.end());
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(decompress(back, two, CompressionType::Zstd));
  EXPECT_EQ(back.size(), 10000u);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), back.begin() + 5000));
}

// A frame written with an 128 MiB window and no content size: the decoder would need the whole
// window in memory.
std::vector<std::uint8_t> zstd_frame_with_a_large_window(std::span<const std::uint8_t> body) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, 27);
  std::vector<std::uint8_t> out(ZSTD_compressBound(body.size()) + 32);
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Fed in two steps, so the encoder does not learn the size and shrink the window to it.
  ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_continue);
  ZSTD_inBuffer rest{nullptr, 0, 0};
  const std::size_t left = ZSTD_compressStream2(ctx, &o, &rest, ZSTD_e_end);
  ZSTD_freeCCtx(ctx);
  EXPECT_EQ(left, 0u);
  out.resize(o.pos);
  return out;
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

TEST(Compress, MalformedZstdFramesGiveTheDecodersText) {
  std::vector<std::uint8_t> frame;
  compress(frame, compressible(5000), CompressionType::Zstd);
  std::vector<std::vector<std::uint8_t>> bad = {
      {},                                                         // no frame at all
      {0x28, 0xB5, 0x2F},                                         // cut inside the magic
      {0x00, 0x01, 0x02, 0x03, 0x20, 0x00},                       // wrong magic
      std::vector<std::uint8_t>(frame.begin(), frame.end() - 1),  // last block cut short
      zstd_frame_with_a_large_window(compressible(300000)),
  };
  auto with_dictionary = frame;
  with_dictionary[4] |= 0x01;  // a one-byte dictionary id follows the descriptor
  with_dictionary.insert(with_dictionary.begin() + 5, 0x07);
  bad.push_back(with_dictionary);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    std::vector<std::uint8_t> out;
    auto result = decompress(out, bad[i], CompressionType::Zstd);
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
  std::vector<std::uint8_t> zstd_zeros;  // the same 16 MiB of zeros, then a cut
  compress(zstd_zeros, std::vector<std::uint8_t>(std::size_t{16} << 20, 0), CompressionType::Zstd);
  zstd_zeros.pop_back();
  std::vector<std::uint8_t> zstd_small;
  compress(zstd_small, compressible(5000), CompressionType::Zstd);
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
      {"Zstd at the limit", zstd_small, CompressionType::Zstd, 5000, true},
      {"Zstd one past the limit", zstd_small, CompressionType::Zstd, 4999, false},
      {"Zstd 16 MiB, then a cut", zstd_zeros, CompressionType::Zstd, 200000, false},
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

// `frame` written `times` times back to back.
std::vector<std::uint8_t> repeated(std::span<const std::uint8_t> frame, int times) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// The header alone of an LZ4 frame that declares `size` bytes of content.
std::vector<std::uint8_t> lz4_header_declaring(std::uint64_t size) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.contentSize = size;
  LZ4F_cctx* ctx = nullptr;
  EXPECT_FALSE(LZ4F_isError(LZ4F_createCompressionContext(&ctx, LZ4F_VERSION)));
  std::vector<std::uint8_t> out(LZ4F_HEADER_SIZE_MAX);
  const std::size_t written = LZ4F_compressBegin(ctx, out.data(), out.size(), &prefs);
  LZ4F_freeCompressionContext(ctx);
  EXPECT_FALSE(LZ4F_isError(written));
  out.resize(written);
  return out;
}

// The output grows only within the limit: a few kilobytes of frames that stand for more than
// it are refused having reserved a few megabytes at most, never the limit or the next power of
// two above what was decoded (a 16.9 MB table of such frames would otherwise reserve 2 GiB),
// and content within it is kept in a buffer of its exact length.
TEST(Compress, OutputGrowsOnlyWithinTheLimit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::vector<std::uint8_t> zeros(4 * kMiB, 0);
  std::vector<std::uint8_t> lz4_zeros;  // 4 MiB in about 16 KiB
  compress(lz4_zeros, zeros, CompressionType::LZ4);
  std::vector<std::uint8_t> zstd_zeros;
  compress(zstd_zeros, zeros, CompressionType::Zstd);
  std::vector<std::uint8_t> zstd_20_mib;  // one frame that declares its 20 MiB
  compress(zstd_20_mib, std::vector<std::uint8_t>(20 * kMiB, 0), CompressionType::Zstd);
  const std::vector<std::uint8_t> lz4_declaring_20_mib = lz4_header_declaring(20 * kMiB);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    CompressionType type;
    std::size_t max_len;
    std::size_t content;  // 0 when refused as "Invalid bytes"
  };
  const Case cases[] = {
      {"LZ4 20 MiB past a 12 MiB limit", repeated(lz4_zeros, 5), CompressionType::LZ4, 12 * kMiB,
       0},
      {"LZ4 12 MiB at the limit", repeated(lz4_zeros, 3), CompressionType::LZ4, 12 * kMiB,
       12 * kMiB},
      {"LZ4 12 MiB, no limit", repeated(lz4_zeros, 3), CompressionType::LZ4,
       std::numeric_limits<std::size_t>::max(), 12 * kMiB},
      // Refused for what its header declares, before the cut that follows is met.
      {"LZ4 header declaring 20 MiB", lz4_declaring_20_mib, CompressionType::LZ4, 12 * kMiB, 0},
      {"Zstd 20 MiB of frames past a 12 MiB limit", repeated(zstd_zeros, 5), CompressionType::Zstd,
       12 * kMiB, 0},
      {"Zstd frame declaring 20 MiB", zstd_20_mib, CompressionType::Zstd, 12 * kMiB, 0},
      {"Zstd 12 MiB of frames at the limit", repeated(zstd_zeros, 3), CompressionType::Zstd,
       12 * kMiB, 12 * kMiB},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out{0x11};
    auto result = decompress(out, c.input, c.type, c.max_len);
    if (c.content == 0) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), utils::invalid_bytes())
          << c.name << ": " << result.error().message();
      EXPECT_LE(out.capacity(), 8 * kMiB) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_EQ(out.size(), 1 + c.content) << c.name;
      EXPECT_EQ(out.capacity(), out.size()) << c.name;
    }
  }
}

TEST(Compress, TypeValuesAndNames) {
  EXPECT_EQ(compression_type_from_u8(0), CompressionType::None);
  EXPECT_EQ(compression_type_from_u8(1), CompressionType::LZ4);
  EXPECT_EQ(compression_type_from_u8(2), CompressionType::Zstd);
  EXPECT_EQ(compression_type_from_u8(3), std::nullopt);
  EXPECT_EQ(compression_type_from_u8(0x7F), std::nullopt);
  EXPECT_EQ(
      fmt::format("{:?} {} {}", CompressionType::None, CompressionType::LZ4, CompressionType::Zstd),
      "None LZ4 Zstd");
}

}  // namespace
}  // namespace zorl_kv_store::compress
