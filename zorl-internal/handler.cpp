#include "zorl-internal/handler.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>

#include "zorl-common/die.hpp"
#include "zorl-common/mergeable.hpp"

namespace zorl_internal::handler {

namespace {

using zorl_common::ZorlList;
using zorl_common::ZorlMap;

// The error of a `_with_txn` edit through a detached handler.
ZorlError misuse_detached() { return ZorlError::MisuseDetachedContainer{"inner_state"}; }

ZorlError out_of_bound(std::size_t pos, std::size_t len, std::source_location location) {
  return ZorlError::OutOfBound{pos, len, position_info(location)};
}

// Attached handlers reach their document through the document's locks and transaction, which
// the document layer provides.
ZorlError attached_unavailable() {
  return ZorlError::NotImplemented{"attached handlers need the document"};
}

template <typename T>
auto lock_detached(const MaybeDetached<T>& inner) {
  return (*inner.detached())->lock();
}

// The shallow value of detached list elements.
ZorlValue list_value(const DetachedList& items) {
  ZorlList out;
  out.reserve(items.size());
  for (const ValueOrHandler& item : items) out.push_back(item.to_value());
  return ZorlValue(std::move(out));
}

std::expected<ZorlValue, ZorlError> list_deep_value(const DetachedList& items) {
  ZorlList out;
  out.reserve(items.size());
  for (const ValueOrHandler& item : items) {
    auto value = item.to_deep_value();
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return ZorlValue(std::move(out));
}

}  // namespace

std::string position_info(std::source_location location) {
  std::string_view file = location.file_name();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return fmt::format("Position: {}:{}", file, location.line());
}

std::expected<void, ZorlError> ensure_no_regular_container_value(const ZorlValue& value) {
  using Kind = ZorlValue::Kind;
  if (value.kind() != Kind::List && value.kind() != Kind::Map && value.kind() != Kind::Container) {
    return {};
  }
  // Nesting comes from outside values; a stack of pointers keeps the walk off the call stack.
  std::vector<const ZorlValue*> stack{&value};
  while (!stack.empty()) {
    const ZorlValue* top = stack.back();
    stack.pop_back();
    switch (top->kind()) {
      case Kind::Container:
        return std::unexpected(ZorlError::ArgErr{std::string(kContainerAsValueText)});
      case Kind::List:
        for (const ZorlValue& item : top->get_if<zorl_common::ZorlListValue>()->get()) {
          stack.push_back(&item);
        }
        break;
      case Kind::Map:
        for (const auto& [key, item] : top->get_if<zorl_common::ZorlMapValue>()->get()) {
          stack.push_back(&item);
        }
        break;
      default:
        break;
    }
  }
  return {};
}

// ---- map ----

MapHandler MapHandler::new_detached() {
  return MapHandler(MaybeDetached<DetachedMap>::new_detached({}));
}

ContainerID MapHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Map);
}

std::expected<void, ZorlError> MapHandler::insert(std::string_view key,
                                                  const ZorlValue& value) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  guard->value.insert_or_assign(std::string(key), ValueOrHandler(value));
  return {};
}

std::expected<void, ZorlError> MapHandler::insert_with_txn(txn::Transaction& /*txn*/,
                                                           std::string_view key,
                                                           const ZorlValue& value) const {
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  auto current = get(key);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current && **current == value) return {};
  if (!inner_.is_attached()) return std::unexpected(misuse_detached());
  return std::unexpected(attached_unavailable());
}

std::expected<void, ZorlError> MapHandler::insert_without_skipping(std::string_view key,
                                                                   const ZorlValue& value) const {
  return insert(key, value);
}

std::expected<Handler, ZorlError> MapHandler::insert_container(std::string_view key,
                                                               const Handler& child) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  guard->value.insert_or_assign(std::string(key), ValueOrHandler(child.to_handler()));
  return child;
}

