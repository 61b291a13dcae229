#pragma once

// Handlers: the typed handles through which callers read and edit the containers of an engine
// document.
//
// `Handler` is one of seven kinds, numbered as `ContainerType` declares them: Text 0, Map 1,
// List 2, MovableList 3, Tree 4, Counter 5, Unknown 6. Each kind but Unknown is attached (it
// reaches its container inside a document) or detached (it keeps a private value until it is
// inserted into a document as a child container, which attaches it); see handler/basic.hpp.
// An `UnknownHandler` is always attached.
//
// Edits of an attached handler that are not handed a transaction run in the document's
// auto-commit transaction: the handler takes the transaction slot, and while the slot is empty
// it releases it, starts auto-commit and takes it again, failing with `AutoCommitNotStarted`
// when the document is detached without detached editing. The `_with_txn` forms run in the
// caller's open transaction and refuse detached handlers with `MisuseDetachedContainer`.
//
// Reads that reach stored container state return the store's `DecodeError` when that state is
// damaged.
//
// `ValueOrHandler`: a plain value or the handler of a child container; detached lists and maps
// hold their elements this way, and events carry it.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/handler/basic.hpp"
#include "zorl-internal/handler/counter.hpp"
#include "zorl-internal/handler/movable_list.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/handler/tree.hpp"

namespace zorl_internal::state {
struct DocState;
}  // namespace zorl_internal::state

namespace zorl_internal::handler {

using zorl_common::TreeID;

class Handler;
class ValueOrHandler;

// The private value of a detached map.
using DetachedMap = zorl_common::FxHashMap<std::string, ValueOrHandler>;
// The private value of a detached list or movable list.
using DetachedList = std::vector<ValueOrHandler>;

// Refuses a value that is, or holds anywhere inside its lists and maps, a Container value, and
// one whose lists and maps nest deeper than `zorl_common::kMaxValueDepth` (what a reader takes):
// `ArgErr` with the texts below, a container first. Walks the value with an explicit stack.
inline constexpr std::string_view kContainerAsValueText =
    "Cannot use a ZorlValue::Container as a regular value. To create a child container, use "
    "insert_container/set_container, or ensure_mergeable_* on maps for mergeable children";
inline constexpr std::string_view kTooDeepValueText =
    "Cannot store a value whose lists and maps nest deeper than 512 levels";
static_assert(zorl_common::kMaxValueDepth == 512, "kTooDeepValueText names the depth limit");
std::expected<void, ZorlError> ensure_no_regular_container_value(const ZorlValue& value);

// An attached container's shallow value (child containers as Container values; the kind's
// empty value when nothing is stored), and its deep value, read from the document state.
std::expected<ZorlValue, ZorlError> basic_get_value(const BasicHandler& h);
// `basic_get_value` of the container `idx`, for a caller that holds the document state's lock.
std::expected<ZorlValue, ZorlError> locked_get_value(state::DocState& state, ContainerIdx idx);
std::expected<ZorlValue, ZorlError> basic_get_deep_value(const BasicHandler& h);

class MapHandler {
 public:
  // Defined where `ValueOrHandler` is complete: copying or moving the detached map needs its
  // entries' type, which some compilers check as soon as the members are defined.
  explicit MapHandler(MaybeDetached<DetachedMap> inner);
  MapHandler(const MapHandler&);
  MapHandler(MapHandler&&) noexcept;
  MapHandler& operator=(const MapHandler&);
  MapHandler& operator=(MapHandler&&) noexcept;
  ~MapHandler();
  // A new detached, empty map.
  static MapHandler new_detached();

  const MaybeDetached<DetachedMap>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  ContainerID id() const;

  // Sets `key` to the plain `value` unless it already holds an equal one (NaN equals NaN).
  std::expected<void, ZorlError> insert(std::string_view key, const ZorlValue& value) const;
  std::expected<void, ZorlError> insert_with_txn(txn::Transaction& txn, std::string_view key,
                                                 const ZorlValue& value) const;
  // Sets `key` even when it already holds an equal value (undo and redo rely on the op).
  std::expected<void, ZorlError> insert_without_skipping(std::string_view key,
                                                         const ZorlValue& value) const;
  // Puts `child` under `key`. Detached map: stores a clone of the child (sharing its state) and
  // returns it; `ArgErr` for a child that is or holds this map. Attached map: creates the child
  // container (its id the creating op's) and returns its handler, the child's content written.
  std::expected<Handler, ZorlError> insert_container(std::string_view key,
                                                     const Handler& child) const;
  std::expected<Handler, ZorlError> insert_container_with_txn(txn::Transaction& txn,
                                                              std::string_view key,
                                                              const Handler& child) const;
  // Removes `key`. An attached map records the deletion even for a key that holds nothing.
  std::expected<void, ZorlError> delete_(std::string_view key) const;
  std::expected<void, ZorlError> delete_with_txn(txn::Transaction& txn, std::string_view key) const;

