#include "ui/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fmt/format.h"
#include "ui/app.hpp"

namespace ui {
namespace {

using namespace std::chrono_literals;

struct Executors {
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>(clock);
  ForegroundExecutor foreground{dispatcher};
};

TEST(Executor, PostedWorkRunsInOrderOnlyWhenDriven) {
  Executors f;
  std::vector<int> order;
  f.foreground.post([&] {
    order.push_back(1);
    f.foreground.post([&] { order.push_back(3); });
  });
  f.foreground.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  f.dispatcher->run_until_parked();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// What a platform run loop relies on: a wake from any thread when work is posted, and the
// moment of the next timer to sleep until.
TEST(Executor, RunLoopIsWokenFromOtherThreadsAndKnowsItsNextDeadline) {
  auto dispatcher = std::make_shared<Dispatcher>(std::make_shared<SystemClock>());
  std::atomic<int> wakes{0};
  dispatcher->set_wake([&] { ++wakes; });
  int ran = 0;
  std::thread poster([&] { dispatcher->post([&] { ++ran; }); });
  poster.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_FALSE(dispatcher->next_deadline().has_value());
  EXPECT_TRUE(dispatcher->run_ready());
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(dispatcher->run_ready());

  Instant far = dispatcher->now() + 1h;
  Instant near = dispatcher->now() + 30min;
  std::uint64_t late = dispatcher->schedule(far, [&] { ++ran; });
  dispatcher->schedule(near, [&] { ++ran; });
  EXPECT_EQ(dispatcher->next_deadline(), near);
  dispatcher->cancel(late);
  EXPECT_EQ(dispatcher->next_deadline(), near);
  // Nothing is due yet.
  EXPECT_FALSE(dispatcher->run_ready());
  EXPECT_EQ(ran, 1);
}

// Idle work yields: it runs one runnable at a time, only when no queued work or due timer
// waits, and a platform running it apart (`run_urgent`) never meets it among the rest.
TEST(Executor, IdleWorkRunsOneAtATimeAfterEverythingMorePressing) {
  Executors f;
  int wakes = 0;
  f.dispatcher->set_wake([&] { ++wakes; });
  std::vector<std::string> order;
  f.dispatcher->post_when_idle([&] {
    order.push_back("idle 1");
    f.dispatcher->post([&] { order.push_back("queued by idle 1"); });
  });
  f.dispatcher->post_when_idle([&] { order.push_back("idle 2"); });
  f.dispatcher->post([&] { order.push_back("queued"); });
  f.dispatcher->schedule(f.clock->now(), [&] { order.push_back("due"); });
  EXPECT_EQ(wakes, 3);

  while (f.dispatcher->run_urgent()) {
  }
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "due"}));
  EXPECT_TRUE(f.dispatcher->has_idle_work());
  EXPECT_TRUE(f.dispatcher->run_one_idle());
  EXPECT_EQ(order.back(), "idle 1");

  f.dispatcher->run_until_parked();
  EXPECT_EQ(order,
            (std::vector<std::string>{"queued", "due", "idle 1", "queued by idle 1", "idle 2"}));
  EXPECT_FALSE(f.dispatcher->has_idle_work());
  EXPECT_FALSE(f.dispatcher->run_one_idle());
}

