#pragma once

// `TreeHandler`: the handle on a movable tree container.
//
// A tree holds nodes; each node has one parent (another node, the top level `Root`, or
// `Deleted`, under which a node and all its descendants count as deleted), an ordering key
// among its siblings (a `FractionalIndex`) and a metadata map of its own.
//
// Attached, every edit becomes one tree op in the document's transaction (the auto-commit one
// unless a `_with_txn` form is handed a transaction), with an event hint naming the node's old
// and new place; the tree state applies it at once. Node ids are the creating op's id.
//
// Detached, the handler keeps a small local tree (`TreeInner`, handler.hpp) whose node ids are
// (kDetachedPeer, 0), (kDetachedPeer, 1), … in creation order, until it is inserted into a
// document as a child container, which creates its nodes there afresh, breadth first.
//
// Positions: siblings order by key bytes, then the lamport and peer of the op that last placed
// them. With the tree's positions on, a new key lies strictly between its neighbours' keys (with
// jitter 0 it depends on those keys alone: the first key under an empty parent is [0x80]); where
// the two neighbours share a key, the run of equal-keyed siblings after the gap gets fresh keys
// too. With positions off, `PositionFallback` says what an edit does instead.
//
// Indexes count a parent's children in sibling order; a move's index counts the list without
// the moved node.
//
// Errors: tree errors are `ZorlError::TreeError` (texts in zorl-common/error.hpp); edits of an
// attached handler fail with `AutoCommitNotStarted` when the document is checked out without
// detached editing.
//
// Locks: attached reads take the document state; edits take the transaction slot and, inside
// it, the state (never held across the op's application, which takes it itself). A detached
// handler holds its own lock for a whole operation.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-fractional-index/fractional_index.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/handler/basic.hpp"

namespace zorl_internal::txn {
class Transaction;
}  // namespace zorl_internal::txn

namespace zorl_internal::state {
struct DocState;
}  // namespace zorl_internal::state

namespace zorl_internal::state::tree_state {
struct NodePosition;
struct TreeNodeWithChildren;
class TreeState;
}  // namespace zorl_internal::state::tree_state

namespace zorl_internal::handler {

class Handler;
class MapHandler;
// Defined in handler.hpp, where the metadata maps' handler is complete.
struct TreeInner;
using delta::tree::DELETED_TREE_ROOT;
using delta::tree::TreeParentId;
using zorl_common::IdLp;
using zorl_common::TreeID;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;
using zorl_fractional_index::FractionalIndex;

// What creating and moving do while the tree's positions are off.
enum class PositionFallback : std::uint8_t {
  // Keys as if positions were on with jitter 0 (attaching a tree).
  Generate = 0,
  // `FractionalIndexNotEnabled` (`create_at`, `move_to`).
  Refuse = 1,
  // The default key [0x80] (`create`, `mov`).
  UseDefault = 2,
};

// The keys a creation or move at an index needs.
struct PositionPlan {
  // One fresh key for the node.
  struct Single {
    FractionalIndex position;
  };
  // Fresh keys for the node (first entry) and for the equal-keyed siblings after it, ascending.
  struct Rearrange {
    std::vector<std::pair<TreeID, FractionalIndex>> entries;
  };
  // Positions are off and the fallback refuses.
  struct NotConfigured {};
  std::variant<Single, Rearrange, NotConfigured> v;
};

// Reads of one attached tree, its nodes' metadata and their texts made under a single lock of
// the document state: a walk over every node (a projection of the whole tree) would otherwise
// take and release the lock for each read. Handed out by `TreeHandler::read_locked`, valid only
// inside its callback.
class TreeReader {
 public:
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  // The children of `parent` in sibling order, replacing the content of `out` (left empty when
  // the parent has none).
  void children(const TreeParentId& parent, std::vector<TreeID>& out) const;
  // Asks the processor ahead of time for what `children(parent)` will read: with `list` false
  // the list's place in the table of lists, with it true (once that place has arrived) the list
  // itself. A walk over a large tree, asking a few nodes ahead, overlaps its waits for memory.
  // Changes nothing.
  void prefetch_children(const TreeParentId& parent, bool list) const;
  // Calls `visit(key, value)` for every key of `node`'s metadata map that holds a value (a
  // child container as its Container value), in no set order. A damaged stored map gives its
  // DecodeError.
  std::expected<void, ZorlError> meta(
      TreeID node, const std::function<void(std::string_view, const ZorlValue&)>& visit) const;
  // The text of the text container `text` (empty when nothing is stored, or `text` names a
  // container of another kind). A damaged stored text gives its DecodeError.
  std::expected<std::string, ZorlError> text(const ContainerID& text) const;
  // One pass over the containers the store holds with their values at hand (a decoded state, or
  // a stored map or text whose value was read before) instead of a lookup for each node,
  // listed once by `list_loaded` (its maps, then its texts) and read by `read_loaded`: for
  // every such node metadata map (a normal Map container whose peer and counter are those of
  // a node of the tree, deleted ones included) `node(id)` with that node's id, then
  // `visit(key, value)` for its entries as `meta` gives them; for every such normal text
  // container `text(id, characters)` as `text` gives them. Containers left out are read with
  // `meta` and `text`. A book has tens of thousands, so a caller with several threads may read
  // parts of the list on each. Changes nothing in the store.
  class LoadedList {
   public:
    // At most how many maps and texts the list names (those not at hand are skipped).
    std::size_t maps() const { return maps_; }
    std::size_t texts() const { return texts_; }
    std::size_t size() const { return maps_ + texts_; }

