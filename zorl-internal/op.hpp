#pragma once

// A stored operation: its counter, the container it acts on and its content.

#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/op/content.hpp"

namespace zorl_internal::op {

struct Op {
  zorl_common::Counter counter = 0;
  container::idx::ContainerIdx container;
  content::InnerContent content;
};

}  // namespace zorl_internal::op