std::expected<Handler, ZorlError> MapHandler::insert_container_with_txn(
    txn::Transaction& /*txn*/, std::string_view /*key*/, const Handler& /*child*/) const {
  if (!inner_.is_attached()) return std::unexpected(misuse_detached());
  return std::unexpected(attached_unavailable());
}

std::expected<void, ZorlError> MapHandler::delete_(std::string_view key) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  if (auto it = guard->value.find(key); it != guard->value.end()) guard->value.erase(it);
  return {};
}

std::expected<void, ZorlError> MapHandler::delete_with_txn(txn::Transaction& /*txn*/,
                                                           std::string_view /*key*/) const {
  if (!inner_.is_attached()) return std::unexpected(misuse_detached());
  return std::unexpected(attached_unavailable());
}

std::expected<std::optional<ZorlValue>, ZorlError> MapHandler::get(std::string_view key) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  auto it = guard->value.find(key);
  if (it == guard->value.end()) return std::nullopt;
  return it->second.to_value();
}

std::expected<std::optional<ValueOrHandler>, ZorlError> MapHandler::get_(
    std::string_view key) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  auto it = guard->value.find(key);
  if (it == guard->value.end()) return std::nullopt;
  return it->second;
}

std::expected<std::size_t, ZorlError> MapHandler::len() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  return lock_detached(inner_)->value.size();
}

std::expected<ZorlValue, ZorlError> MapHandler::get_value() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  ZorlMap out;
  for (const auto& [key, item] : guard->value) out.insert_or_assign(key, item.to_value());
  return ZorlValue(std::move(out));
}

std::expected<ZorlValue, ZorlError> MapHandler::get_deep_value() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  ZorlMap out;
  for (const auto& [key, item] : guard->value) {
    auto value = item.to_deep_value();
    if (!value) return std::unexpected(std::move(value.error()));
    out.insert_or_assign(key, std::move(*value));
  }
  return ZorlValue(std::move(out));
}

std::expected<Handler, ZorlError> MapHandler::attach(txn::Transaction& /*txn*/,
                                                     const BasicHandler& /*parent*/,
                                                     const ContainerID& /*new_id*/) const {
  return std::unexpected(attached_unavailable());
}

Handler MapHandler::to_handler() const { return *this; }

// ---- list ----

ListHandler ListHandler::new_detached() {
  return ListHandler(MaybeDetached<DetachedList>::new_detached({}));
}

ContainerID ListHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::List);
}

std::expected<void, ZorlError> ListHandler::insert(std::size_t pos, const ZorlValue& value) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  DetachedList& items = guard->value;
  if (pos > items.size()) {
    return std::unexpected(out_of_bound(pos, items.size(), std::source_location::current()));
  }
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), ValueOrHandler(value));
  return {};
}

std::expected<void, ZorlError> ListHandler::insert_with_txn(txn::Transaction& /*txn*/,
                                                            std::size_t pos,
                                                            const ZorlValue& value) const {
  auto length = len();
  if (!length) return std::unexpected(std::move(length.error()));
  if (pos > *length) {
    return std::unexpected(out_of_bound(pos, *length, std::source_location::current()));
  }
  if (!inner_.is_attached()) return std::unexpected(misuse_detached());
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  return std::unexpected(attached_unavailable());
}

std::expected<Handler, ZorlError> ListHandler::insert_container(std::size_t pos,
                                                                const Handler& child) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  DetachedList& items = guard->value;
  if (pos > items.size()) {
    return std::unexpected(out_of_bound(pos, items.size(), std::source_location::current()));
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), ValueOrHandler(child));
  return child;
}

std::expected<Handler, ZorlError> ListHandler::insert_container_with_txn(
    txn::Transaction& /*txn*/, std::size_t pos, const Handler& /*child*/) const {
  auto length = len();
  if (!length) return std::unexpected(std::move(length.error()));
  if (pos > *length) {
    return std::unexpected(out_of_bound(pos, *length, std::source_location::current()));
  }
  if (!inner_.is_attached()) return std::unexpected(misuse_detached());
  return std::unexpected(attached_unavailable());
}

