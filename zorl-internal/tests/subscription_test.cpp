/*
 * Checks how events reach subscribers when callbacks themselves subscribe, unsubscribe, emit or
 * throw. Three layers are driven in turn: the plain set, which marks a key busy during delivery
 * and reports re-entry as an error; the queued set, which stores payloads emitted meanwhile and
 * delivers them afterwards; and the observer, which does the same for document events. A
 * Subscription handle keeps its callback registered until it is dropped, so the tests hold handles
 * in locals or optionals to control that moment. The order of queued deliveries differs between
 * the layers: last first in the queued set, first in first out in the observer.
 */
#include "zorl-internal/subscription.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zorl-internal/utils/subscription.hpp"

namespace zorl_internal::subscription {
namespace {

using utils::subscription::SubscriberSet;
using utils::subscription::SubscriberSetWithQueue;
using utils::subscription::SubscriptionError;

using PlainSet = SubscriberSet<int, std::function<void(int)>>;
using QueuedSet = SubscriberSetWithQueue<int, std::function<bool(const std::string&)>, std::string>;

// Calls every subscriber of `key` with `value`, keeping them all.
std::expected<void, SubscriptionError> call_all(PlainSet& set, int key, int value) {
  // Returning true is what keeps a subscriber; retain removes those whose callback returns false.
  // The result carries the re-entry error to the caller.
  return set.retain(key, [value](std::function<void(int)>& callback) {
    callback(value);
    return true;
  });
}

TEST(SubscriberSet, CallsInRegistrationOrderAndDropsDuringDeliveryTakeEffectAfterIt) {
  PlainSet set;
  std::vector<std::string> calls;
  // Declared ahead of the first callback, which captures it by reference before there is a handle
  // to put in it.
  std::optional<Subscription> b;
  Subscription a = set.insert(1, [&](int value) {
    calls.push_back("A" + std::to_string(value));
    if (value == 1) b.reset();  // B's turn has not come: it still hears this event
  });
  b.emplace(set.insert(1, [&](int value) { calls.push_back("B" + std::to_string(value)); }));
  std::optional<Subscription> self;
  self.emplace(set.insert(1, [&](int value) {
    calls.push_back("C" + std::to_string(value));
    self.reset();  // dropping itself: this event only
  }));

  ASSERT_TRUE(call_all(set, 1, 1).has_value());
  ASSERT_TRUE(call_all(set, 1, 2).has_value());
  // Event 1 reaches all three although B and C are dropped during it; event 2 finds A alone.
  EXPECT_EQ(calls, (std::vector<std::string>{"A1", "B1", "C1", "A2"}));
  EXPECT_TRUE(call_all(set, 7, 1).has_value()) << "a key without subscribers is no error";
}

TEST(SubscriberSet, SameThreadReentryFailsAndOtherKeysStillDeliver) {
  PlainSet set;
  std::vector<std::expected<void, SubscriptionError>> inner;
  int other_calls = 0;
  Subscription a = set.insert(1, [&](int) {
    // This thread is already delivering key 1, so the call must fail at once: waiting for the key
    // would mean waiting for itself. Key 2 is not busy and delivers normally.
    inner.push_back(call_all(set, 1, 0));
    inner.push_back(call_all(set, 2, 0));
  });
  Subscription b = set.insert(2, [&](int) { ++other_calls; });
  ASSERT_TRUE(call_all(set, 1, 0).has_value());
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].error(), SubscriptionError::CannotEmitEventDueToRecursiveCall);
  EXPECT_TRUE(inner[1].has_value());
  EXPECT_EQ(other_calls, 1);
  // The busy mark is gone once the outer delivery returns.
  EXPECT_FALSE(set.is_recursive_calling(1));
}

TEST(SubscriberSet, ThrowingCallbackPutsSubscribersBack) {
  PlainSet set;
  int calls = 0;
  Subscription a = set.insert(1, [&](int value) {
    ++calls;
    if (value == 1) throw std::runtime_error("callback failed");
  });
  // The exception passes through to the emitter, yet the callbacks are back in the set and the key
  // is free again.
  EXPECT_THROW((void)call_all(set, 1, 1), std::runtime_error);
  EXPECT_FALSE(set.is_recursive_calling(1));

  // Another thread must find the key free, not wait on a mark left behind.
  std::thread other([&] { EXPECT_TRUE(call_all(set, 1, 2).has_value()); });
  other.join();
  // One call is the one that threw, the other came from the second thread, so the callback
  // survived its own exception.
  EXPECT_EQ(calls, 2);
}

TEST(SubscriberSet, UnsubscribingAfterTheTableIsGoneDoesNothing) {
  std::optional<PlainSet> set;
  set.emplace();
  Subscription a = set->insert(1, [](int) {});
  // The table goes first here, so the handle outlives what it would unsubscribe from.
  set.reset();
  Subscription moved = std::move(a);
  // Both handles go out of scope here without touching the dropped table.
}

