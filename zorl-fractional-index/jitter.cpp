/*
 * Turns a key and a block counter into ChaCha keystream words, and stretches a 64-bit number into
 * a 32-byte seed. The generator's refill passes its key, counter and buffer to the block function,
 * while seed_from_u64 uses the expansion. Neither function keeps state between calls, so the
 * caller must advance the counter itself.
 */
#include "zorl-fractional-index/jitter.hpp"

#include <bit>

namespace zorl_fractional_index::jitter {
namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::array<std::uint32_t, 4> kSigma{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// The PCG32 multiplier and increment of the seed expansion.
constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kPcgIncrement = 11634580027462260723ULL;

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

void chacha_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, int rounds,
                   std::size_t blocks, std::uint32_t* out) {
  for (std::size_t block = 0; block < blocks; ++block, ++counter) {
    std::array<std::uint32_t, 16> input{};
    for (int i = 0; i < 4; ++i) input[i] = kSigma[i];
    for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
    // The low half goes first: a counter of 2^32 gives 0 here and 1 in word 13.
    input[12] = static_cast<std::uint32_t>(counter);
    input[13] = static_cast<std::uint32_t>(counter >> 32);
    // Words 14 and 15 are the stream number, always 0.
    std::array<std::uint32_t, 16> x = input;
    // Each pass does a column round and then a diagonal round, so 12 rounds take 6 passes and an
    // odd count runs one extra round.
    for (int round = 0; round < rounds; round += 2) {
      quarter_round(x, 0, 4, 8, 12);
      quarter_round(x, 1, 5, 9, 13);
      quarter_round(x, 2, 6, 10, 14);
      quarter_round(x, 3, 7, 11, 15);
      quarter_round(x, 0, 5, 10, 15);
      quarter_round(x, 1, 6, 11, 12);
      quarter_round(x, 2, 7, 8, 13);
      quarter_round(x, 3, 4, 9, 14);
    }
    // Without adding the input back, the rounds could be run in reverse to recover the key.
    for (int i = 0; i < 16; ++i) out[block * 16 + i] = x[i] + input[i];
  }
}

std::array<std::uint8_t, 32> pcg32_seed_expansion(std::uint64_t state) {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t chunk = 0; chunk < seed.size(); chunk += 4) {
    state = state * kPcgMultiplier + kPcgIncrement;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    // The top five bits give a rotation of 0 to 31.
    const auto rotation = static_cast<int>(state >> 59);
    const std::uint32_t word = std::rotr(xorshifted, rotation);
    for (std::size_t i = 0; i < 4; ++i) seed[chunk + i] = static_cast<std::uint8_t>(word >> 8 * i);
  }
  return seed;
}

}  // namespace zorl_fractional_index::jitter
