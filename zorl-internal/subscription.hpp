#pragma once

// The observer: delivers document diffs to the document's event subscribers.
//
// Subscribers sit under an emitter key: the root key (none) hears every document diff; a
// container's key hears the diffs of that container and of everything below it. One delivery
// (`emit`) calls the container subscribers first, then the root subscribers, each key's
// subscribers in registration order, on the calling thread with no lock held. A diff emitted
// from inside a delivery on the same thread is queued and delivered, first in first out, when
// the outermost delivery ends, to every subscriber (the one that caused it included).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "zorl-common/id.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/pre_commit.hpp"
#include "zorl-internal/sync.hpp"
#include "zorl-internal/utils/subscription.hpp"

namespace zorl_internal::subscription {

using container::idx::ContainerIdx;
using event::DiffEvent;
using event::DocDiff;
using utils::subscription::Subscription;

// An event callback, shared so that one callable may be registered under several keys.
using Subscriber = std::shared_ptr<const std::function<void(const DiffEvent&)>>;
// None is the root key, ordered before every container key.
using EmitterKey = std::optional<ContainerIdx>;

struct ObserverInner {
  utils::subscription::SubscriberSet<EmitterKey, Subscriber> subscribers;
  // Diffs emitted while a key they concern was being delivered on the same thread. Plain lock
  // after every document lock; never held with the subscriber table's lock or during a callback.
  std::shared_ptr<sync::Mutex<std::deque<DocDiff>>> queue =
      std::make_shared<sync::Mutex<std::deque<DocDiff>>>();
};

// A shared handle: copies deliver to the same subscribers through the same queue.
class Observer {
 public:
  // `arena` gives container ids and parent links.
  explicit Observer(arena::SharedArena arena)
      : inner_(std::make_shared<ObserverInner>()), arena_(std::move(arena)) {}

  // Registers a root subscriber. Stops the program when called from a root delivery.
  Subscription subscribe_root(Subscriber callback);
  // Registers a subscriber of `container` and everything below it. Stops the program when
  // called from a delivery to that container.
  Subscription subscribe(ContainerIdx container, Subscriber callback);
  // Whether any subscriber (or a slot left by one) exists under any key.
  bool is_empty() const { return inner_->subscribers.is_empty(); }

  // Delivers `diff`, then drains the queue; when `diff` had to be queued, returns at once.
  void emit(DocDiff diff);
  // Delivers `diff` to its subscribers: true when delivered, false when queued.
  bool emit_inner(DocDiff diff);

 private:
  std::shared_ptr<ObserverInner> inner_;
  arena::SharedArena arena_;
};

// The document's other subscriber tables have one key each. Their callbacks return whether to
// stay subscribed.
using FixedKey = std::monostate;
// Receives the updates blob of each local commit.
using LocalUpdateCallback = std::function<bool(const std::vector<std::uint8_t>&)>;
// Receives (new peer, its next counter) whenever the document's peer id changes.
using PeerIdUpdateCallback = std::function<bool(const zorl_common::ID&)>;
// Receives the document's peer id when a transaction holding its peer's first ops commits.
using FirstCommitCallback = std::function<bool(const zorl_common::PeerID&)>;
// Runs before a change is inserted; may fill the payload's modifier and nothing else.
using PreCommitCallback = std::function<bool(const pre_commit::PreCommitCallbackPayload&)>;

using LocalUpdateSubscribers =
    utils::subscription::SubscriberSetWithQueue<FixedKey, LocalUpdateCallback,
                                                std::vector<std::uint8_t>>;
using PeerIdUpdateSubscribers =
    utils::subscription::SubscriberSetWithQueue<FixedKey, PeerIdUpdateCallback, zorl_common::ID>;
using FirstCommitSubscribers =
    utils::subscription::SubscriberSetWithQueue<FixedKey, FirstCommitCallback, zorl_common::PeerID>;
using PreCommitSubscribers =
    utils::subscription::SubscriberSetWithQueue<FixedKey, PreCommitCallback,
                                                pre_commit::PreCommitCallbackPayload>;

}  // namespace zorl_internal::subscription
