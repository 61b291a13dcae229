#pragma once

// Checks of an imported change's ops against the history it joins, made just before the change
// goes into the op log (its dependencies and its peer's earlier ops are in the history by then).
// The block decoder checks each op on its own; what it cannot see is whether an op fits the ops
// it names, and the state and diff code rely on that:
//   - a mark's end directly follows its mark's start, in the same text;
//   - a movable list's move or set names an element inserted into that list before it;
//   - a deletion's span lies within positions 0 .. 2^32 - 1 (a backward span of n positions
//     ending at p reaches p - n + 1, which must not be below 0);
//   - a tree op moves or deletes a node, or places one under a parent, that a create op of the
//     same tree made before it (the tree code registers a node's data map only on creation);
//   - the change's lamports, which its dependencies give, stay below `kLamportEnd`.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

#include "zorl-common/id.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/container/list/list_op.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/op/content.hpp"

namespace zorl_internal::oplog::import_checks {

using container::list::list_op::DeleteSpan;
using container::list::list_op::InnerListOp;

// One past the greatest lamport a document can hold. The list, movable-list, tree and text
// state blobs store a lamport as a 32-bit signed counter plus a 32-bit signed difference, so a
// state holding a later one could be written but never read back, or not written at all.
inline constexpr std::uint64_t kLamportEnd = std::uint64_t{1} << 31;

// Whether every op of `change` has a lamport below `kLamportEnd`.
inline bool lamports_in_range(const change::Change& change) {
  return std::uint64_t{change.lamport} + change.atom_len() <= kLamportEnd;
}

// Whether `span` lies within positions 0 .. 2^32 - 1.
inline bool span_in_range(const DeleteSpan& span) {
  constexpr std::int64_t kEnd = std::int64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  const std::int64_t n = span.signed_len;
  if (span.pos < 0 || span.pos >= kEnd || n <= -kEnd || n >= kEnd) return false;
  const std::int64_t leftmost = n > 0 ? span.pos : span.pos + n + 1;
  const std::int64_t count = n > 0 ? n : -n;
  return leftmost >= 0 && leftmost + count <= kEnd;
}

namespace detail {

inline const InnerListOp* list_op(const op::Op& op) {
  return std::get_if<InnerListOp>(&op.content.v);
}

// The op with counter `counter` of the change's peer, from `change` when the counter is one of
// its own (and below `before`), else from the history. `found` keeps a history op alive.
template <typename Log, typename Found>
const op::Op* op_at(const Log& log, const change::Change& change, zorl_common::Counter counter,
                    zorl_common::Counter before, std::optional<Found>& found) {
  if (counter < 0 || counter >= before) return nullptr;
  if (counter >= change.id.counter) {
    // The ops run in counter order: a search, not a scan, keeps a change of many marks or
    // tree ops linear to check.
    const auto after =
        std::upper_bound(change.ops.begin(), change.ops.end(), counter,
                         [](zorl_common::Counter c, const op::Op& op) { return c < op.counter; });
    if (after == change.ops.begin()) return nullptr;
    const op::Op& op = *std::prev(after);
    return counter < op.ctr_end() ? &op : nullptr;
  }
  found = log.get_op_that_includes(zorl_common::ID{change.id.peer, counter});
  return found ? &found->op() : nullptr;
}

// Whether `elem` may be an element inserted before a trimmed history's start: such an element
// has no op left to look at, and its peer wrote ops before the start, none of them later than
// the start's greatest lamport. It is then taken as it is.
template <typename Log>
bool before_trimmed_start(const Log& log, zorl_common::IdLp elem) {
  const auto& dag = log.dag();
  const auto start = dag.shallow_since_vv().get(elem.peer);
  if (!start || *start <= 0) return false;
  for (const zorl_common::ID& id : dag.shallow_since_frontiers()) {
    if (const auto lamport = dag.get_lamport(id); lamport && elem.lamport <= *lamport) return true;
  }
  return false;
}

// Whether `elem` names an element inserted into `container` before the op at `before`.
template <typename Log>
bool inserted_element(const Log& log, const change::Change& change, const op::Op& at,
                      zorl_common::IdLp elem) {
  std::optional<typename Log::OpInBlock> found;
  const op::Op* insert = nullptr;
  const std::int64_t offset = std::int64_t{elem.lamport} - std::int64_t{change.lamport};
  if (elem.peer == change.id.peer && offset >= 0 &&
      offset < static_cast<std::int64_t>(change.atom_len())) {
    const auto counter = static_cast<zorl_common::Counter>(change.id.counter + offset);
    insert = op_at(log, change, counter, at.counter, found);
  } else {
    const auto id = log.idlp_to_id(elem);
    if (id) found = log.get_op_that_includes(*id);
    if (!found) return before_trimmed_start(log, elem);
    insert = &found->op();
  }
  if (insert == nullptr || insert->container != at.container) return false;
  const InnerListOp* list = list_op(*insert);
  return list != nullptr && std::holds_alternative<InnerListOp::Insert>(list->v);
}

// Whether `node` names a node a create op of the tree `at` acts on made before `at`. A node
// older than a trimmed history's start has no op left to look at and is taken as it is.
template <typename Log>
bool created_node(const Log& log, const change::Change& change, const op::Op& at,
                  zorl_common::TreeID node) {
  const zorl_common::ID id = node.id();
  if (const auto start = log.dag().shallow_since_vv().get(id.peer); start && id.counter < *start) {
    return true;
  }
  std::optional<typename Log::OpInBlock> found;
  const op::Op* create = nullptr;
  if (id.peer == change.id.peer) {
    create = op_at(log, change, id.counter, at.counter, found);
  } else {
    found = log.get_op_that_includes(id);
    if (found) create = &found->op();
  }
  if (create == nullptr || create->container != at.container) return false;
  const auto* tree = std::get_if<std::shared_ptr<const op::content::TreeOp>>(&create->content.v);
  return tree != nullptr && *tree != nullptr &&
         (*tree)->kind == op::content::TreeOp::Kind::Create && (*tree)->target == node;
}

// Whether the nodes a tree op names were created before it (its parent only when it is a
// node: the root level and the deleted root are no nodes).
template <typename Log>
bool tree_op_fits(const Log& log, const change::Change& change, const op::Op& at,
                  const op::content::TreeOp& tree) {
  using Kind = op::content::TreeOp::Kind;
  if (tree.kind != Kind::Create && !created_node(log, change, at, tree.target)) return false;
  if (tree.kind == Kind::Delete || !tree.parent || *tree.parent == delta::tree::DELETED_TREE_ROOT) {
    return true;
  }
  return created_node(log, change, at, *tree.parent);
}

}  // namespace detail

// Whether every op of `change` fits the history of `log` as described at the top.
template <typename Log>
bool ops_fit_history(const Log& log, const change::Change& change) {
  if (!lamports_in_range(change)) return false;
  for (const op::Op& op : change.ops) {
    if (const auto* tree = std::get_if<std::shared_ptr<const op::content::TreeOp>>(&op.content.v)) {
      if (*tree == nullptr || !detail::tree_op_fits(log, change, op, **tree)) return false;
      continue;
    }
    const InnerListOp* list = detail::list_op(op);
    if (list == nullptr) continue;
    if (const auto* del = std::get_if<InnerListOp::Delete>(&list->v)) {
      if (!span_in_range(del->span.span)) return false;
    } else if (std::holds_alternative<InnerListOp::StyleEnd>(list->v)) {
      std::optional<typename Log::OpInBlock> found;
      const op::Op* start = detail::op_at(log, change, op.counter - 1, op.counter, found);
      if (start == nullptr || start->container != op.container) return false;
      const InnerListOp* start_list = detail::list_op(*start);
      if (start_list == nullptr ||
          !std::holds_alternative<InnerListOp::StyleStart>(start_list->v)) {
        return false;
      }
    } else if (const auto* move = std::get_if<InnerListOp::Move>(&list->v)) {
      if (!detail::inserted_element(log, change, op, move->elem_id)) return false;
    } else if (const auto* set = std::get_if<InnerListOp::Set>(&list->v)) {
      if (!detail::inserted_element(log, change, op, set->elem_id)) return false;
    }
  }
  return true;
}

}  // namespace zorl_internal::oplog::import_checks
