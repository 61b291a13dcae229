#include "zorl-internal/utils/subscription.hpp"

namespace zorl_internal::utils::subscription {

std::string_view message(SubscriptionError error) {
  switch (error) {
    case SubscriptionError::CannotEmitEventDueToRecursiveCall:
      return "CannotEmitEventDueToRecursiveCall";
  }
  return "CannotEmitEventDueToRecursiveCall";
}

std::optional<std::function<void()>> InnerSubscription::take() {
  std::lock_guard<std::mutex> held(mutex_);
  std::optional<std::function<void()>> action = std::move(action_);
  action_.reset();
  return action;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    unsubscribe();
    inner_ = std::move(other.inner_);
  }
  return *this;
}

void Subscription::unsubscribe() {
  // Keeps the registration alive while its action runs: the action removes the subscriber,
  // which owns the other strong reference.
  std::shared_ptr<InnerSubscription> inner = inner_.lock();
  inner_.reset();
  if (!inner) return;
  if (auto action = inner->take()) (*action)();
}

}  // namespace zorl_internal::utils::subscription
