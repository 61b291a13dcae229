#pragma once

// Finding a peer's change by lamport in the block map, without loading stored blocks.
//
// A peer's lamports grow with its counters, so the block holding a lamport is found by walking
// the peer's blocks down from the newest. Long gaps (another peer's edits in between) would
// make that walk long, so a lamport gap above `kLamportBisectGap` switches to halving the
// counter range; once the range is at most `kLamportWalkRange` counters wide the walk resumes
// inside it. After `kLamportMaxBisectSteps` halvings, or when the walk meets a counter hole
// between two blocks (history not loaded into the map), the caller falls back to a scan of the
// stored blocks below `hi`.
//
// The search is generic over the map's block record: `ranges_of(block)` gives its counter and
// lamport ranges.

#include <cstdint>
#include <limits>
#include <optional>

#include "zorl-common/diagnostics.hpp"
#include "zorl-common/id.hpp"

namespace zorl_internal::oplog::change_store::lamport_search {

using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;
using zorl_common::PeerID;

inline constexpr Lamport kLamportBisectGap = 32768;
inline constexpr Counter kLamportWalkRange = 4096;
inline constexpr int kLamportMaxBisectSteps = 128;

inline constexpr const char* kNotConvergedWarning =
    "get_change_by_lamport_lte binary search did not converge; falling back to kv scan";
inline constexpr const char* kHoleWarning =
    "There is a hole between the last block and the current block";
inline constexpr const char* kDiagnosticsTarget = "zorl_internal::oplog::change_store";

// A block's counters [counter_start, counter_end) and lamports [lamport_start, lamport_end).
struct BlockRanges {
  Counter counter_start = 0;
  Counter counter_end = 0;
  Lamport lamport_start = 0;
  Lamport lamport_end = 0;
};

// Where the block-map search ended: at a block of the map (`found`), or with the counter bound
// `hi` below which the caller must look further.
template <typename Map>
struct SearchOutcome {
  std::optional<typename Map::const_iterator> found;
  Counter hi = std::numeric_limits<Counter>::max();
};

namespace detail {

// The peer's blocks with key counters in [from, to), taken from the greatest key down.
template <typename Map>
class TopDown {
 public:
  TopDown(const Map& map, PeerID peer, Counter from, Counter to)
      : floor_(map.lower_bound(ID{peer, from})), top_(map.lower_bound(ID{peer, to})) {
    if (to <= from) top_ = floor_;
  }
  std::optional<typename Map::const_iterator> next() {
    if (top_ == floor_) return std::nullopt;
    --top_;
    return top_;
  }

 private:
  typename Map::const_iterator floor_;
  typename Map::const_iterator top_;
};

inline Counter halving(Counter lo, Counter hi) {
  return static_cast<Counter>((static_cast<std::int64_t>(lo) + hi) / 2);
}

}  // namespace detail

// The block of `peer` holding lamport `target`, found in `map` (ordered by ID), or the bound
// below which the caller's fallback must search. Emits the two warnings above.
template <typename Map, typename RangesOf>
SearchOutcome<Map> search_block_map(const Map& map, PeerID peer, Lamport target,
                                    RangesOf ranges_of) {
  using Iter = typename Map::const_iterator;
  Counter lo = 0;
  Counter hi = std::numeric_limits<Counter>::max();
  bool bisecting = false;
  int steps = 0;
  detail::TopDown<Map> range(map, peer, 0, hi);
  const auto fallback = [&]() { return SearchOutcome<Map>{std::nullopt, hi}; };
  const auto found = [&](Iter it) { return SearchOutcome<Map>{it, hi}; };
  const auto below_halving = [&]() {
    range = detail::TopDown<Map>(map, peer, 0, detail::halving(lo, hi));
  };
  while (true) {
    if (bisecting && ++steps > kLamportMaxBisectSteps) {
      zorl_common::diagnostics::emit(zorl_common::diagnostics::Level::Warn, kDiagnosticsTarget,
                                     kNotConvergedWarning);
      return fallback();
    }
    const std::optional<Iter> next = range.next();
    if (!next) {
      if (!bisecting) return fallback();
      lo = detail::halving(lo, hi);
      if (hi - lo > kLamportWalkRange) {
        below_halving();
      } else {
        bisecting = false;
        range = detail::TopDown<Map>(map, peer, lo, hi);
      }
      continue;
    }
    const BlockRanges block = ranges_of(*(*next)->second);
    if (block.lamport_start > target) {
      if (bisecting) {
        hi = detail::halving(lo, hi);
        below_halving();
      } else {
        hi = block.counter_start;
        if (block.lamport_start - target > kLamportBisectGap) {
          bisecting = true;
          below_halving();
        }
      }
      continue;
    }
    if (bisecting) {
      if (target < block.lamport_end) return found(*next);
      lo = detail::halving(lo, hi);
      below_halving();
      continue;
    }
    if (hi == std::numeric_limits<Counter>::max() || hi == block.counter_end) return found(*next);
    zorl_common::diagnostics::emit(zorl_common::diagnostics::Level::Warn, kDiagnosticsTarget,
                                   kHoleWarning);
    return fallback();
  }
}

// The fallback's candidate in the map: the peer's greatest-keyed block with key counter in
// [0, hi) whose lamport start is at most `target`; none when there is none.
template <typename Map, typename RangesOf>
std::optional<typename Map::const_iterator> last_block_at_or_below(const Map& map, PeerID peer,
                                                                   Counter hi, Lamport target,
                                                                   RangesOf ranges_of) {
  detail::TopDown<Map> range(map, peer, 0, hi);
  while (auto next = range.next()) {
    if (ranges_of(*(*next)->second).lamport_start <= target) return next;
  }
  return std::nullopt;
}

}  // namespace zorl_internal::oplog::change_store::lamport_search
