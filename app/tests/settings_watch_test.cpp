#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/settings/watch.hpp"

namespace quenna_app::settings::watch {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct FakeWatcher final : FolderWatcher {
  explicit FakeWatcher(std::shared_ptr<std::atomic<bool>> live) : live(std::move(live)) {}
  bool alive() const override { return live->load(); }
  std::shared_ptr<std::atomic<bool>> live;
};

fs::path make_temp_folder(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The watcher task under the test clock, over a fake watcher whose signal the test sends.
class WatchTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_folder("settings-watch");
    folder_ = root_ / "quenna";
    app_ = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  }
  void TearDown() override {
    app_.reset();
    fs::remove_all(root_);
  }

  void start_task() {
    start(
        *app_, folder_, [this](ui::App&) { ++reloads_; },
        [this](const fs::path&, std::function<void()> signal) {
          ++watches_;
          signal_ = std::move(signal);
          live_ = std::make_shared<std::atomic<bool>>(true);
          return std::make_unique<FakeWatcher>(live_);
        });
    app_->run_until_parked();
  }
  void signal(int times) {
    for (int i = 0; i < times; ++i) signal_();
    app_->run_until_parked();
  }

  fs::path root_;
  fs::path folder_;
  std::shared_ptr<ui::App> app_;
  int reloads_ = 0;
  int watches_ = 0;
  std::function<void()> signal_;
  std::shared_ptr<std::atomic<bool>> live_;
};

TEST_F(WatchTaskTest, ABurstOfSignalsGivesOneReloadAfter100Ms) {
  fs::create_directory(folder_);
  start_task();
  EXPECT_EQ(watches_, 1);
  EXPECT_EQ(reloads_, 1);  // a new watch reloads once

  signal(5);
  app_->advance_clock(milliseconds(99));
  EXPECT_EQ(reloads_, 1);
  signal(3);  // inside the wait: taken off with the burst
  app_->advance_clock(milliseconds(1));
  EXPECT_EQ(reloads_, 2);
  app_->advance_clock(seconds(10));
  EXPECT_EQ(reloads_, 2);

  signal(1);
  app_->advance_clock(milliseconds(100));
  EXPECT_EQ(reloads_, 3);
  EXPECT_EQ(watches_, 1);
}

TEST_F(WatchTaskTest, MissingFolderReloadsEveryTwoSecondsUntilItCanBeWatched) {
  start_task();
  EXPECT_EQ(watches_, 0);
  EXPECT_EQ(reloads_, 0);
  app_->advance_clock(milliseconds(1999));
  EXPECT_EQ(reloads_, 0);
  app_->advance_clock(milliseconds(1));
  EXPECT_EQ(reloads_, 1);
  app_->advance_clock(seconds(2));
  EXPECT_EQ(reloads_, 2);

  // Back: the next check finds it, watches it and reloads once more for the new watch.
  fs::create_directory(folder_);
  app_->advance_clock(seconds(2));
  EXPECT_EQ(watches_, 1);
  EXPECT_EQ(reloads_, 4);
  app_->advance_clock(seconds(10));
  EXPECT_EQ(reloads_, 4);
}

TEST_F(WatchTaskTest, ADeadWatchIsDroppedAndTheFolderLookedForAgain) {
  fs::create_directory(folder_);
  start_task();
  // The folder goes: the watch dies and says so.
  fs::remove(folder_);
  live_->store(false);
  signal(1);
  app_->advance_clock(milliseconds(100));
  EXPECT_EQ(reloads_, 2);
  app_->advance_clock(seconds(2));
  EXPECT_EQ(reloads_, 3);
  EXPECT_EQ(watches_, 1);

  // A folder made in its place gets a new watch.
  fs::create_directory(folder_);
  app_->advance_clock(seconds(2));
  EXPECT_EQ(watches_, 2);
  EXPECT_EQ(reloads_, 5);

  // A folder that moved away and was replaced at once: the old watch is dead, a new one
  // is made without the two-second wait.
  live_->store(false);
  signal(1);
  app_->advance_clock(milliseconds(100));
  EXPECT_EQ(watches_, 3);
  EXPECT_EQ(reloads_, 7);
}

TEST_F(WatchTaskTest, AFolderThatCannotBeWatchedIsCheckedEveryTwoSeconds) {
  fs::create_directory(folder_);
  start(
      *app_, folder_, [this](ui::App&) { ++reloads_; },
      [this](const fs::path&, std::function<void()>) -> std::unique_ptr<FolderWatcher> {
        ++watches_;
        return nullptr;
      });
  app_->run_until_parked();
  EXPECT_EQ(reloads_, 0);
  app_->advance_clock(seconds(4));
  EXPECT_EQ(reloads_, 2);
  EXPECT_EQ(watches_, 3);
}

// Counts signals from the watcher's own thread.
struct SignalCounter {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;

  std::function<void()> signal() {
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
      arrived.notify_all();
    };
  }
  // Waits (generously) until more than `seen` signals came; gives whether they did.
  bool more_than(int seen) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, seconds(10), [&] { return count > seen; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
  // The count once no signal has come for a while.
  int quiet() {
    while (true) {
      int before = now();
      std::this_thread::sleep_for(milliseconds(200));
      if (now() == before) return before;
    }
  }
};

TEST(FolderWatcher, InotifySignalsChangesAndEndsWithItsFolder) {
  fs::path root = make_temp_folder("settings-inotify");
  fs::path folder = root / "watched";
  fs::create_directory(folder);
  SignalCounter counter;
  auto watcher = watch_folder(folder, counter.signal());
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(watcher->alive());

  std::ofstream(folder / "settings.json") << "{}";
  ASSERT_TRUE(counter.more_than(0));
  int seen = counter.now();
  fs::rename(folder / "settings.json", folder / "moved.json");
  ASSERT_TRUE(counter.more_than(seen));
  seen = counter.now();
  fs::remove(folder / "moved.json");
  ASSERT_TRUE(counter.more_than(seen));

  // Reading a file in the folder is no event: a reload must not cause another.
  seen = counter.now();
  std::ofstream(folder / "quiet.json") << "{}";
  ASSERT_TRUE(counter.more_than(seen));
  seen = counter.quiet();
  { std::ifstream(folder / "quiet.json").get(); }
  EXPECT_EQ(counter.quiet(), seen);

  fs::remove_all(folder);
  ASSERT_TRUE(counter.more_than(seen));
  for (int i = 0; i < 1000 && watcher->alive(); ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_FALSE(watcher->alive());
  watcher.reset();
  fs::remove_all(root);

  EXPECT_EQ(watch_folder(root / "missing", [] {}), nullptr);
}

TEST(SignalChannel, SignalsSentFromAnotherThreadWakeTheTask) {
  auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
  auto channel = std::make_shared<SignalChannel>(app->dispatcher());
  channel->send();  // waiting already: taken without suspending
  int received = 0;
  app->spawn([channel, &received](ui::AsyncApp) -> ui::Task<void> {
       for (int i = 0; i < 2; ++i) {
         co_await channel->receive();
         ++received;
       }
     })
      .detach();
  app->run_until_parked();
  EXPECT_EQ(received, 1);
  std::thread([channel] { channel->send(); }).join();
  app->run_until_parked();
  EXPECT_EQ(received, 2);
  channel->send();
  channel->send();
  EXPECT_EQ(channel->drain(), 2u);
  EXPECT_EQ(channel->drain(), 0u);
}

}  // namespace
}  // namespace quenna_app::settings::watch
