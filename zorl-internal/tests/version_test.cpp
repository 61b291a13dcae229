/*
 * Checks the plain and immutable version vectors, first with tables of literal inputs and expected
 * results, then with random vectors against a per-peer calculation. The central rule is that an
 * end at or below zero counts as absent when vectors are compared or diffed, yet stays stored as
 * written. Vector equality therefore can't show which entries are held, so tests that care about
 * stored content turn the vector into an ordered map first. The byte tests also watch the caller's
 * span, which moves past the bytes read on success and keeps its size on failure.
 */
#include "zorl-internal/version.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::version {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exposes the raw entries: {1: -2} and {} are equal as vectors but differ as maps, so a lost or
// invented entry shows up.
std::map<PeerID, Counter> entries(const VersionVector& vv) {
  return std::map<PeerID, Counter>(vv.begin(), vv.end());
}

std::map<PeerID, std::pair<Counter, Counter>> spans(
    const zorl_common::FxHashMap<PeerID, CounterSpan>& map) {
  std::map<PeerID, std::pair<Counter, Counter>> out;
  for (const auto& [peer, span] : map) out[peer] = {span.start, span.end};
  return out;
}

// Unordered has no branch of its own and falls through to "none".
const char* name(std::partial_ordering o) {
  if (o == std::partial_ordering::less) return "less";
  if (o == std::partial_ordering::greater) return "greater";
  if (o == std::partial_ordering::equivalent) return "equal";
  return "none";
}

TEST(VersionVector, ComparesWithAbsentAndNegativeEndsAsZero) {
  struct Case {
    VersionVector a, b;
    const char* order;
  };
  // In the last row peer 1 is behind (3 against 4) while peer 2 is ahead (1 against an absent 0),
  // so neither vector includes the other.
  const std::vector<Case> cases = {
      {{{1, 5}}, {{1, 5}, {2, 0}}, "equal"},
      {{{1, -2}}, {}, "equal"},
      {{}, {{1, -3}, {2, 0}}, "equal"},
      {{}, {}, "equal"},
      {{{1, 1}}, {{2, 1}}, "none"},
      {{{1, 2}, {2, 1}}, {{1, 1}}, "greater"},
      {{}, {{1, 1}}, "less"},
      {{{1, -4}}, {{1, 1}}, "less"},
      {{{1, 3}, {2, -1}}, {{1, 3}, {3, 0}}, "equal"},
      {{{1, 3}, {2, 1}}, {{1, 4}}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:?} vs {:?}", c.a, c.b));
    EXPECT_STREQ(name(c.a.partial_cmp(c.b)), c.order);
    // Equality is checked from both sides because an entry stored on just one of them, such as {2:
    // 0}, must not matter whichever operand holds it.
    EXPECT_EQ(c.a == c.b, std::string(c.order) == "equal");
    EXPECT_EQ(c.b == c.a, std::string(c.order) == "equal");
  }
}

TEST(VersionVector, DiffSplitsWhatEachSideHasBeyondTheOther) {
  struct Case {
    VersionVector a, b;
    std::map<PeerID, std::pair<Counter, Counter>> self_only, other_only;
  };
  // Spans are half-open and start at the other side's end, clamped to zero: 5 against 3 gives {3,
  // 5}, and 2 against -3 gives {0, 2}, not {-3, 2}.
  const std::vector<Case> cases = {
      {{{1, 5}}, {{1, 3}, {2, 2}}, {{1, {3, 5}}}, {{2, {0, 2}}}},
      {{{1, 5}, {2, 1}}, {{1, 5}, {2, 1}}, {}, {}},
      {{{1, -3}}, {{1, 2}}, {}, {{1, {0, 2}}}},
      {{{1, 4}}, {{1, -1}, {2, 0}, {3, -2}}, {{1, {0, 4}}}, {}},
      {{{1, 0}}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:?} vs {:?}", c.a, c.b));
    VersionVectorDiff d = c.a.diff(c.b);
    EXPECT_EQ(spans(d.self_only), c.self_only);
    EXPECT_EQ(spans(d.other_only), c.other_only);
  }
}

