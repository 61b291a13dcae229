/*
 * Turns changes in a folder into reloads: inotify events read on a separate thread become counted
 * signals, and a coroutine spawned by `start` answers them. Control crosses over in
 * `SignalChannel::send`, which posts the waiting task to the dispatcher instead of reloading on
 * the watcher's thread. The channel is shared by the task and the watcher's callback, each holding
 * it by shared pointer. When no watch can be had, the same loop falls back to timed reloads.
 */
#include "app/settings/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace quenna_app::settings::watch {
namespace {

namespace fs = std::filesystem;

// Changes of entries and of the folder itself; opening and reading are left out.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(int inotify, int stop, std::function<void()> signal)
      : inotify_(inotify), stop_(stop), signal_(std::move(signal)) {
    // Started in the body, once every member is initialised, because `run` uses them at once.
    thread_ = std::thread([this] { run(); });
  }
  ~InotifyWatcher() override {
    std::uint64_t one = 1;
    // The thread wakes on the event counter; its only failure is an overflow, impossible here.
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
    // Joined before the descriptors are closed, since the thread polls both until it returns.
    thread_.join();
    ::close(inotify_);
    ::close(stop_);
  }
  bool alive() const override { return alive_.load(); }

 private:
  void run() {
    std::array<pollfd, 2> fds{pollfd{inotify_, POLLIN, 0}, pollfd{stop_, POLLIN, 0}};
    alignas(inotify_event) std::array<char, 4096> buffer;
    while (true) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      ssize_t n = ::read(inotify_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        // Marked dead before signalling, so that the task this signal wakes finds `alive()` false
        // and drops the watcher.
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) alive_.store(false);
        signal_();
        // Records vary in length: a 16-byte header with a `len` of 16 moves `at` on by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int inotify_;
  int stop_;
  std::function<void()> signal_;
  std::atomic<bool> alive_{true};
  std::thread thread_;
};

// The watcher task. Parameters live in the coroutine frame for as long as it runs.
ui::Task<void> run(ui::AsyncApp app, fs::path folder, std::function<void(ui::App&)> reload,
                   WatcherFactory factory, std::shared_ptr<SignalChannel> channel) {
  std::unique_ptr<FolderWatcher> watcher;
  auto reload_once = [&] { (void)app.update([&](ui::App& a) { reload(a); }); };
  while (!app.is_released()) {
    if (watcher && !watcher->alive()) watcher.reset();
    std::error_code error;
    bool present = fs::is_directory(folder, error);
    if (present && !watcher) {
      watcher = factory(folder, [channel] { channel->send(); });
      // A new watch may have missed changes made while there was none.
      if (watcher) reload_once();
    }
    // Of five quick events the first resumes the task, the other four are counted during the timer
    // and taken by `drain`, which leaves one reload.
    if (present && watcher) {
      co_await channel->receive();
      co_await app.timer(kSettle);
      channel->drain();
      reload_once();
      continue;
    }
    // Reached when the folder is missing or the factory gave null. An old watch must go, or none
    // would be made for the folder that comes back.
    watcher.reset();
    co_await app.timer(kRecheck);
    reload_once();
  }
}

}  // namespace

void SignalChannel::send() {
  std::shared_ptr<ui::detail::TaskLife> life;
  std::coroutine_handle<> leaf;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      ++pending_;
      return;
    }
    life = waiter_life_.lock();
    // Taking the handle out means that a second `send` counts a signal instead of resuming the
    // same suspension twice.
    leaf = std::exchange(waiter_, {});
    waiter_life_.reset();
  }
  auto dispatcher = dispatcher_.lock();
  if (!dispatcher || !life) return;
  std::weak_ptr<ui::detail::TaskLife> weak = life;
  // The task may end before the posted call runs, so its life is checked again there.
  dispatcher->post([weak, leaf] {
    if (auto alive = weak.lock()) ui::detail::resume_chain(alive, leaf);
  });
}

std::size_t SignalChannel::drain() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, 0);
}

bool SignalChannel::wait(const std::shared_ptr<ui::detail::TaskLife>& life,
                         std::coroutine_handle<> leaf) {
  std::lock_guard lock(mutex_);
  // A task parks only at a count of zero and `send` counts only without a waiter, so the two never
  // coexist.
  if (pending_ > 0) {
    --pending_;
    return false;
  }
  waiter_life_ = life;
  waiter_ = leaf;
  return true;
}

void SignalChannel::forget_waiter() {
  std::lock_guard lock(mutex_);
  waiter_ = {};
  waiter_life_.reset();
}

// A coroutine frame destroyed while suspended thus leaves no dangling handle for `send` to resume.
SignalChannel::Receive::~Receive() { channel_.forget_waiter(); }

std::unique_ptr<FolderWatcher> watch_folder(const fs::path& folder, std::function<void()> signal) {
  int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) return nullptr;
  if (::inotify_add_watch(inotify, folder.c_str(), kEvents) < 0) {
    ::close(inotify);
    return nullptr;
  }
  int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    ::close(inotify);
    return nullptr;
  }
  return std::make_unique<InotifyWatcher>(inotify, stop, std::move(signal));
}

void start(ui::App& app, fs::path folder, std::function<void(ui::App&)> reload,
           WatcherFactory factory) {
  auto channel = std::make_shared<SignalChannel>(app.dispatcher());
  app.foreground()
      .spawn(run(app.to_async(), std::move(folder), std::move(reload), std::move(factory),
                 std::move(channel)))
      .detach();
}

}  // namespace quenna_app::settings::watch
