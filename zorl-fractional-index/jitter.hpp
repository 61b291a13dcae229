#pragma once

// The jitter source of fractional indexes: a ChaCha keystream generator handing out 32-bit
// words.
//
// State: a 32-byte key (the seed), a 64-bit block counter starting at 0 and a 64-bit stream
// number fixed at 0, under the "expand 32-byte k" constants. One refill computes four
// consecutive 64-byte blocks (counters c .. c+3) into a buffer of 64 little-endian words and
// advances the counter by 4; words are handed out in order, and a new generator starts with an
// empty buffer. The words are exactly the keystream bytes read four at a time, little-endian.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zorl_fractional_index::jitter {

// A seeded ChaCha keystream generator with `Rounds` rounds (ChaCha12Rng is the one in use).
// Not thread-safe: its owner (a tree state) uses it under its own lock.
template <int Rounds>
class ChaChaRng {
 public:
  using Seed = std::array<std::uint8_t, 32>;

  explicit ChaChaRng(const Seed& seed);

  // Seeds from a 64-bit number by the standard PCG32 expansion of it into 32 bytes.
  static ChaChaRng seed_from_u64(std::uint64_t state);

  // The next keystream word.
  std::uint32_t next_u32();

 private:
  static constexpr std::size_t kBlockWords = 16;
  static constexpr std::size_t kBlocksPerRefill = 4;
  static constexpr std::size_t kBufferWords = kBlockWords * kBlocksPerRefill;

  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, kBufferWords> buffer_{};
  std::size_t next_ = kBufferWords;  // the buffer starts used up
};

using ChaCha12Rng = ChaChaRng<12>;

// The seed every tree state's generator starts from: 32 zero bytes, so the first words are the
// published all-zero-key keystream.
inline constexpr ChaCha12Rng::Seed FIXED_SEED{};

// Expands a 64-bit number into a 32-byte seed with PCG32 (XSH-RR output, one word per four
// bytes, little-endian).
std::array<std::uint8_t, 32> pcg32_seed_expansion(std::uint64_t state);

// Computes `blocks` consecutive keystream blocks of `rounds` rounds starting at `counter`
// (stream number 0) into `out`, 16 words per block.
void chacha_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, int rounds,
                   std::size_t blocks, std::uint32_t* out);

template <int Rounds>
ChaChaRng<Rounds>::ChaChaRng(const Seed& seed) {
  for (std::size_t i = 0; i < key_.size(); ++i) {
    key_[i] = std::uint32_t{seed[4 * i]} | std::uint32_t{seed[4 * i + 1]} << 8 |
              std::uint32_t{seed[4 * i + 2]} << 16 | std::uint32_t{seed[4 * i + 3]} << 24;
  }
}

template <int Rounds>
ChaChaRng<Rounds> ChaChaRng<Rounds>::seed_from_u64(std::uint64_t state) {
  return ChaChaRng(pcg32_seed_expansion(state));
}

template <int Rounds>
std::uint32_t ChaChaRng<Rounds>::next_u32() {
  if (next_ == kBufferWords) refill();
  return buffer_[next_++];
}

template <int Rounds>
void ChaChaRng<Rounds>::refill() {
  chacha_blocks(key_, counter_, Rounds, kBlocksPerRefill, buffer_.data());
  counter_ += kBlocksPerRefill;
  next_ = 0;
}

}  // namespace zorl_fractional_index::jitter