  // The value under `key`; a child container as its Container value (a stored mergeable-child
  // marker as the mergeable child's id). None when absent.
  std::expected<std::optional<ZorlValue>, ZorlError> get(std::string_view key) const;
  // As `get`, with a child container as its handler.
  std::expected<std::optional<ValueOrHandler>, ZorlError> get_(std::string_view key) const;
  // The number of keys holding a value.
  std::expected<std::size_t, ZorlError> len() const;

  std::expected<ZorlValue, ZorlError> get_value() const;
  std::expected<ZorlValue, ZorlError> get_deep_value() const;
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

 private:
  MaybeDetached<DetachedMap> inner_;
};

class ListHandler {
 public:
  explicit ListHandler(MaybeDetached<DetachedList> inner) : inner_(std::move(inner)) {}
  // A new detached, empty list.
  static ListHandler new_detached();

  const MaybeDetached<DetachedList>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  ContainerID id() const;

  // Inserts the plain `value` at `pos` (0 to len); `OutOfBound` beyond the length.
  std::expected<void, ZorlError> insert(std::size_t pos, const ZorlValue& value) const;
  std::expected<void, ZorlError> insert_with_txn(txn::Transaction& txn, std::size_t pos,
                                                 const ZorlValue& value) const;
  // Puts `child` at `pos`. Detached list: stores the child handler and returns it; `ArgErr`
  // for a child that is or holds this list. Attached list: creates the child container named
  // by the creating op and returns its attached handler.
  std::expected<Handler, ZorlError> insert_container(std::size_t pos, const Handler& child) const;
  std::expected<Handler, ZorlError> insert_container_with_txn(txn::Transaction& txn,
                                                              std::size_t pos,
                                                              const Handler& child) const;
  // Deletes `count` elements from `pos`. Attached, a count of 0 succeeds wherever it points;
  // detached, the range is checked against the length even then.
  std::expected<void, ZorlError> delete_(std::size_t pos, std::size_t count) const;
  std::expected<void, ZorlError> delete_with_txn(txn::Transaction& txn, std::size_t pos,
                                                 std::size_t count) const;

  // The number of elements.
  std::expected<std::size_t, ZorlError> len() const;
  // A stable cursor at `pos`: none when detached; no anchor and side Right at or past the end;
  // on an empty list no anchor, position 0, and side Left in place of Middle.
  std::expected<std::optional<cursor::Cursor>, ZorlError> get_cursor(std::size_t pos,
                                                                     cursor::CursorSide side) const;

  std::expected<ZorlValue, ZorlError> get_value() const;
  std::expected<ZorlValue, ZorlError> get_deep_value() const;
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

 private:
  MaybeDetached<DetachedList> inner_;
};

// The private value of a detached tree: its nodes with their parents, children and metadata
// maps. Node ids are (kDetachedPeer, counter).
struct TreeInner {
  // The counter of the next node created.
  zorl_common::Counter next_node_counter = 0;
  zorl_common::FxHashMap<TreeID, MapHandler> metas;
  // None for the top level.
  zorl_common::FxHashMap<TreeID, std::optional<TreeID>> parents;
  // Children of each parent (none for the top level), in order.
  absl::btree_map<std::optional<TreeID>, std::vector<TreeID>> child_lists;
};

// The handle on a container of a kind this engine does not know; always attached.
class UnknownHandler {
 public:
  explicit UnknownHandler(BasicHandler inner) : inner_(std::move(inner)) {}

  const BasicHandler& inner() const { return inner_; }
  ContainerID id() const { return inner_.id; }

  // Null: nothing of the container can be read.
  std::expected<ZorlValue, ZorlError> get_value() const { return ZorlValue(); }
  std::expected<ZorlValue, ZorlError> get_deep_value() const { return ZorlValue(); }
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

 private:
  BasicHandler inner_;
};

class Handler {
 public:
  // Alternatives in the kinds' order.
  using Variant = std::variant<TextHandler, MapHandler, ListHandler, MovableListHandler,
                               TreeHandler, CounterHandler, UnknownHandler>;

  Handler(TextHandler h) : v_(std::move(h)) {}         // NOLINT: each kind is a handler
  Handler(MapHandler h) : v_(std::move(h)) {}          // NOLINT
  Handler(ListHandler h) : v_(std::move(h)) {}         // NOLINT
  Handler(MovableListHandler h) : v_(std::move(h)) {}  // NOLINT
  Handler(TreeHandler h) : v_(std::move(h)) {}         // NOLINT
  Handler(CounterHandler h) : v_(std::move(h)) {}      // NOLINT
  Handler(UnknownHandler h) : v_(std::move(h)) {}      // NOLINT

