#include "zorl-internal/lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zorl_internal::lock {
namespace {

std::unique_ptr<ZorlMutex<int>> make(int value) {
  return std::make_unique<ZorlMutex<int>>(LockKind::DocState, std::make_shared<LockGroup>(), value);
}

TEST(ZorlMutex, IsLockedProbesWithoutTakingTheLock) {
  auto mutex = std::make_unique<ZorlMutex<int>>(LockKind::Txn, std::make_shared<LockGroup>(), 7);
  EXPECT_FALSE(mutex->is_locked());
  // The probe released the lock: another thread can take it at once.
  std::thread([&] { *mutex->lock() += 1; }).join();
  {
    auto guard = mutex->lock();
    // Held by this very thread: answers true instead of waiting on itself.
    EXPECT_TRUE(mutex->is_locked());
    std::atomic<bool> seen{false};
    std::thread([&] { seen = mutex->is_locked(); }).join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(*guard, 8);
  }
  EXPECT_FALSE(mutex->is_locked());
  EXPECT_EQ(mutex->kind(), LockKind::Txn);
}

TEST(ZorlMutex, GuardReleasedOnReturnLeavesTheLockHealthy) {
  auto owned = make(1);
  auto& mutex = *owned;
  for (int i = 0; i < 3; ++i) *mutex.lock() *= 2;
  EXPECT_EQ(*mutex.lock(), 8);
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(ZorlMutexDeathTest, AFailureThroughAHeldLockPoisonsIt) {
  auto owned = make(1);
  auto& mutex = *owned;
  try {
    auto guard = mutex.lock();
    *guard = 2;  // half-way through an update
    throw std::runtime_error("state update failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.is_poisoned());
  // A poisoned lock counts as locked for the assertions that probe it.
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_DEATH(mutex.lock(), "poisoned ZorlMutex");
}

TEST(ZorlMutex, AFailureCaughtInsideTheLockedScopeDoesNotPoison) {
  auto owned = make(1);
  auto& mutex = *owned;
  {
    auto guard = mutex.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  // A lock taken while another exception already unwinds, released before that one ends.
  try {
    struct Unwinder {
      ZorlMutex<int>* m;
      ~Unwinder() { *m->lock() = 3; }
    };
    Unwinder u{&mutex};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_EQ(*mutex.lock(), 3);
}

}  // namespace
}  // namespace zorl_internal::lock
