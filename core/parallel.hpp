#pragma once

// Cutting a large piece of reading work into parts that run on threads of their own. A book's
// projection reads tens of thousands of engine containers, most of the time waiting for memory;
// several threads wait side by side.

#include <cstddef>
#include <functional>

namespace quenna::parallel {

// How many threads a large piece of work may use at once: the processors this process may run
// on, at most 8 (past that the memory they share is the limit), at least 1.
std::size_t parts();

// Runs `task(i)` for every `i` in [0, count): task 0 on the calling thread, the others on a
// few threads kept for this, at most `parts() - 1` (on the calling thread too when none is free or
// can be started), and returns once every task is done; a task's exception is rethrown then (the
// first, when several throw). Safe to call from several threads, and from within a task.
void run(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace quenna::parallel