TEST(VersionVector, ExtendSkipsEndsAtOrBelowZero) {
  VersionVector a{{1, 3}, {2, -5}};
  // Peer 2 keeps -5 although -1 is larger, and peer 3 gets no entry, because incoming ends at or
  // below zero are passed over. Peer 1 keeps its higher 3.
  a.extend_to_include_vv(VersionVector{{1, 2}, {2, -1}, {3, 0}, {4, 7}});
  EXPECT_EQ(entries(a), (std::map<PeerID, Counter>{{1, 3}, {2, -5}, {4, 7}}));
  a.extend_to_include_vv(VersionVector{{2, 1}});
  EXPECT_EQ(a.get(2), 1);

  ImVersionVector im = ImVersionVector::from_vv(VersionVector{{1, 3}, {2, -5}});
  // This copy must still show the old entries after im is extended, so a merge may not write
  // through to earlier copies.
  const ImVersionVector before = im;
  im.extend_to_include_vv(VersionVector{{1, 2}, {2, 1}, {3, 0}, {4, 7}});
  EXPECT_EQ(entries(im.to_vv()), (std::map<PeerID, Counter>{{1, 3}, {2, 1}, {4, 7}}));
  EXPECT_EQ(entries(before.to_vv()), (std::map<PeerID, Counter>{{1, 3}, {2, -5}}));
}

TEST(VersionVector, AccessorsAndSpans) {
  VersionVector vv;
  vv.set(1, 4);
  // Raising to a lower end leaves the 4 in place; raise also creates a missing entry, as for peer
  // 2 below.
  vv.raise(1, 2);
  vv.raise(2, 3);
  vv.raise(2, 6);
  EXPECT_EQ(vv.get(1), 4);
  EXPECT_EQ(vv.get(2), 6);
  EXPECT_EQ(vv.get(3), std::nullopt);
  // Ends are exclusive: an end of 4 covers counters 0 to 3.
  EXPECT_TRUE(vv.includes_id(ID{1, 3}));
  EXPECT_FALSE(vv.includes_id(ID{1, 4}));
  EXPECT_FALSE(vv.includes_id(ID{3, 0}));

  const VersionVector other{{1, 4}, {2, -1}, {3, 9}};
  // Peer 1 is level and yields nothing; peer 2 starts at 0 because the other side's -1 counts as
  // nothing seen.
  EXPECT_EQ(vv.exceeding_spans(other), (std::vector<IdSpan>{IdSpan(2, 0, 6)}));
  EXPECT_EQ(other.exceeding_spans(vv), (std::vector<IdSpan>{IdSpan(3, 0, 9)}));

  EXPECT_TRUE(vv.remove(1));
  EXPECT_FALSE(vv.remove(1));
  EXPECT_EQ(entries(vv), (std::map<PeerID, Counter>{{2, 6}}));

  // Conversions keep every entry, zero and negative ones too.
  const VersionVector odd{{1, 0}, {2, -7}, {3, 2}};
  EXPECT_EQ(entries(VersionVector::from_im_vv(ImVersionVector::from_vv(odd))), entries(odd));

  VersionRange range;
  range.insert(1, 2, 5);
  // A second insert for the same peer replaces the first span; the two are not joined into {0, 5}.
  range.insert(1, 0, 3);
  EXPECT_EQ(range.get(1), (std::pair<Counter, Counter>{0, 3}));
  EXPECT_EQ(range.get(2), std::nullopt);
}

