/*
 * Exercises Frontiers, a set of heads holding at most one ID per peer, in its empty, single and
 * map forms. Building and pushing keep the higher counter of a peer, while removing needs an exact
 * ID match; update_frontiers_on_new_change combines both effects by dropping the dependencies and
 * adding the new ID. The remaining tests cover equality, the byte form and its rejection of bad
 * input, and the debug text. Expected values are compared either as whole Frontiers or through a
 * sorted ID list.
 */
#include "zorl-internal/version/frontiers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::version::frontiers {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sorting makes the comparison independent of the order in which to_vec yields the heads, which
// the map form does not promise.
std::vector<ID> sorted(const Frontiers& f) {
  std::vector<ID> ids = f.to_vec();
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(Frontiers, BuildingNormalisesTheForm) {
  EXPECT_TRUE(Frontiers(std::vector<ID>{}).empty());
  EXPECT_TRUE(Frontiers({ID{7, 3}}).is_single());
  // Two IDs of one peer are one head: the single form, not a one-entry map.
  const Frontiers same_peer{ID{7, 3}, ID{7, 9}};
  EXPECT_TRUE(same_peer.is_single());
  EXPECT_EQ(same_peer, Frontiers(ID{7, 9}));
  // Peer 7 appears with counters 3 and 1; the later but lower one is dropped, so three inputs
  // leave two heads.
  const Frontiers two{ID{7, 3}, ID{8, 1}, ID{7, 1}};
  EXPECT_TRUE(two.is_map());
  EXPECT_EQ(sorted(two), (std::vector<ID>{{7, 3}, {8, 1}}));
}

TEST(Frontiers, PushAndRemove) {
  Frontiers f(ID{1, 5});
  // Counter 3 is behind the head 5 of the same peer, so the push changes nothing; 6 then replaces
  // 5 instead of adding a second head.
  f.push(ID{1, 3});
  EXPECT_EQ(f, Frontiers(ID{1, 5}));
  f.push(ID{1, 6});
  EXPECT_EQ(f, Frontiers(ID{1, 6}));
  f.push(ID{2, 1});
  EXPECT_TRUE(f.is_map());
  EXPECT_EQ(sorted(f), (std::vector<ID>{{1, 6}, {2, 1}}));

  f.remove(ID{1, 4});  // counter differs: nothing
  f.remove(ID{3, 1});  // absent peer: nothing
  EXPECT_EQ(f.size(), 2u);
  // Dropping from two heads to one must return to the single form, since as_single is read next.
  f.remove(ID{1, 6});
  EXPECT_TRUE(f.is_single());
  EXPECT_EQ(f.as_single(), (ID{2, 1}));
  // The single form needs the exact counter too: 0 does not match 1, so the head stays.
  f.remove(ID{2, 0});
  EXPECT_EQ(f.size(), 1u);
  f.remove(ID{2, 1});
  EXPECT_TRUE(f.empty());
  f.remove(ID{2, 1});
  EXPECT_TRUE(f.empty());
}

TEST(Frontiers, CopiesShareUntilOneChanges) {
  Frontiers a{ID{1, 1}, ID{2, 2}, ID{3, 3}};
  Frontiers b = a;
  Frontiers c = a;
  // One copy grows and the other shrinks, and each must leave the other two values untouched,
  // including the original they were copied from.
  b.push(ID{4, 4});
  c.remove(ID{1, 1});
  EXPECT_EQ(sorted(a), (std::vector<ID>{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_EQ(sorted(b), (std::vector<ID>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(sorted(c), (std::vector<ID>{{2, 2}, {3, 3}}));
}

// Each row starts from self, applies a change with the given id and deps, and compares the result.
// In the second row dep 2@2 goes and 5@1 stays beside the new 0@3. In the third the new 9@1 also
// replaces 5@1, being the same peer. In the fifth the dep 4@1 is older than the head 5@1, so it
// removes nothing and both heads remain.
TEST(Frontiers, UpdateOnNewChange) {
  struct Case {
    Frontiers self, deps;
    ID id;
    Frontiers expected;
  };
  const Frontiers nine{ID{1, 0}, ID{2, 0}, ID{3, 0}, ID{4, 0}, ID{5, 0},
                       ID{6, 0}, ID{7, 0}, ID{8, 0}, ID{9, 0}};
  const std::vector<Case> cases = {
      {{ID{1, 5}, ID{2, 2}}, {ID{1, 5}, ID{2, 2}}, {3, 0}, Frontiers(ID{3, 0})},
      {{ID{1, 5}, ID{2, 2}}, Frontiers(ID{2, 2}), {3, 0}, {ID{1, 5}, ID{3, 0}}},
      {{ID{1, 5}, ID{2, 2}}, Frontiers(ID{2, 2}), {1, 9}, Frontiers(ID{1, 9})},
      {{}, {}, {4, 0}, Frontiers(ID{4, 0})},
      {Frontiers(ID{1, 5}), Frontiers(ID{1, 4}), {2, 0}, {ID{1, 5}, ID{2, 0}}},
      // Past eight entries the shortcut is skipped, with the same outcome.
      {nine, nine, {10, 0}, Frontiers(ID{10, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:?} deps {:?} id {}", c.self, c.deps, c.id));
    Frontiers f = c.self;
    f.update_frontiers_on_new_change(c.id, c.deps);
    EXPECT_EQ(f, c.expected);
  }
}

TEST(Frontiers, EqualityIgnoresInternalOrder) {
  std::vector<ID> ids;
  for (PeerID p = 1; p <= 40; ++p) ids.push_back(ID{p * 7919, static_cast<Counter>(p)});
  const Frontiers a(ids);
  std::reverse(ids.begin(), ids.end());
  const Frontiers b(ids);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.encode(), b.encode());
  // The list is reversed by now, so this removes peer 7919 with counter 1. Putting that peer back
  // with counter 2 restores the size, so the second inequality rests on the counter alone.
  ids.pop_back();
  EXPECT_NE(a, Frontiers(ids));
  ids.push_back(ID{7919, 2});
  EXPECT_NE(a, Frontiers(ids));
  EXPECT_NE(Frontiers(ID{1, 1}), Frontiers(ID{1, 2}));
  EXPECT_NE(Frontiers(ID{1, 1}), Frontiers());
}

// The layout is a count, then a peer and a counter for each head, as variable-length integers with
// seven bits per byte. Counters are zigzag coded: 0, -1, 1, -2 become 0, 1, 2, 3. Peer 300 is 0xAC
// 0x02, since 0x2C + (2 << 7) = 300.
TEST(Frontiers, ByteForm) {
  struct Case {
    Frontiers f;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {{}, {0x00}},
      {Frontiers(ID{1, 0}), {0x01, 0x01, 0x00}},
      {Frontiers(ID{300, -1}), {0x01, 0xAC, 0x02, 0x01}},
      // Sorted by peer as unsigned, whatever order the map holds.
      {{ID{~PeerID{0}, 1}, ID{2, -2}},
       {0x02, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.f.encode(), c.bytes);
    auto back = Frontiers::decode(c.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.f);
  }
  // Trailing bytes are ignored; a count over what follows is refused.
  EXPECT_EQ(Frontiers::decode(Bytes{0x01, 0x01, 0x00, 0xFF}).value(), Frontiers(ID{1, 0}));
  const ZorlError expected = ZorlError::DecodeError{"Decode Frontiers error"};
  // In order: no count, a missing counter, an unfinished count, a counter needing more than 32
  // bits (0x10 << 28 is 2^32), a peer needing more than 64 bits, and a huge count followed by a
  // single entry. All must give the same error.
  for (const Bytes& bad : std::vector<Bytes>{
           {},
           {0x01, 0x01},
           {0x80},
           {0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x10},
           {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00},
           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x00},
       }) {
    auto f = Frontiers::decode(bad);
    ASSERT_FALSE(f.has_value()) << ::testing::PrintToString(bad);
    EXPECT_EQ(f.error(), expected);
  }
}

TEST(Frontiers, DecodeSurvivesCutsAndFlips) {
  const std::uint64_t seed = 11;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  const Bytes whole =
      Frontiers{ID{1, 0}, ID{1u << 20, -70000}, ID{~PeerID{0}, 1 << 30}, ID{5, -1}}.encode();
  // Every strict prefix must fail, the empty one included, because the leading count still
  // announces four heads.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(Frontiers::decode(std::span(whole.data(), cut)).has_value()) << cut;
  }
  for (int round = 0; round < 500; ++round) {
    Bytes bytes = whole;
    bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    auto f = Frontiers::decode(bytes);
    // Whatever decodes re-encodes to a form that decodes to the same value.
    if (f) {
      // Values are compared instead of bytes, because a flipped input may hold trailing bytes or
      // an order that encoding does not reproduce.
      EXPECT_EQ(Frontiers::decode(f->encode()).value(), *f);
    }
  }
}

TEST(Frontiers, DebugForm) {
  EXPECT_EQ(fmt::format("{:?}", Frontiers()), "Frontiers([])");
  EXPECT_EQ(fmt::format("{:?}", Frontiers(ID{7, 3})), "Frontiers([3@7])");
  // Heads print as counter@peer and in peer order, so 4@1 comes first although it was given
  // second.
  EXPECT_EQ(fmt::format("{:?}", Frontiers{ID{2, 1}, ID{1, 4}}), "Frontiers([4@1, 1@2])");
  EXPECT_EQ(fmt::format("{:#?}", Frontiers(ID{7, 3})),
            "Frontiers(\n    [\n        3@7,\n    ],\n)");
  EXPECT_EQ(fmt::format("{:#?}", Frontiers()), "Frontiers(\n    [],\n)");
}

}  // namespace
}  // namespace zorl_internal::version::frontiers