std::expected<void, ZorlError> ListHandler::delete_(std::size_t pos, std::size_t count) const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  auto guard = lock_detached(inner_);
  DetachedList& items = guard->value;
  if (count > std::numeric_limits<std::size_t>::max() - pos) {
    return std::unexpected(out_of_bound(std::numeric_limits<std::size_t>::max(), items.size(),
                                        std::source_location::current()));
  }
  const std::size_t end = pos + count;
  if (end > items.size()) {
    return std::unexpected(out_of_bound(end, items.size(), std::source_location::current()));
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos),
              items.begin() + static_cast<std::ptrdiff_t>(end));
  return {};
}

std::expected<void, ZorlError> ListHandler::delete_with_txn(txn::Transaction& /*txn*/,
                                                            std::size_t pos,
                                                            std::size_t count) const {
  if (count == 0) return {};
  const std::size_t end = count > std::numeric_limits<std::size_t>::max() - pos
                              ? std::numeric_limits<std::size_t>::max()
                              : pos + count;
  auto length = len();
  if (!length) return std::unexpected(std::move(length.error()));
  if (end > *length) {
    return std::unexpected(out_of_bound(end, *length, std::source_location::current()));
  }
  if (!inner_.is_attached()) return std::unexpected(misuse_detached());
  return std::unexpected(attached_unavailable());
}

std::expected<std::size_t, ZorlError> ListHandler::len() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  return lock_detached(inner_)->value.size();
}

std::expected<std::optional<cursor::Cursor>, ZorlError> ListHandler::get_cursor(
    std::size_t /*pos*/, cursor::CursorSide /*side*/) const {
  if (!inner_.is_attached()) return std::nullopt;
  return std::unexpected(attached_unavailable());
}

std::expected<ZorlValue, ZorlError> ListHandler::get_value() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  return list_value(lock_detached(inner_)->value);
}

std::expected<ZorlValue, ZorlError> ListHandler::get_deep_value() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  return list_deep_value(lock_detached(inner_)->value);
}

std::expected<Handler, ZorlError> ListHandler::attach(txn::Transaction& /*txn*/,
                                                      const BasicHandler& /*parent*/,
                                                      const ContainerID& /*new_id*/) const {
  return std::unexpected(attached_unavailable());
}

Handler ListHandler::to_handler() const { return *this; }

// ---- movable list ----

MovableListHandler MovableListHandler::new_detached() {
  return MovableListHandler(MaybeDetached<DetachedList>::new_detached({}));
}

ContainerID MovableListHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::MovableList);
}

std::expected<std::size_t, ZorlError> MovableListHandler::len() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  return lock_detached(inner_)->value.size();
}

std::expected<std::optional<cursor::Cursor>, ZorlError> MovableListHandler::get_cursor(
    std::size_t /*pos*/, cursor::CursorSide /*side*/) const {
  if (!inner_.is_attached()) return std::nullopt;
  return std::unexpected(attached_unavailable());
}

std::expected<ZorlValue, ZorlError> MovableListHandler::get_value() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  return list_value(lock_detached(inner_)->value);
}

std::expected<ZorlValue, ZorlError> MovableListHandler::get_deep_value() const {
  if (inner_.is_attached()) return std::unexpected(attached_unavailable());
  return list_deep_value(lock_detached(inner_)->value);
}

std::expected<Handler, ZorlError> MovableListHandler::attach(txn::Transaction& /*txn*/,
                                                             const BasicHandler& /*parent*/,
                                                             const ContainerID& /*new_id*/) const {
  return std::unexpected(attached_unavailable());
}

Handler MovableListHandler::to_handler() const { return *this; }

// ---- tree ----

TreeHandler TreeHandler::new_detached() {
  return TreeHandler(MaybeDetached<TreeInner>::new_detached({}));
}

