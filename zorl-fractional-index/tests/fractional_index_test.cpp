/*
 * Feeds byte patterns to the key generator and compares the resulting keys as bytes, by fixed
 * tables where the exact answer matters and by seeded random runs where the order must hold. Small
 * helpers turn byte vectors into keys and back. Two of the random tests grow a sorted list by
 * repeated insertion first. The jitter tests run two generators from one seed side by side, one
 * passed to the code under test and one as the reference.
 */
#include "zorl-fractional-index/fractional_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "zorl-fractional-index/jitter.hpp"

namespace zorl_fractional_index {
namespace {

using Bytes = std::vector<std::uint8_t>;

FractionalIndex key(Bytes bytes) { return FractionalIndex::from_bytes(std::move(bytes)); }

Bytes bytes_of(const FractionalIndex& k) { return {k.as_bytes().begin(), k.as_bytes().end()}; }

// An absent bound becomes a null pointer, an open end. The locals keep the bound keys alive for
// the call, and an absent result means no key was made.
std::optional<Bytes> make(std::optional<Bytes> lower, std::optional<Bytes> upper) {
  std::optional<FractionalIndex> lo, up;
  if (lower) lo = key(*lower);
  if (upper) up = key(*upper);
  auto k = FractionalIndex::make(lo ? &*lo : nullptr, up ? &*up : nullptr);
  if (!k) return std::nullopt;
  return bytes_of(*k);
}

// Two rows show how a key is found. Between 10 80 and 20 80 the first bytes leave room, so their
// midpoint 18 is taken and closed with 80. Between 10 80 and 11 80 they do not, so 10 is kept and
// the lower key's next byte is raised from 80 to 81 before the closing 80.
TEST(FractionalIndex, MakeTable) {
  struct Case {
    std::optional<Bytes> lower, upper, expected;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {none, none, Bytes{0x80}},
      {Bytes{0x80}, none, Bytes{0x81, 0x80}},
      {none, Bytes{0x80}, Bytes{0x7F, 0x80}},
      {Bytes{0x10, 0x80}, Bytes{0x20, 0x80}, Bytes{0x18, 0x80}},
      {Bytes{0x10, 0x80}, Bytes{0x11, 0x80}, Bytes{0x10, 0x81, 0x80}},
      // The one-byte bound's only byte is never compared: the longer key gives the prefix.
      {Bytes{0x80}, Bytes{0x82, 0x80}, Bytes{0x82, 0x7F, 0x80}},
      {Bytes{0x7F, 0x80}, Bytes{0x80}, Bytes{0x7F, 0x81, 0x80}},
      {Bytes{0x80}, Bytes{0x81, 0x80}, Bytes{0x81, 0x7F, 0x80}},
      {none, Bytes{0x85, 0x80}, Bytes{0x80}},
      {Bytes{0x05, 0x80}, none, Bytes{0x80}},
      {Bytes{0xFF, 0xFF, 0x80}, none, Bytes{0xFF, 0xFF, 0x81, 0x80}},
      {none, Bytes{0x00, 0x00, 0x80}, Bytes{0x00, 0x00, 0x7F, 0x80}},
      // Equal, reversed, and split-resistant bounds give no key.
      {Bytes{0x80}, Bytes{0x80}, none},
      {Bytes{0x81, 0x80}, Bytes{0x80}, none},
      {Bytes{0x20, 0x80}, Bytes{0x10, 0x80}, none},
      {Bytes{0x10, 0x80}, Bytes{0x10, 0x81}, none},
      // Reversed bounds that differ only in the uncompared last byte of the shorter key.
      {Bytes{0x20, 0x80}, Bytes{0x10}, none},
      {Bytes{0x90}, Bytes{0x80, 0x80}, none},
      // Damaged bounds that a scan would run off: no key, no read past the bytes.
      {Bytes{}, none, none},
      {none, Bytes{}, none},
      {none, Bytes{0x00, 0x00}, none},
      {Bytes{0xFF, 0xFF}, none, none},
      {Bytes{}, Bytes{0x80}, none},
      {Bytes{0x10, 0xFF}, Bytes{0x11, 0x80}, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make(c.lower, c.upper), c.expected)
        << (c.lower ? key(*c.lower).to_string() : "-") << " .. "
        << (c.upper ? key(*c.upper).to_string() : "-");
  }
}

TEST(FractionalIndex, NewBetweenReservesTheExtraCapacity) {
  const Bytes left{0x10, 0x80}, right{0x11, 0x80};
  // The same bounds give {10 81 80} in the table above: new_between leaves out the closing 80, and
  // the extra capacity lets a caller append it and more without a reallocation.
  auto bytes = new_between(left, right, 4);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Bytes{0x10, 0x81}));
  EXPECT_GE(bytes->capacity(), bytes->size() + 4);
}

