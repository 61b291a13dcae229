#include "zorl-common/sync.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "zorl-internal/sync.hpp"

namespace zorl_common::sync {
namespace {

TEST(Sync, GuardsGiveAccessAndRelease) {
  Mutex<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) ++*counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), 3000);

  zorl_internal::sync::RwLock<std::vector<int>> table;
  table.write()->push_back(1);
  {
    auto a = table.read();
    auto b = table.read();  // shared
    EXPECT_EQ(a->size() + b->size(), 2u);
  }
  EXPECT_FALSE(table.is_poisoned());
}

TEST(Sync, CaughtErrorsInsideTheGuardDoNotPoison) {
  Mutex<int> m(0);
  {
    auto guard = m.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(m.is_poisoned());
}

// Takes and releases `lock` inside a destructor, and records what the guards' exception count
// says there, next to the library's.
struct LockInDestructor {
  Mutex<int>* lock;
  int* seen;
  int* expected;
  ~LockInDestructor() {
    { auto guard = lock->lock(); }
    *seen = detail::uncaught_exceptions();
    *expected = std::uncaught_exceptions();
  }
};

// The guards' own exception count follows the library's: outside unwinding, while one
// exception unwinds, in another thread; and a guard taken and released inside a destructor run
// by unwinding does not poison its lock, while one unwound through does.
TEST(Sync, GuardsCountExceptionsInFlightAsTheLibraryDoes) {
  EXPECT_EQ(detail::uncaught_exceptions(), 0);
  Mutex<int> m(0);
  int seen = -1;
  int expected = -1;
  try {
    LockInDestructor during{&m, &seen, &expected};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(expected, 1);
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(detail::uncaught_exceptions(), 0);
  std::thread other([&] {
    LockInDestructor after{&m, &seen, &expected};
  });
  other.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(expected, 0);
  EXPECT_FALSE(m.is_poisoned());
}

template <typename Lock, typename Take>
void fail_while_holding(Lock& lock, Take take) {
  try {
    auto guard = take(lock);
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(SyncDeathTest, PoisonedLocksStopTheProgram) {
  Mutex<int> m(0);
  fail_while_holding(m, [](auto& l) { return l.lock(); });
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_DEATH(m.lock(), "poisoned mutex");
  EXPECT_DEATH(m.lock_with_kind(3), "poisoned ZorlMutex");

  RwLock<int> rw(0);
  fail_while_holding(rw, [](auto& l) { return l.write(); });
  EXPECT_DEATH(rw.read(), "poisoned rwlock");
  EXPECT_DEATH(rw.write(), "poisoned rwlock");

  RwLock<int> read_failed(0);
  fail_while_holding(read_failed, [](auto& l) { return l.read(); });
  EXPECT_DEATH(read_failed.write(), "poisoned rwlock");
}

}  // namespace
}  // namespace zorl_common::sync
