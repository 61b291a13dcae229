#pragma once

// Helpers the merge tracker tests share.

#include <cstdint>
#include <vector>

#include "zorl-internal/container/richtext/tracker.hpp"

namespace zorl_internal::tests {

// The active elements of the current version, one ID per element, without the base content.
inline std::vector<zorl_common::ID> visible(const container::richtext::tracker::Tracker& t) {
  using container::richtext::tracker::FugueSpan;
  using container::richtext::tracker::kUnknownPeer;
  using zorl_common::ID;
  std::vector<ID> out;
  t.rope().for_each([&](zorl_common::generic_btree::LeafIndex, const FugueSpan& e) {
    if (!e.is_activated() || e.id.peer == kUnknownPeer) return;
    ID first = e.real_id ? e.real_id->to_id() : e.id.id();
    for (std::uint32_t k = 0; k < e.rle_len(); ++k) out.push_back(first.inc(k));
  });
  return out;
}

}  // namespace zorl_internal::tests