TEST(FractionalIndex, DefaultKeyIsSharedAndOrdered) {
  EXPECT_EQ(bytes_of(DEFAULT_FRACTIONAL_INDEX()), Bytes{0x80});
  EXPECT_EQ(FractionalIndex{}, DEFAULT_FRACTIONAL_INDEX());
  // Addresses are compared here, not contents: with both ends open, make must hand out the default
  // key's own buffer rather than a fresh copy.
  EXPECT_EQ(FractionalIndex::make(nullptr, nullptr)->as_bytes().data(),
            DEFAULT_FRACTIONAL_INDEX().as_bytes().data());
  EXPECT_LT(key({0x7F, 0x80}), key({0x80}));
  EXPECT_LT(key({0x80}), key({0x80, 0x00}));  // a proper prefix sorts first
  EXPECT_LT(key({0x80, 0xFF}), key({0x81}));  // unsigned bytes
}

TEST(FractionalIndex, DisplayAndDebug) {
  const FractionalIndex k = key({0x7F, 0x80});
  EXPECT_EQ(k.to_string(), "7F80");
  EXPECT_EQ(fmt::format("{}", k), "7F80");
  EXPECT_EQ(fmt::format("{:>10}", k), "7F80");  // width and fill are not applied
  EXPECT_EQ(fmt::format("{:*<8}", k), "7F80");
  EXPECT_EQ(fmt::format("{:?}", k), "FractionalIndex([127, 128])");
  EXPECT_EQ(fmt::format("{}", DEFAULT_FRACTIONAL_INDEX()), "80");
  EXPECT_EQ(fmt::format("{:?}", DEFAULT_FRACTIONAL_INDEX()), "FractionalIndex([128])");
  EXPECT_EQ(fmt::format("{:?}", key({})), "FractionalIndex([])");
  EXPECT_EQ(fmt::format("{:#?}", key({0x7F, 0x80})),
            "FractionalIndex(\n    [\n        127,\n        128,\n    ],\n)");
}

std::vector<Bytes> all_bytes(const std::vector<FractionalIndex>& keys) {
  std::vector<Bytes> out;
  for (const auto& k : keys) out.push_back(bytes_of(k));
  return out;
}

// The middle key sits at index n / 2 and the rest are split around it. With n = 3 that is index 1,
// one key on each side; with n = 2 it is index 1 again, so there is a key on the left and none on
// the right.
TEST(FractionalIndex, GenerateNEvenlyTable) {
  EXPECT_EQ(all_bytes(*FractionalIndex::generate_n_evenly(nullptr, nullptr, 3)),
            (std::vector<Bytes>{{0x7F, 0x80}, {0x80}, {0x81, 0x80}}));
  EXPECT_EQ(all_bytes(*FractionalIndex::generate_n_evenly(nullptr, nullptr, 2)),
            (std::vector<Bytes>{{0x7F, 0x80}, {0x80}}));
  EXPECT_TRUE(FractionalIndex::generate_n_evenly(nullptr, nullptr, 0)->empty());
  const FractionalIndex a = key({0x80}), b = key({0x81, 0x80});
  EXPECT_FALSE(FractionalIndex::generate_n_evenly(&b, &a, 2));
  EXPECT_FALSE(FractionalIndex::generate_n_evenly(&a, &a, 1));
  // Order is checked even when n = 0 would need no key.
  EXPECT_TRUE(FractionalIndex::generate_n_evenly(&b, &a, 0));
  // Bounds in order that no middle key fits between: none instead of a stop.
  const FractionalIndex c = key({0x10, 0x80}), d = key({0x10, 0x81});
  EXPECT_FALSE(FractionalIndex::generate_n_evenly(&c, &d, 3));
}

