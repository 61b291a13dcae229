/*
 * Checks a persistent hash map whose copies share structure until one of them changes. A random
 * run applies the same edits to it and to a std::map, takes copies along the way and compares all
 * of them at the end; the other tests look at root sharing directly.
 */
#include "zorl-internal/utils/im_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace zorl_internal::utils::im_map {
namespace {

// Sends every key to one of four hashes, so tries run deep and end in collision nodes.
struct ClashingHash {
  std::size_t operator()(std::uint64_t key) const { return key % 4; }
};

template <typename Map>
std::map<std::uint64_t, int> contents(const Map& map) {
  std::map<std::uint64_t, int> out;
  // A failed emplace means iteration gave the same key twice, which the collected std::map would
  // otherwise hide.
  for (const auto& [k, v] : map) EXPECT_TRUE(out.emplace(k, v).second) << "key listed twice";
  return out;
}

template <typename Map>
void run_against_std_map(std::uint64_t seed, std::uint64_t key_range) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  Map map;
  std::map<std::uint64_t, int> oracle;
  std::vector<std::pair<Map, std::map<std::uint64_t, int>>> snapshots;
  for (int step = 0; step < 2000; ++step) {
    const std::uint64_t key = rng() % key_range;
    if (rng() % 3 == 0) {
      // The result of remove must tell whether the key was present, just as the count from erase
      // does.
      EXPECT_EQ(map.remove(key), oracle.erase(key) == 1);
    } else {
      const int value = static_cast<int>(rng() % 1000);
      map.insert(key, value);
      oracle[key] = value;
    }
    // Steps 0, 97, 194 and so on up to 1940 give 21 copies, each followed by more edits that could
    // leak into it.
    if (step % 97 == 0) snapshots.emplace_back(map, oracle);
    ASSERT_EQ(map.size(), oracle.size());
  }
  EXPECT_EQ(contents(map), oracle);
  for (int probe = 0; probe < 3000; ++probe) {
    const std::uint64_t key = rng() % key_range;
    auto it = oracle.find(key);
    const int* got = map.get(key);
    ASSERT_EQ(got != nullptr, it != oracle.end()) << key;
    if (got != nullptr) {
      EXPECT_EQ(*got, it->second);
    }
  }
  // Every earlier copy still sees exactly what it held when it was taken.
  for (const auto& [copy, expected] : snapshots) EXPECT_EQ(contents(copy), expected);
}

TEST(ImMap, MatchesStdMapAndKeepsOldCopies) {
  run_against_std_map<ImMap<std::uint64_t, int>>(1, 300);
  // 2000 steps hit 300 keys again and again, but can never reach all 4096 keys here.
  run_against_std_map<ImMap<std::uint64_t, int>>(2, 1u << 12);
}

TEST(ImMap, CollidingHashesStayDistinct) {
  // Keys 0 to 39 fall on four hashes, up to ten keys each.
  run_against_std_map<ImMap<std::uint64_t, int, ClashingHash>>(3, 40);
}

TEST(ImMap, ChangesThroughACopyLeaveTheOriginal) {
  ImMap<std::uint64_t, int> a;
  for (std::uint64_t k = 0; k < 100; ++k) a.insert(k, static_cast<int>(k));
  ImMap<std::uint64_t, int> b = a;
  EXPECT_TRUE(a.shares_root_with(b));
  b.insert(5, -5);
  b.remove(6);
  EXPECT_FALSE(a.shares_root_with(b));
  EXPECT_EQ(*a.get(5), 5);
  EXPECT_EQ(*a.get(6), 6);
  EXPECT_EQ(*b.get(5), -5);
  EXPECT_EQ(b.get(6), nullptr);
  EXPECT_EQ(a.size(), 100u);
  EXPECT_EQ(b.size(), 99u);
}

TEST(ImMap, RemovingAnAbsentKeyKeepsTheRoot) {
  ImMap<std::uint64_t, int> a;
  a.insert(1, 1);
  ImMap<std::uint64_t, int> b = a;
  EXPECT_FALSE(b.remove(2));
  // A removal that finds nothing must not copy any nodes, or the two would stop sharing a root.
  EXPECT_TRUE(a.shares_root_with(b));
  EXPECT_TRUE(b.remove(1));
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.begin(), b.end());
}

}  // namespace
}  // namespace zorl_internal::utils::im_map
