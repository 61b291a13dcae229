/*
 * Rebuilds expected hashes with `step`, a local copy of the mixing rule, compares them with the
 * hasher's results, and checks lookups in the hash containers.
 */
#include "zorl-common/fx_hash.hpp"

#include <gtest/gtest.h>

#include <bit>

namespace zorl_common {
namespace {

constexpr std::uint64_t K = 0x517cc1b727220a95ull;
constexpr std::uint64_t step(std::uint64_t h, std::uint64_t w) { return (std::rotl(h, 5) ^ w) * K; }

TEST(FxHash, WordRule) {
  // From state 0 the rotation changes nothing, so step(0, 1) is (0 ^ 1) * K = K.
  EXPECT_EQ(fx_hash_of(std::uint64_t{1}), K);
  FxHasher h;
  h.write_u64(1);
  h.write_i32(-1);  // zero-extended from 32 bits
  EXPECT_EQ(h.finish(), step(K, 0xFFFFFFFFull));
}

TEST(FxHash, StringsFeedWordsThenFF) {
  // 11 bytes: one 8-byte word, then a 2-byte and a 1-byte word, then 0xFF.
  std::uint64_t h = step(0, 0x6867666564636261ull);  // "abcdefgh" little-endian
  h = step(h, 0x6a69);                               // "ij"
  h = step(h, 0x6b);                                 // "k"
  h = step(h, 0xFF);
  EXPECT_EQ(fx_hash_of(std::string_view("abcdefghijk")), h);
  EXPECT_EQ(fx_hash_of(std::string("abcdefghijk")), h);

  // Both hashers see the letters abc; the 0xFF after each string keeps "ab","c" apart from
  // "a","bc".
  FxHasher a, b;
  a.write_str("ab");
  a.write_str("c");
  b.write_str("a");
  b.write_str("bc");
  EXPECT_NE(a.finish(), b.finish());
}

TEST(FxHash, MapsSearchStringKeysByView) {
  FxHashMap<std::string, int> m;
  m["key"] = 1;
  EXPECT_EQ(m.find(std::string_view("key"))->second, 1);
  FxHashSet<std::uint64_t> s = {1, 2, 3};
  EXPECT_TRUE(s.contains(2));
}

}  // namespace
}  // namespace zorl_common
