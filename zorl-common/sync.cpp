#include "zorl-common/sync.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace zorl_common::sync {

// The waiting is the futex call itself rather than `std::atomic::wait`: the algorithm needs
// exactly "sleep while the word still reads 2" and "wake one sleeper", which is what the call
// does, whereas the library's wait first spins and yields and keeps a shared waiter count that
// every wait and notify updates. Private futexes: a lock never lives in memory shared between
// processes.
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel reads the lock word as a plain 32-bit integer");

std::uint32_t* word_of(std::atomic<std::uint32_t>& state) {
  return reinterpret_cast<std::uint32_t*>(&state);
}

// The futex call may set `errno` (EAGAIN, EINTR); a lock must not change what its caller
// reads there after a failing call of its own, as the library's locks never did.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;

 private:
  int saved_;
};

}  // namespace

void RawMutex::lock_contended(std::uint32_t seen) noexcept {
  const KeepErrno keep;
  // Mark the lock as waited on before sleeping, so that its holder's release wakes a thread.
  // The exchange also takes the lock when it was released meanwhile; it is then held marked 2,
  // which costs its release one needless wake at most, as this thread cannot know whether
  // others still sleep.
  if (seen != kHeldWithWaiters) seen = state_.exchange(kHeldWithWaiters, std::memory_order_acquire);
  while (seen != kFree) {
    // Returns at once when the word no longer reads 2, and may return spuriously or on a
    // signal: every return just tries again.
    syscall(SYS_futex, word_of(state_), FUTEX_WAIT_PRIVATE, kHeldWithWaiters, nullptr, nullptr, 0);
    seen = state_.exchange(kHeldWithWaiters, std::memory_order_acquire);
  }
}

void RawMutex::wake_one() noexcept {
  const KeepErrno keep;
  // By now other threads may have taken, released, even destroyed the lock: a wake on an
  // address nobody sleeps on does nothing, and a thread woken needlessly just tries again.
  syscall(SYS_futex, word_of(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace zorl_common::sync
