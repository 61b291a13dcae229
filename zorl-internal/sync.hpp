#pragma once

// The engine's plain locks, as the engine's modules name them (zorl-common/sync.hpp).

#include "zorl-common/sync.hpp"

namespace zorl_internal::sync {

using zorl_common::sync::expect_not_poisoned;
using zorl_common::sync::LockResult;
using zorl_common::sync::Mutex;
using zorl_common::sync::MutexGuard;
using zorl_common::sync::ReadGuard;
using zorl_common::sync::RwLock;
using zorl_common::sync::WriteGuard;

}  // namespace zorl_internal::sync