ContainerID TreeHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Tree);
}

std::expected<ZorlValue, ZorlError> TreeHandler::get_value() const {
  return std::unexpected(ZorlError::NotImplemented{"tree values"});
}

std::expected<ZorlValue, ZorlError> TreeHandler::get_deep_value() const {
  return std::unexpected(ZorlError::NotImplemented{"tree values"});
}

std::expected<Handler, ZorlError> TreeHandler::attach(txn::Transaction& /*txn*/,
                                                      const BasicHandler& /*parent*/,
                                                      const ContainerID& /*new_id*/) const {
  return std::unexpected(ZorlError::NotImplemented{"attaching a tree"});
}

Handler TreeHandler::to_handler() const { return *this; }

// ---- unknown ----

std::expected<Handler, ZorlError> UnknownHandler::attach(txn::Transaction& /*txn*/,
                                                         const BasicHandler& /*parent*/,
                                                         const ContainerID& /*new_id*/) const {
  return std::unexpected(attached_unavailable());
}

Handler UnknownHandler::to_handler() const { return *this; }

// ---- Handler ----

Handler Handler::from_attached(BasicHandler attached) {
  using Kind = ContainerType::Kind;
  switch (attached.id.container_type().kind()) {
    case Kind::Text:
      return TextHandler(MaybeDetached<DetachedText>(std::move(attached)));
    case Kind::Map:
      return MapHandler(MaybeDetached<DetachedMap>(std::move(attached)));
    case Kind::List:
      return ListHandler(MaybeDetached<DetachedList>(std::move(attached)));
    case Kind::MovableList:
      return MovableListHandler(MaybeDetached<DetachedList>(std::move(attached)));
    case Kind::Tree:
      return TreeHandler(MaybeDetached<TreeInner>(std::move(attached)));
    case Kind::Counter:
      return CounterHandler(MaybeDetached<double>(std::move(attached)));
    case Kind::Unknown:
      break;
  }
  return UnknownHandler(std::move(attached));
}

Handler Handler::new_unattached(ContainerType kind) {
  using Kind = ContainerType::Kind;
  switch (kind.kind()) {
    case Kind::Text:
      return TextHandler::new_detached();
    case Kind::Map:
      return MapHandler::new_detached();
    case Kind::List:
      return ListHandler::new_detached();
    case Kind::MovableList:
      return MovableListHandler::new_detached();
    case Kind::Tree:
      return TreeHandler::new_detached();
    case Kind::Counter:
      return CounterHandler::new_detached();
    case Kind::Unknown:
      break;
  }
  zorl_common::die("an unknown container has no detached handler");
}

ContainerType Handler::c_type() const {
  if (const auto* unknown = std::get_if<UnknownHandler>(&v_)) {
    return unknown->id().container_type();
  }
  static constexpr ContainerType kTypes[] = {ContainerType::Text, ContainerType::Map,
                                             ContainerType::List, ContainerType::MovableList,
                                             ContainerType::Tree, ContainerType::Counter};
  return kTypes[v_.index()];
}

ContainerID Handler::id() const {
  return std::visit([](const auto& h) { return h.id(); }, v_);
}

const BasicHandler* Handler::attached() const {
  return std::visit(
      [](const auto& h) -> const BasicHandler* {
        if constexpr (std::is_same_v<std::decay_t<decltype(h)>, UnknownHandler>) {
          return &h.inner();
        } else {
          return h.inner().attached();
        }
      },
      v_);
}

bool Handler::is_attached() const { return attached() != nullptr; }

std::expected<ZorlValue, ZorlError> Handler::get_value() const {
  return std::visit([](const auto& h) { return h.get_value(); }, v_);
}

std::expected<ZorlValue, ZorlError> Handler::get_deep_value() const {
  return std::visit([](const auto& h) { return h.get_deep_value(); }, v_);
}

