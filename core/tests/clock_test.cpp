/*
 * Checks minting ids and reading the time, with this thread's clock fixed and with the real one. A
 * fixed clock holds a generator state and an instant: ulid() advances the state while now() keeps
 * giving the same instant. Tests set it through a scope object, so one test's clock cannot leak
 * into the next. Without it, results are checked against system time read before and after.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace quenna::clock {
namespace {

// Empties this thread's cell however the test ends.
struct FixedClockScope {
  explicit FixedClockScope(FixedClock fixed) { set_fixed_clock(fixed); }
  // Clearing does not restore an earlier fixed clock, so these scopes must not be nested.
  ~FixedClockScope() { clear_fixed_clock(); }
};

std::uint64_t system_millis() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Each id uses two draws: the low 16 bits of the first sit below the timestamp, and the second
// fills the low half. The second id therefore starts at the third draw, giving 0x454F.
TEST(Clock, FixedClockDrawsSplitMix64) {
  // SplitMix64 from state 0 gives 0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4,
  // 0x06C45D188009454F, 0xF88BB8A8724C81EC, ...
  FixedClockScope scope(FixedClock{0, DateTime{0, 1'500'000}});
  EXPECT_EQ(ulid(), (Ulid{(1ull << 16) | 0xCDAF, 0x6E78'9E6A'A1B9'65F4}));
  EXPECT_EQ(ulid(), (Ulid{(1ull << 16) | 0x454F, 0xF88B'B8A8'724C'81EC}));
}

TEST(Clock, FixedClockTimestamps) {
  struct Case {
    DateTime at;
    std::uint64_t millis;
  };
  // Nanoseconds are cut, not rounded, so 999'999 gives 0 ms, and instants before 1970 are held at
  // 0.
  const Case cases[] = {
      {DateTime{0, 1'500'000}, 1},
      {DateTime{0, 999'999}, 0},
      {DateTime{-1, 0}, 0},
      {DateTime::from_civil(1900, 1, 1, 0, 0, 0, 0), 0},
      {DateTime::from_civil(2024, 5, 1, 9, 30, 0, 123'999'999), 1'714'555'800'123},
  };
  for (const auto& c : cases) {
    FixedClockScope scope(FixedClock{42, c.at});
    EXPECT_EQ(ulid().timestamp_ms(), c.millis) << c.at.to_rfc3339();
    EXPECT_EQ(ulid().timestamp_ms(), c.millis) << c.at.to_rfc3339();
    EXPECT_EQ(now(), c.at);
  }
}

TEST(Clock, FixedClockRepeatsExactly) {
  const FixedClock fixed{0x1234'5678, DateTime::from_civil(2025, 1, 2, 3, 4, 5, 6)};
  std::vector<Ulid> first;
  {
    FixedClockScope scope(fixed);
    for (int i = 0; i < 5; ++i) first.push_back(ulid());
  }
  EXPECT_NE(first[0], first[1]);
  EXPECT_EQ(first[0].timestamp_ms(), first[1].timestamp_ms());
  // Setting the same value again restarts the generator from its seed, so the five ids repeat.
  FixedClockScope scope(fixed);
  for (const Ulid& expected : first) EXPECT_EQ(ulid(), expected);
  // Time stands still while fixed.
  EXPECT_EQ(now(), fixed.at);
}

TEST(Clock, UnfixedUsesRealTimeAndRandomBits) {
  const std::uint64_t before = system_millis();
  const Ulid a = ulid();
  const Ulid b = ulid();
  const Ulid c = random_ulid();
  const DateTime t = now();
  const std::uint64_t after = system_millis();
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  for (const Ulid& id : {a, b, c}) {
    EXPECT_GE(id.timestamp_ms(), before);
    EXPECT_LE(id.timestamp_ms(), after);
  }
  EXPECT_GE(t.seconds, static_cast<std::int64_t>(before / 1000));
  EXPECT_LE(t.seconds, static_cast<std::int64_t>(after / 1000));
}

TEST(Clock, RandomUlidIgnoresTheFixedClock) {
  FixedClockScope scope(FixedClock{0, DateTime{0, 0}});
  // The fixed instant would give a timestamp of 0, so a greater one must come from real time.
  EXPECT_GT(random_ulid().timestamp_ms(), 0u);
  // The fixed generator did not advance.
  EXPECT_EQ(ulid().lo, 0x6E78'9E6A'A1B9'65F4u);
}

TEST(Clock, FixedClockIsPerThread) {
  FixedClockScope scope(FixedClock{0, DateTime{0, 0}});
  Ulid other_thread;
  DateTime other_now;
  std::thread worker([&] {
    other_thread = ulid();
    other_now = now();
  });
  // Joining first makes the worker's writes visible here before they are read.
  worker.join();
  EXPECT_GT(other_thread.timestamp_ms(), 0u);
  EXPECT_GT(other_now.seconds, 0);
  // Minting elsewhere did not advance this thread's generator.
  EXPECT_EQ(ulid().lo, 0x6E78'9E6A'A1B9'65F4u);
}

}  // namespace
}  // namespace quenna::clock
