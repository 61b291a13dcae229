#pragma once

// Where work runs. All of the application's own logic runs on the UI thread; the
// `Dispatcher` is that thread's queue of runnables and timers. The platform's run loop
// drains it (`run_ready`, woken through `set_wake` and `next_deadline`); tests drive it by
// hand under a `TestClock`, where time moves only when `advance_clock` says so.
//
// Asynchronous work is written as coroutines (`Task<T>`): a task awaits timers
// (`ForegroundExecutor::timer`), blocking work on the thread pool
// (`BackgroundExecutor::run`) and other tasks. A spawned task is owned by its
// `TaskHandle`; dropping the handle cancels the task (its frame is destroyed at its next
// suspension, and its pending timer is withdrawn) unless the handle was detached.
//
// A coroutine keeps its parameters in its frame but not the captures of the lambda it is
// written as: hand state in as parameters, or spawn through `App::spawn` and
// `Context::spawn`, which keep the lambda alive while its task runs.

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ui {

namespace detail {
struct TaskLife;
}

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A source of the current moment for timers.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The monotonic system clock.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that stands still until the dispatcher advances it (tests). Starts at an
// arbitrary fixed moment so that runs are reproducible.
class TestClock final : public Clock {
 public:
  Instant now() const override;
  void set(Instant moment);

 private:
  mutable std::mutex mutex_;  // guards now_; leaf lock
  Instant now_ = Instant{} + std::chrono::hours(1);
};

// The UI thread's queue of runnables and timers. `post` may be called from any thread;
// everything else belongs to the UI thread.
class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<Clock> clock);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  Instant now() const { return clock_->now(); }
  // True when the clock is a `TestClock` (time moves only through `advance_clock`).
  bool is_test() const { return test_clock_ != nullptr; }

  // Queues `runnable` to run on the UI thread after everything queued before it.
  // Thread-safe; wakes the run loop.
  void post(std::function<void()> runnable);
  // Called (from any thread) whenever work is posted, so that the platform's run loop can
  // schedule a `run_ready`.
  void set_wake(std::function<void()> wake);

  // Runs `runnable` at or after `at`; returns an id for `cancel`. Timers due at the same
  // moment run in the order they were scheduled.
  std::uint64_t schedule(Instant at, std::function<void()> runnable);
  // Withdraws a timer that has not fired; unknown or fired ids are ignored.
  void cancel(std::uint64_t timer_id);

  // Queues `runnable` to run when nothing more pressing waits: after the queued work and the
  // due timers, one idle runnable at a time, and on a desktop after input and painting too.
  // Work that must yield to a writer (a sweep through the whole document) goes here. UI
  // thread only; wakes the run loop.
  void post_when_idle(std::function<void()> runnable);

  // Runs the runnables queued so far and the timers that are due; when none was, the first
  // runnable waiting for idle time. Returns whether anything ran.
  bool run_ready();
  // The same without the idle work, for a platform that runs it at a lower priority of its
  // own (`run_one_idle`), below input and painting.
  bool run_urgent();
  // Runs the first runnable waiting for idle time; whether there was one.
  bool run_one_idle();
  bool has_idle_work() const { return !idle_.empty(); }
  // The earliest pending timer's moment, if any.
  std::optional<Instant> next_deadline() const;

  // Tests: runs every queued runnable, waiting for background work in flight to post its
  // completion, until nothing is left to do without moving time.
  void run_until_parked();
  // Tests: moves the test clock forward by `by`, firing each timer at its own moment, in
  // order, and running the work each one queues. Only a `TestClock` can be advanced.
  void advance_clock(Duration by);

  // Bookkeeping of the background pool, so that `run_until_parked` can wait for it.
  void background_started();
  void background_finished();

  // Destroys the frames of detached tasks that never finished and drops queued work;
  // called by the application before it releases its entities.
  void shutdown();
  // Remembers a detached task so that `shutdown` can end it.
  void adopt_detached(std::weak_ptr<detail::TaskLife> life);

 private:
  bool run_queued();
  bool run_one_due_timer();

  std::shared_ptr<Clock> clock_;
  TestClock* test_clock_ = nullptr;

  mutable std::mutex mutex_;  // guards queue_, wake_, in_flight_, shut_down_; leaf lock
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::function<void()> wake_;
  int in_flight_ = 0;

  // UI thread only.
  std::map<std::pair<Instant, std::uint64_t>, std::function<void()>> timers_;
  std::map<std::uint64_t, Instant> timer_moments_;
  std::deque<std::function<void()>> idle_;
  std::uint64_t next_timer_id_ = 1;
  std::vector<std::weak_ptr<detail::TaskLife>> detached_;
  bool shut_down_ = false;
};

// One owner of a timer callback; dropping it withdraws the timer.
class Timer {
 public:
  Timer() = default;
  Timer(std::weak_ptr<Dispatcher> dispatcher, std::uint64_t id);
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  ~Timer();
  // Lets the timer fire even after the handle is gone.
  void detach();

 private:
  std::weak_ptr<Dispatcher> dispatcher_;
  std::uint64_t id_ = 0;
};

