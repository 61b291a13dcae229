#include "core/history/tree.hpp"

#include <algorithm>
#include <utility>

#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"

namespace quenna::history::tree {

namespace {

// Stable by `at` alone, so that nodes of one instant keep the order they were met in.
void sort_by_time(std::vector<StepId>& ids,
                  const absl::flat_hash_map<StepId, CheckpointNode>& nodes) {
  std::stable_sort(ids.begin(), ids.end(), [&](const StepId& a, const StepId& b) {
    return nodes.at(a).step.at < nodes.at(b).step.at;
  });
}

// Where a named path's label goes: its head, else the step it was forked from when the
// history holds that step.
std::optional<StepId> label_anchor(const History& history, const Path& path,
                                   const StepsById& by_id) {
  if (const auto head = history.head_index_on(path.id)) return history.steps[*head].id;
  if (path.forked_from && by_id.contains(*path.forked_from)) return *path.forked_from;
  return std::nullopt;
}

}  // namespace

std::optional<StepId> flagged_at_or_above(const StepsById& by_id,
                                          const absl::flat_hash_set<StepId>& flagged, StepId id) {
  absl::flat_hash_set<StepId> visited;
  for (;;) {
    if (!visited.insert(id).second) return std::nullopt;
    if (flagged.contains(id)) return id;
    const auto found = by_id.find(id);
    if (found == by_id.end() || !found->second->parent) return std::nullopt;
    id = *found->second->parent;
  }
}

Source build_history_tree(const History& history, const collaboration::Peer* peer) {
  Source out;
  StepsById by_id;
  absl::flat_hash_set<StepId> flagged;
  for (const Step& step : history.steps) {
    by_id.insert_or_assign(step.id, &step);
    if (step.checkpoint) flagged.insert(step.id);
  }

  for (const Path& path : history.paths) out.steps_by_path[path.id];
  for (const Step& step : history.steps) out.steps_by_path[step.path].push_back(step);

  std::vector<const Step*> checkpoints;
  for (const Step& step : history.steps) {
    if (step.checkpoint) checkpoints.push_back(&step);
  }
  std::stable_sort(checkpoints.begin(), checkpoints.end(),
                   [](const Step* a, const Step* b) { return a->at < b->at; });
  // The order nodes were made in, which the stable sorts below start from.
  std::vector<StepId> made;
  made.reserve(checkpoints.size());
  for (const Step* step : checkpoints) {
    CheckpointNode node{*step, std::nullopt, std::nullopt, {}};
    if (step->parent) node.up = flagged_at_or_above(by_id, flagged, *step->parent);
    // In a damaged history the walk up can come round to the step itself, which is not above
    // it: left in place it would make the node its own child.
    if (node.up == step->id) node.up.reset();
    if (step->merged) node.merged_up = flagged_at_or_above(by_id, flagged, *step->merged);
    // A repeated id keeps one node, as `by_id` keeps one step.
    if (out.nodes.insert_or_assign(step->id, std::move(node)).second) made.push_back(step->id);
  }

  for (const StepId& id : made) {
    const std::optional<StepId> up = out.nodes.at(id).up;
    const auto parent = up ? out.nodes.find(*up) : out.nodes.end();
    if (parent != out.nodes.end()) {
      parent->second.children.push_back(id);
    } else {
      out.roots.push_back(id);
    }
  }
  for (auto& [id, node] : out.nodes) {
    if (node.merged_up && !out.nodes.contains(*node.merged_up)) node.merged_up.reset();
  }
  for (auto& [id, node] : out.nodes) sort_by_time(node.children, out.nodes);
  sort_by_time(out.roots, out.nodes);

  for (const Path& path : history.paths) {
    if (!path.name) continue;
    const std::optional<StepId> anchor = label_anchor(history, path, by_id);
    if (!anchor) continue;
    const std::optional<StepId> at = flagged_at_or_above(by_id, flagged, *anchor);
    if (!at) continue;
    out.names.insert_or_assign(*path.name, *at);
    out.labels[*at].push_back(*path.name);
  }
  // std::string compares as unsigned bytes.
  for (auto& [id, names] : out.labels) std::sort(names.begin(), names.end());

  if (peer != nullptr) {
    for (const StepId& id : made) {
      if (!peer->reachable(out.nodes.at(id).step.version)) out.trimmed.push_back(id);
    }
    sort_by_time(out.trimmed, out.nodes);
  }

  if (const auto current = history.current()) {
    out.current = history.steps[*current];
    out.current_flagged = flagged_at_or_above(by_id, flagged, out.current->id);
  }
  out.on = history.on;
  out.paths = history.paths;
  return out;
}

}  // namespace quenna::history::tree
