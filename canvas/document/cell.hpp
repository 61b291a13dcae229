#pragma once

// `Cell<T>`: a value shared by reference count between the document view and the elements it
// builds, on the UI thread only. Copies of a cell share one value. A reader borrows it shared
// (any number at once), a writer borrows it exclusively (no other borrow at the same time); a
// borrow that conflicts with one still held is a broken invariant and stops the program. The
// count and the borrow flag are plain integers: nothing here is safe across threads.
//
// Borrows are meant to last one step: take what is needed (a copy, a swap) and let the guard
// go before calling back into the view or the toolkit.

#include <utility>

namespace quenna_canvas::document::cell {

namespace detail {
// Stops the program on a conflicting borrow; out of line to keep the templates small.
[[noreturn]] void borrowed_exclusively();
[[noreturn]] void borrowed_already();

template <class T>
struct Slot {
  template <class... Args>
  explicit Slot(Args&&... args) : value(std::forward<Args>(args)...) {}
  T value;
  // Cells sharing the value.
  long owners = 1;
  // Readers holding the value; -1 while a writer holds it.
  long borrows = 0;
};
}  // namespace detail

// A shared borrow: reads the value while alive.
template <class T>
class Ref {
 public:
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  ~Ref() {
    if (slot_ != nullptr) --slot_->borrows;
  }
  const T& operator*() const { return slot_->value; }
  const T* operator->() const { return &slot_->value; }

 private:
  template <class>
  friend class Cell;
  explicit Ref(detail::Slot<T>* slot) : slot_(slot) {
    if (slot_->borrows < 0) detail::borrowed_exclusively();
    ++slot_->borrows;
  }
  detail::Slot<T>* slot_;
};

// An exclusive borrow: reads and writes the value while alive.
template <class T>
class RefMut {
 public:
  RefMut(const RefMut&) = delete;
  RefMut& operator=(const RefMut&) = delete;
  RefMut(RefMut&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  ~RefMut() {
    if (slot_ != nullptr) slot_->borrows = 0;
  }
  T& operator*() const { return slot_->value; }
  T* operator->() const { return &slot_->value; }

 private:
  template <class>
  friend class Cell;
  explicit RefMut(detail::Slot<T>* slot) : slot_(slot) {
    if (slot_->borrows != 0) detail::borrowed_already();
    slot_->borrows = -1;
  }
  detail::Slot<T>* slot_;
};

template <class T>
class Cell {
 public:
  // A new cell holding a default `T`.
  Cell() : slot_(new detail::Slot<T>()) {}
  // A new cell holding `T(args...)`.
  template <class... Args>
  static Cell make(Args&&... args) {
    return Cell(new detail::Slot<T>(std::forward<Args>(args)...));
  }
  Cell(const Cell& other) noexcept : slot_(other.slot_) { ++slot_->owners; }
  Cell& operator=(const Cell& other) noexcept {
    Cell copy(other);
    std::swap(slot_, copy.slot_);
    return *this;
  }
  ~Cell() {
    if (--slot_->owners == 0) destroy(slot_);
  }

  // Shared and exclusive borrows; each stops the program when it conflicts with one held.
  Ref<T> borrow() const { return Ref<T>(slot_); }
  RefMut<T> borrow_mut() const { return RefMut<T>(slot_); }

  // A copy of the value, under a shared borrow.
  T get() const { return *borrow(); }
  // Replaces the value under an exclusive borrow; gives the old one.
  T replace(T value) const { return std::exchange(*borrow_mut(), std::move(value)); }
  void set(T value) const { *borrow_mut() = std::move(value); }
  // Takes the value out, leaving a default `T`.
  T take() const { return replace(T{}); }

  // Whether two cells share one value.
  bool same(const Cell& other) const { return slot_ == other.slot_; }
  // How many cells share this value.
  long use_count() const { return slot_->owners; }

 private:
  explicit Cell(detail::Slot<T>* slot) : slot_(slot) {}
  // Kept out of line: inlined, GCC cannot see that a count still above zero keeps the slot
  // alive and reports a use after free.
  [[gnu::noinline]] static void destroy(detail::Slot<T>* slot) { delete slot; }
  // Never null: a cell always holds a value (moving copies, so a moved-from cell stays whole).
  detail::Slot<T>* slot_;
};

}  // namespace quenna_canvas::document::cell
