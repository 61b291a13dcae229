// Feeds arbitrary bytes to the movable list's value-part and state-part readers. Every input
// must give a state or an error; a state that decodes must read, write and read back the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorl-common/die.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/state/movable_list_state.hpp"

namespace {

using zorl_common::ContainerType;
using zorl_internal::state::movable_list_state::MovableListState;

const auto kIdx =
    zorl_internal::container::idx::ContainerIdx::from_type_and_slot(ContainerType::MovableList, 1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto value = MovableListState::decode_value(bytes);
  if (!value) return 0;
  auto state = MovableListState::decode_snapshot_fast(kIdx, value->first, value->second);
  if (!state) return 0;
  if (!(state->get_value() == value->first)) zorl_common::die("decoded values differ");
  // Child containers among the values become handlers registered in an arena.
  static const zorl_internal::arena::SharedArena arena;
  (void)state->to_diff({{}, zorl_internal::event::DiffApplyMode::Checkout, &arena});

  zorl_common::compact::Buffer again;
  state->encode_snapshot_fast(again);
  auto value2 = MovableListState::decode_value(again);
  if (!value2) zorl_common::die("re-encoded value part does not read");
  auto state2 = MovableListState::decode_snapshot_fast(kIdx, value2->first, value2->second);
  if (!state2) zorl_common::die("re-encoded state part does not read");
  if (state2->inner().op_len() != state->inner().op_len()) zorl_common::die("items differ");
  if (!(state2->get_value() == state->get_value())) zorl_common::die("values differ");
  // Writing is deterministic: what was read back writes the same bytes.
  zorl_common::compact::Buffer third;
  state2->encode_snapshot_fast(third);
  if (third != again) zorl_common::die("re-encoded bytes differ");
  return 0;
}