   private:
    friend class TreeReader;
    struct Entry {
      container::idx::ContainerIdx idx;
      zorl_common::PeerID peer;
      zorl_common::Counter counter;
    };
    // Maps from the front, texts from the back.
    std::vector<Entry> entries_;
    std::size_t maps_ = 0;
    std::size_t texts_ = 0;
  };
  LoadedList list_loaded() const;
  // The reading of the listed containers `[begin, end)` (maps, then texts, as listed).
  // It changes nothing, so parts of one list may be read on several threads at once while the
  // reader is valid.
  void read_loaded(const LoadedList& list, std::size_t begin, std::size_t end,
                   const std::function<void(TreeID)>& node,
                   const std::function<void(std::string_view, const ZorlValue&)>& visit,
                   const std::function<void(const ContainerID&, std::string)>& text) const;
  // `meta` for a node whose metadata map is at hand (as `read_loaded` reads them); false, with
  // nothing visited, when it is not. Changes nothing, like `read_loaded`.
  bool meta_at_hand(TreeID node,
                    const std::function<void(std::string_view, const ZorlValue&)>& visit) const;
  // `text` for a text container at hand; none when it is not, or its value does not read.
  // Changes nothing, like `read_loaded`.
  std::optional<std::string> text_at_hand(const ContainerID& text) const;

 private:
  friend class TreeHandler;
  TreeReader(state::DocState& state, const state::tree_state::TreeState& tree)
      : state_(state), tree_(tree) {}

  state::DocState& state_;
  const state::tree_state::TreeState& tree_;
};

class TreeHandler {
 public:
  // Out of line: moving the handle needs `TreeInner` complete, which it is only in handler.hpp.
  explicit TreeHandler(MaybeDetached<TreeInner> inner);
  // A new detached, empty tree.
  static TreeHandler new_detached();

  const MaybeDetached<TreeInner>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  ContainerID id() const;

  // ---- editing ----

  // A new node at the end of `parent`'s children. `InvalidParent` for Deleted and Unexist.
  std::expected<TreeID, ZorlError> create(const TreeParentId& parent) const;
  // A new node at child `index` of `parent` (0 to the number of children).
  std::expected<TreeID, ZorlError> create_at(const TreeParentId& parent, std::size_t index) const;
  // The attached core of creation, in `txn`. The node's id is the transaction's next op id.
  std::expected<TreeID, ZorlError> create_with_txn(txn::Transaction& txn,
                                                   const TreeParentId& parent, std::size_t index,
                                                   PositionFallback fallback) const;
  // Records one create op for `target` with `position`; `index` is the hint's.
  std::expected<TreeID, ZorlError> create_with_position(txn::Transaction& txn, TreeID target,
                                                        const TreeParentId& parent,
                                                        std::size_t index,
                                                        const FractionalIndex& position) const;

  // Moves `target` to the end of `parent`'s children; nothing when it is already last there.
  std::expected<void, ZorlError> mov(TreeID target, const TreeParentId& parent) const;
  // Moves `target` to child `index` of `parent`, counted without the target. Moving under
  // Deleted deletes the node; under the node itself or a descendant fails with
  // `CyclicMoveError` and changes nothing.
  std::expected<void, ZorlError> move_to(TreeID target, const TreeParentId& parent,
                                         std::size_t index) const;
  // Moves `target` just before or just after `other`, under `other`'s parent.
  std::expected<void, ZorlError> mov_before(TreeID target, TreeID other) const;
  std::expected<void, ZorlError> mov_after(TreeID target, TreeID other) const;
  // The attached core of moving, in `txn`. A move to the index the node already has records
  // nothing.
  std::expected<void, ZorlError> mov_with_txn(txn::Transaction& txn, TreeID target,
                                              const TreeParentId& parent, std::size_t index,
                                              PositionFallback fallback) const;
  // Records one move op; `index` and `old_index` are the hint's.
  std::expected<void, ZorlError> mov_with_position(txn::Transaction& txn, TreeID target,
                                                   const TreeParentId& parent, std::size_t index,
                                                   const FractionalIndex& position,
                                                   std::size_t old_index) const;

  // Deletes `target` with its subtree. `delete` is a keyword.
  std::expected<void, ZorlError> delete_(TreeID target) const;

  // The keys for placing `target` at child `index` of `parent`, the target itself left out of
  // the list. Attached only.
  std::expected<PositionPlan, ZorlError> generate_position_at(TreeID target,
                                                              const TreeParentId& parent,
                                                              std::size_t index,
                                                              PositionFallback fallback) const;

