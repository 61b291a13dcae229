// Feeds arbitrary bytes to the tree state part reader and the position arena reader. Every input
// must give a state or an error; a decoded state must answer every walk, and its own encoding
// must decode again to the same bytes.
#include "zorl-internal/state/tree_state.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/encoding/arena.hpp"

namespace {

using zorl_internal::state::tree_state::TreeParentId;
using zorl_internal::state::tree_state::TreeState;

void read_tree(std::span<const std::uint8_t> bytes) {
  const auto idx = zorl_internal::container::idx::ContainerIdx::from_type_and_slot(
      zorl_common::ContainerType::Tree, 1);
  auto decoded = TreeState::decode_snapshot_fast(idx, {}, bytes, 7);
  if (!decoded) return;
  (void)decoded->get_value();
  (void)decoded->to_diff();
  (void)decoded->get_all_tree_nodes_under(TreeParentId::deleted());
  for (const auto& id : decoded->nodes()) {
    if (!decoded->is_node_deleted(id)) zorl_common::die("decoded node has no answer");
    (void)decoded->get_index_by_tree_id(id);
  }
  std::vector<std::uint8_t> encoded;
  decoded->encode_snapshot(encoded);
  auto again = TreeState::decode_snapshot_fast(idx, {}, encoded, 7);
  if (!again) zorl_common::die("re-encoded tree does not decode");
  std::vector<std::uint8_t> encoded_again;
  again->encode_snapshot(encoded_again);
  if (encoded != encoded_again) zorl_common::die("tree encoding is not stable");
}

void read_positions(std::span<const std::uint8_t> bytes) {
  using zorl_internal::encoding::arena::PositionArena;
  auto arena = PositionArena::decode(bytes);
  if (!arena) return;
  auto positions = arena->try_parse_to_positions();
  if (!positions) return;
  std::vector<std::span<const std::uint8_t>> views(positions->begin(), positions->end());
  auto again = PositionArena::decode(PositionArena::from_positions(views).encode());
  if (!again || again->try_parse_to_positions() != positions) {
    zorl_common::die("positions do not round-trip");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  read_tree(bytes);
  read_positions(bytes);
  return 0;
}
