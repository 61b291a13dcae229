/*
 * Walks a snapshot's container entries in place: one pass decodes the state of the present
 * entries, and a second asks the decoded states for their diffs. Both passes build an entry's
 * index from its kind and its position in the span, so the span must be in slot order with gaps
 * left as empty optionals. Input that does not decode comes back as an error value, while a broken
 * internal assumption stops the program through `die`.
 */
#include "zorl-internal/encoding/snapshot_steps.hpp"

#include "zorl-common/die.hpp"

namespace zorl_internal::encoding::snapshot_steps {

std::vector<std::uint8_t> alive_container_key(const zorl_internal::arena::SharedArena& arena,
                                              ContainerIdx idx) {
  const auto id = arena.get_container_id(idx);
  if (!id) zorl_common::die("called `Option::unwrap()` on a `None` value");
  return id->to_bytes();
}

std::expected<void, ZorlError> decode_states(
    std::span<std::optional<state::container_wrapper::ContainerWrapper>> entries,
    const configure::Configure& config, zorl_common::PeerID peer) {
  for (std::size_t number = 0; number < entries.size(); ++number) {
    auto& entry = entries[number];
    if (!entry) continue;
    const ContainerIdx idx =
        ContainerIdx::from_type_and_slot(entry->kind(), static_cast<std::uint32_t>(number));
    // Decoding changes the entry itself, so when one entry fails, those before it have already
    // been decoded.
    if (auto decoded = entry->decode_state(idx, config, peer); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
  }
  return {};
}

std::expected<std::vector<ContainerDiff>, ZorlError> container_diffs(
    std::span<std::optional<state::container_wrapper::ContainerWrapper>> entries,
    const configure::Configure& config, zorl_common::PeerID peer, const state::ApplyContext& ctx) {
  // This whole pass runs before the first `to_diff`, so an entry that does not decode ends the
  // call before any diff is built.
  if (auto decoded = decode_states(entries, config, peer); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  std::vector<ContainerDiff> out;
  for (std::size_t number = 0; number < entries.size(); ++number) {
    auto& entry = entries[number];
    if (!entry) continue;
    const ContainerIdx idx =
        ContainerIdx::from_type_and_slot(entry->kind(), static_cast<std::uint32_t>(number));
    const state::State* decoded_state = entry->state();
    if (decoded_state == nullptr) {
      zorl_common::die(
          "internal error: entered unreachable code: ContainerWrapper state should be decoded");
    }
    out.push_back({idx, decoded_state->to_diff(ctx)});
  }
  return out;
}

}  // namespace zorl_internal::encoding::snapshot_steps
