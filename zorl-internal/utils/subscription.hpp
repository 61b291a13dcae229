#pragma once

// Subscriber tables: who is told about what, and the handles that unsubscribe.
//
// A `SubscriberSet<Key, Callback>` keeps, per emitter key, the subscribers registered under it in
// ascending subscription id (registration) order. Delivering to a key takes that key's
// subscribers out of the table and leaves a delivery mark naming the delivering thread in their
// place, so callbacks run with no table lock held. While the mark stands:
//  - the same thread delivering to the key again is refused (`retain`) or queued
//    (`SubscriberSetWithQueue::emit`);
//  - another thread delivering to the key sleeps 10 ms between attempts until the mark goes;
//  - an unsubscription is remembered and applied when the delivery puts the subscribers back;
//  - a registration under the key is a broken rule of use and stops the program.
// The subscribers go back on every exit of a delivery, an exception from a callback included,
// so no mark outlives its delivery.
//
// `Subscription` is the handle a registration returns; dropping it unsubscribes. It holds only
// a weak reference, so dropping it after the table (its document) is gone does nothing.

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/sync.hpp"

namespace zorl_internal::utils::subscription {

// Why a delivery could not run.
enum class SubscriptionError : std::uint8_t {
  // The calling thread is already delivering to this key.
  CannotEmitEventDueToRecursiveCall,
};

// The error's name, also its debug form.
std::string_view message(SubscriptionError error);

// How long a thread waits before trying again to deliver to a key another thread delivers to.
inline constexpr std::chrono::nanoseconds kBusyKeyRetry{10'000'000};

// The unsubscribe action of one registration, run at most once. Dropping it discards an action
// not yet taken without running it.
class InnerSubscription {
 public:
  explicit InnerSubscription(std::function<void()> action) : action_(std::move(action)) {}
  // The action if it has not been taken yet; afterwards none.
  std::optional<std::function<void()>> take();

 private:
  std::mutex mutex_;  // guards action_; plain lock after every document lock, held briefly
  std::optional<std::function<void()>> action_;
};

// Unsubscribes when dropped. Move-only; a moved-from handle does nothing.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::weak_ptr<InnerSubscription> inner) : inner_(std::move(inner)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { unsubscribe(); }

 private:
  void unsubscribe();
  std::weak_ptr<InnerSubscription> inner_;
};

template <typename Key, typename Callback>
class SubscriberSet;

namespace detail {

template <typename Callback>
struct Subscriber {
  std::shared_ptr<std::atomic<bool>> active;
  Callback callback;
  std::shared_ptr<InnerSubscription> inner;
};

template <typename Callback>
using SubscriberMap = absl::btree_map<std::uint64_t, Subscriber<Callback>>;

// The thread now delivering to a key.
struct DeliveryMark {
  std::thread::id thread;
};

template <typename Key, typename Callback>
struct SubscriberSetState {
  using Slot = std::variant<SubscriberMap<Callback>, DeliveryMark>;
  absl::btree_map<Key, Slot> slots;
  // Unsubscriptions that arrived while their key carried a delivery mark.
  absl::btree_set<std::pair<Key, std::uint64_t>> pending_removals;
  std::uint64_t next_id = 0;
};

}  // namespace detail

// A shared handle on one subscriber table; copies share the table.
template <typename Key, typename Callback>
class SubscriberSet {
  using State = detail::SubscriberSetState<Key, Callback>;
  using Map = detail::SubscriberMap<Callback>;

 public:
  using Table = sync::Mutex<State>;

  SubscriberSet() : table_(std::make_shared<Table>()) {}

  // Registers `callback` under `key` with the next subscription id. Stops the program when a
  // delivery to `key` is running (on any thread).
  Subscription insert(const Key& key, Callback callback);

  // Whether the calling thread is delivering to `key`.
  bool is_recursive_calling(const Key& key) const {
    auto state = table_->lock();
    auto it = state->slots.find(key);
    if (it == state->slots.end()) return false;
    const auto* mark = std::get_if<detail::DeliveryMark>(&it->second);
    return mark != nullptr && mark->thread == std::this_thread::get_id();
  }

  // Whether `key` has a slot (subscribers, an emptied map, or a running delivery).
  bool has_slot(const Key& key) const { return table_->lock()->slots.contains(key); }
  // Whether any key has a slot.
  bool is_empty() const { return table_->lock()->slots.empty(); }
  // Whether any key other than `key` has a slot.
  bool has_slot_other_than(const Key& key) const {
    auto state = table_->lock();
    return state->slots.size() > (state->slots.contains(key) ? 1u : 0u);
  }

