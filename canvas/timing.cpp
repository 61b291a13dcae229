/*
 * Formats a step's elapsed time as one line and writes it to standard error on request.
 */
#include "canvas/timing.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace quenna_canvas::timing {

bool enabled() {
  static const bool on = std::getenv("QUENNA_TIMING") != nullptr;
  return on;
}

std::string line(std::string_view label, std::size_t count, double milliseconds) {
  // Pads short labels to seven characters: "shape" gains two spaces, longer labels stay whole.
  return fmt::format("timing: {:<7} {} blocks  {:.1f} ms\n", label, count, milliseconds);
}

double elapsed_ms(Clock::time_point start) {
  const auto difference = Clock::now() - start;
  if (difference.count() < 0) return 0;
  return std::chrono::duration<double>(difference).count() * 1000;
}

void report(std::string_view label, std::size_t count, Clock::time_point start) {
  // Checked first, so a disabled run skips the clock and the formatting.
  if (!enabled()) return;
  const std::string text = line(label, count, elapsed_ms(start));
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace quenna_canvas::timing
