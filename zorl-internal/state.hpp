#pragma once

// `State`: one container's state as a tagged union over the kinds, and `create_state_`.
//
// Variants, in order (the number is the kind's variant index wherever a state is held):
//   0 ListState, 1 MovableListState, 2 MapState, 3 RichtextState, 4 TreeState, 5 CounterState,
//   6 UnknownState.
// Every kind offers the same operation set (`ContainerState`, state/container_state.hpp); a
// `State` forwards each one by matching on its variant. Each kind's state sits behind its own
// pointer, so that a `State` (and the store slot holding it) is two words whatever the kind: the
// kinds differ several times in size, and slots sized for the largest kind held each of a long
// document's many small maps and texts at that size. A diff or operation that reaches a kind
// that cannot take it stops the program with "internal error: entered unreachable code".
//
// The document state that owns the container states is `DocState` (state/doc_state.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "zorl-common/compact.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/state/container_state.hpp"
#include "zorl-internal/state/counter_state.hpp"
#include "zorl-internal/state/list_state.hpp"
#include "zorl-internal/state/map_state.hpp"
#include "zorl-internal/state/movable_list_state.hpp"
#include "zorl-internal/state/richtext_state.hpp"
#include "zorl-internal/state/tree_state.hpp"
#include "zorl-internal/state/unknown_state.hpp"

namespace zorl_internal::state {

using counter_state::CounterState;
using list_state::ListState;
using map_state::MapState;
using movable_list_state::MovableListState;
using richtext_state::RichtextState;
using tree_state::TreeState;
using unknown_state::UnknownState;

class State {
 public:
  // One kind's state, owned; never null.
  template <typename S>
  using Box = std::unique_ptr<S>;
  using Variant =
      std::variant<Box<ListState>, Box<MovableListState>, Box<MapState>, Box<RichtextState>,
                   Box<TreeState>, Box<CounterState>, Box<UnknownState>>;
  enum class Kind : std::uint8_t { List, MovableList, Map, Richtext, Tree, Counter, Unknown };

  template <typename S>
  requires std::is_constructible_v<Variant, Box<std::remove_cvref_t<S>> &&> State(
      S&& state)  // NOLINT: every kind converts
      : v_(std::make_unique<std::remove_cvref_t<S>>(std::forward<S>(state))) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  template <typename S>
  S* get_if() {
    auto* box = std::get_if<Box<S>>(&v_);
    return box != nullptr ? box->get() : nullptr;
  }
  template <typename S>
  const S* get_if() const {
    const auto* box = std::get_if<Box<S>>(&v_);
    return box != nullptr ? box->get() : nullptr;
  }

  // The container's index, as the kind holds it.
  ContainerIdx idx() const;

  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  // Applies a diff. Map and movable list convert it and drop the converted diff; a counter adds
  // the increment; an unknown state stops the program.
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  // The diff that turns an empty container into this state; kinds with child containers
  // register them in the context's arena and hand them out as handlers.
  event::Diff to_diff(const ApplyContext& ctx) const;
  ZorlValue get_value() const;
  std::optional<event::Index> get_child_index(const ContainerID& child) const;
  // Empty by the kind's own test; a counter or unknown state is never empty.
  bool is_state_empty() const;

  // Appends the kind's value part and state part of its stored blob.
  void encode_snapshot(zorl_common::compact::Buffer& out) const;

 private:
  // Calls `f` with the kind's state.
  template <typename F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& box) -> decltype(auto) { return f(*box); }, v_);
  }
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& box) -> decltype(auto) { return f(std::as_const(*box)); },
                      v_);
  }

  Variant v_;
};

// The empty state for a container, from the type encoded in `idx`: map, list, text (with a new
// reference to the configured text style settings), tree (with the peer id), movable list,
// counter at 0.0; a type code above 5 or bit 31 set gives `UnknownState`.
State create_state_(ContainerIdx idx, const configure::Configure& config, const SharedPeer& peer);

}  // namespace zorl_internal::state
