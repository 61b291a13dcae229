#pragma once

// The paths of a history put in drawing order: every path after the path it leaves, each
// path's steps in the order they follow one another, and the rows of the map, where a path
// forked later (further right) sits closer to its parent.
//
// Step and path ids order as unsigned 128-bit numbers (older ULIDs first). A damaged history
// (parent cycles, fork steps that are missing, paths without steps) still gives chains.

#include <absl/container/flat_hash_set.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/history/tree.hpp"

namespace quenna_app::history_map::paths {

using quenna::checkpoint::PathId;
using quenna::checkpoint::Step;
using quenna::checkpoint::StepId;
using quenna::history::tree::Source;

// A few step ids (fork and merge steps) that every step of a history is checked against. A
// bit per id in a small table turns most other ids away before any hashing.
class FewSteps {
 public:
  void insert(const StepId& id) {
    bits_.set(slot(id));
    ids_.insert(id);
  }
  bool contains(const StepId& id) const { return bits_.test(slot(id)) && ids_.contains(id); }
  bool empty() const { return ids_.empty(); }

 private:
  static constexpr std::size_t kSlots = 4096;
  static std::size_t slot(const StepId& id) {
    return static_cast<std::size_t>(((id.lo ^ id.hi) * 0x9E3779B97F4A7C15ULL) >> 52);
  }
  std::bitset<kSlots> bits_;
  absl::flat_hash_set<StepId> ids_;
};

// One path in drawing order.
struct Chain {
  std::optional<StepId> forked_from;  // copied from the path
  std::optional<StepId> merged_into;  // copied from the path
  PathId path;
  // The path's steps in drawing order: each step's whole line of followers before its next
  // sibling. Borrowed from the `Source`, which must outlive the chain.
  std::vector<const Step*> steps;
  std::optional<std::string> name;  // copied from the path
  // The chain's position in chain order; `rows` replaces it with the track row.
  unsigned row = 0;
  bool trunk = false;  // no `forked_from`
};

// The chains of a history tree: the trunk (the first path without a fork step), each path
// after the path holding its fork step, and the rest in path list order. A path comes in when
// it has steps or is the current path; the trunk always does. Empty when no path has a step.
std::vector<Chain> chains(const Source& source);

// Sets every chain's `row`. `fork_x[i]` is the map x of chain i's fork step when that step has
// a place on the map (missing entries count as none). The first trunk takes row 0; each forked
// chain goes directly above the chain holding its fork step, in order of fork x, so the one
// forked furthest right ends nearest its parent. Chains without a placed fork step go on top.
void rows(std::span<Chain> chains, std::span<const std::optional<double>> fork_x);
// As above, with `holder[i]` the first chain (in chain order) holding chain i's fork step, for
// a caller that found it while reading the steps.
void rows(std::span<Chain> chains, std::span<const std::optional<double>> fork_x,
          std::span<const std::optional<std::size_t>> holder);

}  // namespace quenna_app::history_map::paths
