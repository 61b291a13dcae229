/*
 * A detached counter and its copy add into one shared private value, so 2.5 and -1 read as 1.5
 * from the counter and through the general Handler made from it.
 */
#include <gtest/gtest.h>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/counter.hpp"

namespace zorl_internal::handler {
namespace {

TEST(DetachedCounter, IncrementsAddUpInItsPrivateValue) {
  const CounterHandler counter = CounterHandler::new_detached();
  const CounterHandler clone = counter;
  ASSERT_TRUE(counter.increment(2.5).has_value());
  ASSERT_TRUE(clone.increment(-1).has_value());
  EXPECT_EQ(counter.get_value(), ZorlValue(1.5));
  EXPECT_EQ(Handler(counter).get_deep_value(), ZorlValue(1.5));
  EXPECT_EQ(counter.id(), detached_id(ContainerType::Counter));
}

}  // namespace
}  // namespace zorl_internal::handler
