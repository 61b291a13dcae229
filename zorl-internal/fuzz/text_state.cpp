// Feeds arbitrary bytes to the text state reader (value part, then state part). Every input
// must give a state or an error; a state read must write back bytes that read back the same,
// whether or not its tree was built.
#include <cstddef>
#include <cstdint>
#include <optional>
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
  // Cutting a run adds offsets to its ids: a bad id range read in surfaces here. The letter
  // after the first of the first run of two or more goes.
  std::size_t at = 0;
  std::optional<std::size_t> cut;
  reread->for_each_element([&](const zorl_internal::state::richtext_state::RichtextStateChunk& e) {
    if (!cut && e.as_text() != nullptr && e.rle_len() >= 2) cut = at + 1;
    at += e.rle_len();
  });
  if (cut) {
    reread->live().drain_by_entity_index(*cut, 1);
    const std::vector<std::uint8_t> edited = encoded(*reread);
    auto edited_value = RichtextState::decode_value(edited);
    if (!edited_value) zorl_common::die("edited value part does not read");
    if (!RichtextState::decode_snapshot_fast(idx, edited_value->first, edited_value->second,
                                             nullptr)) {
      zorl_common::die("edited state part does not read");
    }
  }
  return 0;
}
