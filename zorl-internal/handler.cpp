/*
 * Carries reads and edits of containers through handlers that are either attached to a document or
 * detached with shared, locked items of their own. An attached edit is checked, turned into an op
 * with an event hint and handed to a transaction, while a read locks the document state and loads
 * a stored entry when none is in memory. A detached edit changes the shared items in place, and
 * attaching later writes those items into a new container. Ops take the state lock themselves, so
 * a method that reads state first must let go of the lock before it applies one.
 */
#include "zorl-internal/handler.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <array>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "zorl-common/box.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-internal/handler/copy_depth.hpp"
#include "zorl-internal/handler/follow_remap.hpp"
#include "zorl-internal/handler/kind_support.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

namespace {
// One counter for the copies of every kind (maps, lists, movable lists).
thread_local std::size_t copy_depth = 0;
}  // namespace

// Guards nest as one copy starts another on the same thread, so the count is the depth of the
// running chain. The destructor also runs on error returns, which keeps a failed copy from using
// up depth for later ones.
CopyDepthGuard::CopyDepthGuard() { ++copy_depth; }
CopyDepthGuard::~CopyDepthGuard() { --copy_depth; }
// The guard that asks has already counted itself, so a chain of exactly kMaxValueDepth copies
// passes and the next one inside it is refused.
bool CopyDepthGuard::too_deep() { return copy_depth > zorl_common::kMaxValueDepth; }

ZorlError copy_too_deep() {
  return ZorlError::DecodeError{"containers nested deeper than " +
                                std::to_string(zorl_common::kMaxValueDepth) + " levels"};
}

namespace {

using zorl_common::ZorlMap;

}  // namespace

// The caller must not hold the document's state lock here, since applying the op takes it.
std::expected<void, ZorlError> apply_op(txn::Transaction& txn, const BasicHandler& h,
                                        op::content::RawOpContent content, txn::EventHint hint) {
  return txn.apply_local_op(h.idx, std::move(content), std::move(hint), *h.doc);
}

// The container's shallow value from the store, loading a stored entry into it; the kind's
// empty value when nothing is stored.
std::expected<ZorlValue, ZorlError> basic_get_value(const BasicHandler& h) {
  // The guard has to outlive the call below, which may insert an entry into the store as well as
  // read from it.
  auto state = h.doc->state().lock();
  return locked_get_value(*state, h.idx);
}

