#include "zorl-common/sync.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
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

// Threads outnumbering the cores add to one plain counter under the lock, each increment a
// separate load and store: a lock that let two holders in, or let a holder's writes leak past
// the next holder's acquisition, loses increments. With more threads than cores, holders are
// preempted mid-increment, so the waiting and waking paths run too, and a lost wake-up hangs.
TEST(RawMutex, ExcludesUnderContention) {
  constexpr int kThreads = 6;
  constexpr int kIncrements = 100'000;
  RawMutex mutex;
  std::uint64_t counter = 0;
  Mutex<std::uint64_t> guarded(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        mutex.lock();
        const std::uint64_t seen = counter;
        std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps load and store apart
        counter = seen + 1;
        mutex.unlock();
        ++*guarded.lock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, std::uint64_t{kThreads} * kIncrements);
  EXPECT_EQ(*guarded.lock(), std::uint64_t{kThreads} * kIncrements);
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());  // held, by this very thread
  mutex.unlock();
}

// True when the thread `tid` of this process is asleep ('S' in its stat line).
bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string line{std::istreambuf_iterator<char>(stat), {}};
  // "tid (name) state ...": the name may itself hold spaces and parentheses.
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// Threads that find the lock held go to sleep in it; one release lets all of them through in
// turn, as each one woken takes the lock still marked as waited on and so wakes the next when it
// releases. A release that forgot the sleepers, or a woken thread that dropped the mark, leaves
// one asleep for good and the test hangs.
TEST(RawMutex, ReleaseWakesEveryBlockedThreadInTurn) {
  constexpr int kWaiters = 3;
  RawMutex mutex;
  mutex.lock();
  std::array<std::atomic<pid_t>, kWaiters> tids{};
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] {
      tids[w] = gettid();  // the last thing before the lock: from here on it sleeps only there
      mutex.lock();
      through.fetch_add(1);
      mutex.unlock();
    });
  }
  // A lock that spun instead of sleeping would hold this loop forever.
  for (int w = 0; w < kWaiters; ++w) {
    while (tids[w].load() == 0 || !thread_sleeps(tids[w].load())) std::this_thread::yield();
  }
  EXPECT_EQ(through.load(), 0);
  mutex.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(through.load(), kWaiters);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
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