// Keys as the tree builds them: inserted between random neighbours of a sorted list.
std::vector<FractionalIndex> grown_keys(std::mt19937_64& rng, int count) {
  std::vector<FractionalIndex> keys;
  for (int i = 0; i < count; ++i) {
    // The + 1 lets the position be past the last key, and keeps the modulus from being zero while
    // the list is empty.
    const std::size_t at = rng() % (keys.size() + 1);
    const FractionalIndex* lower = at > 0 ? &keys[at - 1] : nullptr;
    const FractionalIndex* upper = at < keys.size() ? &keys[at] : nullptr;
    // The bounds point into keys, so the new key is made before the insert below, which may move
    // the elements.
    auto k = FractionalIndex::make(lower, upper);
    EXPECT_TRUE(k) << "no key at " << at << " of " << keys.size();
    // A function that returns a value cannot use ASSERT_TRUE, so the loop leaves by hand before
    // the empty optional is dereferenced.
    if (!k) break;
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), *k);
  }
  return keys;
}

TEST(FractionalIndex, MakeLiesStrictlyBetweenGrownNeighbours) {
  const std::uint64_t seed = 0x5EED0001;
  std::mt19937_64 rng(seed);
  const std::vector<FractionalIndex> keys = grown_keys(rng, 2000);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "seed " << seed;
  // is_sorted lets equal neighbours pass; finding no adjacent pair of equals makes the order
  // strict.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "seed " << seed;
}

TEST(FractionalIndex, MakeLiesStrictlyBetweenRandomOrderedKeys) {
  const std::uint64_t seed = 0x5EED0002;
  std::mt19937_64 rng(seed);
  int made = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes a(1 + rng() % 4), b(1 + rng() % 4);
    // Bytes near the terminator and the extremes, where the scans turn.
    const std::uint8_t alphabet[] = {0x00, 0x01, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0xFE, 0xFF};
    for (auto& x : a) x = alphabet[rng() % std::size(alphabet)];
    for (auto& x : b) x = alphabet[rng() % std::size(alphabet)];
    if (rng() % 2) a.push_back(0x80);
    if (rng() % 2) b.push_back(0x80);
    FractionalIndex lo = key(a), up = key(b);
    if (up < lo) std::swap(lo, up);
    for (auto [l, u] : {std::pair{&lo, &up}, {&lo, nullptr}, {nullptr, &up}}) {
      auto k = FractionalIndex::make(l, u);
      // Random bytes can leave no room or lack what a scan needs, so getting no key is allowed;
      // what is checked is that a returned key lies inside.
      if (!k) continue;
      ++made;
      if (l) {
        EXPECT_LT(*l, *k) << "seed " << seed << " " << l->to_string() << " " << k->to_string();
      }
      if (u) {
        EXPECT_LT(*k, *u) << "seed " << seed << " " << k->to_string() << " " << u->to_string();
      }
    }
  }
  // There are 60,000 attempts, three a round. Requiring more than a third of them to give a key
  // keeps the test from passing because make refused nearly everything.
  EXPECT_GT(made, 20000);
}