  // Switches positions on with `jitter` random bytes per key, or only changes the jitter when
  // they are on. Nothing for a detached handler.
  std::expected<void, ZorlError> enable_fractional_index(std::uint8_t jitter) const;
  // Whether positions are on; always true for a detached handler.
  std::expected<bool, ZorlError> is_fractional_index_enabled() const;

  // ---- queries ----

  // The children in order; none when the parent has no child list (it may also be empty).
  std::expected<std::optional<std::vector<TreeID>>, ZorlError> children(
      const TreeParentId& parent) const;
  std::expected<std::optional<std::size_t>, ZorlError> children_num(
      const TreeParentId& parent) const;
  // The child at `index` in sibling order; none past the end or when the parent has no child
  // list. Reads one child, not the whole list.
  std::expected<std::optional<TreeID>, ZorlError> child_at(const TreeParentId& parent,
                                                           std::size_t index) const;
  // The node's parent; none for a node the tree does not know.
  std::expected<std::optional<TreeParentId>, ZorlError> get_node_parent(TreeID target) const;
  // Whether the node's parent is exactly `parent`; false for an unknown node.
  std::expected<bool, ZorlError> is_parent(TreeID target, const TreeParentId& parent) const;
  // The node's index among its siblings; none when unknown or directly under Deleted.
  std::expected<std::optional<std::size_t>, ZorlError> get_index_by_tree_id(TreeID target) const;
  // The node's key (the default key for a node placed while positions were off).
  std::expected<std::optional<FractionalIndex>, ZorlError> get_position_by_tree_id(
      TreeID target) const;
  // Every node the tree knows, deleted ones included, in id order (peer, then counter).
  std::expected<std::vector<TreeID>, ZorlError> nodes() const;
  // Whether the node or an ancestor is deleted; `TreeNodeNotExist` for an unknown node.
  std::expected<bool, ZorlError> is_node_deleted(TreeID target) const;
  std::expected<bool, ZorlError> is_node_unexist(TreeID target) const;
  // The node's metadata map: attached, the Map container (node peer, node counter), which a
  // deleted node keeps; `TreeNodeNotExist` for a node the tree never had.
  std::expected<MapHandler, ZorlError> get_meta(TreeID target) const;
  // The index a node with key `position` would take among `parent`'s children; none when the
  // parent has no child list. Attached only.
  std::expected<std::optional<std::size_t>, ZorlError> get_index_by_fractional_index(
      const TreeParentId& parent, const state::tree_state::NodePosition& position) const;
  // The nodes under `parent`, nested. Attached only.
  std::expected<std::vector<state::tree_state::TreeNodeWithChildren>, ZorlError>
  get_all_hierarchy_nodes_under(const TreeParentId& parent) const;
  // Runs `read` with the document state locked once, handing it a reader of this tree. `read`
  // must not call into the document (its lock is held). Errors: the stored tree's DecodeError,
  // before `read` runs. Attached only.
  std::expected<void, ZorlError> read_locked(
      const std::function<void(const TreeReader&)>& read) const;
  // The (lamport, peer) the next op of the document's transaction will carry, opening the
  // auto-commit transaction if need be. Attached only.
  std::expected<IdLp, ZorlError> next_idlp() const;
  // The id the next created node will get (attached: opening the transaction if need be).
  std::expected<TreeID, ZorlError> next_tree_id() const;

  // Attached: the state's value, metadata maps as Container values. Detached: as the deep value.
  std::expected<ZorlValue, ZorlError> get_value() const;
  // Attached: a List of top-level node Maps ("id", "parent", "meta", "index",
  // "fractional_index", "children"), metadata maps as their deep values. Detached: a flat List,
  // breadth first, of Maps with "id", "parent", "meta" and "index" only. Ids read
  // "counter@peer"; the parent is null at the top level.
  std::expected<ZorlValue, ZorlError> get_deep_value() const;

  // Creates the tree `new_id` through `txn` holding this tree's nodes and metadata (fresh node
  // ids; positions generated even where the new tree's are off). A detached handler records the
  // attached handler it became.
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

  // ---- diff application (undo and redo) ----

  // Puts `target` back under `parent` (a node or Root) at `position` with a move. False when
  // it is already there with those key bytes, or `parent` is a deleted node. Attached only.
  std::expected<bool, ZorlError> move_at_with_target_for_apply_diff(const TreeParentId& parent,
                                                                    const FractionalIndex& position,
                                                                    TreeID target) const;
  // Re-creates `target` under its own id at `position` under `parent` (a node or Root), then
  // its children under their old ids; moves it instead when it is alive elsewhere. False when
  // nothing was to be done. Attached only.
  std::expected<bool, ZorlError> create_at_with_target_for_apply_diff(
      const TreeParentId& parent, const FractionalIndex& position, TreeID target) const;
  // Records a move of `target` to the parent and key bytes it already has: the new op sorts it
  // after every sibling with the same key, which is how a put-back node's old order among
  // equal keys is restored. False when it is deleted or its parent is. Attached only.
  std::expected<bool, ZorlError> restamp_for_apply_diff(TreeID target) const;

 private:
  MaybeDetached<TreeInner> inner_;
};

}  // namespace zorl_internal::handler