namespace detail {

// Shared by every frame of one spawned task chain; awaiters resume the chain only while
// it is alive.
struct TaskLife {
  std::coroutine_handle<> root;
  std::weak_ptr<Dispatcher> dispatcher;
  bool running = false;
  bool cancel_requested = false;
  bool dead = false;
  bool done = false;
  bool detached = false;
};

// Resumes `leaf` on the UI thread if its chain is still alive, and finishes a cancel that
// was asked for while the chain was running.
void resume_chain(const std::shared_ptr<TaskLife>& life, std::coroutine_handle<> leaf);
void destroy_chain(const std::shared_ptr<TaskLife>& life);

struct PromiseBase {
  std::shared_ptr<TaskLife> life;
  std::coroutine_handle<> continuation;
  void unhandled_exception() noexcept { std::terminate(); }
  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      PromiseBase& promise = self.promise();
      if (promise.continuation) return promise.continuation;
      // The root of a chain: it is over.
      if (promise.life) {
        promise.life->done = true;
        if (promise.life->detached && !promise.life->running) {
          promise.life->dead = true;
          self.destroy();
        }
      }
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  void return_value(T v) { value.emplace(std::move(v)); }
};

template <>
struct Promise<void> : PromiseBase {
  void return_void() {}
};

}  // namespace detail

// A lazily started coroutine returning `T`. It runs when spawned on a foreground executor
// or when another task awaits it; the awaiting task resumes with its result.
template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::Promise<T> {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    handle_.promise().life = parent.promise().life;
    handle_.promise().continuation = parent;
    return handle_;
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*handle_.promise().value);
  }

  // Hands the frame over to a spawner.
  std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

 private:
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

// Owns a spawned task: dropping it cancels the task unless it was detached.
class [[nodiscard]] TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskLife> life) : life_(std::move(life)) {}
  TaskHandle(TaskHandle&& other) noexcept = default;
  TaskHandle& operator=(TaskHandle&& other) noexcept;
  ~TaskHandle();

  // Lets the task run to its end without an owner.
  void detach();
  // True once the task has returned (or was cancelled).
  bool is_finished() const;

 private:
  void cancel();
  std::shared_ptr<detail::TaskLife> life_;
};

// Awaiting it suspends the task until its moment has come on the foreground executor.
class TimerAwaiter {
 public:
  TimerAwaiter(std::weak_ptr<Dispatcher> dispatcher, Duration delay)
      : dispatcher_(std::move(dispatcher)), delay_(delay) {}
  TimerAwaiter(TimerAwaiter&& other) noexcept
      : dispatcher_(std::move(other.dispatcher_)),
        delay_(other.delay_),
        timer_id_(std::exchange(other.timer_id_, 0)) {}
  ~TimerAwaiter();

  // Without an executor (the application is gone) the timer is over at once.
  bool await_ready() const noexcept { return dispatcher_.expired(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> self) {
    arm(self.promise().life, self);
  }
  void await_resume() noexcept { timer_id_ = 0; }

 private:
  void arm(const std::shared_ptr<detail::TaskLife>& life, std::coroutine_handle<> self);
  std::weak_ptr<Dispatcher> dispatcher_;
  Duration delay_;
  std::uint64_t timer_id_ = 0;
};

// Runs tasks and timers on the UI thread, in order.
class ForegroundExecutor {
 public:
  explicit ForegroundExecutor(std::shared_ptr<Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}

  // Starts `task` on the UI thread after the work already queued.
  TaskHandle spawn(Task<void> task) const;
  // Queues a plain callback (any thread).
  void post(std::function<void()> runnable) const;
  // Calls `runnable` once `delay` has passed; dropping the returned timer withdraws it.
  [[nodiscard]] Timer after(Duration delay, std::function<void()> runnable) const;
  // `co_await executor.timer(d)` suspends the awaiting task for `d`.
  TimerAwaiter timer(Duration delay) const { return TimerAwaiter(dispatcher_, delay); }
  Instant now() const { return dispatcher_->now(); }
  const std::shared_ptr<Dispatcher>& dispatcher() const { return dispatcher_; }

 private:
  std::shared_ptr<Dispatcher> dispatcher_;
};

// A fixed pool of threads for blocking work (file and network reads). Work handed to it
// must not touch the application; its result comes back to the awaiting task on the UI
// thread.
class BackgroundExecutor {
 public:
  BackgroundExecutor(std::shared_ptr<Dispatcher> dispatcher, unsigned threads);
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  // Runs `job` on a pool thread; fire and forget.
  void execute(std::function<void()> job);

  template <class F>
  class RunAwaiter;
  // `co_await background.run(f)` runs `f` on a pool thread and resumes the awaiting task on
  // the UI thread with its result. Name `f` before the await when it captures anything with a
  // destructor: GCC 12 destroys a closure written inside the `co_await` operand twice.
  template <class F>
  RunAwaiter<F> run(F job) {
    return RunAwaiter<F>(this, std::move(job));
  }

 private:
  void worker();

  std::shared_ptr<Dispatcher> dispatcher_;
  std::mutex mutex_;  // guards jobs_ and stopping_; leaf lock
  std::condition_variable available_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <class F>
class BackgroundExecutor::RunAwaiter {
  using R = std::invoke_result_t<F>;
  struct Slot {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  };

 public:
  RunAwaiter(BackgroundExecutor* pool, F job) : pool_(pool), job_(std::move(job)) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> self) {
    std::weak_ptr<detail::TaskLife> life = self.promise().life;
    std::weak_ptr<Dispatcher> dispatcher = pool_->dispatcher_;
    auto slot = slot_;
    std::coroutine_handle<> leaf = self;
    pool_->execute([job = std::move(job_), slot, life, dispatcher, leaf]() mutable {
      if constexpr (std::is_void_v<R>) {
        job();
        slot->value = true;
      } else {
        slot->value.emplace(job());
      }
      if (auto d = dispatcher.lock()) {
        d->post([life, leaf] {
          if (auto alive = life.lock()) detail::resume_chain(alive, leaf);
        });
      }
    });
  }
  R await_resume() {
    if constexpr (!std::is_void_v<R>) return std::move(*slot_->value);
  }

 private:
  BackgroundExecutor* pool_;
  F job_;
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace ui
