#include "zorl-fractional-index/jitter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

namespace zorl_fractional_index::jitter {
namespace {

// Reads `count` words from `rng` and lays them out as keystream bytes.
template <typename Rng>
std::vector<std::uint8_t> keystream(Rng& rng, std::size_t count) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t word = rng.next_u32();
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(word >> 8 * b));
  }
  return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(Jitter, FixedSeedGivesThePublishedChaCha12ZeroKeystream) {
  ChaCha12Rng rng(FIXED_SEED);
  // The all-zero key and nonce test vector of 12-round ChaCha, first block.
  EXPECT_EQ(hex(keystream(rng, 16)),
            "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
            "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
}

// With 20 rounds the generator is the original ChaCha20 stream (64-bit counter and nonce), so
// libsodium checks the block function, the counter carry between refills and the word order.
TEST(Jitter, TwentyRoundsMatchLibsodiumChaCha20) {
  ASSERT_GE(sodium_init(), 0);
  const std::uint64_t seed = 0x5EED0004;
  std::mt19937_64 random(seed);
  for (int trial = 0; trial < 4; ++trial) {
    ChaChaRng<20>::Seed key{};
    if (trial > 0) {
      for (auto& b : key) b = static_cast<std::uint8_t>(random());
    }
    ChaChaRng<20> rng(key);
    const std::size_t words = 64 * 3 + 5;  // across three refills
    std::vector<std::uint8_t> expected(words * 4);
    const std::uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
    crypto_stream_chacha20(expected.data(), expected.size(), nonce, key.data());
    EXPECT_EQ(keystream(rng, words), expected) << "seed " << seed << " trial " << trial;
  }
}

TEST(Jitter, SeedFromU64IsDeterministicAndSpreads) {
  auto a = ChaCha12Rng::seed_from_u64(7), b = ChaCha12Rng::seed_from_u64(7);
  auto c = ChaCha12Rng::seed_from_u64(8);
  const auto sa = keystream(a, 8), sb = keystream(b, 8), sc = keystream(c, 8);
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa, sc);
  // The expansion fills every seed byte, not just the low word.
  const auto seed = pcg32_seed_expansion(0);
  EXPECT_NE(std::count(seed.begin(), seed.end(), 0), 32);
}

}  // namespace
}  // namespace zorl_fractional_index::jitter
