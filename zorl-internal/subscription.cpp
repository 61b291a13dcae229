/*
 * Hands document diffs to the subscribers kept under container keys and the root key. A diff given
 * to emit goes through emit_inner, which groups its container diffs under their subscribed
 * ancestors, then either queues the whole diff because a key it needs is busy, or calls the
 * container groups and after them the root. Once a diff is delivered, emit drains the shared queue
 * until it is empty or a diff goes back on it.
 */
#include "zorl-internal/subscription.hpp"

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_internal::subscription {

Subscription Observer::subscribe_root(Subscriber callback) {
  return inner_->subscribers.insert(std::nullopt, std::move(callback));
}

Subscription Observer::subscribe(ContainerIdx container, Subscriber callback) {
  return inner_->subscribers.insert(container, std::move(callback));
}

void Observer::emit(DocDiff diff) {
  if (!emit_inner(std::move(diff))) return;
  for (;;) {
    std::optional<DocDiff> next;
    {
      // The guard's scope ends before the delivery below, since a callback that emits takes this
      // same lock to queue its diff.
      auto queue = inner_->queue->lock();
      if (queue->empty()) return;
      next = std::move(queue->front());
      queue->pop_front();
    }
    // Still busy: it went back on the queue, and the delivery that is busy drains it later.
    if (!emit_inner(std::move(*next))) return;
  }
}

bool Observer::emit_inner(DocDiff diff) {
  auto& subscribers = inner_->subscribers;
  using Group = absl::InlinedVector<const event::ContainerDiff*, 1>;
  absl::btree_map<ContainerIdx, Group> groups;
  // Walking parent links only pays when some container has subscribers.
  if (subscribers.has_slot_other_than(std::nullopt)) {
    for (const auto& container_diff : diff.diff) {
      // Parent links of stored documents can form a ring: stop at the first repeat.
      zorl_common::FxHashSet<ContainerIdx> walked;
      std::optional<ContainerIdx> at = container_diff.idx;
      while (at && walked.insert(*at).second) {
        // One diff can join several groups: for a text inside a map inside a list, with all three
        // subscribed, it lands in three.
        if (subscribers.has_slot(*at)) groups[*at].push_back(&container_diff);
        at = arena_.get_parent(*at);
      }
    }
  }

  // Each key is checked before the first callback, so a diff is delivered whole or queued whole;
  // queuing it midway would repeat it to keys already served.
  bool busy_here = subscribers.is_recursive_calling(std::nullopt);
  for (const auto& [idx, group] : groups) {
    busy_here = busy_here || subscribers.is_recursive_calling(idx);
  }
  if (busy_here) {
    inner_->queue->lock()->push_back(std::move(diff));
    return false;
  }

  for (auto& [idx, group] : groups) {
    DiffEvent event{arena_.idx_to_id(idx), std::move(group), diff};
    auto delivered = subscribers.retain(idx, [&event](const Subscriber& callback) {
      (*callback)(event);
      return true;
    });
    if (!delivered) zorl_common::die("observer delivery re-entered a busy container key");
  }

  Group all;
  all.reserve(diff.diff.size());
  for (const auto& container_diff : diff.diff) all.push_back(&container_diff);
  DiffEvent event{std::nullopt, std::move(all), diff};
  auto delivered = subscribers.retain(std::nullopt, [&event](const Subscriber& callback) {
    (*callback)(event);
    return true;
  });
  if (!delivered) zorl_common::die("observer delivery re-entered the busy root key");
  return true;
}

}  // namespace zorl_internal::subscription