TEST(VersionVector, ByteForm) {
  struct Case {
    VersionVector vv;
    Bytes bytes;
  };
  // Peer 2 is written before peer 300 although the initializer lists 300 first, so the bytes must
  // not depend on insertion order.
  const std::vector<Case> cases = {
      {{}, {0x00}},
      {{{7, 3}}, {0x01, 0x07, 0x06}},
      {{{300, -1}, {2, 64}}, {0x02, 0x02, 0x80, 0x01, 0xAC, 0x02, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.vv.encode(), c.bytes);
    // decode takes the span by reference and advances it, which is why emptiness afterwards proves
    // that every byte was used.
    std::span<const std::uint8_t> in = c.bytes;
    auto back = VersionVector::decode(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(entries(*back), entries(c.vv));
    EXPECT_TRUE(in.empty());
  }
  // A repeated peer keeps the end read last; trailing bytes stay with the caller.
  const Bytes repeated = {0x02, 0x07, 0x06, 0x07, 0x02, 0xEE};
  std::span<const std::uint8_t> in = repeated;
  auto vv = VersionVector::decode(in);
  ASSERT_TRUE(vv.has_value());
  EXPECT_EQ(entries(*vv), (std::map<PeerID, Counter>{{7, 1}}));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0], 0xEE);
}

TEST(VersionVector, DecodeRefusesShortAndMalformedBytes) {
  const ZorlError expected = ZorlError::DecodeVersionVectorError{};
  const Bytes whole = VersionVector{{1, 5}, {PeerID{1} << 40, -9}, {77, 1 << 20}}.encode();
  // Every cut of a valid form ends inside a number.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    std::span<const std::uint8_t> in = bytes;
    auto vv = VersionVector::decode(in);
    ASSERT_FALSE(vv.has_value()) << cut;
    EXPECT_EQ(vv.error(), expected);
    // A failed decode leaves the caller's span where it was, even when some entries had been
    // readable before the cut.
    EXPECT_EQ(in.size(), bytes.size());
  }
  const std::vector<Bytes> malformed = {
      {0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x10},  // end needs 33 bits
      {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00},  // peer 65 bits
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // huge count, no entries
  };
  for (const auto& bytes : malformed) {
    std::span<const std::uint8_t> in = bytes;
    EXPECT_FALSE(VersionVector::decode(in).has_value());
  }
}

TEST(VersionVector, RandomRoundTripAndImAgreement) {
  const std::uint64_t seed = 7;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 200; ++round) {
    VersionVector a, b;
    for (int i = 0; i < 6; ++i) {
      // Peers are 0 to 7 and ends -3 to 5, so the two vectors often share peers and hold zero or
      // negative ends. A peer drawn twice keeps its last value.
      a.set(rng() % 8, static_cast<Counter>(rng() % 9) - 3);
      b.set(rng() % 8, static_cast<Counter>(rng() % 9) - 3);
    }
    Bytes bytes = a.encode();
    std::span<const std::uint8_t> in = bytes;
    EXPECT_EQ(entries(*VersionVector::decode(in)), entries(a));

    // The order agrees with the per-peer comparison it stands for.
    bool le = true, ge = true;
    for (PeerID p = 0; p < 8; ++p) {
      // The clamp applies the same rule as the vectors: absent, zero and negative all compare as
      // 0.
      const Counter x = std::max(a.get(p).value_or(0), 0);
      const Counter y = std::max(b.get(p).value_or(0), 0);
      le = le && x <= y;
      ge = ge && x >= y;
    }
    const auto order = a.partial_cmp(b);
    EXPECT_EQ(order == std::partial_ordering::equivalent, le && ge);
    EXPECT_EQ(order == std::partial_ordering::less, le && !ge);
    EXPECT_EQ(order == std::partial_ordering::greater, ge && !le);

    // Applying the diff's other-only runs to a reaches b.
    VersionVector reached = a;
    // Other-only spans lift a to b's end, self-only spans lower it to b's end. With a at 5 and b
    // at 3 the self-only span is {3, 5}, and setting its start gives 3.
    for (const auto& [peer, span] : a.diff(b).other_only) reached.set(peer, span.end);
    for (const auto& [peer, span] : a.diff(b).self_only) reached.set(peer, span.start);
    EXPECT_EQ(reached, b);

    ImVersionVector im = ImVersionVector::from_vv(a);
    im.extend_to_include_vv(b);
    VersionVector plain = a;
    plain.extend_to_include_vv(b);
    EXPECT_EQ(im.to_vv(), plain);
  }
}

}  // namespace
}  // namespace zorl_internal::version
