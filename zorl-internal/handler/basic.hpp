#pragma once

// What every kind of handler shares.
//
// A handler names one container. Attached, it reaches the container inside a document through
// a `BasicHandler`. Detached, it keeps a private value of its kind in a `DetachedInner` until
// it is inserted into a document as a child container; the insertion attaches it and records
// the attached handler it became in the detached state. `MaybeDetached` is one or the other.
//
// Clones of a detached handler share one `DetachedInner`, so an edit through one clone is seen
// by all of them.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <variant>

#include "zorl-common/container_id.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/sync.hpp"

namespace zorl_internal::zorl {
// The engine document.
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::handler {

using container::idx::ContainerIdx;
using zorl_common::ContainerID;
using zorl_common::ContainerType;

// A weak handle to the owning document; container states hold one, so they never keep their
// document alive.
using DocHandle = std::weak_ptr<zorl::ZorlDoc>;
// A strong handle: an attached handler keeps its document alive.
using DocRef = std::shared_ptr<zorl::ZorlDoc>;

// The peer of every detached handler's id; no document uses it as its peer id.
inline constexpr zorl_common::PeerID kDetachedPeer = std::numeric_limits<std::uint64_t>::max();

// The id a detached handler of `kind` reports: (kDetachedPeer, 0, kind). No container has it.
inline ContainerID detached_id(ContainerType kind) {
  return ContainerID::Normal{kDetachedPeer, 0, kind};
}

// "Position: {file}:{line}", the info of the handlers' out-of-bound errors, naming the check.
std::string position_info(std::source_location location = std::source_location::current());

// An attached handler: the container's id, its document and its index in the document's arena.
struct BasicHandler {
  ContainerID id;
  DocRef doc;
  ContainerIdx idx;
};

// The state of a detached handler: its private value, and the attached handler it became when
// it was last inserted into a document (empty until then).
template <typename T>
struct DetachedInner {
  T value{};
  std::optional<BasicHandler> attached;
};

// A detached handler's shared state. Lock ("mutex"): held for one operation; an attach takes it
// after the document's transaction slot and keeps it while writing through the transaction.
template <typename T>
using SharedDetached = std::shared_ptr<sync::Mutex<DetachedInner<T>>>;

// Attached (a `BasicHandler`) or detached (a shared private value of type `T`).
template <typename T>
class MaybeDetached {
 public:
  explicit MaybeDetached(BasicHandler attached) : v_(std::move(attached)) {}
  explicit MaybeDetached(SharedDetached<T> detached) : v_(std::move(detached)) {}

  // A fresh detached state holding `value` and no attached handler.
  static MaybeDetached new_detached(T value) {
    return MaybeDetached(
        std::make_shared<sync::Mutex<DetachedInner<T>>>(DetachedInner<T>{std::move(value), {}}));
  }

  bool is_attached() const { return std::holds_alternative<BasicHandler>(v_); }
  // The attached handler; null when detached.
  const BasicHandler* attached() const { return std::get_if<BasicHandler>(&v_); }
  // The shared detached state; null when attached.
  const SharedDetached<T>* detached() const { return std::get_if<SharedDetached<T>>(&v_); }

 private:
  std::variant<BasicHandler, SharedDetached<T>> v_;
};

}  // namespace zorl_internal::handler
