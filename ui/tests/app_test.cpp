/*
 * Exercises the application core: entity handles and their release, events and notifications,
 * globals, deferred work, frame callbacks, async access and restart. Each test builds its own
 * `App`, so no state passes between them. The rule behind many of the tests is that an update
 * lends its entity out exclusively; events, observers, releases and due work therefore wait until
 * the outermost update ends. Several tests record what ran in a vector and compare the whole
 * sequence, so both a missing call and a wrong order fail.
 */
#include "ui/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt/format.h"

namespace ui {
namespace {

std::shared_ptr<App> test_app() {
  return App::create(AppOptions{std::make_shared<TestClock>(), 2});
}

struct Counter {
  int value = 0;
};

struct Changed {
  int value;
};

// Keeps its subscriptions beside the log they fill, so they last as long as the entity does.
struct Listener {
  std::vector<std::string> heard;
  std::vector<Subscription> subscriptions;
};

// Counts its own destruction through a shared flag.
struct Tracked {
  std::shared_ptr<int> destroyed;
  std::optional<Entity<Counter>> held;
  Tracked(std::shared_ptr<int> d) : destroyed(std::move(d)) {}
  // Moving leaves the source's `destroyed` null, so temporaries moved into the entity store add
  // nothing to the count. Declaring the move constructor also removes the copy constructor, which
  // would have let one value be counted twice.
  Tracked(Tracked&& other) noexcept = default;
  ~Tracked() {
    if (destroyed) ++*destroyed;
  }
};

TEST(App, UpdateLendsTheEntityAndReturnsTheResult) {
  auto app = test_app();
  auto counter = app->new_entity(Counter{2});
  // The lambda returns the new value by value: 2 + 3 = 5, the same number that `read` then finds
  // in the entity.
  int result = counter.update(*app, [](Counter& c, Context<Counter>&) { return c.value += 3; });
  EXPECT_EQ(result, 5);
  EXPECT_EQ(counter.read(*app).value, 5);
}

TEST(App, LastStrongHandleReleasesTheEntity) {
  auto app = test_app();
  auto destroyed = std::make_shared<int>(0);
  auto entity = app->new_entity(Tracked(destroyed));
  WeakEntity<Tracked> weak = entity.downgrade();
  {
    auto copy = entity;
    // Drops the first handle while `copy` still holds the entity, so the count stays 0 and the
    // weak handle still upgrades. The entity goes when `copy` leaves the scope.
    entity = Entity<Tracked>();
    EXPECT_EQ(*destroyed, 0);
    EXPECT_TRUE(weak.upgrade().has_value());
  }
  EXPECT_EQ(*destroyed, 1);
  EXPECT_FALSE(weak.upgrade().has_value());
  EXPECT_EQ(app->entity_count(), 0u);
  // Updating through the weak handle reports the release as an error instead of running the
  // lambda.
  auto result = weak.update(*app, [](Tracked&, Context<Tracked>&) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), AppError::EntityReleased);
}

TEST(App, ReleaseCascadesThroughHeldHandles) {
  auto app = test_app();
  auto destroyed = std::make_shared<int>(0);
  auto counter = app->new_entity(Counter{});
  WeakEntity<Counter> weak_counter = counter.downgrade();
  auto tracked = app->new_entity(Tracked(destroyed));
  // After the outer `counter` handle is cleared below, this stored copy is the only strong one.
  // Releasing `tracked` destroys it, and that in turn must release the counter.
  tracked.update(*app, [&](Tracked& t, Context<Tracked>&) { t.held = counter; });
  counter = Entity<Counter>();
  EXPECT_TRUE(weak_counter.upgrade().has_value());
  tracked = Entity<Tracked>();
  EXPECT_EQ(*destroyed, 1);
  EXPECT_FALSE(weak_counter.upgrade().has_value());
}

TEST(App, DroppingTheLastHandleInsideAnUpdateReleasesAfterIt) {
  auto app = test_app();
  auto destroyed = std::make_shared<int>(0);
  auto outer = app->new_entity(Counter{});
  std::optional<Entity<Tracked>> inner = app->new_entity(Tracked(destroyed));
  outer.update(*app, [&](Counter&, Context<Counter>&) {
    // This is the last handle, but the value must outlive the running update: the count is 0 here
    // and 1 once `outer.update` returns.
    inner.reset();
    EXPECT_EQ(*destroyed, 0);
  });
  EXPECT_EQ(*destroyed, 1);
}

TEST(App, EntityBuiltInsideAnUpdateCanSubscribeToItsMaker) {
  auto app = test_app();
  auto maker = app->new_entity(Counter{});
  auto made = maker.update(*app, [&](Counter&, Context<Counter>& cx) {
    // `maker` is lent out while the listener is built. Subscribing needs only its handle, not its
    // value, so this is allowed here where a read or update of `maker` would stop the program.
    return cx.new_entity<Listener>([&](Context<Listener>& inner) {
      Listener listener;
      listener.subscriptions.push_back(inner.subscribe<Changed>(
          maker, [](Listener& self, const Entity<Counter>&, const Changed& e, Context<Listener>&) {
            self.heard.push_back(fmt::format("{}", e.value));
          }));
      return listener;
    });
  });
  // The first update has ended, so `maker` can be lent again. Its event is delivered before this
  // call returns, and the log can be read straight after.
  maker.update(*app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{3}); });
  EXPECT_EQ(made.read(*app).heard, (std::vector<std::string>{"3"}));
}