// The caller holds the state lock. An entry already in memory answers first; otherwise the stored
// form is loaded and asked, and it joins the store just when its value could be read. A failed
// read therefore leaves the store's loaded entries as they were.
std::expected<ZorlValue, ZorlError> locked_get_value(state::DocState& state, ContainerIdx idx) {
  auto& inner = state.store.inner();
  const zorl_common::PeerID peer = state.store.peer();
  if (state::container_wrapper::ContainerWrapper* wrapper = inner.get_loaded(idx)) {
    auto value = wrapper->try_get_value(idx, peer);
    if (value) inner.track_value_cache(idx);
    return value;
  }
  auto loaded = inner.load_from_blob(idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // A container that is registered but has nothing stored is no error: it reads as the default of
  // its kind.
  if (!*loaded) return idx.get_type().default_value();
  // The value is taken before the wrapper is moved into the store, because after the move the
  // local one can no longer be asked.
  auto value = (*loaded)->try_get_value(idx, peer);
  if (!value) return value;
  inner.insert_entry(idx, std::move(**loaded));
  inner.track_value_cache(idx);
  return value;
}

std::expected<ZorlValue, ZorlError> basic_get_deep_value(const BasicHandler& h) {
  return h.doc->state().lock()->get_container_deep_value(h.idx);
}

std::string position_info(std::source_location location) {
  std::string_view file = location.file_name();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return fmt::format("Position: {}:{}", file, location.line());
}

// Refuses a value that is a container id or holds one at any depth, and one whose lists and maps
// nest too deep. Other plain values return before the stack is allocated.
std::expected<void, ZorlError> ensure_no_regular_container_value(const ZorlValue& value) {
  using Kind = ZorlValue::Kind;
  if (value.kind() != Kind::List && value.kind() != Kind::Map && value.kind() != Kind::Container) {
    return {};
  }
  // Nesting comes from outside values; a stack of pointers keeps the walk off the call stack.
  // Each entry carries how many lists and maps hold it.
  std::vector<std::pair<const ZorlValue*, std::size_t>> stack{{&value, 0}};
  // Excess depth is noted and the walk goes on, so a container id found later still decides which
  // error the caller gets.
  bool too_deep = false;
  while (!stack.empty()) {
    const auto [top, holders] = stack.back();
    stack.pop_back();
    switch (top->kind()) {
      case Kind::Container:
        return std::unexpected(ZorlError::ArgErr{std::string(kContainerAsValueText)});
      case Kind::List:
        // The outermost list or map has 0 holders and one directly inside it has 1. With a limit
        // of N, N nested levels pass and level N + 1, which has N holders, sets the flag.
        if (holders >= zorl_common::kMaxValueDepth) too_deep = true;
        for (const ZorlValue& item : top->get_if<zorl_common::ZorlListValue>()->get()) {
          // The pointers lead into the caller's value, which must stay unchanged until the walk
          // ends.
          stack.emplace_back(&item, holders + 1);
        }
        break;
      case Kind::Map:
        if (holders >= zorl_common::kMaxValueDepth) too_deep = true;
        for (const auto& [key, item] : top->get_if<zorl_common::ZorlMapValue>()->get()) {
          stack.emplace_back(&item, holders + 1);
        }
        break;
      default:
        break;
    }
  }
  // A deeper value would be stored, but no document could read it back.
  if (too_deep) return std::unexpected(ZorlError::ArgErr{std::string(kTooDeepValueText)});
  return {};
}

// ---- detached cycles ----

namespace {

// The shared state of a detached handler, as an identity; null for an attached one.
const void* detached_state(const Handler& h) {
  // Copies of a detached handler share one state, so its address tells whether two handlers mean
  // the same container, which comparing contents could not. An unknown handler has no detached
  // form.
  return std::visit(
      [](const auto& kind) -> const void* {
        if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, UnknownHandler>) {
          return nullptr;
        } else {
          const auto* detached = kind.inner().detached();
          return detached == nullptr ? nullptr : detached->get();
        }
      },
      h.variant());
}

// Appends the child containers `h` holds in its detached state (none when attached).
void push_detached_children(const Handler& h, std::vector<Handler>& out) {
  // Children are copied out as handlers while their holder is locked, and the lock is gone when
  // this function returns. The caller's walk thus holds no lock when it goes on to the next
  // container. Kinds without a branch below add nothing.
  auto push_items = [&](const auto& items) {
    for (const ValueOrHandler& item : items) {
      if (const Handler* child = item.as_handler()) out.push_back(*child);
    }
  };
  if (const auto* map = h.get_if<MapHandler>()) {
    if (map->is_attached()) return;
    auto guard = (*map->inner().detached())->lock();
    for (const auto& [key, item] : guard->value) {
      if (const Handler* child = item.as_handler()) out.push_back(*child);
    }
  } else if (const auto* list = h.get_if<ListHandler>()) {
    // The temporary guard lasts until the end of the full expression, so the items stay locked
    // while push_items runs over them.
    if (!list->is_attached()) push_items((*list->inner().detached())->lock()->value);
  } else if (const auto* movable = h.get_if<MovableListHandler>()) {
    if (!movable->is_attached()) push_items((*movable->inner().detached())->lock()->value);
  } else if (const auto* tree = h.get_if<TreeHandler>()) {
    if (tree->is_attached()) return;
    auto guard = (*tree->inner().detached())->lock();
    for (const auto& [node, meta] : guard->value.metas) out.emplace_back(meta);
  }
}

}  // namespace

