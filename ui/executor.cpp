/*
 * Runs queued callbacks, timers and idle work on one thread, and builds coroutine tasks and a
 * thread pool on top of that queue. A spawned task starts as a posted runnable; its later
 * resumptions arrive as timer callbacks or as posts from pool threads, and go through
 * resume_chain. TaskLife is the state shared by handles, frames and pending callbacks; callbacks
 * hold it weakly, so one that outlives its task does nothing. Shutdown ends detached tasks first,
 * then drops what is still queued.
 */
#include "ui/executor.hpp"

#include <algorithm>

#include "zorl-common/die.hpp"

namespace ui {

Instant TestClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void TestClock::set(Instant moment) {
  std::lock_guard lock(mutex_);
  now_ = moment;
}

// The cast yields null for any other clock, which is how is_test and advance_clock tell the two
// modes apart.
Dispatcher::Dispatcher(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), test_clock_(dynamic_cast<TestClock*>(clock_.get())) {}

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::post(std::function<void()> runnable) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    queue_.push_back(std::move(runnable));
    // Copied so that it can be called after the lock is released; a wake callback that posts again
    // would otherwise deadlock on mutex_.
    wake = wake_;
  }
  posted_.notify_all();
  if (wake) wake();
}

void Dispatcher::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::uint64_t Dispatcher::schedule(Instant at, std::function<void()> runnable) {
  if (shut_down_) return 0;
  std::uint64_t id = next_timer_id_++;
  // The key sorts by moment and then by id, so equal moments keep scheduling order. The second map
  // finds the moment from an id alone, which cancel needs; both maps must change together.
  timers_.emplace(std::pair(at, id), std::move(runnable));
  timer_moments_.emplace(id, at);
  return id;
}

void Dispatcher::cancel(std::uint64_t timer_id) {
  auto found = timer_moments_.find(timer_id);
  if (found == timer_moments_.end()) return;
  timers_.erase(std::pair(found->second, timer_id));
  timer_moments_.erase(found);
}

void Dispatcher::post_when_idle(std::function<void()> runnable) {
  if (shut_down_) return;
  idle_.push_back(std::move(runnable));
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

bool Dispatcher::run_one_idle() {
  if (idle_.empty() || shut_down_) return false;
  std::function<void()> runnable = std::move(idle_.front());
  idle_.pop_front();
  runnable();
  return true;
}

bool Dispatcher::run_queued() {
  // Only what was queued before this call runs now; work it queues waits for the next
  // round, so a task that re-posts itself cannot starve the timers.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  // Runnables stay in the batch while they run, so the emptiness test below still tells whether
  // there was work. A runnable that shuts the dispatcher down stops the rest.
  for (auto& runnable : batch) {
    if (shut_down_) break;
    runnable();
  }
  return !batch.empty();
}

bool Dispatcher::run_one_due_timer() {
  if (timers_.empty()) return false;
  auto first = timers_.begin();
  if (first->first.first > now()) return false;
  // The timer leaves both maps before it runs, so its callback may schedule or cancel freely, even
  // its own id.
  std::function<void()> runnable = std::move(first->second);
  timer_moments_.erase(first->first.second);
  timers_.erase(first);
  runnable();
  return true;
}

bool Dispatcher::run_urgent() {
  bool ran = run_queued();
  // Timers due now fire in order; the work each queues runs before the next one.
  while (run_one_due_timer()) {
    ran = true;
    run_queued();
  }
  return ran;
}

bool Dispatcher::run_ready() { return run_urgent() || run_one_idle(); }

std::optional<Instant> Dispatcher::next_deadline() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

void Dispatcher::run_until_parked() {
  for (;;) {
    while (run_ready()) {
    }
    std::unique_lock lock(mutex_);
    // Queue and in-flight count are checked under one lock, so a completion cannot slip in between
    // them. Leaving the iteration releases the lock before any runnable needs it.
    if (!queue_.empty()) continue;
    if (in_flight_ == 0) return;
    posted_.wait(lock, [this] { return !queue_.empty() || in_flight_ == 0; });
  }
}

void Dispatcher::advance_clock(Duration by) {
  if (test_clock_ == nullptr) zorl_common::die("only a test clock can be advanced");
  Instant target = test_clock_->now() + by;
  run_until_parked();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    // With timers at +3 ms and +12 ms, advancing by 10 ms stops at +3, fires the first, then ends
    // at +10 with the second pending. A timer that the first one schedules for +6 fires too. The
    // max keeps an overdue timer from turning the clock back.
    test_clock_->set(std::max(test_clock_->now(), timers_.begin()->first.first));
    run_one_due_timer();
    run_until_parked();
  }
  test_clock_->set(target);
  run_until_parked();
}

void Dispatcher::background_started() {
  std::lock_guard lock(mutex_);
  ++in_flight_;
}

void Dispatcher::background_finished() {
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
  posted_.notify_all();
}

void Dispatcher::adopt_detached(std::weak_ptr<detail::TaskLife> life) {
  // Drops entries of tasks that have ended, so the list does not grow with every task ever
  // detached.
  std::erase_if(detached_, [](const auto& weak) { return weak.expired(); });
  detached_.push_back(std::move(life));
}

