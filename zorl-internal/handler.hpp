#pragma once

// The values that events carry: a plain value or the handler of a child container.
//
// A `Handler` here is the least attached handler: the child's kind, a weak handle to the
// document, its `ContainerIdx` and its `ContainerID`. Copies share the document handle.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "zorl-common/container_id.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/idx.hpp"

namespace zorl_internal::zorl {
// The engine document; handlers and states only hold weak handles to it.
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::handler {

using container::idx::ContainerIdx;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;

// A weak handle to the owning document.
using DocHandle = std::weak_ptr<zorl::ZorlDoc>;

// The handler of a child container attached to a document.
struct Handler {
  ContainerType kind;
  DocHandle doc;
  ContainerIdx idx;
  ContainerID id;

  ContainerIdx container_idx() const { return idx; }
  // Two handlers are equal when they name the same container.
  friend bool operator==(const Handler& a, const Handler& b) { return a.id == b.id; }
};

// An event value: a plain value or a child container's handler.
class ValueOrHandler {
 public:
  ValueOrHandler() = default;
  ValueOrHandler(ZorlValue value) : v_(std::move(value)) {}    // NOLINT: both alternatives convert
  ValueOrHandler(Handler handler) : v_(std::move(handler)) {}  // NOLINT

  bool is_value() const { return std::holds_alternative<ZorlValue>(v_); }
  bool is_handler() const { return std::holds_alternative<Handler>(v_); }
  const ZorlValue* as_value() const { return std::get_if<ZorlValue>(&v_); }
  const Handler* as_handler() const { return std::get_if<Handler>(&v_); }
  // The value, or a Container value naming the handler's container.
  ZorlValue to_value() const {
    if (const Handler* h = as_handler()) return ZorlValue(h->id);
    return std::get<ZorlValue>(v_);
  }

  friend bool operator==(const ValueOrHandler&, const ValueOrHandler&) = default;

 private:
  std::variant<ZorlValue, Handler> v_;
};

// Debug: a value as its own debug form; a handler as "Handler(<id debug form>)".
void fmt_debug(std::string& out, const ValueOrHandler& v, bool alternate);
void fmt_display(std::string& out, const ValueOrHandler& v);

}  // namespace zorl_internal::handler

template <>
struct fmt::formatter<zorl_internal::handler::ValueOrHandler>
    : zorl_common::debug_format::Formatter<zorl_internal::handler::ValueOrHandler> {};
