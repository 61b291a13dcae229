#include "zorl-internal/handler/counter.hpp"

#include "zorl-internal/handler.hpp"

namespace zorl_internal::handler {

ContainerID CounterHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Counter);
}

std::expected<void, ZorlError> CounterHandler::increment(double n) const {
  if (inner_.is_attached()) {
    return std::unexpected(ZorlError::NotImplemented{"attached handlers need the document"});
  }
  (*inner_.detached())->lock()->value += n;
  return {};
}

std::expected<ZorlValue, ZorlError> CounterHandler::get_value() const {
  if (inner_.is_attached()) {
    return std::unexpected(ZorlError::NotImplemented{"attached handlers need the document"});
  }
  return ZorlValue((*inner_.detached())->lock()->value);
}

std::expected<Handler, ZorlError> CounterHandler::attach(txn::Transaction& /*txn*/,
                                                         const BasicHandler& /*parent*/,
                                                         const ContainerID& /*new_id*/) const {
  return std::unexpected(ZorlError::NotImplemented{"attached handlers need the document"});
}

Handler CounterHandler::to_handler() const { return *this; }

}  // namespace zorl_internal::handler
