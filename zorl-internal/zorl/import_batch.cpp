/*
 * Tests a decoded batch against the op log without changing either. Both scans look up each op's
 * container in the arena and compare counters with the log's current version, so they must run
 * after decoding and before the changes are filed. The first gives up at the first change or op
 * that does not fit, while the second skips those and gathers the rest.
 */
#include "zorl-internal/zorl/import_batch.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "zorl-common/mergeable.hpp"

namespace zorl_internal::zorl::import_batch {

namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::InternalString;

// The root map an op of the batch may write: known to the arena, a plain root map with a sound
// name.
const ContainerID::Root* isolated_root(const ContainerID& id) {
  const ContainerID::Root* root = id.as_root();
  if (root == nullptr || root->container_type.kind() != ContainerType::Kind::Map) return nullptr;
  const std::string_view name = root->name.as_str();
  if (!zorl_common::valid_plain_root_name(name)) return nullptr;
  return root;
}

}  // namespace

std::optional<IsolatedBatch> isolated_scalar_root_batch(const oplog::OpLog& oplog,
                                                        std::span<const change::Change> changes) {
  if (changes.empty() || !oplog.dag().shallow_since_vv().empty()) return std::nullopt;
  IsolatedBatch batch;
  for (const change::Change& change : changes) {
    const zorl_common::PeerID peer = change.id.peer;
    if (oplog.dag().vv().get(peer).value_or(0) != 0) return std::nullopt;
    const auto previous_end = batch.vv.get(peer);
    // A peer's changes must join up without gaps: after one covering counters 0 to 4 the next must
    // start at 5, and a peer's first change must start at 0.
    if (change.id.counter != previous_end.value_or(0)) return std::nullopt;
    batch.vv.set(peer, static_cast<zorl_common::Counter>(change.ctr_end()));

    for (const op::Op& op : change.ops) {
      const auto id = oplog.arena().get_container_id(op.container);
      if (!id) return std::nullopt;
      const ContainerID::Root* root = isolated_root(*id);
      if (root == nullptr) return std::nullopt;
      const auto* set = std::get_if<op::content::MapSet>(&op.content.v);
      if (set == nullptr) return std::nullopt;
      // A deletion has no value and passes; a value that is or marks a child container would reach
      // beyond the root map.
      if (set->value) {
        if (set->value->get_if<ContainerID>() != nullptr) return std::nullopt;
        if (zorl_common::parse_mergeable_marker(*id, set->key.as_str(), *set->value)) {
          return std::nullopt;
        }
      }
      if (std::find(batch.names.begin(), batch.names.end(), root->name) == batch.names.end()) {
        batch.names.push_back(root->name);
      }
    }
  }
  // This needs a second pass because batch.vv is complete only now. Its ends are exclusive: with
  // an end of 5, a dependency on counter 4 passes and one on 5 fails.
  for (const change::Change& change : changes) {
    for (const zorl_common::ID dep : change.deps) {
      if (batch.vv.get(dep.peer).value_or(0) <= dep.counter) return std::nullopt;
    }
  }
  // A possible touch is enough to refuse; the import then diffs from its previous version instead.
  if (oplog.change_store().old_history_may_touch_root_names(batch.names)) return std::nullopt;
  return batch;
}

std::vector<ContainerID> pending_root_containers_to_materialize(
    const oplog::OpLog& oplog, std::span<const change::Change> changes) {
  std::vector<ContainerID> roots;
  const oplog::AppDag& dag = oplog.dag();
  for (const change::Change& change : changes) {
    // A change ending at 5 is already known once the log's end for that peer is 5.
    if (dag.vv().get(change.id.peer).value_or(0) >= change.ctr_end()) continue;
    if (dag.import_deps_before_shallow_root(change.deps)) continue;
    // A lamport can be worked out only when the dependencies are present, so this change is ready,
    // not waiting.
    if (dag.get_change_lamport_from_deps(change.deps)) continue;
    for (const op::Op& op : change.ops) {
      const auto id = oplog.arena().get_container_id(op.container);
      if (!id || !id->is_root()) continue;
      // Mergeable roots (valid or not) are made by their parents, never as roots of their own.
      const std::string_view name = id->as_root()->name.as_str();
      if (!zorl_common::valid_plain_root_name(name)) continue;
      if (std::find(roots.begin(), roots.end(), *id) == roots.end()) roots.push_back(*id);
    }
  }
  return roots;
}

}  // namespace zorl_internal::zorl::import_batch