std::expected<Handler, ZorlError> Handler::attach(txn::Transaction& txn, const BasicHandler& parent,
                                                  const ContainerID& new_id) const {
  return std::visit([&](const auto& h) { return h.attach(txn, parent, new_id); }, v_);
}

bool operator==(const Handler& a, const Handler& b) {
  if (a.v_.index() != b.v_.index()) return false;
  const BasicHandler* attached_a = a.attached();
  const BasicHandler* attached_b = b.attached();
  if (attached_a != nullptr || attached_b != nullptr) {
    return attached_a != nullptr && attached_b != nullptr && attached_a->id == attached_b->id;
  }
  // Detached: the same shared state.
  return std::visit(
      [&](const auto& h) {
        using H = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<H, UnknownHandler>) {
          return false;
        } else {
          return *h.inner().detached() == *std::get<H>(b.v_).inner().detached();
        }
      },
      a.v_);
}

std::string_view kind_name(const Handler& h) {
  static constexpr std::string_view kNames[] = {"Text", "Map",     "List",   "MovableList",
                                                "Tree", "Counter", "Unknown"};
  return kNames[h.variant().index()];
}

void fmt_debug(std::string& out, const Handler& h, bool alternate) {
  std::string inner;
  if (h.get_if<UnknownHandler>() != nullptr) {
    inner = "UnknownHandler";
  } else {
    inner = fmt::format("{}Handler {}", kind_name(h), h.id());
  }
  zorl_common::debug_format::DebugTuple(out, kind_name(h), alternate).field_text(inner).finish();
}

void fmt_display(std::string& out, const Handler& h) { fmt_debug(out, h, false); }

// ---- ValueOrHandler ----

void fmt_debug(std::string& out, const ValueOrHandler& v, bool /*alternate*/) {
  if (const Handler* h = v.as_handler()) {
    fmt::format_to(std::back_inserter(out), "Handler({:?})", h->id());
  } else {
    fmt::format_to(std::back_inserter(out), "{:?}", *v.as_value());
  }
}

void fmt_display(std::string& out, const ValueOrHandler& v) { fmt_debug(out, v, false); }

// ---- diff application ----

void record_remap(ContainerRemap& remap, const ContainerID& old_id, const ContainerID& new_id) {
  if (old_id == new_id) return;
  remap.insert_or_assign(old_id, new_id);
}

void remap_tree_id(TreeID& node, const ContainerRemap& remap) {
  if (remap.empty()) return;
  ContainerID current = ContainerID::Normal{node.peer, node.counter, ContainerType::Map};
  bool replaced = false;
  // Each step moves to a container created later in the same application, so the chain ends;
  // the bound stops a table that loops anyway.
  for (std::size_t steps = 0; steps <= remap.size(); ++steps) {
    auto it = remap.find(current);
    if (it == remap.end()) break;
    current = it->second;
    replaced = true;
  }
  if (!replaced) return;
  const ContainerID::Normal* normal = current.as_normal();
  if (normal == nullptr) zorl_common::die("a remapped tree node names a normal container");
  node = TreeID{normal->peer, normal->counter};
}

std::expected<void, ZorlError> apply_map_container_diff_value(const MapHandler& map,
                                                              std::string_view key,
                                                              const ContainerID& container,
                                                              ContainerRemap& remap) {
  if (container.is_mergeable()) {
    const ContainerID parent = map.id();
    const ContainerType kind = container.container_type();
    const ContainerID mergeable = ContainerID::new_mergeable(parent, key, kind);
    auto written =
        map.insert_without_skipping(key, zorl_common::mergeable_marker(parent, key, kind));
    if (!written) return written;
    record_remap(remap, container, mergeable);
    return {};
  }
  Handler child = Handler::new_unattached(container.container_type());
  auto inserted = map.insert_container(key, child);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  record_remap(remap, container, inserted->id());
  return {};
}

}  // namespace zorl_internal::handler
