#pragma once

// Tree diffs. `TreeDelta` is the internal form handed to tree states (each item a node, what
// happens to it and the id of the move that decided it); `TreeDiff` is the event form. Both
// compose by concatenation: nothing is merged or reordered.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-fractional-index/fractional_index.hpp"

namespace zorl_internal::delta::tree {

using zorl_common::TreeID;
using zorl_fractional_index::FractionalIndex;

// The id operations name as a parent to mean "deleted".
inline constexpr TreeID DELETED_TREE_ROOT{0xFFFF'FFFF'FFFF'FFFFull, 0x7FFF'FFFF};

// Where a tree node hangs: under a node, at the top level, in the deleted area, or nowhere
// (a node that does not exist). Tags: Node 0, Root 1, Deleted 2, Unexist 3.
struct TreeParentId {
  struct Root {
    friend bool operator==(const Root&, const Root&) = default;
  };
  struct Deleted {
    friend bool operator==(const Deleted&, const Deleted&) = default;
  };
  struct Unexist {
    friend bool operator==(const Unexist&, const Unexist&) = default;
  };
  std::variant<TreeID, Root, Deleted, Unexist> v;

  static TreeParentId node(TreeID id) { return {id}; }
  static TreeParentId root() { return {Root{}}; }
  static TreeParentId deleted() { return {Deleted{}}; }
  static TreeParentId unexist() { return {Unexist{}}; }
  // An operation's optional parent: none is Root, the deleted root Deleted, any other id Node.
  static TreeParentId from_optional(std::optional<TreeID> id) {
    if (!id) return root();
    if (*id == DELETED_TREE_ROOT) return deleted();
    return node(*id);
  }
  // The node this hangs under, or null.
  const TreeID* as_node() const { return std::get_if<TreeID>(&v); }
  bool is_root() const { return v.index() == 1; }
  bool is_deleted() const { return v.index() == 2; }
  friend bool operator==(const TreeParentId&, const TreeParentId&) = default;
};

inline void fx_hash_append(zorl_common::FxHasher& h, const TreeParentId& v) {
  h.write_usize(v.v.index());
  if (const TreeID* id = v.as_node()) fx_hash_append(h, *id);
}

// What an internal tree diff does to a node.
struct TreeInternalDiff {
  struct Create {
    TreeParentId parent;
    FractionalIndex position;
  };
  struct UnCreate {};
  struct Move {
    TreeParentId parent;
    FractionalIndex position;
  };
  struct Delete {
    TreeParentId parent;
    std::optional<FractionalIndex> position;
  };
  struct MoveInDelete {
    TreeParentId parent;
    std::optional<FractionalIndex> position;
  };
  std::variant<Create, UnCreate, Move, Delete, MoveInDelete> v;
};

struct TreeDeltaItem {
  TreeID target;
  TreeInternalDiff action;
  zorl_common::IdFull last_effective_move_op_id;
};

struct TreeDelta {
  std::vector<TreeDeltaItem> diff;

  // This delta's items, then the later one's.
  TreeDelta compose(TreeDelta later) && {
    for (auto& item : later.diff) diff.push_back(std::move(item));
    return std::move(*this);
  }
};

// What an event reports for a node.
struct TreeExternalDiff {
  struct Create {
    TreeParentId parent;
    std::size_t index = 0;
    FractionalIndex position;
  };
  struct Move {
    TreeParentId parent;
    std::size_t index = 0;
    FractionalIndex position;
    TreeParentId old_parent;
    std::size_t old_index = 0;
  };
  struct Delete {
    TreeParentId old_parent;
    std::size_t old_index = 0;
  };
  std::variant<Create, Move, Delete> v;
};

struct TreeDiffItem {
  TreeID target;
  TreeExternalDiff action;
};

struct TreeDiff {
  std::vector<TreeDiffItem> diff;

  // This diff's items, then the later one's, with no reduction.
  TreeDiff compose(TreeDiff later) && {
    for (auto& item : later.diff) diff.push_back(std::move(item));
    return std::move(*this);
  }
  bool empty() const { return diff.empty(); }
};

// Debug: Node(TreeID { … }), Root, Deleted, Unexist; the diffs as their variant names with
// their fields ("Create { parent: Root, position: … }"); items and lists as structures.
void fmt_debug(std::string& out, const TreeParentId& v, bool alternate);
void fmt_debug(std::string& out, const TreeInternalDiff& v, bool alternate);
void fmt_debug(std::string& out, const TreeDeltaItem& v, bool alternate);
void fmt_debug(std::string& out, const TreeDelta& v, bool alternate);
void fmt_debug(std::string& out, const TreeExternalDiff& v, bool alternate);
void fmt_debug(std::string& out, const TreeDiffItem& v, bool alternate);
void fmt_debug(std::string& out, const TreeDiff& v, bool alternate);

}  // namespace zorl_internal::delta::tree
