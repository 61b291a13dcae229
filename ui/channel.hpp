#pragma once

// Channels between tasks: an unbounded queue (`unbounded`) and a one-shot channel for a single
// reply (`oneshot`). Sending never blocks and may happen on any thread; receiving is awaited
// by a task on the UI thread, which is resumed through its dispatcher, never inside `send`.
//
// A queue has any number of senders (copies of one `Sender`) and one receiver. The receiver
// yields the values in the order they were sent, then none once every sender is gone and the
// queue is empty. A send after the receiver is gone fails and drops the value.
//
// A one-shot channel carries at most one value: the receiver yields it, or none when the
// sender was dropped without sending.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ui/executor.hpp"

namespace ui {

namespace detail {

// A task suspended on a channel, to be resumed on the UI thread.
struct Parked {
  std::weak_ptr<TaskLife> life;
  std::coroutine_handle<> leaf;

  template <class P>
  static Parked of(std::coroutine_handle<P> self) {
    return Parked{self.promise().life, self};
  }
  // Queues the task's resumption on its dispatcher; harmless when the task or the
  // application is gone by then.
  void wake() const;
};

// The state of one queue. Leaf lock: nothing else is taken while `mutex` is held, and the
// parked task is woken only after it is released.
template <class T>
struct QueueState {
  std::mutex mutex;  // guards every field below
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::optional<Parked> waiter;

  // Takes the parked task, if any, to wake it once the lock is released.
  std::optional<Parked> take_waiter() { return std::exchange(waiter, std::nullopt); }
};

template <class T>
struct OneshotState {
  std::mutex mutex;  // guards every field below; leaf lock
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::optional<Parked> waiter;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

// Makes an unbounded queue of `T`.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded();

// The sending end of a queue. Copies are further senders of the same queue; the queue closes
// when the last one is dropped.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Puts `value` at the end of the queue; false (and the value dropped) when the receiver is
  // gone or this sender is empty.
  bool send(T value) const {
    if (!state_) return false;
    std::optional<detail::Parked> waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
      waiter = state_->take_waiter();
    }
    if (waiter) waiter->wake();
    return true;
  }
  // True when the receiver is gone (or this sender is empty).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    add();
  }
  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    std::optional<detail::Parked> waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) waiter = state_->take_waiter();
    }
    if (waiter) waiter->wake();
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// The receiving end of a queue; `co_await receiver.next()` yields the next value, or none
// once the queue is closed and empty. One task at a time may await it.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  class NextAwaiter {
   public:
    explicit NextAwaiter(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    NextAwaiter(NextAwaiter&& other) noexcept
        : state_(std::move(other.state_)), parked_(std::exchange(other.parked_, false)) {}
    ~NextAwaiter() {
      if (!parked_) return;
      std::lock_guard lock(state_->mutex);
      state_->waiter.reset();
    }
    bool await_ready() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return ready();
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) {
      std::lock_guard lock(state_->mutex);
      // A value or the close may have come since await_ready.
      if (ready()) return false;
      state_->waiter = detail::Parked::of(self);
      parked_ = true;
      return true;
    }
    std::optional<T> await_resume() {
      if (!state_) return std::nullopt;
      std::lock_guard lock(state_->mutex);
      parked_ = false;
      state_->waiter.reset();
      if (state_->items.empty()) return std::nullopt;
      T value = std::move(state_->items.front());
      state_->items.pop_front();
      return value;
    }

   private:
    bool ready() const { return !state_->items.empty() || state_->senders == 0; }
    std::shared_ptr<detail::QueueState<T>> state_;
    bool parked_ = false;
  };

  NextAwaiter next() { return NextAwaiter(state_); }
  // Takes the next value without waiting: none when the queue is empty for now.
  std::optional<T> try_next() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;

// Makes a one-shot channel of `T`.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

// The sending end of a one-shot channel; move-only.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&& other) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Hands over the value and empties this sender; false (and the value dropped) when the
  // receiver is gone or this sender is empty.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::optional<detail::Parked> waiter;
    bool taken = false;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (state->receiver_alive) {
        state->value.emplace(std::move(value));
        taken = true;
      }
      waiter = std::exchange(state->waiter, std::nullopt);
    }
    if (waiter) waiter->wake();
    return taken;
  }
  // True when the receiver is gone (or this sender is empty).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    std::optional<detail::Parked> waiter;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      waiter = std::exchange(state_->waiter, std::nullopt);
    }
    if (waiter) waiter->wake();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// The receiving end of a one-shot channel: `co_await receiver.receive()` yields the value, or
// none when the sender went without sending.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&& other) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  class ReceiveAwaiter {
   public:
    explicit ReceiveAwaiter(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    ReceiveAwaiter(ReceiveAwaiter&& other) noexcept
        : state_(std::move(other.state_)), parked_(std::exchange(other.parked_, false)) {}
    ~ReceiveAwaiter() {
      if (!parked_) return;
      std::lock_guard lock(state_->mutex);
      state_->waiter.reset();
    }
    bool await_ready() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return !state_->sender_alive;
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) {
      std::lock_guard lock(state_->mutex);
      if (!state_->sender_alive) return false;
      state_->waiter = detail::Parked::of(self);
      parked_ = true;
      return true;
    }
    std::optional<T> await_resume() {
      if (!state_) return std::nullopt;
      std::lock_guard lock(state_->mutex);
      parked_ = false;
      state_->waiter.reset();
      return std::exchange(state_->value, std::nullopt);
    }

   private:
    std::shared_ptr<detail::OneshotState<T>> state_;
    bool parked_ = false;
  };

  ReceiveAwaiter receive() { return ReceiveAwaiter(state_); }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  void close() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace ui
