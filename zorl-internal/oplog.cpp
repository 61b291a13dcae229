/*
 * Compiles the op log and replay walk for the change block codec and holds the helpers that need
 * no codec. They feed the import preflight, the visible op count and the counter ranges an import
 * reports.
 */
#include "zorl-internal/oplog.hpp"

#include <algorithm>

namespace zorl_internal::oplog::detail {

namespace {

// A list or a tree: the containers whose ops a failed state import cannot take back.
bool is_list_or_tree(container::idx::ContainerIdx idx) {
  const std::uint32_t word = idx.to_u32();
  if ((word >> 31) != 0) return false;
  // Bits 27 to 30 carry the type: 0x18000000 gives 3 and passes, while 0x98000000 has the top bit
  // set and was refused above.
  const std::uint32_t type = (word >> 27) & 0xF;
  return type == 1 || type == 3;
}

// Sums the counters as 32-bit values that wrap (unsigned: signed overflow is undefined).
template <typename Vv>
std::int32_t wrapping_sum(const Vv& vv) {
  std::uint32_t sum = 0;
  for (const auto& [peer, counter] : vv) sum += static_cast<std::uint32_t>(counter);
  return static_cast<std::int32_t>(sum);
}

}  // namespace

bool touches_list_or_tree(const Change& change) {
  return std::any_of(change.ops.begin(), change.ops.end(),
                     [](const op::Op& op) { return is_list_or_tree(op.container); });
}

std::int64_t visible_op_count(const VersionVector& vv, const ImVersionVector& trimmed) {
  // Each sum wraps on its own; subtracting in 64 bits keeps the difference from overflowing.
  return static_cast<std::int64_t>(wrapping_sum(vv)) -
         static_cast<std::int64_t>(wrapping_sum(trimmed));
}

void merge_into(VersionRange& range, const zorl_common::IdSpan& span) {
  const Counter start = span.counter.start;
  const Counter end = span.counter.end;
  if (auto run = range.get(span.peer)) {
    // Keeps one run per peer: 0..5 widened by 8..10 becomes 0..10, gap included.
    range.insert(span.peer, std::min(run->first, start), std::max(run->second, end));
  } else {
    range.insert(span.peer, start, end);
  }
}

void merge_into(VersionRange& range, const Change& change) {
  merge_into(range, zorl_common::IdSpan{change.id.peer, change.id.counter,
                                        static_cast<Counter>(change.ctr_end())});
}

}  // namespace zorl_internal::oplog::detail

namespace zorl_internal::oplog {

// The header's `extern template` lines suppress instantiation elsewhere, so linking relies on
// these definitions.
template class BasicOpLog<change_store::ChangesBlockCodec>;
template class ReplayWalk<change_store::ChangesBlockCodec>;

}  // namespace zorl_internal::oplog
