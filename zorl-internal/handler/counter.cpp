/*
 * Reads, changes and copies a counter whose number is either a private double behind a lock or the
 * state of a container in a document. Increments go through `edit`, which picks between adding in
 * place and recording an op in a transaction. Attaching starts a new counter container and carries
 * the total over as a single increment, so 2 and then 3 arrive as one op of 5.
 */
#include "zorl-internal/handler/counter.hpp"

#include "zorl-common/die.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/kind_support.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

namespace {

std::expected<void, ZorlError> apply_increment(txn::Transaction& txn, const BasicHandler& h,
                                               double n) {
  return apply_op(txn, h, op::content::RawOpContent{op::content::CounterIncrement{n}},
                  txn::EventHint{txn::EventHint::CounterAdd{n}});
}

double as_double(const ZorlValue& value) {
  const double* number = value.get_if<double>();
  if (number == nullptr) zorl_common::die("a counter's value is a double");
  return *number;
}

}  // namespace

ContainerID CounterHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Counter);
}

std::expected<void, ZorlError> CounterHandler::increment(double n) const {
  // `edit` calls the first lambda only when `inner_` is attached, so the dereference there can't
  // meet null.
  return edit(
      inner_, [&](txn::Transaction& txn) { return apply_increment(txn, *inner_.attached(), n); },
      [&](double& value) -> std::expected<void, ZorlError> {
        value += n;
        return {};
      });
}

std::expected<ZorlValue, ZorlError> CounterHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) {
    auto value = basic_get_value(*a);
    // Called only for its check: a value that is not a double dies here rather than reaching the
    // caller.
    if (value) as_double(*value);
    return value;
  }
  return ZorlValue(lock_detached(inner_)->value);
}

std::expected<Handler, ZorlError> CounterHandler::attach(txn::Transaction& txn,
                                                         const BasicHandler& parent,
                                                         const ContainerID& new_id) const {
  if (const BasicHandler* self = inner_.attached()) {
    auto value = get_value();
    if (!value) return std::unexpected(std::move(value.error()));
    Handler created = new_child(self->doc, new_id, ContainerType::Counter);
    if (auto ok = apply_increment(txn, *created.attached(), as_double(*value)); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return created;
  }
  auto guard = lock_detached(inner_);
  Handler created = new_child(parent.doc, new_id, ContainerType::Counter);
  if (auto ok = apply_increment(txn, *created.attached(), guard->value); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Set only after the increment succeeded, so a failed attach leaves this counter detached with
  // its value intact.
  guard->attached = *created.attached();
  return created;
}

Handler CounterHandler::to_handler() const { return *this; }

}  // namespace zorl_internal::handler
