#pragma once

// `CounterHandler`: the handle on a counter container. Detached, it holds a private 64-bit
// float (0.0 when created); attached, it edits the document's counter. Its value is a Double.

#include <expected>

#include "zorl-common/error.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/handler/basic.hpp"

namespace zorl_internal::txn {
class Transaction;
}  // namespace zorl_internal::txn

namespace zorl_internal::handler {

class Handler;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;

class CounterHandler {
 public:
  explicit CounterHandler(MaybeDetached<double> inner) : inner_(std::move(inner)) {}
  // A new detached counter holding 0.0.
  static CounterHandler new_detached() {
    return CounterHandler(MaybeDetached<double>::new_detached(0.0));
  }

  const MaybeDetached<double>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  // The container's id; the detached id when detached.
  ContainerID id() const;

  // Adds `n` (any float, negative ones included): to the private value when detached, else as
  // one counter op in the document's auto-commit transaction.
  std::expected<void, ZorlError> increment(double n) const;
  // The value as a Double: the private float, or the document's counter value.
  std::expected<ZorlValue, ZorlError> get_value() const;
  // A counter has no children: its value.
  std::expected<ZorlValue, ZorlError> get_deep_value() const { return get_value(); }

  // Creates the counter `new_id` (a child just inserted under `parent` through `txn`) holding
  // this counter's current value, applied as one increment op. A detached counter records the
  // new handler as the one it became. An attached one is copied and left as it was.
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

 private:
  MaybeDetached<double> inner_;
};

}  // namespace zorl_internal::handler