TEST(Executor, TimersFireExactlyWhenTheTestClockReachesThem) {
  Executors f;
  Instant start = f.clock->now();
  std::vector<std::string> fired;
  auto t2 = f.foreground.after(
      20ms, [&] { fired.push_back(fmt::format("b@{}", (f.clock->now() - start) / 1ms)); });
  auto t1 = f.foreground.after(
      10ms, [&] { fired.push_back(fmt::format("a@{}", (f.clock->now() - start) / 1ms)); });
  auto t3 = f.foreground.after(10ms, [&] { fired.push_back("a2"); });
  f.dispatcher->run_until_parked();
  EXPECT_TRUE(fired.empty());
  f.dispatcher->advance_clock(9ms);
  EXPECT_TRUE(fired.empty());
  f.dispatcher->advance_clock(100ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@10", "a2", "b@20"}));
  EXPECT_EQ(f.clock->now() - start, 109ms);
}

TEST(Executor, DroppedTimerNeverFires) {
  Executors f;
  int fired = 0;
  {
    auto timer = f.foreground.after(5ms, [&] { ++fired; });
  }
  auto kept = f.foreground.after(5ms, [&] { ++fired; });
  kept.detach();
  f.dispatcher->advance_clock(10ms);
  EXPECT_EQ(fired, 1);
}

Task<int> twice_after(ForegroundExecutor executor, int value, std::vector<std::string>& log) {
  co_await executor.timer(5ms);
  log.push_back(fmt::format("inner {}", value));
  co_return value * 2;
}

Task<void> blink(ForegroundExecutor executor, std::vector<std::string>& log) {
  for (int i = 0;; ++i) {
    log.push_back(fmt::format("tick {}", i));
    int doubled = co_await twice_after(executor, i, log);
    log.push_back(fmt::format("got {}", doubled));
  }
}

TEST(Executor, TaskAwaitsTimersAndTasksAndStopsWhenItsHandleDrops) {
  Executors f;
  std::vector<std::string> log;
  {
    TaskHandle handle = f.foreground.spawn(blink(f.foreground, log));
    f.dispatcher->run_until_parked();
    EXPECT_EQ(log, (std::vector<std::string>{"tick 0"}));
    f.dispatcher->advance_clock(5ms);
    EXPECT_EQ(log, (std::vector<std::string>{"tick 0", "inner 0", "got 0", "tick 1"}));
    f.dispatcher->advance_clock(4ms);
    EXPECT_EQ(log.size(), 4u);
  }
  // The pending timer was withdrawn with the frame.
  EXPECT_FALSE(f.dispatcher->next_deadline().has_value());
  f.dispatcher->advance_clock(100ms);
  EXPECT_EQ(log.size(), 4u);
}

TEST(Executor, TaskNeverStartsWhenDroppedBeforeItRuns) {
  Executors f;
  std::vector<std::string> log;
  { TaskHandle handle = f.foreground.spawn(blink(f.foreground, log)); }
  f.dispatcher->run_until_parked();
  EXPECT_TRUE(log.empty());
}

Task<void> count_to(ForegroundExecutor executor, int n, int& reached) {
  for (int i = 1; i <= n; ++i) {
    co_await executor.timer(1ms);
    reached = i;
  }
}

TEST(Executor, DetachedTaskRunsToItsEnd) {
  Executors f;
  int reached = 0;
  TaskHandle handle = f.foreground.spawn(count_to(f.foreground, 3, reached));
  handle.detach();
  f.dispatcher->advance_clock(10ms);
  EXPECT_EQ(reached, 3);
}

TEST(Executor, FinishedTaskReportsIt) {
  Executors f;
  int reached = 0;
  TaskHandle handle = f.foreground.spawn(count_to(f.foreground, 1, reached));
  EXPECT_FALSE(handle.is_finished());
  f.dispatcher->advance_clock(1ms);
  EXPECT_TRUE(handle.is_finished());
}

// A task whose owner replaces its handle while the task itself is running (a blink loop
// restarted from inside its own step) ends at its next suspension.
TEST(Executor, TaskCancelledFromInsideItselfEndsAtItsNextSuspension) {
  Executors f;
  std::optional<TaskHandle> slot;
  int steps = 0;
  auto body = [](ForegroundExecutor executor, std::optional<TaskHandle>& slot,
                 int& steps) -> Task<void> {
    for (;;) {
      ++steps;
      slot.reset();  // drops the handle of this very task
      co_await executor.timer(1ms);
    }
  };
  slot.emplace(f.foreground.spawn(body(f.foreground, slot, steps)));
  f.dispatcher->advance_clock(10ms);
  EXPECT_EQ(steps, 1);
}

TEST(Executor, BackgroundWorkResumesTheTaskOnTheForeground) {
  auto app = App::create(AppOptions{std::make_shared<TestClock>(), 2});
  std::thread::id ui_thread = std::this_thread::get_id();
  std::vector<std::string> log;
  auto work = [](App& app, std::thread::id ui_thread, std::vector<std::string>& log) -> Task<void> {
    int sum = co_await app.background().run([ui_thread] {
      EXPECT_NE(std::this_thread::get_id(), ui_thread);
      int total = 0;
      for (int i = 1; i <= 100; ++i) total += i;
      return total;
    });
    EXPECT_EQ(std::this_thread::get_id(), ui_thread);
    log.push_back(fmt::format("sum {}", sum));
  };
  TaskHandle handle = app->foreground().spawn(work(*app, ui_thread, log));
  app->run_until_parked();
  EXPECT_EQ(log, (std::vector<std::string>{"sum 5050"}));
}

// Counts the copies of a capture alive: each made copy adds one, each destroyed one takes it.
struct CountedCapture {
  explicit CountedCapture(std::shared_ptr<std::atomic<int>> live) : live(std::move(live)) {
    ++*this->live;
  }
  CountedCapture(const CountedCapture& other) : live(other.live) { ++*live; }
  CountedCapture& operator=(const CountedCapture&) = delete;
  ~CountedCapture() { --*live; }
  std::shared_ptr<std::atomic<int>> live;
};

// A job with captures, handed to the pool from a task that is itself a lambda with captures:
// every copy of what the job captures is destroyed exactly once, whichever thread drops it.
// The job is named before the await (see `BackgroundExecutor::run`).
TEST(Executor, AJobDestroysEachCopyOfItsCapturesOnce) {
  auto live = std::make_shared<std::atomic<int>>(0);
  std::vector<int> results;
  {
    auto app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
    BackgroundExecutor* pool = &app->background();
    CountedCapture counted(live);
    app->spawn([pool, counted, &results](AsyncApp) -> Task<void> {
         auto job = [counted] { return 7; };
         int value = co_await pool->run(std::move(job));
         results.push_back(value);
       })
        .detach();
    app->run_until_parked();
    EXPECT_EQ(results, std::vector<int>{7});
  }
  EXPECT_EQ(live->load(), 0);
}

TEST(Executor, TaskStopsWhenTheAppIsReleased) {
  auto app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
  std::vector<std::string> log;
  auto dispatcher = app->dispatcher();
  auto body = [](AsyncApp async, std::vector<std::string>& log) -> Task<void> {
    for (;;) {
      co_await async.timer(1ms);
      auto step = async.update([](App&) { return 1; });
      if (!step) {
        log.push_back(std::string(message(step.error())));
        co_return;
      }
      log.push_back("step");
    }
  };
  app->spawn([&](AsyncApp async) { return body(async, log); }).detach();
  app->advance_clock(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"step"}));
  // Releasing the application ends its detached tasks with it.
  app.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"step"}));
}