TEST(FractionalIndex, GenerateNEvenlyIsAscendingInsideItsBounds) {
  const std::uint64_t seed = 0x5EED0003;
  std::mt19937_64 rng(seed);
  const std::vector<FractionalIndex> keys = grown_keys(rng, 200);
  for (int i = 0; i < 300; ++i) {
    const std::size_t n = rng() % 40;
    const std::size_t at = rng() % (keys.size() + 1);
    const FractionalIndex* lower = at > 0 ? &keys[at - 1] : nullptr;
    const FractionalIndex* upper = at < keys.size() ? &keys[at] : nullptr;
    auto out = FractionalIndex::generate_n_evenly(lower, upper, n);
    ASSERT_TRUE(out) << "seed " << seed;
    ASSERT_EQ(out->size(), n);
    for (std::size_t j = 0; j < n; ++j) {
      if (j > 0) {
        EXPECT_LT((*out)[j - 1], (*out)[j]) << "seed " << seed;
      }
      if (lower) {
        EXPECT_LT(*lower, (*out)[j]) << "seed " << seed;
      }
      if (upper) {
        EXPECT_LT((*out)[j], *upper) << "seed " << seed;
      }
    }
    if (n > 0) {  // the first middle key is the plain key between the bounds
      // For even n the left part gets the extra key: n = 4 puts this one at index 2, with two
      // before it and one after.
      EXPECT_EQ((*out)[n / 2], *FractionalIndex::make(lower, upper));
    }
  }
}

TEST(FractionalIndex, JitterZeroEqualsMakeAndDrawsNothing) {
  jitter::ChaCha12Rng rng(jitter::FIXED_SEED), fresh(jitter::FIXED_SEED);
  const FractionalIndex a = key({0x10, 0x80}), b = key({0x11, 0x80});
  const std::pair<const FractionalIndex*, const FractionalIndex*> bounds[] = {
      {nullptr, nullptr}, {&a, nullptr}, {nullptr, &b}, {&a, &b}};
  for (auto [l, u] : bounds) {
    EXPECT_EQ(FractionalIndex::new_jitter(l, u, rng, 0), FractionalIndex::make(l, u));
  }
  EXPECT_EQ(*FractionalIndex::generate_n_evenly_jitter(&a, &b, 5, rng, 0),
            *FractionalIndex::generate_n_evenly(&a, &b, 5));
  // Both generators began with the same seed, so their next words agree if the calls above drew
  // nothing from rng.
  EXPECT_EQ(rng.next_u32(), fresh.next_u32());
}

TEST(FractionalIndex, JitterAppendsLowBytesOfGeneratorWords) {
  jitter::ChaCha12Rng rng(jitter::FIXED_SEED), words(jitter::FIXED_SEED);
  const FractionalIndex a = key({0x10, 0x80}), b = key({0x20, 0x80});
  auto k = FractionalIndex::new_jitter(&a, &b, rng, 3);
  ASSERT_TRUE(k);
  Bytes expected{0x18, 0x80};
  // A whole 32-bit word is drawn for one jitter byte and the cast keeps its low 8 bits. The bytes
  // go after the closing 80, so the key without jitter stays a prefix.
  for (int i = 0; i < 3; ++i) expected.push_back(static_cast<std::uint8_t>(words.next_u32()));
  EXPECT_EQ(bytes_of(*k), expected);
  EXPECT_FALSE(FractionalIndex::new_jitter(&b, &a, rng, 3));
}

TEST(FractionalIndex, GenerateNEvenlyJitterDrawsMiddleThenLeftThenRight) {
  jitter::ChaCha12Rng rng(jitter::FIXED_SEED), words(jitter::FIXED_SEED);
  // The words are drawn in three separate statements so that their order is fixed. Generation
  // order is not list order: w0 ends up in the second key and w1 in the first.
  const std::uint8_t w0 = static_cast<std::uint8_t>(words.next_u32());
  const std::uint8_t w1 = static_cast<std::uint8_t>(words.next_u32());
  const std::uint8_t w2 = static_cast<std::uint8_t>(words.next_u32());
  auto keys = FractionalIndex::generate_n_evenly_jitter(nullptr, nullptr, 3, rng, 1);
  ASSERT_TRUE(keys);
  // Middle [80 w0]; left: below it, [7F 80 w1]; right: above it, [81 80 w2].
  EXPECT_EQ(all_bytes(*keys), (std::vector<Bytes>{{0x7F, 0x80, w1}, {0x80, w0}, {0x81, 0x80, w2}}));
}

}  // namespace
}  // namespace zorl_fractional_index