TEST(App, EntityMayUpdateAnotherInsideItsUpdate) {
  auto app = test_app();
  auto a = app->new_entity(Counter{1});
  auto b = app->new_entity(Counter{10});
  a.update(*app, [&](Counter& ca, Context<Counter>& cx) {
    // Two different entities may be lent at once: `b` becomes 10 + 1 = 11 while `a` is still in
    // use.
    cx.update(b, [&](Counter& cb, Context<Counter>&) { cb.value += ca.value; });
  });
  EXPECT_EQ(b.read(*app).value, 11);
}

TEST(AppDeathTest, UpdatingAnEntityInsideItsOwnUpdateStops) {
  auto app = test_app();
  auto a = app->new_entity(Counter{});
  // The dying statement runs in a child process, so `a` isn't left lent out here and the second
  // check starts fresh. That one shows that a plain read is refused as well as a nested update.
  EXPECT_DEATH(a.update(*app,
                        [&](Counter&, Context<Counter>& cx) {
                          cx.update(a, [](Counter&, Context<Counter>&) {});
                        }),
               "already being updated");
  EXPECT_DEATH(a.update(*app, [&](Counter&, Context<Counter>& cx) { (void)cx.read(a); }),
               "already being updated");
}

TEST(App, EventsAreDeliveredAfterTheOutermostUpdate) {
  auto app = test_app();
  auto source = app->new_entity(Counter{});
  auto listener = app->new_entity(Listener{});
  listener.update(*app, [&](Listener& l, Context<Listener>& cx) {
    l.subscriptions.push_back(cx.subscribe<Changed>(
        source,
        [](Listener& self, const Entity<Counter>&, const Changed& event, Context<Listener>&) {
          self.heard.push_back(fmt::format("changed {}", event.value));
        }));
    l.subscriptions.push_back(
        cx.observe(source, [](Listener& self, const Entity<Counter>&, Context<Listener>&) {
          self.heard.push_back("notified");
        }));
  });

  // Queues an event, a notification and another event. They share one queue, so the notification
  // must arrive between the two events rather than being grouped by kind.
  source.update(*app, [&](Counter& c, Context<Counter>& cx) {
    c.value = 1;
    cx.emit(Changed{1});
    cx.notify();
    // The end of this nested update must not start delivery either, because `source` is still lent
    // out.
    cx.update(listener, [&](Listener& l, Context<Listener>&) {
      // Nothing has been delivered inside the update.
      EXPECT_TRUE(l.heard.empty());
    });
    cx.emit(Changed{2});
  });
  EXPECT_EQ(listener.read(*app).heard,
            (std::vector<std::string>{"changed 1", "notified", "changed 2"}));
}

