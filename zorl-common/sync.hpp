#pragma once

// The engine's plain locks around a value, with poisoning.
//
// `Mutex<T>` and `RwLock<T>` guard a value; taking the lock returns a guard through which the
// value is reached and which releases the lock when it goes out of scope. A guard released while
// an exception unwinds through it (`std::uncaught_exceptions()` rose since the lock was taken)
// marks its lock poisoned: the holder failed half-way, so the value may be half-changed. Every
// later acquisition of a poisoned lock stops the program with "poisoned mutex" (`lock`),
// "poisoned ZorlMutex" (`lock_with_kind`) or "poisoned rwlock" (`read`, `write`). No lock is
// re-entrant, and nothing clears a poison flag.
//
// `Mutex<T>` and the document locks stand on `RawMutex`, a one-word lock whose uncontended
// take and release are one atomic instruction each; `RwLock<T>` stands on `std::shared_mutex`.
//
// Declare each lock with a comment naming what it guards and its place in the lock order.

#include <fmt/format.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "zorl-common/die.hpp"

namespace zorl_common::sync {

// A non-recursive exclusive lock in one 32-bit word, guarding nothing itself: 0 free, 1 held,
// 2 held and a thread may be waiting. Taking a free lock is one compare-exchange and releasing
// it one exchange; only a thread that must wait, or a release that finds one waiting, enters
// the kernel. A thread that locks it again while holding it waits forever; `try_lock` on a
// lock the caller holds simply fails.
class RawMutex {
 public:
  RawMutex() = default;
  RawMutex(const RawMutex&) = delete;
  RawMutex& operator=(const RawMutex&) = delete;

  // Waits for the lock and takes it.
  void lock() noexcept {
    std::uint32_t seen = kFree;
    if (state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[likely]] {
      return;
    }
    lock_contended(seen);
  }

  // Takes the lock if it is free, without waiting; true when taken.
  bool try_lock() noexcept {
    std::uint32_t seen = kFree;
    return state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  // Releases the lock, which this thread holds, and wakes one waiter if any may be asleep.
  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) [[unlikely]] {
      wake_one();
    }
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kHeldWithWaiters = 2;

  // The waiting half of `lock`, after the first compare-exchange saw `seen` instead of free.
  void lock_contended(std::uint32_t seen) noexcept;
  void wake_one() noexcept;

  std::atomic<std::uint32_t> state_{kFree};
};

// What a lock call obtained: the guard, and whether the lock was poisoned when taken.
template <typename Guard>
struct LockResult {
  Guard guard;
  bool poisoned = false;
};

// Returns the guard of a healthy lock. For a poisoned lock, releases the guard just taken
// (which poisons the lock again if this thread is itself failing) and stops the program with
// "poisoned {name}".
template <typename Guard>
Guard expect_not_poisoned(LockResult<Guard> result, std::string_view name) {
  if (!result.poisoned) return std::move(result.guard);
  { Guard release = std::move(result.guard); }
  die(fmt::format("poisoned {}", name));
}

namespace detail {

#if defined(__GLIBCXX__)
// The runtime's per-thread exception record, as the Itanium C++ ABI lays it out.
struct EhGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};
inline thread_local const EhGlobals* eh_globals = nullptr;
#endif

// `std::uncaught_exceptions()`. Every guard asks twice, and the library call looks its
// thread's record up afresh each time; the record's address is kept per thread instead.
inline int uncaught_exceptions() noexcept {
#if defined(__GLIBCXX__)
  if (eh_globals == nullptr) {
    eh_globals = reinterpret_cast<const EhGlobals*>(abi::__cxa_get_globals());
  }
  return static_cast<int>(eh_globals->uncaught_exceptions);
#else
  return std::uncaught_exceptions();
#endif
}

// Releases a lock on destruction, poisoning it when an exception is unwinding through.
template <typename Lock>
class PoisonOnUnwind {
 public:
  PoisonOnUnwind() = default;
  PoisonOnUnwind(Lock lock, std::atomic<bool>* poison)
      : lock_(std::move(lock)), poison_(poison), exceptions_(uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& o) noexcept
      : lock_(std::move(o.lock_)),
        poison_(std::exchange(o.poison_, nullptr)),
        exceptions_(o.exceptions_) {}
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (poison_ != nullptr && lock_.owns_lock() && uncaught_exceptions() > exceptions_) {
      poison_->store(true, std::memory_order_relaxed);
    }
  }

 private:
  Lock lock_;
  std::atomic<bool>* poison_ = nullptr;
  int exceptions_ = 0;
};

