#pragma once

// A stored operation: its counter, the container it acts on and its content. A raw operation
// is a local one before it is logged, with its full id and its content still holding values.

#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/op/content.hpp"

namespace zorl_internal::op {

struct Op {
  zorl_common::Counter counter = 0;
  container::idx::ContainerIdx container;
  content::InnerContent content;
};

struct RawOp {
  zorl_common::ID id;
  zorl_common::Lamport lamport = 0;
  container::idx::ContainerIdx container;
  content::RawOpContent content;
};

}  // namespace zorl_internal::op
