#pragma once

// Per-container steps of the snapshot codec: the key bytes of the alive containers it writes,
// and the diffs that rebuild each container of a decoded snapshot from empty.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorl-common/error.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/state/container_state.hpp"
#include "zorl-internal/state/container_wrapper.hpp"

namespace zorl_internal::encoding::snapshot_steps {

using container::idx::ContainerIdx;
using zorl_common::ZorlError;

// The binary key form (`ContainerID::to_bytes`) of alive container `idx`. The alive set comes
// from the arena, so an index it does not know stops the program.
std::vector<std::uint8_t> alive_container_key(const zorl_internal::arena::SharedArena& arena,
                                              ContainerIdx idx);

// One container's diff from empty to its decoded state.
struct ContainerDiff {
  ContainerIdx idx;
  event::Diff diff;
};

// Decodes the state of every present entry, as `container_diffs` does, without building a
// diff: a load nobody listens to leaves the same decoded states. A blob that does not decode
// returns its error.
std::expected<void, ZorlError> decode_states(
    std::span<std::optional<state::container_wrapper::ContainerWrapper>> entries,
    const configure::Configure& config, zorl_common::PeerID peer);

// The diffs of a decoded snapshot's containers. Entries are numbered from 0 in order; an
// absent entry is skipped but keeps its number, which with the entry's kind forms its index.
// Each present entry's state is decoded (a blob that does not decode returns its error, since
// snapshots come from files and peers) and gives its `to_diff`.
std::expected<std::vector<ContainerDiff>, ZorlError> container_diffs(
    std::span<std::optional<state::container_wrapper::ContainerWrapper>> entries,
    const configure::Configure& config, zorl_common::PeerID peer, const state::ApplyContext& ctx);

}  // namespace zorl_internal::encoding::snapshot_steps
