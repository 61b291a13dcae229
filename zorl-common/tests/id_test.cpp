/*
 * Pins the text forms, ordering, span arithmetic and compact encodings of the identifier types.
 * Brace order and printed order can differ: ID{12, 3} lists the peer first but prints as 3@12.
 * Span rules go through one table, so forward, backward and empty spans meet the same assertions.
 */
#include "zorl-common/id.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorl_common {
namespace {

TEST(Id, TextForms) {
  EXPECT_EQ(fmt::format("{}", ID{12, 3}), "3@12");
  EXPECT_EQ(fmt::format("{:>10}", ID{12, 3}), "3@12");  // width ignored
  EXPECT_EQ(fmt::format("{:?}", ID{12, -3}), "-3@12");
  EXPECT_EQ(fmt::format("{:?}", IdLp{7, 12}), "L7@12");
  EXPECT_EQ(fmt::format("{:?}", IdFull{1, 2, 3}), "IdFull { peer: 1, lamport: 2, counter: 3 }");
  EXPECT_EQ(fmt::format("{:#?}", IdFull{1, 2, 3}),
            "IdFull {\n    peer: 1,\n    lamport: 2,\n    counter: 3,\n}");
  EXPECT_EQ(fmt::format("{}", TreeID{12, 3}), "3@12");
  EXPECT_EQ(fmt::format("{:?}", TreeID{12, 3}), "TreeID { peer: 12, counter: 3 }");
  EXPECT_EQ(fmt::format("{:#?}", IdSpan(1, 0, 3)),
            "IdSpan {\n    peer: 1,\n    counter: CounterSpan {\n        start: 0,\n"
            "        end: 3,\n    },\n}");
}

TEST(Id, Orderings) {
  // The peer decides first and the signed counter breaks ties, so {1, -1} sorts before {1, 5}.
  std::vector<ID> ids = {{2, 0}, {1, 5}, {1, -1}};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<ID>{{1, -1}, {1, 5}, {2, 0}}));
  EXPECT_LT((IdLp{1, 9}), (IdLp{2, 0}));  // lamport first
  EXPECT_LT((IdLp{1, 0}), (IdLp{1, 9}));
  EXPECT_LT((TreeID{1, 9}), (TreeID{0xFFFFFFFFFFFFFFFFull, -5}));  // peer unsigned
  EXPECT_LT(CompactIdLp({1, 9}), CompactIdLp({2, 0}));
  // Lamport and counter advance together, 10 + 3 = 13 and 5 + 3 = 8, while the peer stays.
  EXPECT_EQ((IdFull{1, 10, 5}.inc(3)), (IdFull{1, 13, 8}));
}

TEST(Id, SpansInBothDirections) {
  struct Case {
    CounterSpan span;
    std::uint32_t len;
    Counter min, max;
    std::vector<Counter> inside, outside;
  };
  const Case cases[] = {
      {{2, 5}, 3, 2, 4, {2, 3, 4}, {1, 5}},
      {{5, 2}, 3, 3, 5, {3, 4, 5}, {2, 6}},  // backwards: end + 1 .. start
      {{4, 4}, 0, 5, 3, {}, {3, 4}},         // empty: min > max
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.span.atom_len(), c.len);
    EXPECT_EQ(c.span.min(), c.min);
    EXPECT_EQ(c.span.max(), c.max);
    IdSpan span(7, c.span);
    for (Counter x : c.inside) EXPECT_TRUE(span.contains({7, x})) << x;
    for (Counter x : c.outside) EXPECT_FALSE(span.contains({7, x})) << x;
    if (!c.inside.empty()) {
      EXPECT_FALSE(span.contains({8, c.inside[0]}));
    }
  }
  // Both forms cover 3, 4 and 5: the backward span excludes its end 2, so the forward one starts
  // at 2 + 1 and ends at 5 + 1.
  EXPECT_EQ((CounterSpan{5, 2}.normalized()), (CounterSpan{3, 6}));
  EXPECT_EQ(IdSpan(1, 2, 5).id_last(), (ID{1, 4}));
}

TEST(Id, CompactForms) {
  // The largest 32-bit counter has no compact form, while the smallest has one and survives the
  // way back.
  EXPECT_FALSE(CompactId::try_from({1, 2147483647}).has_value());
  auto c = CompactId::try_from({1, -2147483647 - 1});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->to_id(), (ID{1, -2147483647 - 1}));
  EXPECT_EQ(fx_hash_of(*c), fx_hash_of(c->to_id()));
}

TEST(IdDeathTest, CompactIdLpRefusesMaxLamport) {
  EXPECT_DEATH(CompactIdLp({4294967295u, 1}), "lamport 4294967295");
}

}  // namespace
}  // namespace zorl_common