// Keeps a detached container from ending up inside itself. If A already holds B and A is to go
// into B, the walk starts at A, reaches B's state, finds it equal to parent_state and fails.
// Putting a container directly into itself fails on the first step.
std::expected<void, ZorlError> ensure_child_not_holding(const void* parent_state,
                                                        const Handler& child) {
  // Shared children are read once; the walk keeps to the heap, as nesting comes from callers.
  absl::flat_hash_set<const void*> seen;
  std::vector<Handler> stack{child};
  while (!stack.empty()) {
    const Handler next = std::move(stack.back());
    stack.pop_back();
    const void* state = detached_state(next);
    // An attached container has no detached state to compare or to look into, so the walk stops at
    // it.
    if (state == nullptr) continue;
    // Compared before any lock is taken: the parent's state is never locked here.
    if (state == parent_state) {
      return std::unexpected(ZorlError::ArgErr{std::string(kChildHoldsParentText)});
    }
    // Several items may be copies of one handler; without this check a state shared along many
    // paths would be read once for each path.
    if (!seen.insert(state).second) continue;
    push_detached_children(next, stack);
  }
  return {};
}

// ---- map ----

MapHandler::MapHandler(MaybeDetached<DetachedMap> inner) : inner_(std::move(inner)) {}
MapHandler::MapHandler(const MapHandler&) = default;
MapHandler::MapHandler(MapHandler&&) noexcept = default;
MapHandler& MapHandler::operator=(const MapHandler&) = default;
MapHandler& MapHandler::operator=(MapHandler&&) noexcept = default;
MapHandler::~MapHandler() = default;

MapHandler MapHandler::new_detached() {
  return MapHandler(MaybeDetached<DetachedMap>::new_detached({}));
}

ContainerID MapHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Map);
}

std::expected<void, ZorlError> MapHandler::insert(std::string_view key,
                                                  const ZorlValue& value) const {
  // The two callbacks are the attached and the detached way to make the same edit. The detached
  // one needs its own value check, as it does not pass through insert_with_txn.
  return edit(
      inner_, [&](txn::Transaction& txn) { return insert_with_txn(txn, key, value); },
      [&](DetachedMap& map) -> std::expected<void, ZorlError> {
        if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
        map.insert_or_assign(std::string(key), ValueOrHandler(value));
        return {};
      });
}

namespace {

// The box a map write's value goes into. Maps written in bulk give the same short key the same
// value over and over (every comment's author kind and name, every paragraph's kind), and the
// change log keeps every op: a write that repeats the value its key last had on this thread
// shares that box. Only values whose equality is identity are shared (text, booleans,
// integers; a double's -0.0 equals 0.0); a long text seldom repeats and costs its length to
// compare. Each thread holds at most `kSlots` boxes.
zorl_common::OptionalBox<ZorlValue> boxed_map_value(const zorl_common::InternalString& key,
                                                    const std::optional<ZorlValue>& value) {
  constexpr unsigned kSlotBits = 4;
  constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  constexpr std::size_t kLongestText = 64;
  // A deletion has no value to share, and a key that is not stored inline is left out; both go
  // back as they came.
  if (!value || !key.is_inline()) return value;
  switch (value->kind()) {
    case ZorlValue::Kind::Bool:
    case ZorlValue::Kind::I64:
      break;
    case ZorlValue::Kind::String:
      // A text of exactly 64 bytes still takes part; one of 65 gets its own box.
      if (value->get_if<zorl_common::ZorlStringValue>()->get().size() > kLongestText) return value;
      break;
    default:
      return value;
  }
  struct Slot {
    zorl_common::InternalString key;
    zorl_common::OptionalBox<ZorlValue> box;
  };
  thread_local std::array<Slot, kSlots> slots;
  // By the hash's top bits: its low bits, a product's, are alike for short keys ("name",
  // "kind" and "body" share theirs).
  Slot& slot = slots[zorl_common::fx_hash_of(key.as_str()) >> (64 - kSlotBits)];
  // Different keys can land in the same slot, so key and value are both compared. A collision
  // costs a new box but cannot hand out another key's value. On a mismatch the slot is overwritten
  // with the newest pair.
  if (slot.box && slot.key == key && *slot.box == *value) return slot.box;
  slot.key = key;
  slot.box = zorl_common::OptionalBox<ZorlValue>(*value);
  return slot.box;
}

std::expected<void, ZorlError> apply_map_set(txn::Transaction& txn, const BasicHandler& h,
                                             std::string_view key, std::optional<ZorlValue> value) {
  // The key is interned once and used for the slot lookup, the op and the event hint. The value is
  // passed on by copy to both op and hint, so the two describe the same write; an empty optional
  // stands for removal in both.
  const zorl_common::InternalString interned{key};
  return apply_op(
      txn, h,
      op::content::RawOpContent{op::content::MapSet{interned, boxed_map_value(interned, value)}},
      txn::EventHint{txn::EventHint::MapEntry{interned, value}});
}

}  // namespace

