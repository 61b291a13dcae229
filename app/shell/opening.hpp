#pragma once

// Bringing documents into windows: New (a numbered untitled document in a window of its own),
// Open (the open panel), and opening a path in the right window. The `Shell` operations are
// declared with the shell (app/shell.hpp) and defined in opening.cpp.
//
// Runs on the UI thread.

#include <cstdint>
#include <vector>

namespace quenna_app::shell::opening {

// The smallest number from 1 up that is not in `taken`.
std::uint32_t first_free_number(const std::vector<std::uint32_t>& taken);

}  // namespace quenna_app::shell::opening