// Unlocks a locked `RawMutex` on destruction, poisoning it when an exception is unwinding
// through: `PoisonOnUnwind` for the plain mutexes, without a `unique_lock`'s ownership flag,
// as every edit takes several of these.
class MutexRelease {
 public:
  MutexRelease(RawMutex* mutex, std::atomic<bool>* poison) noexcept
      : mutex_(mutex), poison_(poison), exceptions_(uncaught_exceptions()) {}
  MutexRelease(MutexRelease&& o) noexcept
      : mutex_(std::exchange(o.mutex_, nullptr)), poison_(o.poison_), exceptions_(o.exceptions_) {}
  MutexRelease& operator=(MutexRelease&&) = delete;
  ~MutexRelease() {
    if (mutex_ == nullptr) return;
    if (uncaught_exceptions() > exceptions_) poison_->store(true, std::memory_order_relaxed);
    mutex_->unlock();
  }

 private:
  RawMutex* mutex_;
  std::atomic<bool>* poison_;
  int exceptions_;
};

}  // namespace detail

template <typename T>
class Mutex;
template <typename T>
class RwLock;

// Proof that this thread holds a `Mutex<T>`; gives access to the value.
template <typename T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&&) noexcept = default;
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  friend class Mutex<T>;
  // `mutex` is locked by the caller.
  MutexGuard(RawMutex* mutex, std::atomic<bool>* poison, T* value)
      : release_(mutex, poison), value_(value) {}

  detail::MutexRelease release_;
  T* value_;
};

// A non-recursive mutex around a `T`.
template <typename T>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits for the lock; stops the program with "poisoned mutex" when it is poisoned.
  MutexGuard<T> lock() { return lock_named("mutex"); }

  // As `lock`, for the document locks; the kind plays no further part. Stops with
  // "poisoned ZorlMutex".
  MutexGuard<T> lock_with_kind(std::uint8_t /*kind*/) { return lock_named("ZorlMutex"); }

  // The guard and the poison flag, for callers that report poisoning themselves.
  LockResult<MutexGuard<T>> acquire() {
    mutex_.lock();
    bool poisoned = poisoned_.load(std::memory_order_relaxed);
    return {MutexGuard<T>(&mutex_, &poisoned_, &value_), poisoned};
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  // `lock` without handing the guard through a `LockResult`: the guard is returned in place.
  // The poisoned case is kept out of line, so that taking a healthy lock inlines into its caller.
  MutexGuard<T> lock_named(std::string_view name) {
    mutex_.lock();
    if (poisoned_.load(std::memory_order_relaxed)) [[unlikely]]
      release_poisoned(name);
    return MutexGuard<T>(&mutex_, &poisoned_, &value_);
  }

  // Releases the lock this thread just took and found poisoned, and stops the program.
  [[noreturn, gnu::cold, gnu::noinline]] void release_poisoned(std::string_view name) {
    { MutexGuard<T> release(&mutex_, &poisoned_, &value_); }
    die(fmt::format("poisoned {}", name));
  }

  RawMutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// Shared access to the value of a `RwLock<T>`.
template <typename T>
class ReadGuard {
 public:
  ReadGuard(ReadGuard&&) noexcept = default;
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  friend class RwLock<T>;
  ReadGuard(std::shared_lock<std::shared_mutex> lock, std::atomic<bool>* poison, const T* value)
      : release_(std::move(lock), poison), value_(value) {}

  detail::PoisonOnUnwind<std::shared_lock<std::shared_mutex>> release_;
  const T* value_;
};

// Exclusive access to the value of a `RwLock<T>`.
template <typename T>
class WriteGuard {
 public:
  WriteGuard(WriteGuard&&) noexcept = default;
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  friend class RwLock<T>;
  WriteGuard(std::unique_lock<std::shared_mutex> lock, std::atomic<bool>* poison, T* value)
      : release_(std::move(lock), poison), value_(value) {}

  detail::PoisonOnUnwind<std::unique_lock<std::shared_mutex>> release_;
  T* value_;
};

// A read-write lock around a `T`.
template <typename T>
class RwLock {
 public:
  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Shared access; stops the program with "poisoned rwlock" when poisoned.
  ReadGuard<T> read() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    bool poisoned = poisoned_.load(std::memory_order_relaxed);
    return expect_not_poisoned(
        LockResult<ReadGuard<T>>{ReadGuard<T>(std::move(lock), &poisoned_, &value_), poisoned},
        "rwlock");
  }

  // Exclusive access; stops the program with "poisoned rwlock" when poisoned.
  WriteGuard<T> write() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    bool poisoned = poisoned_.load(std::memory_order_relaxed);
    return expect_not_poisoned(
        LockResult<WriteGuard<T>>{WriteGuard<T>(std::move(lock), &poisoned_, &value_), poisoned},
        "rwlock");
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zorl_common::sync
