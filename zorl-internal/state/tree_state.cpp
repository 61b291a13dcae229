#include "zorl-internal/state/tree_state.hpp"

#include <string>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::state::tree_state {

std::expected<TreeState, ZorlError> TreeState::decode_snapshot_fast(ContainerIdx idx, ZorlValue,
                                                                    ByteView bytes,
                                                                    zorl_common::PeerID peer) {
  TreeState state(idx, peer);
  state.state_part_ = zorl_common::Bytes::copy_from(bytes);
  return state;
}

}  // namespace zorl_internal::state::tree_state