std::expected<void, ZorlError> MapHandler::insert_with_txn(txn::Transaction& txn,
                                                           std::string_view key,
                                                           const ZorlValue& value) const {
  // The value is checked before the comparison below, so a refused value gives its error whatever
  // the key holds now.
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  auto current = get(key);
  if (!current) return std::unexpected(std::move(current.error()));
  // Writing what the key already holds adds no op, which keeps the history from growing on
  // repeated writes. Callers that need the op regardless use insert_without_skipping.
  if (*current && **current == value) return {};
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  return apply_map_set(txn, *a, key, value);
}

// Leaves out the comparison with the current value, so an equal value still becomes an op. A
// detached map records no ops, so the plain insert does the same job there.
std::expected<void, ZorlError> MapHandler::insert_without_skipping(std::string_view key,
                                                                   const ZorlValue& value) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return insert(key, value);
  return with_auto_commit(*a, [&](txn::Transaction& txn) -> std::expected<void, ZorlError> {
    if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
    return apply_map_set(txn, *a, key, value);
  });
}

std::expected<Handler, ZorlError> MapHandler::insert_container(std::string_view key,
                                                               const Handler& child) const {
  return edit_inserting(
      inner_, child,
      [&](txn::Transaction& txn) { return insert_container_with_txn(txn, key, child); },
      [&](DetachedMap& map) -> std::expected<Handler, ZorlError> {
        // The map keeps a copy of the handler, and for a detached child that copy shares its
        // state. Edits made later through the returned child therefore show up in this map too.
        map.insert_or_assign(std::string(key), ValueOrHandler(child.to_handler()));
        return child;
      });
}

std::expected<Handler, ZorlError> MapHandler::insert_container_with_txn(
    txn::Transaction& txn, std::string_view key, const Handler& child) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  // The entry can be written only once the child's id exists, so the write is passed as a callback
  // that receives the id as a value.
  return create_child(txn, *a, child,
                      [&](ZorlValue id) { return apply_map_set(txn, *a, key, std::move(id)); });
}

std::expected<void, ZorlError> MapHandler::delete_(std::string_view key) const {
  return edit(
      inner_, [&](txn::Transaction& txn) { return delete_with_txn(txn, key); },
      [&](DetachedMap& map) -> std::expected<void, ZorlError> {
        // Removing a key that is not there succeeds and changes nothing.
        if (auto it = map.find(key); it != map.end()) map.erase(it);
        return {};
      });
}

std::expected<void, ZorlError> MapHandler::delete_with_txn(txn::Transaction& txn,
                                                           std::string_view key) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  // No look at the current entry is made, so removing a missing key still hands an op to the
  // transaction.
  return apply_map_set(txn, *a, key, std::nullopt);
}

std::expected<std::optional<ZorlValue>, ZorlError> MapHandler::get(std::string_view key) const {
  if (const BasicHandler* a = inner_.attached()) {
    // The lock is a temporary that ends with this statement; the translation below needs just the
    // handler's id, the key and the value already taken out.
    auto stored = a->doc->state().lock()->store.map_get(a->idx, key);
    if (!stored || !*stored) return stored;
    // A stored value may be a marker for a mergeable child, whose meaning depends on the parent id
    // and the key. Readers of the raw store entry would see the marker itself.
    return zorl_common::translate_mergeable_marker_value(a->id, key, std::move(**stored));
  }
  auto guard = lock_detached(inner_);
  auto it = guard->value.find(key);
  if (it == guard->value.end()) return std::nullopt;
  return it->second.to_value();
}

