#pragma once

// Searches and rewrites over a node tree. Every walk is depth-first pre-order: a node
// before its children, children in list order, every take of every alternative included
// (whatever the configuration shows). The walks recurse; trees read from outside are capped
// at 512 levels where they are read, which bounds the depth here.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::tree {

// The first node in pre-order (`node` itself included) whose id is `id`, or null. The
// pointer borrows from `node`.
const node::Node* find_node(const node::Node& node, const Ulid& id);
node::Node* find_node(node::Node& node, const Ulid& id);

// The id of the parent of the node with id `id`, and that node's position among the
// parent's children; nothing when no descendant of `node` has the id (`node` itself has no
// parent here). A child is tested before its own subtree.
std::optional<std::pair<Ulid, std::size_t>> find_parent_recursive(const node::Node& node,
                                                                  const Ulid& id);

// A new tree in which every node with id `id` is replaced by a copy of `replacement`, or
// nothing when no node has that id. `node` is not changed; ancestors of a replaced node are
// rebuilt and every other subtree is copied (texts shared).
std::optional<node::Node> replace_node(const node::Node& node, const Ulid& id,
                                       node::Node replacement);

// A copy of `node` in which every node has a freshly minted id (quenna::clock::ulid, a
// parent's before its children's), recording old id -> new id in `map` (a later pair for the
// same old id overwrites). Texts are shared; labels and names are copied.
node::Node clone_with_id_map(const node::Node& node, absl::flat_hash_map<Ulid, Ulid>& map);

// Adds the id of every alternative in the tree, nested ones and those inside takes included.
// Iterative, unlike the walks above: `validate` calls it on trees of any depth.
void collect_alt_ids(const node::Node& node, absl::flat_hash_set<Ulid>& ids);

// Appends the id of every node of the tree in pre-order.
void build_index_map_recursive(const node::Node& node, std::vector<Ulid>& ids);

}  // namespace quenna::tree