  // Calls `keep(callback)` for each active subscriber of `key` in ascending id order, removing
  // those for which it returns false. No slot: nothing is called. A delivery of `key` on the
  // calling thread fails; one on another thread is waited for.
  template <typename F>
  std::expected<void, SubscriptionError> retain(const Key& key, F&& keep) {
    Map taken;
    switch (try_take(key, taken)) {
      case Take::NoSlot:
        return {};
      case Take::OwnMark:
        return std::unexpected(SubscriptionError::CannotEmitEventDueToRecursiveCall);
      case Take::Taken:
        break;
    }
    deliver(key, std::move(taken), keep);
    return {};
  }

  std::weak_ptr<Table> downgrade() const { return table_; }
  // A handle on an existing table.
  explicit SubscriberSet(std::shared_ptr<Table> table) : table_(std::move(table)) {}

 private:
  template <typename, typename, typename>
  friend class SubscriberSetWithQueue;

  enum class Take : std::uint8_t { NoSlot, OwnMark, Taken };

  // Takes `key`'s subscribers out and marks the slot with this thread, sleeping while another
  // thread delivers to it.
  Take try_take(const Key& key, Map& out) {
    for (;;) {
      {
        auto state = table_->lock();
        auto it = state->slots.find(key);
        if (it == state->slots.end()) return Take::NoSlot;
        if (auto* mark = std::get_if<detail::DeliveryMark>(&it->second)) {
          if (mark->thread == std::this_thread::get_id()) return Take::OwnMark;
        } else {
          out = std::move(std::get<Map>(it->second));
          it->second = detail::DeliveryMark{std::this_thread::get_id()};
          return Take::Taken;
        }
      }
      std::this_thread::sleep_for(kBusyKeyRetry);
    }
  }

  // Calls the active subscribers of `taken` through `keep`, then puts them back, on every exit.
  template <typename F>
  void deliver(const Key& key, Map taken, F& keep) {
    RestoreOnExit restore{this, &key, &taken};
    for (auto it = taken.begin(); it != taken.end();) {
      if (!it->second.active->load(std::memory_order_acquire) || keep(it->second.callback)) {
        ++it;
      } else {
        it = taken.erase(it);
      }
    }
  }

  // Puts a delivery's subscribers back when it ends, however it ends.
  struct RestoreOnExit {
    SubscriberSet* set;
    const Key* key;
    Map* taken;
    ~RestoreOnExit() { set->restore(*key, std::move(*taken)); }
  };

  // Replaces the mark on `key` with `taken`, merged with anything the slot holds instead and
  // less the unsubscriptions that arrived meanwhile. The slot stays even when empty.
  void restore(const Key& key, Map taken) noexcept {
    std::vector<detail::Subscriber<Callback>> dropped;
    {
      auto state = table_->lock();
      auto it = state->slots.find(key);
      if (it != state->slots.end()) {
        if (auto* map = std::get_if<Map>(&it->second)) {
          for (auto& entry : *map) taken.insert(std::move(entry));
        }
        state->slots.erase(it);
      }
      auto& pending = state->pending_removals;
      for (auto p = pending.lower_bound({key, 0}); p != pending.end() && p->first == key;) {
        if (auto found = taken.find(p->second); found != taken.end()) {
          dropped.push_back(std::move(found->second));
          taken.erase(found);
        }
        p = pending.erase(p);
      }
      state->slots.emplace(key, std::move(taken));
    }
    // `dropped` is destroyed here, after the table lock is released: a callback's destructor may
    // drop subscriptions of its own.
  }

  std::shared_ptr<Table> table_;
};

template <typename Key, typename Callback>
Subscription SubscriberSet<Key, Callback>::insert(const Key& key, Callback callback) {
  auto active = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Table> weak_table = table_;
  std::shared_ptr<InnerSubscription> inner;
  {
    auto state = table_->lock();
    const std::uint64_t id = state->next_id++;
    inner = std::make_shared<InnerSubscription>([weak_table, key, id] {
      auto table = weak_table.lock();
      if (!table) return;
      // Destroyed after the table lock is released: its callback may own subscriptions.
      std::optional<detail::Subscriber<Callback>> dropped;
      auto state = table->lock();
      auto it = state->slots.find(key);
      if (it == state->slots.end()) return;
      if (auto* map = std::get_if<Map>(&it->second)) {
        if (auto found = map->find(id); found != map->end()) {
          dropped = std::move(found->second);
          map->erase(found);
        }
        if (map->empty()) state->slots.erase(it);
      } else {
        state->pending_removals.insert({key, id});
      }
    });
    auto [it, created] = state->slots.try_emplace(key, Map{});
    auto* map = std::get_if<Map>(&it->second);
    if (map == nullptr) {
      zorl_common::die("cannot subscribe to a key while its events are being delivered");
    }
    map->emplace(id, detail::Subscriber<Callback>{active, std::move(callback), inner});
  }
  active->store(true, std::memory_order_release);
  return Subscription(inner);
}

