#pragma once

// What a pre-commit subscriber receives: the summary of the change about to be committed, the
// commit's origin and the handle through which the subscriber may replace the change's message
// and timestamp. The commit reads the handle after every pre-commit subscriber has run.

#include <string>

#include "zorl-internal/change.hpp"

namespace zorl_internal::pre_commit {

struct PreCommitCallbackPayload {
  // As the change stood before any subscriber ran; a replacement made through `modifier` does
  // not show here.
  change::ChangeMeta change_meta;
  std::string origin;
  change::ChangeModifier modifier;
};

}  // namespace zorl_internal::pre_commit