TEST(App, EffectsOfAnEffectJoinTheEndOfTheQueueNeverReentrantly) {
  // Two windows echo each other's changes until their states agree: each delivery runs
  // after the update that emitted it, so the echo ends instead of recursing.
  auto app = test_app();
  auto a = app->new_entity(Counter{});
  auto b = app->new_entity(Counter{});
  std::vector<std::string> log;
  int depth = 0;
  auto sync = [&](const Entity<Counter>& from, const Entity<Counter>& to, std::string name) {
    return app->subscribe<Changed>(
        from, [&, to, name](const Entity<Counter>&, const Changed& e, App& app) {
          // Would be 1 if an event were delivered from inside the other side's update.
          EXPECT_EQ(depth, 0);
          to.update(app, [&](Counter& c, Context<Counter>& cx) {
            ++depth;
            log.push_back(fmt::format("{} gets {}", name, e.value));
            // Ends the echo. `a` sets 7 and emits; `b` holds 0, so it takes 7 and emits; `a`
            // already holds 7 and stays silent, leaving two log entries.
            if (c.value != e.value) {
              c.value = e.value;
              cx.emit(Changed{e.value});
            }
            --depth;
          });
        });
  };
  // Both subscriptions must be kept in variables, because dropping one ends it.
  auto s1 = sync(a, b, "b");
  auto s2 = sync(b, a, "a");
  a.update(*app, [](Counter& c, Context<Counter>& cx) {
    c.value = 7;
    cx.emit(Changed{7});
  });
  EXPECT_EQ(log, (std::vector<std::string>{"b gets 7", "a gets 7"}));
}

TEST(App, DroppedSubscriptionHearsNothing) {
  auto app = test_app();
  auto source = app->new_entity(Counter{});
  int heard = 0;
  auto subscription = app->subscribe<Changed>(
      source, [&](const Entity<Counter>&, const Changed&, App&) { ++heard; });
  source.update(*app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{1}); });
  // Assigning an empty subscription destroys the old one, so only the first of the two events is
  // counted.
  subscription = Subscription();
  source.update(*app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{2}); });
  EXPECT_EQ(heard, 1);
}

TEST(App, SubscriberThatIsReleasedStopsHearing) {
  auto app = test_app();
  auto source = app->new_entity(Counter{});
  auto listener = app->new_entity(Listener{});
  int heard = 0;
  // The subscription outlives its subscriber here; the release alone must end it.
  Subscription subscription = listener.update(*app, [&](Listener&, Context<Listener>& cx) {
    return cx.subscribe<Changed>(source, [&](Listener&, const Entity<Counter>&, const Changed&,
                                             Context<Listener>&) { ++heard; });
  });
  source.update(*app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{1}); });
  // Releases the only strong handle while `subscription` is still alive. The second event must
  // then find no listener to lend, and the count stays 1.
  listener = Entity<Listener>();
  source.update(*app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{2}); });
  EXPECT_EQ(heard, 1);
}

TEST(App, GlobalsHaveObservers) {
  struct Settings {
    bool telemetry = true;
  };
  auto app = test_app();
  std::vector<bool> seen;
  // Observing comes before the global exists, which is allowed: the callback runs only after a set
  // or an update, when `global` has a value to return.
  auto watch = app->observe_global<Settings>(
      [&](App& app) { seen.push_back(app.global<Settings>().telemetry); });
  EXPECT_FALSE(app->has_global<Settings>());
  app->set_global(Settings{});
  app->update_global<Settings>([](Settings& s, App&) { s.telemetry = false; });
  // One entry for the set and one for the update, each read after its change had been made.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // Hands the stored value back to the caller, with `telemetry` still false from the update.
  auto removed = app->remove_global<Settings>();
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->telemetry);
  EXPECT_EQ(app->try_global<Settings>(), nullptr);
}

