// Choice points and their takes: naming, adding, labelling, selecting and collapsing.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/entered.hpp"
#include "core/collaboration/nodes.hpp"
#include "zorl-common/value.hpp"

namespace quenna::collaboration {

namespace {

using zorl_internal::delta::tree::TreeParentId;

// The take an operation works from: the one "active" names when it is a live child of the
// choice point, else the first. `EmptyAlt` without takes.
Result<TreeID> working_take(const Peer& peer, const Ulid& alt, TreeID node,
                            const MapHandler& meta) {
  // Two layers come back: an engine error outside, and inside it an optional list. An absent list
  // and an empty one both count as a choice point without takes, so `front()` below has at least
  // one element to return.
  auto takes = peer.tree().children(TreeParentId::node(node));
  if (!takes) return std::unexpected(CollaborationError(std::move(takes.error())));
  if (!*takes || (*takes)->empty()) return std::unexpected(CollaborationError::EmptyAlt{alt});
  const std::vector<TreeID>& list = **takes;
  // An "active" that is missing, does not parse as a ULID or names no known node leaves `named`
  // empty. One that names a node outside this choice point's children matches nothing in the loop.
  // All these cases fall through to the first take instead of failing.
  const auto active = nodes::string(meta, "active");
  const auto id = active ? Ulid::parse(*active) : std::nullopt;
  if (const auto named = id ? peer.tree_id(*id) : std::nullopt) {
    for (const TreeID take : list) {
      if (take == *named) return take;
    }
  }
  return list.front();
}

}  // namespace

// The name is checked before the metadata is touched, and `commit` runs only once the write has
// succeeded. An absent name skips the text check and goes to `set_string` as it is.
Result<void> Peer::set_alt_name(const Ulid& alt, const std::optional<std::string>& name) {
  if (name) {
    if (auto ok = check_text(*name, "name"); !ok) return ok;
  }
  auto meta = alt_meta(alt);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto ok = nodes::set_string(*meta, "name", name); !ok) return ok;
  commit();
  return {};
}

// Copies the working take, not a blank one, and makes the copy active. The new take's ULID is
// returned.
Result<Ulid> Peer::add_alternative(const Ulid& alt) {
  const auto node = tree_id(alt);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{alt});
  auto meta = alt_meta(alt);
  if (!meta) return std::unexpected(std::move(meta.error()));
  auto source = working_take(*this, alt, *node, *meta);
  if (!source) return std::unexpected(std::move(source.error()));
  const TreeHandler handle = tree();
  auto count = handle.children_num(TreeParentId::node(*node));
  if (!count) return std::unexpected(CollaborationError(std::move(count.error())));
  // The number of existing takes serves as the copy's index: with two takes the copy goes in at
  // index 2, after both.
  auto copy =
      nodes::copy_node(handle, *source, TreeParentId::node(*node), count->value_or(0), true);
  if (!copy) return copy;
  if (auto ok = nodes::set_string(*meta, "active", copy->to_string()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  commit();
  return *copy;
}

// Both ULIDs are checked before the write: `alt` must be a node of kind "alt" and `take` its
// direct child.
Result<void> Peer::set_alternative_label(const Ulid& alt, const Ulid& take,
                                         const std::optional<std::string>& label) {
  if (label) {
    if (auto ok = check_text(*label, "label"); !ok) return ok;
  }
  const TreeHandler handle = tree();
  const auto alt_node = tree_id(alt);
  if (!alt_node) return std::unexpected(CollaborationError::NoSuchNode{alt});
  auto meta = nodes::meta(handle, *alt_node);
  if (!meta) return std::unexpected(std::move(meta.error()));
  const auto kind = nodes::string(*meta, "kind");
  // A node without a "kind" also differs from "alt" here, and is reported as "kindless".
  if (kind != "alt") {
    return std::unexpected(CollaborationError::WrongKind{alt, kind.value_or("kindless"), "an alt"});
  }
  const auto take_node = tree_id(take);
  if (!take_node) return std::unexpected(CollaborationError::NoSuchNode{take});
  auto parent = handle.get_node_parent(*take_node);
  if (!parent) return std::unexpected(CollaborationError(std::move(parent.error())));
  // `up` stays null when the take has no parent or its parent is not a node. A node nested deeper
  // inside a take has another parent, so it is refused as well.
  const TreeID* up = *parent ? (*parent)->as_node() : nullptr;
  if (up == nullptr || *up != *alt_node) {
    return std::unexpected(CollaborationError::NotAnAlternative{alt, take});
  }
  auto take_meta = nodes::meta(handle, *take_node);
  if (!take_meta) return std::unexpected(std::move(take_meta.error()));
  if (auto ok = nodes::set_string(*take_meta, "label", label); !ok) return ok;
  commit();
  return {};
}

// Stores the take's ULID as given. Whether it names a live child is decided on reading, by
// `working_take`.
Result<void> Peer::select(const Ulid& alt, const Ulid& take) {
  auto meta = alt_meta(alt);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto ok = nodes::set_string(*meta, "active", take.to_string()); !ok) return ok;
  commit();
  return {};
}

// Keeps the take that `working_take` picks, so a choice point whose "active" matches no child
// collapses to its first take. One without takes ends in `EmptyAlt` before anything changes.
Result<void> Peer::collapse(const Ulid& alt) {
  const auto node = tree_id(alt);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{alt});
  auto meta = alt_meta(alt);
  if (!meta) return std::unexpected(std::move(meta.error()));
  auto kept = working_take(*this, alt, *node, *meta);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (auto ok = nodes::promote(tree(), *kept, *node); !ok) return ok;
  commit();
  return {};
}

}  // namespace quenna::collaboration
