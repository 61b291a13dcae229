#include "zorl-internal/state.hpp"

#include <atomic>

namespace zorl_internal::state {

ContainerIdx State::idx() const {
  return std::visit([](const auto& s) { return s.idx(); }, v_);
}

std::expected<ApplyLocalOpReturn, ZorlError> State::apply_local_op(const op::RawOp& raw,
                                                                   const op::Op& logged) {
  return std::visit([&](auto& s) { return s.apply_local_op(raw, logged); }, v_);
}

std::expected<void, ZorlError> State::apply_diff(event::InternalDiff diff,
                                                 const ApplyContext& ctx) {
  switch (kind()) {
    case Kind::MovableList:
      std::get<MovableListState>(v_).apply_diff_and_convert(std::move(diff), ctx);
      return {};
    case Kind::Map:
      std::get<MapState>(v_).apply_diff_and_convert(std::move(diff), ctx);
      return {};
    default:
      return std::visit([&](auto& s) { return s.apply_diff(std::move(diff), ctx); }, v_);
  }
}

event::Diff State::apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx) {
  return std::visit([&](auto& s) { return s.apply_diff_and_convert(std::move(diff), ctx); }, v_);
}

event::Diff State::to_diff(const DocHandle& doc) const {
  return std::visit(
      [&](const auto& s) {
        if constexpr (requires { s.to_diff(doc); }) {
          return s.to_diff(doc);
        } else {
          return s.to_diff();
        }
      },
      v_);
}

ZorlValue State::get_value() const {
  return std::visit([](const auto& s) { return s.get_value(); }, v_);
}

std::optional<event::Index> State::get_child_index(const ContainerID& child) const {
  return std::visit([&](const auto& s) { return s.get_child_index(child); }, v_);
}

bool State::is_state_empty() const {
  return std::visit([](const auto& s) { return s.is_state_empty(); }, v_);
}

void State::encode_snapshot(zorl_common::compact::Buffer& out) const {
  std::visit([&](const auto& s) { s.encode_snapshot(out); }, v_);
}

State create_state_(ContainerIdx idx, const configure::Configure& config, const SharedPeer& peer) {
  const ContainerType type = idx.get_type();
  switch (type.kind()) {
    case ContainerType::Kind::Map:
      return MapState(idx);
    case ContainerType::Kind::List:
      return ListState(idx);
    case ContainerType::Kind::Text:
      return RichtextState(idx, config.text_style_config);
    case ContainerType::Kind::Tree:
      return TreeState(idx, peer ? peer->load(std::memory_order_relaxed) : 0);
    case ContainerType::Kind::MovableList:
      return MovableListState(idx);
    case ContainerType::Kind::Counter:
      return CounterState(idx, 0.0);
    case ContainerType::Kind::Unknown:
      break;
  }
  return UnknownState(idx);
}

}  // namespace zorl_internal::state