void Dispatcher::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  std::vector<std::weak_ptr<detail::TaskLife>> detached;
  // Swapped out first, because destroying a frame can run destructors that detach further tasks
  // and so append to detached_.
  detached.swap(detached_);
  for (auto& weak : detached) {
    if (auto life = weak.lock()) detail::destroy_chain(life);
  }
  std::deque<std::function<void()>> queue;
  {
    std::lock_guard lock(mutex_);
    // The runnables are destroyed with the local queue, outside the lock, since their captures'
    // destructors may call post.
    queue.swap(queue_);
    wake_ = nullptr;
  }
  timers_.clear();
  timer_moments_.clear();
  idle_.clear();
}

Timer::Timer(std::weak_ptr<Dispatcher> dispatcher, std::uint64_t id)
    : dispatcher_(std::move(dispatcher)), id_(id) {}

Timer::Timer(Timer&& other) noexcept
    : dispatcher_(std::move(other.dispatcher_)), id_(std::exchange(other.id_, 0)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    if (auto d = dispatcher_.lock(); d && id_ != 0) d->cancel(id_);
    dispatcher_ = std::move(other.dispatcher_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Timer::~Timer() {
  if (auto d = dispatcher_.lock(); d && id_ != 0) d->cancel(id_);
}

void Timer::detach() { id_ = 0; }

namespace detail {

void destroy_chain(const std::shared_ptr<TaskLife>& life) {
  if (life->dead) return;
  // Set before the frame goes, so a nested call from a destructor inside it returns at once.
  life->dead = true;
  // Destroying the root destroys the tasks it awaits, whose awaiters withdraw their timers.
  life->root.destroy();
}

void resume_chain(const std::shared_ptr<TaskLife>& life, std::coroutine_handle<> leaf) {
  if (life->dead || life->cancel_requested) return;
  life->running = true;
  leaf.resume();
  // A detached task that finished during this resume is also destroyed here; its final awaiter
  // leaves the frame alone while running is set.
  life->running = false;
  // A cancel asked for from inside the task (its owner replaced its handle) waits until
  // the frame is suspended again.
  if (life->cancel_requested || (life->done && life->detached)) destroy_chain(life);
}

}  // namespace detail

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    life_ = std::move(other.life_);
  }
  return *this;
}

TaskHandle::~TaskHandle() { cancel(); }

void TaskHandle::cancel() {
  if (!life_) return;
  // Emptying the handle first means that destructors in the dying frame find nothing left to
  // cancel through it.
  auto life = std::move(life_);
  if (life->running) {
    life->cancel_requested = true;
  } else {
    detail::destroy_chain(life);
  }
}

void TaskHandle::detach() {
  if (!life_) return;
  auto life = std::move(life_);
  life->detached = true;
  if (life->done && !life->running) {
    detail::destroy_chain(life);
    return;
  }
  if (auto d = life->dispatcher.lock()) d->adopt_detached(life);
}

// An empty handle also counts as finished, including one whose task was detached and still runs.
bool TaskHandle::is_finished() const { return !life_ || life_->done || life_->dead; }

// Matters when the frame is destroyed while waiting; after a normal resume the id is already 0.
TimerAwaiter::~TimerAwaiter() {
  if (timer_id_ == 0) return;
  if (auto d = dispatcher_.lock()) d->cancel(timer_id_);
}

void TimerAwaiter::arm(const std::shared_ptr<detail::TaskLife>& life,
                       std::coroutine_handle<> self) {
  auto dispatcher = dispatcher_.lock();
  if (!dispatcher) return;
  std::weak_ptr<detail::TaskLife> weak = life;
  timer_id_ = dispatcher->schedule(dispatcher->now() + delay_, [weak, self] {
    if (auto alive = weak.lock()) detail::resume_chain(alive, self);
  });
}

TaskHandle ForegroundExecutor::spawn(Task<void> task) const {
  auto handle = task.release();
  auto life = std::make_shared<detail::TaskLife>();
  life->root = handle;
  life->dispatcher = dispatcher_;
  // The root frame's promise holds the strong reference that keeps a detached task's TaskLife
  // alive. Destroying the frame releases it.
  handle.promise().life = life;
  std::weak_ptr<detail::TaskLife> weak = life;
  dispatcher_->post([weak] {
    if (auto alive = weak.lock()) detail::resume_chain(alive, alive->root);
  });
  return TaskHandle(std::move(life));
}

void ForegroundExecutor::post(std::function<void()> runnable) const {
  dispatcher_->post(std::move(runnable));
}

Timer ForegroundExecutor::after(Duration delay, std::function<void()> runnable) const {
  return Timer(dispatcher_, dispatcher_->schedule(dispatcher_->now() + delay, std::move(runnable)));
}

BackgroundExecutor::BackgroundExecutor(std::shared_ptr<Dispatcher> dispatcher, unsigned threads)
    : dispatcher_(std::move(dispatcher)) {
  // With no threads, jobs would never run and run_until_parked would wait forever.
  threads = std::max(threads, 1u);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

BackgroundExecutor::~BackgroundExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  available_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BackgroundExecutor::execute(std::function<void()> job) {
  // Counted before the job is visible to a worker, so the count cannot drop for a job not yet
  // added.
  dispatcher_->background_started();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  available_.notify_one();
}

void BackgroundExecutor::worker() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      available_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end a worker: jobs already queued are run first, and the
      // destructor's join waits for them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    // Counted finished only after the job posted its completion, so that a test waiting
    // for the pool to park sees that completion in the queue.
    dispatcher_->background_finished();
  }
}

}  // namespace ui
