#include "core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quenna::parallel {

namespace {

// Threads kept waiting for parts, started as the first large pieces of work need them: starting
// a thread costs about as much as reading a thousand of a book's nodes.
class Pool {
 public:
  // Runs `task(i)` for `i` in [0, count), `count` at least 2: part 0 on the calling thread, the
  // others on the pool's threads, or on the calling thread once it is free and no thread has
  // taken them. Returns when all are done, then rethrows the first exception a part threw.
  void run(const std::function<void(std::size_t)>& task, std::size_t count) {
    Call call{&task, count - 1, nullptr};
    // Made before anything is queued: once a job is queued, this frame must outlive it.
    std::vector<Job> jobs;
    jobs.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) jobs.push_back(Job{&call, i});
    {
      std::lock_guard<std::mutex> guard(mutex_);
      start_threads_locked(std::min(count, parts()) - 1);
      queue_.insert(queue_.end(), jobs.begin(), jobs.end());
    }
    wake_.notify_all();
    std::exception_ptr first;
    try {
      task(0);
    } catch (...) {
      first = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Parts no thread has taken yet are done here.
    while (call.left > 0) {
      if (const auto job = take_locked(call)) {
        lock.unlock();
        perform(*job);
        lock.lock();
        continue;
      }
      done_.wait(lock);
    }
    if (!first) first = call.error;
    lock.unlock();
    if (first) std::rethrow_exception(first);
  }

 private:
  // One call of `run`, on its caller's stack until every part is done.
  struct Call {
    const std::function<void(std::size_t)>* task;
    std::size_t left;          // parts not yet done, guarded by `mutex_`
    std::exception_ptr error;  // the first a part threw, guarded by `mutex_`
  };
  // One part of a call.
  struct Job {
    Call* call;
    std::size_t index;
  };

  void start_threads_locked(std::size_t wanted) {
    while (threads_ < wanted) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (...) {
        return;  // the calling thread does the parts no thread takes
      }
      ++threads_;
    }
  }

  // The first queued job of `call`: a caller waiting for its parts does only its own, so it is
  // never held up by another call's work.
  std::optional<Job> take_locked(const Call& call) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->call == &call) {
        const Job job = *it;
        queue_.erase(it);
        return job;
      }
    }
    return std::nullopt;
  }

  // Runs `job` without the lock, then counts it done, keeping its exception for the caller.
  void perform(const Job& job) {
    std::exception_ptr error;
    try {
      (*job.call->task)(job.index);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (error && !job.call->error) job.call->error = error;
    if (--job.call->left == 0) done_.notify_all();
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      perform(job);
      lock.lock();
    }
  }

  std::mutex mutex_;  // guards the members below and every queued call's counts; taken alone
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
