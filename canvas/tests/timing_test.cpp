/*
 * Fixes the exact text of a timing line, and checks that report prints one when QUENNA_TIMING is
 * present in the environment and nothing when it is absent.
 */
#include "canvas/timing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenna_canvas::timing {
namespace {

TEST(Timing, LineFormat) {
  struct Case {
    const char* label;
    std::size_t count;
    double ms;
    const char* line;
  };
  // Milliseconds are rounded to one decimal, so 3.44 gives 3.4 and 17.06 gives 17.1.
  const Case cases[] = {
      {"prepare", 1, 3.44, "timing: prepare 1 blocks  3.4 ms\n"},
      {"shape", 12, 0, "timing: shape   12 blocks  0.0 ms\n"},
      {"stack", 4100, 17.06, "timing: stack   4100 blocks  17.1 ms\n"},
      {"spell", 0, 1234.5, "timing: spell   0 blocks  1234.5 ms\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(c.label, c.count, c.ms), c.line);
}

// The variable is read once per process, so each case runs in a fresh child process.
void report_with(const char* value) {
  if (value != nullptr)
    setenv("QUENNA_TIMING", value, 1);
  else
    unsetenv("QUENNA_TIMING");
  report("prepare", 7, Clock::now());
  // The exit code carries enabled() back to the parent process: 3 for on, 4 for off.
  std::exit(enabled() ? 3 : 4);
}

TEST(TimingDeathTest, OnWhenPresentEvenEmpty) {
  // The threadsafe style runs the test binary afresh for each child, so no earlier reading of the
  // variable is inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_with(""), testing::ExitedWithCode(3),
              "^timing: prepare 7 blocks  [0-9]+\\.[0-9] ms\n$");
  EXPECT_EXIT(report_with("1"), testing::ExitedWithCode(3), "timing: prepare 7 blocks");
  EXPECT_EXIT(report_with(nullptr), testing::ExitedWithCode(4), "^$");
}

}  // namespace
}  // namespace quenna_canvas::timing