TEST(SubscriberSet, UnsubscribingTheLastSubscriberRemovesTheSlot) {
  PlainSet set;
  {
    Subscription a = set.insert(1, [](int) {});
    EXPECT_TRUE(set.has_slot(1));
  }
  // The inner scope ended the only subscription, and the key's slot goes with it rather than
  // staying behind empty.
  EXPECT_FALSE(set.has_slot(1));
  EXPECT_TRUE(set.is_empty());
}

TEST(SubscriberSetDeathTest, RegisteringDuringDeliveryOfThatKeyStops) {
  PlainSet set;
  std::optional<Subscription> late;
  // The new callback is for the key being delivered, which stops the program; call_all's re-entry
  // on that key gives an error instead.
  Subscription a = set.insert(1, [&](int) { late.emplace(set.insert(1, [](int) {})); });
  EXPECT_DEATH((void)call_all(set, 1, 0), "while its events are being delivered");
}

TEST(SubscriberSetWithQueue, PayloadsQueuedInOnePassArriveLastFirstAndFalseRemoves) {
  QueuedSet set;
  std::vector<std::string> heard;
  Subscription a = set.insert(0, [&](const std::string& payload) {
    heard.push_back("A:" + payload);
    if (payload == "start") {
      // Emitting from a callback on the same key stores the payload and returns; B hears "start"
      // before either of these is delivered.
      set.emit(0, "P1");
      set.emit(0, "P2");
    }
    return true;
  });
  Subscription b = set.insert(0, [&](const std::string& payload) {
    heard.push_back("B:" + payload);
    return payload != "P2";  // removed after this call
  });
  set.emit(0, "start");
  // After the "start" pass the newest payload is taken first, so P2 precedes P1. B returns false
  // on P2 and is removed, so P1 reaches A alone.
  EXPECT_EQ(heard, (std::vector<std::string>{"A:start", "B:start", "A:P2", "B:P2", "A:P1"}));
  heard.clear();
  set.emit(0, "again");
  EXPECT_EQ(heard, (std::vector<std::string>{"A:again"}));
  // A is still subscribed, so the slot stays even though B has left it.
  EXPECT_TRUE(set.inner().has_slot(0));
}

TEST(SubscriberSetWithQueue, SecondThreadWaitsForBusyKeyThenDelivers) {
  QueuedSet set;
  std::atomic<bool> first_inside{false};
  std::atomic<bool> release_first{false};
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_returned{false};
  std::vector<std::string> heard;  // written only by the thread holding the delivery mark
  Subscription a = set.insert(0, [&](const std::string& payload) {
    heard.push_back(payload);
    if (payload == "first") {
      // Tells the main thread that the key is now busy; the second emission starts only after
      // this, which fixes the order of the two payloads.
      first_inside = true;
      while (!release_first) std::this_thread::yield();
      EXPECT_FALSE(second_returned.load()) << "the second emission returned during the first";
      first_done = true;
    }
    return true;
  });
  std::thread first([&] { set.emit(0, "first"); });
  while (!first_inside) std::this_thread::yield();
  std::thread second([&] {
    set.emit(0, "second");
    EXPECT_TRUE(first_done.load()) << "returned before the first delivery had finished";
    second_returned = true;
  });
  // Gives the second thread time to reach its wait. Too short a pause cannot make the test fail,
  // but the check that it has not returned early would then prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  release_first = true;
  first.join();
  second.join();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

// Fills in the origin alone, which the observer test uses as a label to tell events apart.
DocDiff doc_diff(std::string origin) {
  DocDiff diff;
  diff.origin = origin;
  return diff;
}

TEST(Observer, RootSubscribersInOrderAndEmissionsFromCallbacksFollowFirstInFirstOut) {
  Observer observer{arena::SharedArena()};
  std::vector<std::string> heard;
  Subscription a = observer.subscribe_root(
      std::make_shared<const std::function<void(const DiffEvent&)>>([&](const DiffEvent& event) {
        const std::string origin = event.doc_diff.origin.to_string();
        // A root subscriber is not tied to one container, so its event names no current target.
        EXPECT_FALSE(event.current_target.has_value());
        heard.push_back("A:" + origin);
        if (origin == "outer") {
          // As a commit inside a callback does: delivered once this delivery ends.
          observer.emit(doc_diff("first"));
          observer.emit(doc_diff("second"));
          heard.push_back("A:outer returns");
        }
      }));
  Subscription b = observer.subscribe_root(
      std::make_shared<const std::function<void(const DiffEvent&)>>([&](const DiffEvent& event) {
        heard.push_back("B:" + event.doc_diff.origin.to_string());
      }));
  observer.emit(doc_diff("outer"));
  // "A:outer returns" comes before "B:outer": the nested emits return without delivering. Each
  // queued event then goes to A and B before the next one starts.
  EXPECT_EQ(heard, (std::vector<std::string>{"A:outer", "A:outer returns", "B:outer", "A:first",
                                             "B:first", "A:second", "B:second"}));
}

}  // namespace
}  // namespace zorl_internal::subscription
