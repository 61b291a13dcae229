#pragma once

// The index of root container names that a history's ops use as their containers.
//
// The document asks whether a batch of root containers may already have been touched by the
// stored or appended history before it treats that batch as untouched. Answering needs, once,
// every root name of the history; from then on appending keeps the set current. To bound what
// a hostile history can make the index hold, the names' UTF-8 byte total is capped at
// `ROOT_NAMES_BYTE_LIMIT`; past it the set is dropped and every question answers "maybe".

#include <cstddef>
#include <span>
#include <variant>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/internal_string.hpp"

namespace zorl_internal::oplog::change_store::root_names {

using zorl_common::ContainerID;
using zorl_common::InternalString;

// The greatest byte total of the names a `Known` index may hold (256 KiB).
inline constexpr std::size_t ROOT_NAMES_BYTE_LIMIT = 262144;

// The history has not been looked at yet.
struct Unscanned {};
// Every root name some op of the history uses, and the sum of their UTF-8 byte lengths.
struct Known {
  zorl_common::FxHashSet<InternalString> names;
  std::size_t total = 0;
};
// The set is not kept; every question answers true.
struct Unbounded {};

using RootHistoryNamesState = std::variant<Unscanned, Known, Unbounded>;

// Adds the name of `id` to `known` when `id` is a root that is not a mergeable child. Answers
// false, changing nothing, when the new total would overflow or pass `ROOT_NAMES_BYTE_LIMIT`;
// the caller then turns the index `Unbounded`. Normal containers, mergeable children and names
// already held answer true and add nothing.
bool record_root_name(Known& known, const ContainerID& id);

// The answer of the index in a scanned state: whether any of `names` is held (`Known`), true
// for `Unbounded`. An empty `names` answers false in every state. Otherwise `Unscanned` is a
// caller error (it must scan first) and stops the program.
bool may_touch(const RootHistoryNamesState& state, std::span<const InternalString> names);

}  // namespace zorl_internal::oplog::change_store::root_names
