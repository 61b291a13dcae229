#pragma once

// The document locks: `ZorlMutex<T>` guards one of the four large shared parts of a document,
// and `LockKind` is its place in the lock order.
//
// Lock order: a thread holding several document locks took them in increasing kind, transaction
// slot (1), change log (2), document state (3), diff calculator (4), and never waits for a lock
// of a lower kind than one it holds. The engine's plain locks (sync.hpp) come after any document
// lock and are held only for their own data. No lock is re-entrant.
//
// Poisoning: a guard released while an exception unwinds through it marks its lock poisoned (the
// holder failed half-way, so the value may be half-changed). Every later `lock` of a poisoned lock
// releases it again and stops the program with "poisoned ZorlMutex". Nothing clears the flag.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/sync.hpp"

namespace zorl_internal::lock {

// A document lock's place in the lock order.
enum class LockKind : std::uint8_t {
  Txn = 1,             // the transaction slot
  OpLog = 2,           // the change log
  DocState = 3,        // the document state
  DiffCalculator = 4,  // the diff calculator
};

// The identity shared by the four locks of one document, created with the document and released
// with it. Taking or releasing a lock does not consult it: the lock order is kept by the code,
// not checked at run time.
struct LockGroup {};

template <typename T>
class ZorlMutex;

// Proof that this thread holds a `ZorlMutex<T>`; gives access to the value and releases the lock
// when it goes out of scope (poisoning it when an exception is unwinding through).
template <typename T>
class ZorlMutexGuard {
 public:
  ZorlMutexGuard(ZorlMutexGuard&&) noexcept = default;
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  friend class ZorlMutex<T>;
  // `mutex` is locked by the caller.
  ZorlMutexGuard(zorl_common::sync::RawMutex* mutex, std::atomic<bool>* poison, T* value)
      : release_(mutex, poison), value_(value) {}

  zorl_common::sync::detail::MutexRelease release_;
  T* value_;
};

// A non-recursive document lock around a `T`, tagged with its kind.
template <typename T>
class ZorlMutex {
 public:
  // The value is built in place from `args`.
  template <typename... Args>
  ZorlMutex(LockKind kind, std::shared_ptr<LockGroup> group, Args&&... args)
      : kind_(kind), group_(std::move(group)), value_(std::forward<Args>(args)...) {}
  ZorlMutex(const ZorlMutex&) = delete;
  ZorlMutex& operator=(const ZorlMutex&) = delete;

  // Waits for the lock and takes it. A poisoned lock is released again and the program stops
  // with "poisoned ZorlMutex".
  ZorlMutexGuard<T> lock() {
    mutex_.lock();
    // The poisoned case out of line and the guard returned in place: every edit takes three of
    // these, and a healthy lock then inlines into its caller.
    if (poisoned_.load(std::memory_order_relaxed)) [[unlikely]]
      release_poisoned();
    return ZorlMutexGuard<T>(&mutex_, &poisoned_, &value_);
  }

  // Tries once to take the lock without waiting: true when any thread (the caller included)
  // holds it, or it is poisoned; otherwise releases it at once and answers false. For
  // assertions only.
  bool is_locked() {
    // A try on a lock the caller holds simply fails, so the holder may ask too.
    if (!mutex_.try_lock()) return true;
    mutex_.unlock();
    return poisoned_.load(std::memory_order_relaxed);
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }
  LockKind kind() const { return kind_; }
  const std::shared_ptr<LockGroup>& group() const { return group_; }

 private:
  // Releases the lock this thread just took and found poisoned, and stops the program.
  [[noreturn, gnu::cold, gnu::noinline]] void release_poisoned() {
    { ZorlMutexGuard<T> release(&mutex_, &poisoned_, &value_); }
    zorl_common::die("poisoned ZorlMutex");
  }

  zorl_common::sync::RawMutex mutex_;
  std::atomic<bool> poisoned_{false};
  LockKind kind_;
  std::shared_ptr<LockGroup> group_;
  T value_;
};

}  // namespace zorl_internal::lock
