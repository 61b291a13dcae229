/*
 * Checks a 128-bit id, built from a high and a low 64-bit half, against its 26-character text
 * form. Formatting and parsing are tested as inverses, first on fixed pairs and then on generated
 * ids. The remaining tests cover rejected texts, ordering and hashing, and share no state.
 */
#include "core/ulid.hpp"

#include <absl/container/flat_hash_set.h>
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

namespace quenna {
namespace {

TEST(Ulid, TextRoundTrips) {
  struct Case {
    Ulid id;
    std::string_view text;
  };
  // Each character carries 5 bits, so 26 could hold 130; the first therefore stops at 7. The last
  // twelve cover bits 0 to 59, which puts bit 64 at value 16, written G, in the character before
  // them.
  const Case cases[] = {
      {Ulid::nil(), "00000000000000000000000000"},
      {Ulid{~0ull, ~0ull}, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
      {Ulid{0, 1}, "00000000000000000000000001"},
      {Ulid{0, 32}, "00000000000000000000000010"},
      // Bit 64 straddles the digit boundary between the two halves.
      {Ulid{1, 0}, "0000000000000G000000000000"},
      {Ulid::from_parts(1469922850259, 0, 0), "01ARZ3NDEK0000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.id), c.text);
    EXPECT_EQ(Ulid::parse(c.text), c.id) << c.text;
  }
}

TEST(Ulid, RandomIdsRoundTripThroughText) {
  // The constant seed yields the same ids on every run, so a failure can be repeated.
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 1000; ++i) {
    const Ulid id{random(), random()};
    EXPECT_EQ(Ulid::parse(id.to_string()), id) << id.to_string();
  }
}

TEST(Ulid, ParseAcceptsLowerCase) {
  auto upper = Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_TRUE(upper);
  EXPECT_EQ(Ulid::parse("01arz3ndektsv4rrffq69g5fav"), upper);
  EXPECT_EQ(upper->timestamp_ms(), 1469922850259u);
  EXPECT_EQ(upper->to_string(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
}

TEST(Ulid, ParseRejectsBadText) {
  using namespace std::literals;
  // The sv suffix keeps the trailing NUL, which a plain literal would lose, leaving 25 characters.
  // The \xFF literal is split because the escape would otherwise swallow the 69 after it.
  const std::string_view bad_texts[] = {
      "",
      "01ARZ3NDEKTSV4RRFFQ69G5FA",    // 25 characters
      "01ARZ3NDEKTSV4RRFFQ69G5FAVV",  // 27 characters
      "01ARZ3NDEKTSV4RRFFQ69G5FAI",
      "01ARZ3NDEKTSV4RRFFQ69G5FAL",
      "01ARZ3NDEKTSV4RRFFQ69G5FAO",
      "01ARZ3NDEKTSV4RRFFQ69G5FAU",
      "01ARZ3NDEKTSV4RRFFQ69G5FAi",
      "01ARZ3NDEKTSV4RRFFQ69G5FAu",
      "01ARZ3NDEKTSV4RRFFQ69G5FA-",
      "01ARZ3NDEKTSV4RRFFQ69G5FA ",
      "80000000000000000000000000",  // wider than 128 bits
      "ZZZZZZZZZZZZZZZZZZZZZZZZZZ",
      "01ARZ3NDEKTSV4RRFFQ69G5FA\0"sv,
      "U1ARZ3NDEKTSV4RRFFQ69G5FAV",  // a bad character in each part
      "01ARZ3NDEKTSVURRFFQ69G5FAV",
      "01ARZ3NDEKTS-4RRFFQ69G5FAV",
      "01ARZ3NDEKTSV4RRFF\xFF"
      "69G5FAV",
  };
  for (std::string_view bad : bad_texts) {
    EXPECT_FALSE(Ulid::parse(bad)) << bad;
  }
}

TEST(Ulid, OrdersAsUnsigned128BitNumbers) {
  EXPECT_LT((Ulid{0, ~0ull}), (Ulid{1, 0}));
  EXPECT_LT((Ulid{1, 5}), (Ulid{1, 6}));
  // A signed comparison of the high halves would reverse this pair.
  EXPECT_LT((Ulid{0x7FFF'FFFF'FFFF'FFFF, 0}), (Ulid{0x8000'0000'0000'0000, 0}));
  // Text order agrees with numeric order.
  Ulid a{0x0123, 0xFFFF'0000'0000'0000};
  // The low half is smaller than a's, so the high half must decide.
  Ulid b{0x0124, 0x0000'0000'0000'0001};
  EXPECT_LT(a, b);
  EXPECT_LT(a.to_string(), b.to_string());
}

TEST(Ulid, HashesConsistentlyWithEquality) {
  // The repeated id collapses only if equal ids hash alike; swapped halves stay distinct.
  absl::flat_hash_set<Ulid> absl_set = {Ulid{1, 2}, Ulid{1, 2}, Ulid{2, 1}};
  std::unordered_set<Ulid> std_set = {Ulid{1, 2}, Ulid{1, 2}, Ulid{2, 1}};
  EXPECT_EQ(absl_set.size(), 2u);
  EXPECT_EQ(std_set.size(), 2u);
  EXPECT_TRUE(absl_set.contains(Ulid{2, 1}));
}

}  // namespace
}  // namespace quenna
