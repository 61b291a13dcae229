#pragma once

// Helpers the text state tests share.

#include "zorl-common/container_id.hpp"
#include "zorl-internal/container/idx.hpp"

namespace zorl_internal::tests {

inline container::idx::ContainerIdx text_idx() {
  return container::idx::ContainerIdx::from_type_and_slot(zorl_common::ContainerType::Text, 0);
}

}  // namespace zorl_internal::tests
