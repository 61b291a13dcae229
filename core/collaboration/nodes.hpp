#pragma once

// Node records: the shared toolkit of `Peer` edits over the engine layout told in
// core/collaboration.hpp. Reading and writing single metadata values, finding a node's place
// among its siblings, creating marker and text-run nodes, deep copies, emptying a run, putting
// a take in its choice point's place, and writing and reading whole nodes.
//
// None of these commits: the calling `Peer` operation commits once at its end, and nothing is
// undone on failure. Lookups (`string`, `level`, `text_of`, `first_text`) never fail: odd or
// unreadable metadata reads as absent. Walks over engine trees use explicit stacks, since a
// peer's tree may be nested arbitrarily deep.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/collaboration.hpp"
#include "core/comment.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/handler/text.hpp"

namespace quenna::collaboration::nodes {

using zorl_internal::delta::tree::TreeParentId;
using zorl_internal::handler::TextDelta;

// The string under `key`; none when absent or not a string.
std::optional<std::string> string(const MapHandler& meta, std::string_view key);
// Stores `value` under `key`; with none, removes the key when it holds anything.
Result<void> set_string(const MapHandler& meta, std::string_view key,
                        const std::optional<std::string>& value);
// "level" when it is an integer from 0 to 255.
std::optional<std::uint8_t> level(const MapHandler& meta);
// The rich-text container under "text"; none when absent or of another kind.
std::optional<TextHandler> text_of(const MapHandler& meta);
// The node's ULID read from "ulid"; none when absent or not a ULID.
std::optional<Ulid> ulid(const MapHandler& meta);

// `node`'s index among `parent`'s children: `Malformed` "siblings" when the parent has no child
// list, "sibling order" when the node is not among them.
Result<std::size_t> child_index(const TreeHandler& tree, const TreeParentId& parent, TreeID node);
// The first text run in pre-order from `node` (itself, then each child's subtree in order).
std::optional<TreeID> first_text(const TreeHandler& tree, TreeID node);
// The number of levels from `node` down to its deepest descendant (1 for a leaf), counted up
// to `cap + 1` at most.
std::size_t height(const TreeHandler& tree, TreeID node, std::size_t cap);
// The level of `node` below the top (1 for a top-level node), counted up to `cap + 1` at most.
std::size_t depth(const TreeHandler& tree, TreeID node, std::size_t cap);

// A new marker at child `index` of `parent`; its fresh ULID. `level` is written for sections.
Result<Ulid> new_marker(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                        node::MarkerKind kind);
// A new run holding `delta`, as `parent`'s last child / at child `index`.
Result<Ulid> new_text(const TreeHandler& tree, const TreeParentId& parent,
                      std::span<const TextDelta> delta);
Result<Ulid> new_text_at(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                         std::span<const TextDelta> delta);
// Makes the existing `node` a run holding `delta` (empty unless the delta inserts something).
Result<Ulid> fill_text(const TreeHandler& tree, TreeID node, std::span<const TextDelta> delta);
// A deep copy of `source` at child `index` of `parent` with fresh ULIDs throughout: plain text
// without marks, "active" re-pointed at the copy of the active take, "label" dropped from the
// copy itself when `drop_label` is set. The copy's ULID.
Result<Ulid> copy_node(const TreeHandler& tree, TreeID source, const TreeParentId& parent,
                       std::size_t index, bool drop_label);
// Deletes all of run `node`'s text, then gives its ULID (`Malformed` "ulid" after deleting
// when it has none).
Result<Ulid> empty(const TreeHandler& tree, TreeID node);
// Puts `take` unlabelled in `alt`'s place and deletes `alt` with its other takes.
Result<void> promote(const TreeHandler& tree, TreeID take, TreeID alt);

// A new sequence node at child `index` of `parent`, with a fresh ULID: the node and its ULID.
Result<std::pair<TreeID, Ulid>> new_seq(const TreeHandler& tree, const TreeParentId& parent,
                                        std::size_t index);
// `node`'s metadata map.
Result<MapHandler> meta(const TreeHandler& tree, TreeID node);
// The children of `parent`: `Malformed` "siblings" when it has no child list.
Result<std::vector<TreeID>> siblings(const TreeHandler& tree, const TreeParentId& parent);
// The parent of `node`: `Malformed` "parent" when it has none.
Result<TreeParentId> parent(const TreeHandler& tree, TreeID node);

// The nodes of `first` and `last` and the parent they share: `NoSuchNode` for either missing,
// `NotSiblings` when their parents differ.
struct RunEnds {
  TreeID from;
  TreeID to;
  TreeParentId parent;
};
Result<RunEnds> run_ends(const Peer& peer, const Ulid& first, const Ulid& last);

// Writes `node` (with its subtree) at child `index` of `parent`: "active" from
// `configuration` unchecked, comment marks from `ranges`. The new tree node. `written`, when
// set, is called after each node of the subtree is written, its own subtree included.
Result<TreeID> write_node(const TreeHandler& tree, const TreeParentId& parent, std::size_t index,
                          const node::Node& node, const Configuration& configuration,
                          const comment::Comments& ranges,
                          const std::function<void()>& written = {});
// Reads tree node `node` as a `Node`, filling `configuration` with its choice points' active
// takes and, when given, `comments` with the ranges its runs' comment marks cover. `depth` is
// the node's own level (the root's is 1); `TooDeep` past `kMaxDepth`.
Result<node::Node> read_node(const TreeHandler& tree, TreeID node, Configuration& configuration,
                             comment::Comments* comments, std::size_t depth = 1);

}  // namespace quenna::collaboration::nodes
