#pragma once

// A thread-safe cell filled at most once, by a fallible initialiser.
//
// Readers of a filled cell take no lock. When several threads ask an empty cell at once, one
// runs the initialiser and the others wait for its result; a failed initialiser leaves the cell
// empty, so a later call tries again. Copying a cell copies its value when it is filled (so
// values held by shared pointers stay shared between copies) and gives the copy a lock of its
// own.

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorl_internal::utils::once_cell {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell& other) : value_(other.snapshot()), ready_(value_.has_value()) {}
  OnceCell(OnceCell&& other) noexcept
      : value_(other.ready_.load(std::memory_order_acquire) ? std::move(other.value_)
                                                            : std::optional<T>()),
        ready_(value_.has_value()) {}
  // Assignment replaces the value, as any assignment does: nobody may be reading this cell.
  OnceCell& operator=(const OnceCell& other) {
    if (this != &other) assign(other.snapshot());
    return *this;
  }
  OnceCell& operator=(OnceCell&& other) noexcept {
    if (this != &other) {
      assign(other.ready_.load(std::memory_order_acquire)
                 ? std::optional<T>(std::move(*other.value_))
                 : std::nullopt);
    }
    return *this;
  }

  // The value, or null while the cell is empty.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // The value, running `init` (returning std::expected<T, E>) first when the cell is empty.
  // `init`'s error is returned and the cell stays empty.
  template <typename Init>
  auto get_or_try_init(Init&& init) const
      -> std::expected<const T*, typename std::invoke_result_t<Init>::error_type> {
    if (const T* value = get()) return value;
    std::lock_guard<std::mutex> lock(init_mutex_);
    if (const T* value = get()) return value;
    auto made = std::forward<Init>(init)();
    if (!made) return std::unexpected(std::move(made.error()));
    fill(std::move(*made));
    return &*value_;
  }

  // Fills an empty cell with `value`; answers false (and changes nothing) when it was filled.
  bool set(T value) const {
    std::lock_guard<std::mutex> lock(init_mutex_);
    if (get() != nullptr) return false;
    fill(std::move(value));
    return true;
  }

 private:
  std::optional<T> snapshot() const {
    const T* value = get();
    return value != nullptr ? std::optional<T>(*value) : std::optional<T>();
  }

  void assign(std::optional<T> value) {
    std::lock_guard<std::mutex> lock(init_mutex_);
    ready_.store(false, std::memory_order_release);
    value_ = std::move(value);
    ready_.store(value_.has_value(), std::memory_order_release);
  }

  void fill(T value) const {
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
  }

  // Guards filling the cell; readers of a filled cell never take it. Taken alone.
  mutable std::mutex init_mutex_;
  mutable std::optional<T> value_;
  mutable std::atomic<bool> ready_{false};
};

}  // namespace zorl_internal::utils::once_cell
