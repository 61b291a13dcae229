/*
 * Finds, replaces, copies and lists nodes of a tree by id. Lookups return at the first match in
 * pre-order, whereas replacement builds a new tree bottom-up: each level reports whether something
 * below it changed, and only then is its parent rebuilt. Copying with fresh ids fills a map on the
 * way down, so one map passed through the whole recursion ends up covering the tree.
 */
#include "core/tree.hpp"

#include "core/clock.hpp"

namespace quenna::tree {

using node::Node;

const Node* find_node(const Node& node, const Ulid& id) {
  if (node.id() == id) return &node;
  for (const Node& child : node.children()) {
    if (const Node* found = find_node(child, id)) return found;
  }
  return nullptr;
}

Node* find_node(Node& node, const Ulid& id) {
  // Casting const away is sound because the caller passed a mutable node, and the result is that
  // node or one of its descendants.
  return const_cast<Node*>(find_node(static_cast<const Node&>(node), id));
}

std::optional<std::pair<Ulid, std::size_t>> find_parent_recursive(const Node& node,
                                                                  const Ulid& id) {
  const auto children = node.children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Only children are compared, never the node the call started from. With root A holding B and
    // C, and D inside C, looking for D yields C and 0, and looking for A yields nothing.
    if (children[i].id() == id) return std::pair{node.id(), i};
    if (auto found = find_parent_recursive(children[i], id)) return found;
  }
  return std::nullopt;
}

namespace {

// The replacement is borrowed and copied only where it lands.
std::optional<Node> replace_in(const Node& node, const Ulid& id, const Node& replacement) {
  // Returning here keeps the search out of both the matched subtree and the copy, so a replacement
  // that itself contains the id does not recurse forever.
  if (node.id() == id) return replacement.clone();
  // Leaves have no children to search, and ruling them out here means that whatever is not an
  // alternative further down must be a sequence.
  if (node.is<node::Text>() || node.is<node::Marker>()) return std::nullopt;

  std::vector<Node> children;
  children.reserve(node.children().size());
  bool replaced = false;
  for (const Node& child : node.children()) {
    if (auto rebuilt = replace_in(child, id, replacement)) {
      children.push_back(std::move(*rebuilt));
      replaced = true;
    } else {
      children.push_back(child.clone());
    }
  }
  // Nothing matched below, so the copies made so far are dropped and the caller clones this node
  // itself.
  if (!replaced) return std::nullopt;
  if (const auto* alt = node.get_if<node::Alt>()) {
    return Node::alt(alt->id, std::move(children), alt->labels, alt->name);
  }
  return Node::seq(node.id(), std::move(children));
}

}  // namespace

std::optional<Node> replace_node(const Node& node, const Ulid& id, Node replacement) {
  // When the root matches, the owned replacement is moved out; the helper would only clone it.
  if (node.id() == id) return replacement;
  return replace_in(node, id, replacement);
}

Node clone_with_id_map(const Node& node, absl::flat_hash_map<Ulid, Ulid>& map) {
  // Minted before the children so that a parent's id is older than its descendants'.
  const Ulid fresh = clock::ulid();
  map.insert_or_assign(node.id(), fresh);
  struct Copy {
    // References suffice because the visitor is used up before the enclosing call returns.
    const Ulid& fresh;
    absl::flat_hash_map<Ulid, Ulid>& map;
    std::vector<Node> children(const std::vector<Node>& from) const {
      std::vector<Node> out;
      out.reserve(from.size());
      for (const Node& child : from) out.push_back(clone_with_id_map(child, map));
      return out;
    }
    Node operator()(const node::Text& text) const { return Node::text(fresh, text.content); }
    Node operator()(const node::Marker& marker) const { return Node::marker(fresh, marker.kind); }
    Node operator()(const node::Seq& seq) const { return Node::seq(fresh, children(seq.children)); }
    Node operator()(const node::Alt& alt) const {
      return Node::alt(fresh, children(alt.children), alt.labels, alt.name);
    }
  };
  // The visitor needs an overload for each kind of node, so adding a kind without one stops
  // compilation here.
  return std::visit(Copy{fresh, map}, node.variant());
}

void collect_alt_ids(const Node& node, absl::flat_hash_set<Ulid>& ids) {
  // An explicit stack: validation reaches here with trees built in code, whose depth has no
  // cap. The order of the walk does not show in a set.
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->is<node::Alt>()) ids.insert(n->id());
    for (const Node& child : n->children()) stack.push_back(&child);
  }
}

void build_index_map_recursive(const Node& node, std::vector<Ulid>& ids) {
  // Starting from an empty vector, an id's index is its pre-order rank: A holding B and D, with C
  // inside B, gives A, B, C, D. Existing entries are kept and shift the ranks.
  ids.push_back(node.id());
  for (const Node& child : node.children()) build_index_map_recursive(child, ids);
}

}  // namespace quenna::tree
