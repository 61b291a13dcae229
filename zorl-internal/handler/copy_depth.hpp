#pragma once

// The nesting guard of container copies. Copying an attached container copies its child
// containers in turn, and a stored document can hold a container inside itself, so every copy,
// whatever its kind, counts on one per-thread counter and stops where a deep read would.

#include "zorl-common/error.hpp"

namespace zorl_internal::handler {

// Counts one level of copying for as long as it lives.
class CopyDepthGuard {
 public:
  CopyDepthGuard();
  ~CopyDepthGuard();
  CopyDepthGuard(const CopyDepthGuard&) = delete;
  CopyDepthGuard& operator=(const CopyDepthGuard&) = delete;

  // Whether the copies running on this thread nest deeper than `zorl_common::kMaxValueDepth`.
  static bool too_deep();
};

// The error of a copy nested too deep: "containers nested deeper than 512 levels".
zorl_common::ZorlError copy_too_deep();

}  // namespace zorl_internal::handler
