#pragma once

// `ReentrantCell<T>`: a value behind a re-entrant lock, with readers and the one writer told
// apart at run time. The thread holding the lock may take it again (callbacks that run under it
// may read the value through it); inside, any number of shared borrows or one exclusive borrow
// may be live at a time. Breaking that rule is a bug of the caller and stops the program.

#include <mutex>
#include <utility>

#include "zorl-common/die.hpp"

namespace zorl_internal::undo {

template <typename T>
class ReentrantCell {
 public:
  // Shared access; ends when dropped.
  class Ref {
   public:
    explicit Ref(ReentrantCell* cell) : cell_(cell) {
      if (cell_->borrows_ < 0) zorl_common::die("already mutably borrowed");
      ++cell_->borrows_;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { --cell_->borrows_; }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    ReentrantCell* cell_;
  };

  // Exclusive access; ends when dropped.
  class RefMut {
   public:
    explicit RefMut(ReentrantCell* cell) : cell_(cell) {
      if (cell_->borrows_ != 0) zorl_common::die("already borrowed");
      cell_->borrows_ = -1;
    }
    RefMut(const RefMut&) = delete;
    RefMut& operator=(const RefMut&) = delete;
    ~RefMut() { cell_->borrows_ = 0; }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    ReentrantCell* cell_;
  };

  // Proof that this thread holds the lock; borrows are taken through it.
  class Guard {
   public:
    explicit Guard(ReentrantCell* cell) : lock_(cell->mutex_), cell_(cell) {}
    Ref borrow() const { return Ref(cell_); }
    RefMut borrow_mut() const { return RefMut(cell_); }

   private:
    std::unique_lock<std::recursive_mutex> lock_;
    ReentrantCell* cell_;
  };

  explicit ReentrantCell(T value) : value_(std::move(value)) {}
  ReentrantCell(const ReentrantCell&) = delete;
  ReentrantCell& operator=(const ReentrantCell&) = delete;

  // Waits for the lock unless this thread already holds it.
  Guard lock() { return Guard(this); }

 private:
  // Guards `borrows_` and `value_`; re-entrant for the owning thread.
  std::recursive_mutex mutex_;
  // Live shared borrows, or -1 while the exclusive one is live.
  int borrows_ = 0;
  T value_;
};

}  // namespace zorl_internal::undo