TEST(Executor, AsyncUpdateOfAReleasedAppFailsWithItsSentence) {
  std::vector<std::string> log;
  auto clock = std::make_shared<TestClock>();
  auto dispatcher = std::make_shared<Dispatcher>(clock);
  ForegroundExecutor executor(dispatcher);
  AsyncApp async;
  {
    auto app = App::create(AppOptions{clock, 1});
    async = app->to_async();
  }
  auto body = [](ForegroundExecutor executor, AsyncApp async,
                 std::vector<std::string>& log) -> Task<void> {
    co_await executor.timer(1ms);
    auto step = async.update([](App&) {});
    if (!step) log.push_back(std::string(message(step.error())));
  };
  TaskHandle handle = executor.spawn(body(executor, async, log));
  dispatcher->advance_clock(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"app was released before async operation completed"}));
}

// A view's blink loop: a task kept in the view, toggling it on a timer through a weak
// handle, with state captured by the lambda it is written as.
struct Caret {
  bool visible = true;
  int toggles = 0;
  std::optional<TaskHandle> blink;
};

TEST(Executor, EntityTaskLivesWithItsHandleAndKeepsItsCaptures) {
  auto app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
  auto caret = app->new_entity(Caret{});
  auto start = [](Caret& c, Context<Caret>& cx) {
    std::string label = "blink";  // captured by value; must outlive `start`
    c.blink = cx.spawn([label](WeakEntity<Caret> self, AsyncApp async) -> Task<void> {
      for (;;) {
        co_await async.timer(500ms);
        auto step = async.update(self, [&](Caret& c, Context<Caret>& cx) {
          EXPECT_EQ(label, "blink");
          c.visible = !c.visible;
          ++c.toggles;
          cx.notify();
        });
        if (!step) co_return;
      }
    });
  };
  caret.update(*app, start);
  app->advance_clock(1600ms);
  EXPECT_EQ(caret.read(*app).toggles, 3);
  EXPECT_FALSE(caret.read(*app).visible);
  // Restarting replaces the task: the old one is cancelled, the new one starts over.
  caret.update(*app, start);
  app->advance_clock(400ms);
  EXPECT_EQ(caret.read(*app).toggles, 3);
  app->advance_clock(100ms);
  EXPECT_EQ(caret.read(*app).toggles, 4);
  // Stopping it from inside its own step ends it too.
  caret.update(*app, [](Caret& c, Context<Caret>&) { c.blink.reset(); });
  app->advance_clock(2s);
  EXPECT_EQ(caret.read(*app).toggles, 4);
  EXPECT_FALSE(app->dispatcher()->next_deadline().has_value());
}

TEST(Executor, DetachedEntityTaskStopsWhenItsEntityIsReleased) {
  auto app = App::create(AppOptions{std::make_shared<TestClock>(), 1});
  int ran = 0;
  auto caret = app->new_entity(Caret{});
  caret.update(*app, [&](Caret&, Context<Caret>& cx) {
    cx.spawn([&ran](WeakEntity<Caret> self, AsyncApp async) -> Task<void> {
        for (;;) {
          co_await async.timer(10ms);
          if (!async.update(self, [](Caret&, Context<Caret>&) {})) co_return;
          ++ran;
        }
      }).detach();
  });
  app->advance_clock(25ms);
  EXPECT_EQ(ran, 2);
  caret = Entity<Caret>();
  app->advance_clock(25ms);
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(app->dispatcher()->next_deadline().has_value());
}

}  // namespace
}  // namespace ui