std::expected<std::optional<ValueOrHandler>, ZorlError> MapHandler::get_(
    std::string_view key) const {
  if (const BasicHandler* a = inner_.attached()) {
    auto value = get(key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::nullopt;
    // In an attached map a child is stored as its id, so it is turned into a live handler on the
    // same document. The detached branch below returns the stored handler, which still shares its
    // state with the map's item.
    if (const ContainerID* child = (*value)->get_if<ContainerID>()) {
      return ValueOrHandler(Handler::new_attached(*child, a->doc));
    }
    return ValueOrHandler(std::move(**value));
  }
  auto guard = lock_detached(inner_);
  auto it = guard->value.find(key);
  if (it == guard->value.end()) return std::nullopt;
  return it->second;
}

// Follows the same path as locked_get_value: the entry in memory, then the stored one, then zero
// when nothing is stored. An entry loaded here joins the store only after its length could be
// read.
std::expected<std::size_t, ZorlError> MapHandler::len() const {
  if (const BasicHandler* a = inner_.attached()) {
    auto state = a->doc->state().lock();
    auto& inner = state->store.inner();
    if (auto* wrapper = inner.get_loaded(a->idx)) return wrapper->map_len(a->idx);
    auto loaded = inner.load_from_blob(a->idx);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return 0;
    auto length = (*loaded)->map_len(a->idx);
    if (!length) return length;
    inner.insert_entry(a->idx, std::move(**loaded));
    inner.track_value_cache(a->idx);
    return length;
  }
  return lock_detached(inner_)->value.size();
}

std::expected<ZorlValue, ZorlError> MapHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_value(*a);
  auto guard = lock_detached(inner_);
  ZorlMap out;
  for (const auto& [key, item] : guard->value) out.insert_or_assign(key, item.to_value());
  return ZorlValue(std::move(out));
}

std::expected<ZorlValue, ZorlError> MapHandler::get_deep_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_deep_value(*a);
  // This map stays locked while its items give their deep values, so the result matches one moment
  // of the map. The first item that fails ends the read, and no partial map is returned.
  auto guard = lock_detached(inner_);
  ZorlMap out;
  for (const auto& [key, item] : guard->value) {
    auto value = item.to_deep_value();
    if (!value) return std::unexpected(std::move(value.error()));
    out.insert_or_assign(key, std::move(*value));
  }
  return ZorlValue(std::move(out));
}

