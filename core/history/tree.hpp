#pragma once

// The history as the history map and the history pane draw it: a tree of checkpoints. Only
// flagged steps appear, each hung under the nearest flagged step above it, with the names of
// paths written at the checkpoints their heads have reached. Built afresh from a `History`
// whenever it changes; the tree owns copies of everything and borrows nothing.
//
// "Sorted by time" below means by the node's step `at`, earliest first, in a stable sort with
// no second key: nodes recorded at the same instant keep the order they were met in.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <optional>
#include <string>
#include <vector>

#include "core/checkpoint.hpp"

namespace quenna::collaboration {
class Peer;
}  // namespace quenna::collaboration

namespace quenna::history::tree {

using checkpoint::History;
using checkpoint::Path;
using checkpoint::PathId;
using checkpoint::Step;
using checkpoint::StepId;

// One flagged step in the tree.
struct CheckpointNode {
  // A copy of the flagged step.
  Step step;
  // The nearest flagged step strictly above this one, found through `parent`; none at the top.
  std::optional<StepId> up;
  // The nearest flagged step at or above the `merged` predecessor; always a node of the tree,
  // none without such a predecessor or when the walk finds nothing.
  std::optional<StepId> merged_up;
  // The nodes whose `up` is this one, sorted by time.
  std::vector<StepId> children;
};

struct Source {
  // One entry per flagged step.
  absl::flat_hash_map<StepId, CheckpointNode> nodes;
  // Nodes whose `up` is none or names no node, sorted by time.
  std::vector<StepId> roots;
  // Path name -> the node at which that name is shown. Of two paths with one name, the one
  // later in the path list.
  absl::flat_hash_map<std::string, StepId> names;
  // Node -> the names of the paths shown at it, in byte order.
  absl::flat_hash_map<StepId, std::vector<std::string>> labels;
  // Path -> copies of all its steps in history list order. Every path of the history has an
  // entry, possibly empty, and so does a path id that steps name but the path list lacks.
  absl::flat_hash_map<PathId, std::vector<Step>> steps_by_path;
  // A copy of the step the writer stands at (`History::current`).
  std::optional<Step> current;
  // The nearest flagged step at or above `current` (itself when flagged).
  std::optional<StepId> current_flagged;
  // The history's current path.
  PathId on;
  // A copy of the history's path list.
  std::vector<Path> paths;
  // Nodes whose version the document no longer keeps, sorted by time; empty when the tree
  // was built without a peer.
  std::vector<StepId> trimmed;
};

// Steps by id, as the upward walks look them up.
using StepsById = absl::flat_hash_map<StepId, const Step*>;

// The first step of `flagged` met walking from `id` up the `parent` links, `id` itself
// included. None when the walk leaves the steps, reaches a first step, or comes round to an
// id it has already visited (a damaged history's parent cycle).
std::optional<StepId> flagged_at_or_above(const StepsById& by_id,
                                          const absl::flat_hash_set<StepId>& flagged, StepId id);

// The checkpoint tree of `history`. With a `peer`, nodes whose versions it can no longer
// reach are listed in `trimmed`; the window builds without one. Total: a damaged history
// gives a tree, never a failure.
Source build_history_tree(const History& history, const collaboration::Peer* peer = nullptr);

}  // namespace quenna::history::tree
