#pragma once

// Watching the settings folder. A file-system watcher on the folder (not recursive) turns
// every change of an entry into an empty signal on a channel; a task on the UI thread waits
// for a signal, lets 100 ms of a burst gather, takes every signal that came meanwhile and
// reloads once. Editors that save through temporary files and renames cause several
// events; they all count, whatever file they concern, and the reload itself does nothing
// when the text did not change. While the folder is missing (or cannot be watched) the
// task reloads every 2 seconds instead, and watches again once the folder is back.

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/app.hpp"
#include "ui/executor.hpp"

namespace quenna_app::settings::watch {

// How long a burst of events may take before the one reload.
inline constexpr std::chrono::milliseconds kSettle{100};
// How often a missing folder is looked for.
inline constexpr std::chrono::seconds kRecheck{2};

// An unbounded channel of empty signals: any thread sends, one task on the UI thread
// receives. Signals are counted, not queued as values.
class SignalChannel {
 public:
  explicit SignalChannel(std::weak_ptr<ui::Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;

  // Sends one signal; wakes the waiting task. Safe from any thread.
  void send();
  // Takes every signal waiting; gives how many there were.
  std::size_t drain();

  // `co_await channel.receive()` suspends until a signal is there and takes it.
  class Receive {
   public:
    explicit Receive(SignalChannel& channel) : channel_(channel) {}
    Receive(const Receive&) = delete;
    Receive& operator=(const Receive&) = delete;
    ~Receive();
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) {
      return channel_.wait(self.promise().life, self);
    }
    void await_resume() noexcept {}

   private:
    SignalChannel& channel_;
  };
  Receive receive() { return Receive(*this); }

 private:
  friend class Receive;
  // Takes a waiting signal (false: do not suspend) or parks the task until `send`.
  bool wait(const std::shared_ptr<ui::detail::TaskLife>& life, std::coroutine_handle<> leaf);
  void forget_waiter();

  std::weak_ptr<ui::Dispatcher> dispatcher_;
  std::mutex mutex_;  // guards pending_ and the waiter; leaf lock
  std::size_t pending_ = 0;
  std::weak_ptr<ui::detail::TaskLife> waiter_life_;
  std::coroutine_handle<> waiter_;
};

// A watch on one folder. The watcher calls its signal on a thread of its own for every
// event; once the folder is deleted or moved the watch says nothing more about the path
// and is dead.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  virtual bool alive() const = 0;
};

// Makes a watcher on `folder` whose events call `signal`; null when the folder cannot be
// watched.
using WatcherFactory = std::function<std::unique_ptr<FolderWatcher>(
    const std::filesystem::path& folder, std::function<void()> signal)>;

// The system's watcher (inotify): entries created, deleted, changed, renamed in or out,
// and the folder's own deletion or move (which also ends the watch). Reading files in the
// folder is no event, so that a reload never causes another.
std::unique_ptr<FolderWatcher> watch_folder(const std::filesystem::path& folder,
                                            std::function<void()> signal);

// Spawns the watcher task on the foreground executor and detaches it: it runs for the life
// of the application, calling `reload` as one update each time.
void start(ui::App& app, std::filesystem::path folder, std::function<void(ui::App&)> reload,
           WatcherFactory factory = watch_folder);

}  // namespace quenna_app::settings::watch