// An attached source is copied entry by entry into a new container and stays bound to its old one.
// A detached source writes its items into the new container and then remembers it. In both cases
// the caller supplies new_id, and the returned handler is the new container's.
std::expected<Handler, ZorlError> MapHandler::attach(txn::Transaction& txn,
                                                     const BasicHandler& parent,
                                                     const ContainerID& new_id) const {
  if (const BasicHandler* self = inner_.attached()) {
    // Copying a live map: its children are copied in turn.
    const CopyDepthGuard depth;
    if (CopyDepthGuard::too_deep()) return std::unexpected(copy_too_deep());
    Handler created = new_child(self->doc, new_id, ContainerType::Map);
    const MapHandler& target = *created.get_if<MapHandler>();
    auto value = get_value();
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* entries = value->get_if<zorl_common::ZorlMapValue>();
    if (entries == nullptr) zorl_common::die("an attached map's value is a map");
    for (const auto& [key, item] : entries->get()) {
      if (auto ok = write_item(txn, target, key, stored_item(item, self->doc)); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    return created;
  }
  // The items are read in place, so the lock is held until the new container is recorded at the
  // end.
  auto guard = lock_detached(inner_);
  Handler created = new_child(parent.doc, new_id, ContainerType::Map);
  const MapHandler& target = *created.get_if<MapHandler>();
  for (const auto& [key, item] : guard->value) {
    if (auto ok = write_item(txn, target, key, item); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  // Set only after the last item is written: a failure on the way leaves the detached map without
  // a link to a half-filled container.
  guard->attached = *created.attached();
  return created;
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
  return edit(
      inner_, [&](txn::Transaction& txn) { return insert_with_txn(txn, pos, value); },
      [&](DetachedList& items) { return insert_item(items, pos, ValueOrHandler(value)); });
}

std::expected<void, ZorlError> ListHandler::insert_with_txn(txn::Transaction& txn, std::size_t pos,
                                                            const ZorlValue& value) const {
  // The position is checked first, so a bad one is reported ahead of a detached handler or a
  // refused value.
  if (auto ok = check_insert_pos(*this, pos); !ok) return std::unexpected(std::move(ok.error()));
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  return apply_list_insert(txn, *a, pos, pos, value);
}

std::expected<Handler, ZorlError> ListHandler::insert_container(std::size_t pos,
                                                                const Handler& child) const {
  return insert_list_child(*this, pos, child);
}

std::expected<Handler, ZorlError> ListHandler::insert_container_with_txn(
    txn::Transaction& txn, std::size_t pos, const Handler& child) const {
  if (auto ok = check_insert_pos(*this, pos); !ok) return std::unexpected(std::move(ok.error()));
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  return create_child(txn, *a, child, [&](ZorlValue id) {
    return apply_list_insert(txn, *a, pos, pos, std::move(id));
  });
}

std::expected<void, ZorlError> ListHandler::delete_(std::size_t pos, std::size_t count) const {
  return edit(
      inner_, [&](txn::Transaction& txn) { return delete_with_txn(txn, pos, count); },
      [&](DetachedList& items) { return erase_items(items, pos, count); });
}

// Deletes element by element, with one op for each id. Deleting 2 elements at position 3 collects
// the ids of entries 3 and 4, then applies two deletions that both name position 3.
std::expected<void, ZorlError> ListHandler::delete_with_txn(txn::Transaction& txn, std::size_t pos,
                                                            std::size_t count) const {
  // A zero count succeeds before the position is looked at.
  if (count == 0) return {};
  auto end = list_range_end(*this, pos, count);
  if (!end) return std::unexpected(std::move(end.error()));
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  // The ids are read under the state lock, which the ops below take again themselves.
  std::vector<zorl_common::ID> ids;
  {
    auto state = a->doc->state().lock();
    auto list = state->store.get_or_create_mut(a->idx);
    if (!list) return std::unexpected(std::move(list.error()));
    const auto* list_state = (*list)->get_if<state::list_state::ListState>();
    if (list_state == nullptr) zorl_common::die("a list handler's state is a list state");
    // The ids are gathered before the first deletion because the entries move once it is applied,
    // and *end then no longer fits the list.
    for (std::size_t i = pos; i < *end; ++i) ids.push_back(list_state->entries().at(i).id.id());
  }
  for (const zorl_common::ID& id : ids) {
    // Each deletion moves the next element to `pos`.
    const container::list::list_op::DeleteSpan span{static_cast<std::int64_t>(pos), 1};
    // The op names the element by id as well as by position, while the event hint needs just the
    // position span.
    auto ok = apply_op(
        txn, *a,
        op::content::RawOpContent{op::content::ListOp{container::list::list_op::InnerListOp::Delete{
            container::list::list_op::DeleteSpanWithId{id, span}}}},
        txn::EventHint{txn::EventHint::ListDelete{span}});
    // An error stops the loop; deletions applied before it remain in the transaction.
    if (!ok) return ok;
  }
  return {};
}

std::expected<std::size_t, ZorlError> ListHandler::len() const {
  if (const BasicHandler* a = inner_.attached()) {
    return a->doc->state().lock()->get_list_len(a->idx);
  }
  return lock_detached(inner_)->value.size();
}

std::expected<std::optional<cursor::Cursor>, ZorlError> ListHandler::get_cursor(
    std::size_t pos, cursor::CursorSide side) const {
  const BasicHandler* a = inner_.attached();
  // A cursor is tied to an element's id in a document, which a detached list does not have, so the
  // answer is an empty optional and no error.
  if (a == nullptr) return std::nullopt;
  std::size_t length = 0;
  std::optional<zorl_common::ID> anchor;
  {
    auto state = a->doc->state().lock();
    auto list = state->store.get_or_create_mut(a->idx);
    if (!list) return std::unexpected(std::move(list.error()));
    const auto* list_state = (*list)->get_if<state::list_state::ListState>();
    if (list_state == nullptr) zorl_common::die("a list handler's state is a list state");
    length = list_state->len();
    // At or past the end there is no element to hold on to. The anchor stays empty and the length
    // is handed on, so list_cursor can deal with that case after the lock is released.
    if (pos < length) anchor = list_state->entries().at(pos).id.id();
  }
  return list_cursor(a->id, pos, side, length, anchor);
}

std::expected<ZorlValue, ZorlError> ListHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_value(*a);
  return items_value(lock_detached(inner_)->value);
}

std::expected<ZorlValue, ZorlError> ListHandler::get_deep_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_deep_value(*a);
  return items_deep_value(lock_detached(inner_)->value);
}

std::expected<Handler, ZorlError> ListHandler::attach(txn::Transaction& txn,
                                                      const BasicHandler& parent,
                                                      const ContainerID& new_id) const {
  return attach_list<ListHandler>(inner_, ContainerType::List, txn, parent, new_id);
}

Handler ListHandler::to_handler() const { return *this; }

// ---- unknown ----

std::expected<Handler, ZorlError> UnknownHandler::attach(txn::Transaction& /*txn*/,
                                                         const BasicHandler& /*parent*/,
                                                         const ContainerID& new_id) const {
  // The new id must itself be of an unknown kind; a mismatch is a mistake in the calling code and
  // ends the process.
  if (!new_id.container_type().is_unknown()) {
    zorl_common::die("a child is attached as its own kind");
  }
  // This only binds a handler to the new id: no content is copied and no op is written.
  return Handler::new_attached(new_id, inner_.doc);
}

Handler UnknownHandler::to_handler() const { return *this; }

// ---- Handler ----

Handler Handler::from_attached(BasicHandler attached) {
  using Kind = ContainerType::Kind;
  // The handler type follows from the id's kind, so the two cannot disagree. Without a default
  // case, a compiler can point out a kind added later and not handled here.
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

Handler Handler::new_attached(const ContainerID& id, const DocRef& doc) {
  // Registering the id gives the index under which the store is asked. The container need not have
  // stored state yet; its value then reads as the default of its kind.
  return from_attached(BasicHandler{id, doc, doc->arena().register_container(id)});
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
  // The caller must pass a known kind, as reaching this point ends the process.
  zorl_common::die("an unknown container has no detached handler");
}

ContainerType Handler::c_type() const {
  // An unknown handler is answered first because its exact type is carried by its id and has no
  // place in the table below.
  if (const auto* unknown = std::get_if<UnknownHandler>(&v_)) {
    return unknown->id().container_type();
  }
  // The entries stand in the order of the variant's alternatives. Reordering the variant or adding
  // a kind without changing this table would give wrong types or read past its end.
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
          // An unknown handler holds its attached data directly, so this is never null; the
          // pointer is good for as long as the handler itself.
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
    // Attached handlers are equal when their container ids are, whatever their contents. One
    // attached and one detached handler are unequal.
    return attached_a != nullptr && attached_b != nullptr && attached_a->id == attached_b->id;
  }
  // Detached: the same shared state.
  return std::visit(
      [&](const auto& h) {
        using H = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<H, UnknownHandler>) {
          // Not reached at run time, since unknown handlers count as attached and were settled
          // above. The branch is there because this kind has no detached state for the other one
          // to compile against.
          return false;
        } else {
          // The get cannot fail, as both variants were found to hold the same alternative at the
          // start.
          return *h.inner().detached() == *std::get<H>(b.v_).inner().detached();
        }
      },
      a.v_);
}

std::string_view kind_name(const Handler& h) {
  // Indexed like the table in c_type, with the unknown kind in last place, so this order too must
  // match the variant.
  static constexpr std::string_view kNames[] = {"Text", "Map",     "List",   "MovableList",
                                                "Tree", "Counter", "Unknown"};
  return kNames[h.variant().index()];
}

void fmt_debug(std::string& out, const Handler& h, bool alternate) {
  std::string inner;
  if (h.get_if<UnknownHandler>() != nullptr) {
    inner = "UnknownHandler";
  } else {
    // A map handler gives the text "MapHandler " and its id, which is then wrapped under the name
    // "Map". The unknown kind leaves out its id.
    inner = fmt::format("{}Handler {}", kind_name(h), h.id());
  }
  zorl_common::debug_format::DebugTuple(out, kind_name(h), alternate).field_text(inner).finish();
}

void fmt_display(std::string& out, const Handler& h) { fmt_debug(out, h, false); }

// ---- ValueOrHandler ----

void fmt_debug(std::string& out, const ValueOrHandler& v, bool /*alternate*/) {
  // A child container is shown by id alone, so printing an item does not go down into the child's
  // contents.
  if (const Handler* h = v.as_handler()) {
    fmt::format_to(std::back_inserter(out), "Handler({:?})", h->id());
  } else {
    fmt::format_to(std::back_inserter(out), "{:?}", *v.as_value());
  }
}

void fmt_display(std::string& out, const ValueOrHandler& v) { fmt_debug(out, v, false); }

// ---- diff application ----

void record_remap(ContainerRemap& remap, const ContainerID& old_id, const ContainerID& new_id) {
  // An entry from an id to itself would carry no news and could keep a lookup that follows entries
  // going in circles. A later entry for the same old id replaces the earlier one.
  if (old_id == new_id) return;
  remap.insert_or_assign(old_id, new_id);
}

void remap_tree_id(TreeID& node, const ContainerRemap& remap) {
  if (remap.empty()) return;
  // A tree node and its map share peer and counter, so the remap is searched by the map's id. If
  // the map of peer 1, counter 5 now leads to peer 2, counter 9, the node becomes peer 2, counter
  // 9.
  const ContainerID original = ContainerID::Normal{node.peer, node.counter, ContainerType::Map};
  const ContainerID current = follow_remap(remap, original);
  if (current == original) return;
  const ContainerID::Normal* normal = current.as_normal();
  // Only a normal id has a peer and counter to build a node id from, so a remap that leads to
  // another form of id ends the process.
  if (normal == nullptr) zorl_common::die("a remapped tree node names a normal container");
  node = TreeID{normal->peer, normal->counter};
}

std::expected<void, ZorlError> apply_map_container_diff_value(const MapHandler& map,
                                                              std::string_view key,
                                                              const ContainerID& container,
                                                              ContainerRemap& remap) {
  // A mergeable child's id follows from its parent, key and kind. No container is created here:
  // the marker is written at the key and the id is worked out for this map, which may differ from
  // the parent the diff was made under.
  if (container.is_mergeable()) {
    const ContainerID parent = map.id();
    const ContainerType kind = container.container_type();
    const ContainerID mergeable = ContainerID::new_mergeable(parent, key, kind);
    // Written without the comparison, so the marker becomes an op even when the key already shows
    // the same child.
    auto written =
        map.insert_without_skipping(key, zorl_common::mergeable_marker(parent, key, kind));
    if (!written) return written;
    record_remap(remap, container, mergeable);
    return {};
  }
  // Any other child is created anew and empty, and gets its real id on insertion. The remap entry
  // then lets changes meant for the old id find it, so it is recorded only after the insertion
  // succeeded.
  Handler child = Handler::new_unattached(container.container_type());
  auto inserted = map.insert_container(key, child);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  record_remap(remap, container, inserted->id());
  return {};
}

}  // namespace zorl_internal::handler
