#pragma once

// Timing lines: how long the page's heavy steps took, printed to standard error while the
// environment variable QUENNA_TIMING is present (with any value, even empty).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quenna_canvas::timing {

using Clock = std::chrono::steady_clock;

// Whether QUENNA_TIMING is present; read once per process.
bool enabled();

// The line for a step `label` ("prepare", "shape", "stack", "spell", "sweep") that took
// `milliseconds` over `count` blocks: "timing: prepare 12 blocks  3.4 ms" and a line feed.
std::string line(std::string_view label, std::size_t count, double milliseconds);

// Milliseconds from `start` to now; 0 when the clock went backwards.
double elapsed_ms(Clock::time_point start);

// Prints the line for `label` to standard error when timing is on.
void report(std::string_view label, std::size_t count, Clock::time_point start);

}  // namespace quenna_canvas::timing
