#pragma once

// How deep the containers of an imported document nest. A read of a container's deep value goes
// at most `zorl_common::kMaxValueDepth` containers down (the one read counts as the first), so a
// document whose containers nest deeper would import and then refuse every read of its deep
// values. An import refuses it instead, before anything changes.
//
// A container's depth is the length of its chain of parents, a plain root being 1: a child
// hangs under the container whose op created it, and a stored state blob names its parent in
// its header (state/container_wrapper.hpp). A depth that cannot be known (a parent nobody
// recorded, a ring of parents) is not refused here; the reads that meet it answer for it.
//
// The refusal is ZorlError::DecodeError "containers nested deeper than 512 levels", the text a
// read of such a value gives.

#include <expected>
#include <span>
#include <utility>

#include "zorl-common/bytes.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"

namespace zorl_internal::encoding::nesting {

using zorl_common::Bytes;
using zorl_common::ZorlError;

// The refusal of a document nested too deep.
ZorlError too_deep();

// Refuses `change` when a container it creates hangs deeper than the limit. The block parser has
// linked each created child to its parent in `arena`; links recorded before (earlier imports,
// stored blobs through the arena's resolver) count too.
std::expected<void, ZorlError> check_created_children(
    const ::zorl_internal::arena::SharedArena& arena, const change::Change& change);

// Refuses a state store, given as its entries (container id bytes, state blob), whose blobs
// name chains of parents deeper than the limit. A chain that leaves the store counts the part
// the store holds; an entry whose key or header does not read is skipped (its loader refuses
// it).
std::expected<void, ZorlError> check_stored_parents(
    std::span<const std::pair<Bytes, Bytes>> entries);

}  // namespace zorl_internal::encoding::nesting