  // The attached handler of `id`'s kind at arena index `idx` of `doc` (an unknown type gives
  // Unknown).
  static Handler from_attached(BasicHandler attached);
  // The attached handler of container `id` in `doc`, registering the id in the document's arena.
  static Handler new_attached(const ContainerID& id, const DocRef& doc);
  // A fresh detached handler of `kind` with its empty private value. Stops the program for an
  // unknown kind, which has no detached form.
  static Handler new_unattached(ContainerType kind);

  const Variant& variant() const { return v_; }
  // The kind as a container type; an unknown container's own type for Unknown.
  ContainerType c_type() const;
  // The container's id; the detached id (kDetachedPeer, 0, kind) when detached.
  ContainerID id() const;
  bool is_attached() const;
  // The attached handler's parts; null when detached.
  const BasicHandler* attached() const;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  std::expected<ZorlValue, ZorlError> get_value() const;
  std::expected<ZorlValue, ZorlError> get_deep_value() const;
  // The kind's attach, wrapped back into a `Handler`.
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const { return *this; }

  // The same container: attached handlers with equal ids, or detached ones sharing their state.
  friend bool operator==(const Handler& a, const Handler& b);

 private:
  Variant v_;
};

// The kinds' names, in order: "Text", "Map", "List", "MovableList", "Tree", "Counter",
// "Unknown". Debug form: the name, then the kind handler's own form in parentheses.
std::string_view kind_name(const Handler& h);
void fmt_debug(std::string& out, const Handler& h, bool alternate);

// A plain value or a child container's handler.
class ValueOrHandler {
 public:
  ValueOrHandler() = default;
  ValueOrHandler(ZorlValue value) : v_(std::move(value)) {}    // NOLINT: both alternatives convert
  ValueOrHandler(Handler handler) : v_(std::move(handler)) {}  // NOLINT

  bool is_value() const { return std::holds_alternative<ZorlValue>(v_); }
  bool is_handler() const { return std::holds_alternative<Handler>(v_); }
  const ZorlValue* as_value() const { return std::get_if<ZorlValue>(&v_); }
  const Handler* as_handler() const { return std::get_if<Handler>(&v_); }
  // The value, or a Container value naming the handler's container (the detached id for a
  // detached handler).
  ZorlValue to_value() const {
    if (const Handler* h = as_handler()) return ZorlValue(h->id());
    return std::get<ZorlValue>(v_);
  }
  // The value, or the handler's deep value.
  std::expected<ZorlValue, ZorlError> to_deep_value() const {
    if (const Handler* h = as_handler()) return h->get_deep_value();
    return std::get<ZorlValue>(v_);
  }

  friend bool operator==(const ValueOrHandler&, const ValueOrHandler&) = default;

 private:
  std::variant<ZorlValue, Handler> v_;
};

// Debug: a value as its own debug form; a handler as "Handler(<id debug form>)".
void fmt_debug(std::string& out, const ValueOrHandler& v, bool alternate);
void fmt_display(std::string& out, const ValueOrHandler& v);

// The table of containers that replaced others while one diff is applied (undo re-creates
// deleted children under new ids). Owned by the caller of the diff application.
using ContainerRemap = zorl_common::FxHashMap<ContainerID, ContainerID>;

// Records that `new_id` replaced `old_id`, unless the two are equal.
void record_remap(ContainerRemap& remap, const ContainerID& old_id, const ContainerID& new_id);

// Follows the replacements of the node's metadata map (Normal {peer, counter, Map}) through
// `remap` and gives the node the peer and counter of the last one. Unchanged when nothing
// replaced it.
void remap_tree_id(TreeID& node, const ContainerRemap& remap);

// Re-creates the child container `container` under `key` of `map` for a diff that sets the key
// to it, recording the replacement in `remap`. A mergeable child is written back as its marker
// and recorded under its mergeable id; any other child is a fresh container of its kind.
std::expected<void, ZorlError> apply_map_container_diff_value(const MapHandler& map,
                                                              std::string_view key,
                                                              const ContainerID& container,
                                                              ContainerRemap& remap);

}  // namespace zorl_internal::handler

template <>
struct fmt::formatter<zorl_internal::handler::Handler>
    : zorl_common::debug_format::Formatter<zorl_internal::handler::Handler> {};
template <>
struct fmt::formatter<zorl_internal::handler::ValueOrHandler>
    : zorl_common::debug_format::Formatter<zorl_internal::handler::ValueOrHandler> {};
