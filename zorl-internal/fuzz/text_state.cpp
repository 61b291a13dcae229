// Feeds arbitrary bytes to the text state reader (value part, then state part). Every input
// must give a state or an error; a state read must write back bytes that read back the same,
// whether or not its tree was built.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/state/richtext_state.hpp"

namespace {

using zorl_internal::state::richtext_state::RichtextState;

std::vector<std::uint8_t> encoded(const RichtextState& state) {
  std::vector<std::uint8_t> out;
  state.encode_snapshot(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto idx = zorl_internal::container::idx::ContainerIdx::from_type_and_slot(
      zorl_common::ContainerType::Text, 0);
  auto value = RichtextState::decode_value(std::span(data, size));
  if (!value) return 0;
  auto state = RichtextState::decode_snapshot_fast(idx, value->first, value->second, nullptr);
  if (!state) return 0;
  const std::vector<std::uint8_t> first = encoded(*state);
  if (state->get_value() != value->first) zorl_common::die("read value differs");
  auto again = RichtextState::decode_value(first);
  if (!again) zorl_common::die("written value part does not read");
  auto reread = RichtextState::decode_snapshot_fast(idx, again->first, again->second, nullptr);
  if (!reread) zorl_common::die("written state part does not read");
  if (encoded(*reread) != first) zorl_common::die("second writing differs");
  (void)state->to_diff();
  if (encoded(*state) != first) zorl_common::die("building the tree changed the bytes");
  if (state->len_entity() != reread->len_entity()) zorl_common::die("entity lengths differ");
  return 0;
}
