#include "zorl-internal/handler/counter.hpp"

#include "zorl-common/die.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

namespace {

std::expected<void, ZorlError> apply_increment(txn::Transaction& txn, const BasicHandler& h,
                                               double n) {
  return txn.apply_local_op(h.idx, op::content::RawOpContent{op::content::CounterIncrement{n}},
                            txn::EventHint{txn::EventHint::CounterAdd{n}}, *h.doc);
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
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) {
    (*inner_.detached())->lock()->value += n;
    return {};
  }
  // The auto-commit edit rule: the slot is released while auto-commit starts.
  zorl::ZorlDoc& doc = *a->doc;
  for (;;) {
    {
      auto slot = doc.txn().lock();
      if (slot->has_value()) return apply_increment(**slot, *a, n);
    }
    if (!doc.can_edit()) return std::unexpected(ZorlError::AutoCommitNotStarted{});
    doc.start_auto_commit();
  }
}

std::expected<ZorlValue, ZorlError> CounterHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) {
    auto value = basic_get_value(*a);
    if (value) as_double(*value);
    return value;
  }
  return ZorlValue((*inner_.detached())->lock()->value);
}

std::expected<Handler, ZorlError> CounterHandler::attach(txn::Transaction& txn,
                                                         const BasicHandler& parent,
                                                         const ContainerID& new_id) const {
  if (new_id.container_type() != ContainerType::Counter) {
    zorl_common::die("a child is attached as its own kind");
  }
  if (const BasicHandler* self = inner_.attached()) {
    auto value = get_value();
    if (!value) return std::unexpected(std::move(value.error()));
    Handler created = Handler::new_attached(new_id, self->doc);
    if (auto ok = apply_increment(txn, *created.attached(), as_double(*value)); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return created;
  }
  auto guard = (*inner_.detached())->lock();
  Handler created = Handler::new_attached(new_id, parent.doc);
  if (auto ok = apply_increment(txn, *created.attached(), guard->value); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  guard->attached = *created.attached();
  return created;
}

Handler CounterHandler::to_handler() const { return *this; }

}  // namespace zorl_internal::handler
