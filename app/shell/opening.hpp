#pragma once

// Bringing documents into windows: New (a numbered untitled document in a window of its own),
// Open (the open panel), and opening a path in the right window. The `Shell` operations are
// declared with the shell (app/shell.hpp) and defined in opening.cpp.
//
// Runs on the UI thread.

#include <cstdint>
#include <vector>

#include "ui/app.hpp"

namespace quenna_app::shell::opening {

// The smallest number from 1 up that is not in `taken`.
std::uint32_t first_free_number(const std::vector<std::uint32_t>& taken);

// The number a new untitled document takes: the first not held by an open window's untitled,
// unimported document. Reads every shell, so call it when none is being updated.
std::uint32_t number_for_a_new_quenna(ui::App& app);

}  // namespace quenna_app::shell::opening