TEST(App, DeferRunsAfterTheCurrentDispatchInQueueOrder) {
  auto app = test_app();
  auto a = app->new_entity(Counter{});
  std::vector<std::string> order;
  auto watch = app->observe(a, [&](const Entity<Counter>&, App&) { order.push_back("observer"); });
  // `notify` is queued ahead of `defer`, so the observer runs first, although "update" precedes
  // both because it is recorded directly inside the lambda.
  a.update(*app, [&](Counter&, Context<Counter>& cx) {
    cx.notify();
    cx.defer([&](App& app) {
      order.push_back("deferred");
      // Entities can be updated from a deferred step: it runs outside every update.
      a.update(app, [](Counter& c, Context<Counter>&) { c.value = 1; });
    });
    order.push_back("update");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"update", "observer", "deferred"}));
  EXPECT_EQ(a.read(*app).value, 1);
}

// A platform may turn its run loop inside an update (a desktop waits there for a large
// clipboard): work that comes due meanwhile waits for the update's end instead of reaching the
// entity the update has lent out.
TEST(App, WorkThatComesDueInsideAnUpdateWaitsForItsEnd) {
  auto clock = std::make_shared<TestClock>();
  auto app = App::create(AppOptions{clock, 2});
  auto a = app->new_entity(Counter{});
  std::vector<std::string> order;
  // The returned job updates `a` itself, so running it while `a` is lent out would stop the
  // program rather than just spoil the order. `what` is copied because the job outlives this call.
  const auto bump = [&](std::string what) {
    return [&app, &a, &order, what] {
      a.update(*app, [](Counter& c, Context<Counter>&) { ++c.value; });
      order.push_back(what);
    };
  };
  Dispatcher& dispatcher = *app->dispatcher();
  // Due 500 ms from now; the clock moves a full second inside the update, which makes it due
  // there.
  dispatcher.schedule(dispatcher.now() + std::chrono::milliseconds(500), bump("timer"));
  a.update(*app, [&](Counter&, Context<Counter>&) {
    dispatcher.post(bump("posted"));
    clock->set(clock->now() + std::chrono::seconds(1));
    // Asks for due work while `a` is lent out. Both jobs are ready but must be held back, so
    // "update" is still recorded first.
    app->run_until_parked();
    order.push_back("update");
  });
  app->run_until_parked();
  EXPECT_EQ(order, (std::vector<std::string>{"update", "posted", "timer"}));
  // Each job ran exactly once: held-back work is neither lost nor repeated.
  EXPECT_EQ(a.read(*app).value, 2);
}

TEST(App, FrameCallbacksRunAtTheNextFrameInOrder) {
  auto app = test_app();
  std::vector<int> order;
  app->on_next_frame([&](App& app) {
    order.push_back(1);
    // Registered while the callbacks are running, so it waits for the next frame. Otherwise a
    // callback that asks for another frame each time would keep one call running forever.
    app.on_next_frame([&](App&) { order.push_back(3); });
  });
  app->on_next_frame([&](App&) { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  app->run_frame_callbacks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  app->run_frame_callbacks();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(App, AsyncAppFailsOnceTheAppIsReleased) {
  auto app = test_app();
  AsyncApp async = app->to_async();
  EXPECT_EQ(async.update([](App&) { return 4; }).value(), 4);
  // Drops the only strong pointer. The async handle must not keep the app alive, so its next
  // update fails instead of running the lambda.
  app.reset();
  auto result = async.update([](App&) { return 4; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(message(result.error()), "app was released before async operation completed");
}

TEST(App, RestartLaunchesTheRestartPathThenQuits) {
  auto app = test_app();
  std::vector<std::filesystem::path> launched;
  int quits = 0;
  app->set_quit_handler([&] { ++quits; });
  app->set_launcher([&](const std::filesystem::path& path) {
    launched.push_back(path);
    // Stands in for the platform's launcher: starting "/nowhere" fails, and any other path
    // succeeds.
    return path != "/nowhere";
  });
  app->set_restart_path("/nowhere");
  // A failed launch must leave the app running, otherwise the user would lose it with nothing in
  // its place.
  EXPECT_FALSE(app->restart());
  EXPECT_FALSE(app->has_quit());
  app->set_restart_path("/opt/quenna/bin/quenna");
  EXPECT_TRUE(app->restart());
  EXPECT_TRUE(app->has_quit());
  // Counted over both attempts, so the failed restart didn't call the quit handler.
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(launched.back(), "/opt/quenna/bin/quenna");
}

}  // namespace
}  // namespace ui
