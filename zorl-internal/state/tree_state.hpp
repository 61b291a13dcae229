#pragma once

// The tree container state. For now it is the shared stand-in body (stand_in_state.hpp), which
// keeps the value and the stored state part and takes no operation or diff.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "zorl-internal/state/stand_in_state.hpp"

namespace zorl_internal::state::tree_state {

using stand_in_state::ByteView;

class TreeState : public stand_in_state::StandInState {
 public:
  TreeState(ContainerIdx idx, zorl_common::PeerID peer) : StandInState(idx), peer_(peer) {}

  event::Diff to_diff() const { return event::Diff{event::TreeDiff{}}; }
  zorl_common::PeerID peer() const { return peer_; }

  // Rebuilds the whole tree from the bytes after the blob header (a tree has no value part).
  static std::expected<TreeState, ZorlError> decode_snapshot_fast(ContainerIdx idx, ZorlValue value,
                                                                  ByteView bytes,
                                                                  zorl_common::PeerID peer);

 private:
  zorl_common::PeerID peer_ = 0;
};

}  // namespace zorl_internal::state::tree_state
