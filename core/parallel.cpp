#include "core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace quenna::parallel {

namespace {

// Threads kept waiting for parts, started as the first large pieces of work need them: starting
// a thread costs about as much as reading a thousand of a book's nodes.
class Pool {
 public:
  // At most this many threads wait, beside the calling thread (see `parts`).
  static constexpr std::size_t kMaxThreads = 7;

  // One part of one call of `run`.
  struct Job {
    const std::function<void(std::size_t)>* task;
    std::size_t index;
    std::size_t* left;  // the call's parts not yet done, guarded by `mutex_`
  };

  // Runs `task(i)` for `i` in [0, count), `count` at least 2: part 0 on the calling thread, the
  // others on the pool's threads, or on the calling thread once it is free and no thread has
  // taken them; returns when all are done.
  void run(const std::function<void(std::size_t)>& task, std::size_t count) {
    std::size_t left = count - 1;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      start_threads_locked(std::min<std::size_t>(count - 1, kMaxThreads));
      for (std::size_t i = 1; i < count; ++i) queue_.push_back(Job{&task, i, &left});
    }
    wake_.notify_all();
    task(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Parts no thread has taken yet are done here.
    while (left > 0) {
      if (const auto job = take_locked(&left)) {
        lock.unlock();
        (*job->task)(job->index);
        lock.lock();
        finish_locked(*job);
        continue;
      }
      done_.wait(lock);
    }
  }

 private:
  void start_threads_locked(std::size_t wanted) {
    while (threads_ < wanted) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return;  // the calling thread does the parts no thread takes
      }
      ++threads_;
    }
  }

  // The first queued job of the call whose count is `left`, else any queued job.
  std::optional<Job> take_locked(const std::size_t* left) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->left == left) {
        const Job job = *it;
        queue_.erase(it);
        return job;
      }
    }
    return std::nullopt;
  }

  void finish_locked(const Job& job) {
    if (--*job.left == 0) done_.notify_all();
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*job.task)(job.index);
      lock.lock();
      finish_locked(job);
    }
  }

  std::mutex mutex_;  // guards the members below; taken alone
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
};

Pool& pool() {
  // Never destroyed: its threads wait for work until the process ends.
  static Pool* const shared = new Pool();
  return *shared;
}

}  // namespace

std::size_t parts() {
  // The processors this process may run on, which a machine's count overstates when the
  // process is confined to some.
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof(set), &set) == 0
                         ? CPU_COUNT(&set)
                         : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(usable, 1)), 1, 8);
}

void run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  pool().run(task, count);
}

}  // namespace quenna::parallel
