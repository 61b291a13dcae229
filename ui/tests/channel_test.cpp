/*
 * Drives unbounded and oneshot channels from coroutines on a dispatcher the test steps by hand. A
 * coroutine that owns the receiving end is spawned on the foreground executor and suspends while
 * nothing is queued. A send only queues its value, so `run_until_parked` has to run before the
 * coroutine can record it. The coroutines write through raw pointers to test locals, which are
 * declared before the `TaskHandle` so that they outlive the frame.
 */
#include "ui/channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/executor.hpp"

namespace ui {
namespace {

struct ChannelLoop {
  // Member order matters: the dispatcher is built from the clock, and the executor from the
  // dispatcher.
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>(clock);
  ForegroundExecutor foreground{dispatcher};
};

// The frame owns the receiver, so destroying the task closes the channel. `*ended` is set only
// when `next()` yields nothing; a cancelled task leaves it false.
Task<void> drain(Receiver<std::string> receiver, std::vector<std::string>* seen, bool* ended) {
  while (auto value = co_await receiver.next()) seen->push_back(*value);
  *ended = true;
}

TEST(Channel, QueueYieldsInOrderThenEndsWhenEverySenderIsGone) {
  ChannelLoop f;
  auto [sender, receiver] = unbounded<std::string>();
  std::vector<std::string> seen;
  bool ended = false;
  // Sent before anyone waits: kept.
  EXPECT_TRUE(sender.send("a"));
  TaskHandle task = f.foreground.spawn(drain(std::move(receiver), &seen, &ended));
  f.dispatcher->run_until_parked();
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));

  Sender<std::string> copy = sender;
  EXPECT_TRUE(copy.send("b"));
  EXPECT_TRUE(sender.send("c"));
  // The receiver is woken through the dispatcher, never inside send.
  EXPECT_EQ(seen.size(), 1u);
  f.dispatcher->run_until_parked();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));

  sender = Sender<std::string>();
  f.dispatcher->run_until_parked();
  EXPECT_FALSE(ended);  // a copy still sends
  copy = Sender<std::string>();
  f.dispatcher->run_until_parked();
  EXPECT_TRUE(ended);
}

TEST(Channel, SendingAfterTheReceiverIsGoneFails) {
  auto [sender, receiver] = unbounded<int>();
  EXPECT_FALSE(sender.is_closed());
  // Assigning an empty receiver drops the old one; the sender sees that at once, with no
  // dispatcher run.
  receiver = Receiver<int>();
  EXPECT_TRUE(sender.is_closed());
  EXPECT_FALSE(sender.send(1));

  auto [one, reply] = oneshot<int>();
  reply = OneshotReceiver<int>();
  EXPECT_TRUE(one.is_closed());
  EXPECT_FALSE(one.send(1));
}

// The outer optional tells whether the wait is over, the inner what it gave: `*out` stays empty
// while waiting, and holds an empty optional once the sender is dropped unsent.
Task<void> await_one(OneshotReceiver<int> receiver, std::optional<std::optional<int>>* out) {
  *out = co_await receiver.receive();
}

TEST(Channel, OneshotYieldsTheValueOrNoneWhenTheSenderIsDropped) {
  ChannelLoop f;
  {
    auto [sender, receiver] = oneshot<int>();
    std::optional<std::optional<int>> got;
    TaskHandle task = f.foreground.spawn(await_one(std::move(receiver), &got));
    f.dispatcher->run_until_parked();
    EXPECT_FALSE(got);
    EXPECT_TRUE(sender.send(7));
    f.dispatcher->run_until_parked();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
  }
  {
    auto [sender, receiver] = oneshot<int>();
    std::optional<std::optional<int>> got;
    TaskHandle task = f.foreground.spawn(await_one(std::move(receiver), &got));
    f.dispatcher->run_until_parked();
    sender = OneshotSender<int>();
    f.dispatcher->run_until_parked();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
  }
}

// A task cancelled while it waits leaves nothing behind that a later send could resume.
TEST(Channel, ACancelledWaiterIsNeverResumed) {
  ChannelLoop f;
  auto [sender, receiver] = unbounded<std::string>();
  std::vector<std::string> seen;
  bool ended = false;
  {
    TaskHandle task = f.foreground.spawn(drain(std::move(receiver), &seen, &ended));
    // Lets the task reach its wait in `next()` before the handle drops; otherwise it would be
    // cancelled before it had started.
    f.dispatcher->run_until_parked();
  }
  // The receiver went with the task's frame.
  EXPECT_FALSE(sender.send("late"));
  f.dispatcher->run_until_parked();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(ended);
}

TEST(Channel, ValuesSentFromAnotherThreadArriveInOrder) {
  ChannelLoop f;
  auto [sender, receiver] = unbounded<std::string>();
  std::vector<std::string> seen;
  bool ended = false;
  TaskHandle task = f.foreground.spawn(drain(std::move(receiver), &seen, &ended));
  f.dispatcher->run_until_parked();
  // The thread takes the only live sender with it, so once it has finished the channel ends after
  // value 99 and `ended` becomes true.
  std::thread other([sender = std::move(sender)]() mutable {
    for (int i = 0; i < 100; ++i) sender.send(std::to_string(i));
  });
  other.join();
  f.dispatcher->run_until_parked();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], std::to_string(i));
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace ui
