#pragma once

// Odd files for the tests of the readers of settings.json and view-state.json: a named pipe
// with no writer, and a step that must not block on it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace quenna_app::odd_files {

// Makes a named pipe at `path`; false when the system refuses.
inline bool make_fifo(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Runs `step` on a thread of its own and gives whether it finished within five seconds. A
// step still blocked then (opening or reading the named pipe at `fifo`) is released by
// opening the pipe for writing and closing it again, which gives its reader the end of the
// file, so that a failing test ends instead of hanging.
inline bool finishes(const std::function<void()>& step, const std::filesystem::path& fifo) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    step();
    done.set_value();
  });
  const bool in_time = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return in_time;
}

}  // namespace quenna_app::odd_files
