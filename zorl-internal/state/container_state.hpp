#pragma once

// What every container state kind shares: the context a diff is applied in, the result of a
// local operation, the shared peer cell and the operation set each kind offers
// (`ContainerState`).

#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::state {

using container::idx::ContainerIdx;
using event::DiffApplyMode;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;

// The document's peer id, shared with the document and read atomically.
using SharedPeer = std::shared_ptr<std::atomic<zorl_common::PeerID>>;
// A weak handle to the owning document; states upgrade it to build handlers for children.
using DocHandle = handler::DocHandle;

// What a state receives with each diff (and, without a mode, with `to_diff`).
struct ApplyContext {
  DocHandle doc;
  DiffApplyMode mode = DiffApplyMode::Checkout;
  // The document's shared arena, handed along with its handle: states look up their own ids,
  // read inserted values and register child containers in it. Not owned; null when the caller
  // has no document, and a state that needs it then stops the program.
  const arena::SharedArena* arena = nullptr;

  // The arena; stops the program ("the document should be alive") when there is none.
  const arena::SharedArena& require_arena() const;
};

// A value as events carry it: a child container becomes its handler, registered in the
// document's arena so the handler can reach it.
inline handler::ValueOrHandler to_event_value(const ZorlValue& value, const ApplyContext& ctx) {
  const ContainerID* child = value.get_if<ContainerID>();
  if (child == nullptr) return value;
  return handler::Handler::from_attached(handler::BasicHandler{
      *child, ctx.doc.lock(), ctx.require_arena().register_container(*child)});
}

// What a local operation reports: the child containers it deleted (an overwritten map key or a
// removed list element that held a container).
struct ApplyLocalOpReturn {
  std::vector<ContainerID> deleted_containers;
};

// The operation set every container state kind offers.
template <typename S>
concept ContainerState = requires(S& s, const S& cs, const op::RawOp& raw, const op::Op& logged,
                                  event::InternalDiff diff, const ApplyContext& ctx,
                                  const ContainerID& child) {
  { cs.idx() } -> std::same_as<ContainerIdx>;
  { s.apply_local_op(raw, logged) } -> std::same_as<std::expected<ApplyLocalOpReturn, ZorlError>>;
  { s.apply_diff(std::move(diff), ctx) } -> std::same_as<std::expected<void, ZorlError>>;
  { s.apply_diff_and_convert(std::move(diff), ctx) } -> std::same_as<event::Diff>;
  { s.get_value() } -> std::same_as<ZorlValue>;
  { s.get_child_index(child) } -> std::same_as<std::optional<event::Index>>;
  { s.is_state_empty() } -> std::same_as<bool>;
};

}  // namespace zorl_internal::state
