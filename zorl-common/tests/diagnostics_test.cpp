/*
 * Takes the event sink through its life in one test: an emit without a sink is dropped, an
 * installed sink gets target, message and fields, and a removed one gets nothing more.
 */
#include "zorl-common/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorl_common::diagnostics {
namespace {

TEST(Diagnostics, SilentWithoutASinkAndDeliversFieldsWithOne) {
  ASSERT_FALSE(enabled());
  emit(Level::Warn, "t", "dropped");

  std::vector<std::string> seen;
  Sink previous = set_sink([&](const Event& e) {
    std::string line = std::string(e.target) + " " + std::string(e.message);
    for (const auto& f : e.fields) line += " " + std::string(f.name) + "=" + f.value;
    seen.push_back(line);
  });
  EXPECT_FALSE(previous);
  EXPECT_TRUE(enabled());
  const Field fields[] = {{"id", "7"}};
  emit(Level::Info, "zorl_internal::state", "Missing parent", fields);
  // The lambda writes to `seen` by reference, so it must be uninstalled before the test ends;
  // set_sink returns the sink it replaced.
  EXPECT_TRUE(set_sink({}));
  EXPECT_FALSE(enabled());
  emit(Level::Info, "t", "after");
  EXPECT_EQ(seen, (std::vector<std::string>{"zorl_internal::state Missing parent id=7"}));
}

}  // namespace
}  // namespace zorl_common::diagnostics