// A subscriber table whose callbacks take a payload and return whether to stay, with a queue
// for payloads emitted to a key while the same thread delivers to it.
template <typename Key, typename Callback, typename Payload>
class SubscriberSetWithQueue {
  using Queue = sync::Mutex<absl::btree_map<Key, std::vector<Payload>>>;
  using Table = typename SubscriberSet<Key, Callback>::Table;
  // The table and the queue in one allocation: a document holds several of these sets and
  // builds them all, used or not. The two locks stay apart.
  struct Parts {
    Table table;
    Queue queue;
  };

 public:
  SubscriberSetWithQueue() : SubscriberSetWithQueue(std::make_shared<Parts>()) {}

  Subscription insert(const Key& key, Callback callback) {
    return set_.insert(key, std::move(callback));
  }
  const SubscriberSet<Key, Callback>& inner() const { return set_; }
  bool is_empty() const { return set_.is_empty(); }

  // Delivers `payload` to `key`'s subscribers. Payloads emitted to `key` from inside its own
  // delivery are queued and delivered after the current pass, the last queued first.
  void emit(const Key& key, Payload payload);

  // Weak references to both parts, for callbacks that must not keep the table alive.
  class Weak {
   public:
    Weak() = default;
    std::optional<SubscriberSetWithQueue> upgrade() const {
      auto table = table_.lock();
      auto queue = queue_.lock();
      if (!table || !queue) return std::nullopt;
      return SubscriberSetWithQueue(SubscriberSet<Key, Callback>(std::move(table)),
                                    std::move(queue));
    }

   private:
    friend class SubscriberSetWithQueue;
    std::weak_ptr<typename SubscriberSet<Key, Callback>::Table> table_;
    std::weak_ptr<Queue> queue_;
  };
  Weak downgrade() const {
    Weak weak;
    weak.table_ = set_.downgrade();
    weak.queue_ = queue_;
    return weak;
  }

 private:
  SubscriberSetWithQueue(SubscriberSet<Key, Callback> set, std::shared_ptr<Queue> queue)
      : set_(std::move(set)), queue_(std::move(queue)) {}
  explicit SubscriberSetWithQueue(const std::shared_ptr<Parts>& parts)
      : set_(std::shared_ptr<Table>(parts, &parts->table)),
        queue_(std::shared_ptr<Queue>(parts, &parts->queue)) {}

  SubscriberSet<Key, Callback> set_;
  // Plain lock after every document lock; never held together with the table lock.
  std::shared_ptr<Queue> queue_;
};

template <typename Key, typename Callback, typename Payload>
void SubscriberSetWithQueue<Key, Callback, Payload>::emit(const Key& key, Payload payload) {
  using Set = SubscriberSet<Key, Callback>;
  // The payload at hand is held apart from the ones queued behind it: most emits find nobody
  // listening and nothing queued, and then build no list at all.
  std::vector<Payload> pending;
  Payload current = std::move(payload);
  for (;;) {
    typename Set::Map taken;
    const auto took = set_.try_take(key, taken);
    if (took == Set::Take::OwnMark) {
      (*queue_->lock())[key].push_back(std::move(current));
    } else {
      if (took == Set::Take::Taken) {
        auto call = [&current](Callback& callback) -> bool { return callback(current); };
        set_.deliver(key, std::move(taken), call);
      }
      std::vector<Payload> queued;
      {
        auto queue = queue_->lock();
        if (auto it = queue->find(key); it != queue->end()) {
          queued = std::move(it->second);
          queue->erase(it);
        }
      }
      for (auto& entry : queued) pending.push_back(std::move(entry));
    }
    if (pending.empty()) return;
    current = std::move(pending.back());
    pending.pop_back();
  }
}

}  // namespace zorl_internal::utils::subscription
