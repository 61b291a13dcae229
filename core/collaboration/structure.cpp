// Structure edits of a `Peer`: breaks, paste, markers, leaving a choice point, deleting,
// emptying the document and moving runs of siblings.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/nodes.hpp"
#include "zorl-common/value.hpp"
#include "zorl/zorl.hpp"

namespace quenna::collaboration {

namespace {

using node::MarkerKind;
using zorl_common::ZorlValue;
using zorl_internal::delta::tree::TreeParentId;
using zorl_internal::handler::TextDelta;
using zorl_internal::handler::TextPositionKind;

// Carries out the edits that change the shape of a peer's document tree: it splits and joins
// sequences of text runs, markers and choice points, as opposed to typing within a run. An edit
// first finds the sequence that holds its target and the target's index there, then places new
// siblings by counting from that index. Tree and text calls return results that are checked one by
// one, and commit() comes after the last change of an edit. Text is cut by Unicode character, the
// unit below, because the offsets are clamped against len_unicode() and the two must agree.
constexpr TextPositionKind kStructureUnit = TextPositionKind::UnicodeChars;

// The sequence holding `node` (made when `node` is a take or at the top level) and the node's
// index in it.
Result<std::pair<TreeID, std::size_t>> place_of(const Peer& peer, TreeID node) {
  auto seq = peer.seq_for(node);
  if (!seq) return std::unexpected(std::move(seq.error()));
  // The index is read after seq_for, since that call may have just made the sequence and put the
  // node in it.
  auto index = nodes::child_index(peer.tree(), TreeParentId::node(*seq), node);
  if (!index) return std::unexpected(std::move(index.error()));
  return std::pair{*seq, *index};
}

// The first top-level node, wrapped in a new root sequence unless it is one.
Result<TreeID> top_sequence(const Peer& peer) {
  auto roots = peer.tree().children(TreeParentId::root());
  if (!roots) return std::unexpected(CollaborationError(std::move(roots.error())));
  // A missing child list and an empty one both mean that there is no document to edit.
  if (!*roots || (*roots)->empty()) return std::unexpected(CollaborationError::NoDocument{});
  const TreeID first = (**roots)[0];
  auto meta = nodes::meta(peer.tree(), first);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (nodes::string(*meta, "kind") == "seq") return first;
  return peer.seq_for(first);
}

// The levels of `node` (1 for a leaf), counted up to `cap + 1` at most.
std::size_t pasted_height(const node::Node& root, std::size_t cap) {
  std::vector<std::pair<const node::Node*, std::size_t>> stack{{&root, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    // The pair is copied out because pop_back destroys the entry on the stack.
    const auto [at, level] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, level);
    if (deepest > cap) return cap + 1;
    for (const node::Node& child : at->children()) stack.emplace_back(&child, level + 1);
  }
  return deepest;
}

// Cuts [at, end) out of `text`, giving it with its marks.
Result<std::vector<TextDelta>> cut_tail(const TextHandler& text, std::size_t at, std::size_t end) {
  // The slice is read before the deletion, as the marks could not be read from text already gone.
  // slice_delta takes an end position while delete_ takes a length, hence end - at. When at equals
  // end, the tail is empty.
  auto tail = text.slice_delta(at, end, kStructureUnit);
  if (!tail) return std::unexpected(CollaborationError(std::move(tail.error())));
  if (auto ok = text.delete_(at, end - at, kStructureUnit); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  return std::move(*tail);
}

}  // namespace

// The given run keeps the text before the offset; a marker and a new run with the rest follow it.
// With 10 characters and offset 4, the run keeps characters 0 to 3 and the new run gets 4 to 9.
// Returns the marker's id, then the new run's id.
Result<std::pair<Ulid, Ulid>> Peer::split_text(const Ulid& run, std::size_t offset,
                                               MarkerKind marker) {
  const auto node = tree_id(run);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{run});
  auto text = this->text(run);
  if (!text) return std::unexpected(std::move(text.error()));
  auto length = text->len_unicode();
  if (!length) return std::unexpected(CollaborationError(std::move(length.error())));
  // An offset past the end counts as the end, so the new run after the marker starts out empty.
  const std::size_t at = std::min(offset, *length);
  auto tail = cut_tail(*text, at, *length);
  if (!tail) return std::unexpected(std::move(tail.error()));
  auto place = place_of(*this, *node);
  if (!place) return std::unexpected(std::move(place.error()));
  const TreeParentId seq = TreeParentId::node(place->first);
  // With the run at index 2, the marker goes to 3 and the rest of the text to 4. The marker must
  // be made first, so that index 4 exists when the text is added.
  auto made = nodes::new_marker(tree(), seq, place->second + 1, marker);
  if (!made) return std::unexpected(std::move(made.error()));
  auto rest = nodes::new_text_at(tree(), seq, place->second + 2, *tail);
  if (!rest) return std::unexpected(std::move(rest.error()));
  commit();
  return std::pair{*made, *rest};
}

// Returns the run that follows the pasted nodes: a new one holding the cut tail, or the given run
// itself when the paste goes in front of it.
Result<Ulid> Peer::insert_nodes(const Ulid& run, std::size_t offset,
                                std::span<const node::Node> pasted,
                                const Configuration& configuration) {
  const auto node = tree_id(run);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{run});
  auto text = this->text(run);
  if (!text) return std::unexpected(std::move(text.error()));
  auto length = text->len_unicode();
  if (!length) return std::unexpected(CollaborationError(std::move(length.error())));
  const std::size_t at = std::min(offset, *length);
  auto place = place_of(*this, *node);
  if (!place) return std::unexpected(std::move(place.error()));
  // Refused before anything is cut: a paste this deep would no longer project.
  const std::size_t level = nodes::depth(tree(), place->first, kMaxDepth);
  for (const node::Node& item : pasted) {
    // Adds the sequence's depth to the levels of the pasted item. If kMaxDepth were 10, a sequence
    // at depth 8 would take an item of 2 levels but refuse one of 3. The capped height is
    // kMaxDepth + 1, so an item that is too tall by itself fails at any depth.
    if (level + pasted_height(item, kMaxDepth) > kMaxDepth) {
      return std::unexpected(CollaborationError::TooDeep{});
    }
  }
  std::optional<std::vector<TextDelta>> tail;
  std::size_t index = place->second;
  // At offset 0 nothing is cut: the items take the run's own index and push it back, so no empty
  // run is left in front of them. Otherwise they start one place after the run. At the very end of
  // the text, the tail is still set but empty, and an empty run is made after the items.
  if (at > 0) {
    auto cut = cut_tail(*text, at, *length);
    if (!cut) return std::unexpected(std::move(cut.error()));
    tail = std::move(*cut);
    ++index;
  }
  const TreeParentId seq = TreeParentId::node(place->first);
  // Pasted text carries no comment anchors: the threads are not pasted with it.
  const comment::Comments no_ranges;
  for (const node::Node& item : pasted) {
    // Advancing the index for each item keeps the pasted order and leaves it pointing just past
    // the last item, where the tail goes.
    auto written = nodes::write_node(tree(), seq, index++, item, configuration, no_ranges);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  Ulid after = run;
  if (tail) {
    auto made = nodes::new_text_at(tree(), seq, index, *tail);
    if (!made) return std::unexpected(std::move(made.error()));
    after = *made;
  }
  commit();
  return after;
}

Result<std::pair<Ulid, Ulid>> Peer::append_marker(MarkerKind marker) {
  auto seq = top_sequence(*this);
  if (!seq) return std::unexpected(std::move(seq.error()));
  const TreeParentId parent = TreeParentId::node(*seq);
  auto count = tree().children_num(parent);
  if (!count) return std::unexpected(CollaborationError(std::move(count.error())));
  // Indexes start at 0, so the child count is the first free place: with 3 children the marker
  // goes to 3 and the empty run after it to 4.
  const std::size_t n = count->value_or(0);
  auto made = nodes::new_marker(tree(), parent, n, marker);
  if (!made) return std::unexpected(std::move(made.error()));
  auto run = nodes::new_text_at(tree(), parent, n + 1, {});
  if (!run) return std::unexpected(std::move(run.error()));
  commit();
  return std::pair{*made, *run};
}

Result<Ulid> Peer::prepend_marker(MarkerKind marker) {
  auto seq = top_sequence(*this);
  if (!seq) return std::unexpected(std::move(seq.error()));
  // Index 0 pushes the existing children back by one. Unlike append_marker, no text run is added.
  auto made = nodes::new_marker(tree(), TreeParentId::node(*seq), 0, marker);
  if (!made) return made;
  commit();
  return *made;
}

Result<Ulid> Peer::insert_marker_before(const Ulid& node, MarkerKind marker) {
  const auto found = tree_id(node);
  if (!found) return std::unexpected(CollaborationError::NoSuchNode{node});
  auto place = place_of(*this, *found);
  if (!place) return std::unexpected(std::move(place.error()));
  // Using the node's own index puts the marker in its place and moves the node one further on.
  auto made = nodes::new_marker(tree(), TreeParentId::node(place->first), place->second, marker);
  if (!made) return made;
  commit();
  return *made;
}

Result<void> Peer::set_marker_kind(const Ulid& node, MarkerKind marker) {
  const auto found = tree_id(node);
  if (!found) return std::unexpected(CollaborationError::NoSuchNode{node});
  auto meta = nodes::meta(tree(), *found);
  if (!meta) return std::unexpected(std::move(meta.error()));
  const auto kind = nodes::string(*meta, "kind");
  // A node with no kind at all is refused too, and reported as "kindless".
  if (kind != "marker") {
    return std::unexpected(
        CollaborationError::WrongKind{node, kind.value_or("kindless"), "a marker"});
  }
  if (auto ok = meta->insert("marker", ZorlValue(marker.name())); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  // Only section markers carry a level. It is overwritten when the new kind is a section and
  // removed when it is not, so a former section does not keep a stale level.
  if (marker.is_section()) {
    if (auto ok = meta->insert("level", ZorlValue(std::int64_t{marker.level.get()})); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  } else {
    auto held = meta->get("level");
    if (!held) return std::unexpected(CollaborationError(std::move(held.error())));
    if (*held) {
      if (auto ok = meta->delete_("level"); !ok) {
        return std::unexpected(CollaborationError(std::move(ok.error())));
      }
    }
  }
  commit();
  return {};
}

Result<Ulid> Peer::add_text_after(const Ulid& node) {
  const auto found = tree_id(node);
  if (!found) return std::unexpected(CollaborationError::NoSuchNode{node});
  auto place = place_of(*this, *found);
  if (!place) return std::unexpected(std::move(place.error()));
  // The run is made empty, directly after the node.
  auto run = nodes::new_text_at(tree(), TreeParentId::node(place->first), place->second + 1, {});
  if (!run) return run;
  commit();
  return *run;
}

Result<void> Peer::delete_node(const Ulid& node) {
  const TreeHandler handle = tree();
  const auto found = tree_id(node);
  if (!found) return std::unexpected(CollaborationError::NoSuchNode{node});
  // The parent is looked up before the deletion, because it is needed afterwards to see what
  // remains under it.
  auto parent = nodes::parent(handle, *found);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const TreeID* up = parent->as_node();
  // A node whose parent is not itself a node sits at the top level and may not be deleted here.
  if (up == nullptr) return std::unexpected(CollaborationError::CannotDeleteRoot{});
  if (auto ok = handle.delete_(*found); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  auto meta = nodes::meta(handle, *up);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (nodes::string(*meta, "kind") == "alt") {
    auto left = handle.children(TreeParentId::node(*up));
    if (!left) return std::unexpected(CollaborationError(std::move(left.error())));
    // An alt with one child left offers no choice, so that child is promoted out of it. Deleting
    // one of two children triggers this; deleting one of three leaves two and the alt stays.
    if (*left && (*left)->size() == 1) {
      if (auto ok = nodes::promote(handle, (**left)[0], *up); !ok) return ok;
    }
  }
  commit();
  return {};
}

Result<Ulid> Peer::empty_document() {
  const TreeHandler handle = tree();
  auto roots = handle.children(TreeParentId::root());
  if (!roots) return std::unexpected(CollaborationError(std::move(roots.error())));
  if (!*roots || (*roots)->empty()) return std::unexpected(CollaborationError::NoDocument{});
  const TreeID first = (**roots)[0];
  const auto run = nodes::first_text(handle, first);
  // The first top-level node is itself the text run, so emptying it is enough. If no text was
  // found, run holds nothing and this comparison is false.
  if (run == first) {
    auto emptied = nodes::empty(handle, first);
    if (!emptied) return emptied;
    commit();
    return *emptied;
  }
  auto meta = nodes::meta(handle, first);
  if (!meta) return std::unexpected(std::move(meta.error()));
  TreeID seq = first;
  if (nodes::string(*meta, "kind") != "seq") {
    // The new sequence goes in at the front of the top level; the old first node is deleted
    // further down, once the kept run is out of it.
    auto made = nodes::new_seq(handle, TreeParentId::root(), 0);
    if (!made) return std::unexpected(std::move(made.error()));
    seq = made->first;
  }
  const TreeParentId top = TreeParentId::node(seq);
  if (run) {
    // The run may lie deep inside a node that is about to be deleted, so it is moved to the top
    // before any deletion.
    if (auto ok = zorl::ZorlTree(handle).mov_to(*run, top, 0); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  }
  auto children = nodes::siblings(handle, top);
  if (!children) return std::unexpected(std::move(children.error()));
  for (const TreeID child : *children) {
    // With no run to keep, this never matches and all the children are deleted.
    if (child == run) continue;
    if (auto ok = handle.delete_(child); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  }
  if (seq != first) {
    if (auto ok = handle.delete_(first); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  }
  // Either way the sequence ends up with one text run: the kept one emptied, or a new empty one if
  // the document had no text.
  auto kept = run ? nodes::empty(handle, *run) : nodes::new_text(handle, top, {});
  if (!kept) return kept;
  commit();
  return *kept;
}

// Moves the siblings from first to last, in order, to just before the destination, or to the end
// of their sequence when none is given.
Result<void> Peer::move_run(const Ulid& first, const Ulid& last,
                            const std::optional<Ulid>& destination) {
  const TreeHandler handle = tree();
  auto ends = nodes::run_ends(*this, first, last);
  if (!ends) return std::unexpected(std::move(ends.error()));
  const TreeID* from = &ends->from;
  const TreeID* to = &ends->to;
  const TreeParentId* parent = &ends->parent;
  const TreeID* seq = parent->as_node();
  const CollaborationError not_siblings = CollaborationError::NotSiblings{first, last};
  if (seq == nullptr) return std::unexpected(not_siblings);
  auto meta = nodes::meta(handle, *seq);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Children of anything but a sequence, such as those of an alt, are not moved as a run.
  if (nodes::string(*meta, "kind") != "seq") return std::unexpected(not_siblings);
  auto list = nodes::siblings(handle, *parent);
  if (!list) return std::unexpected(std::move(list.error()));
  const auto index_of = [&](TreeID node) -> Result<std::size_t> {
    const auto it = std::find(list->begin(), list->end(), node);
    if (it == list->end()) return std::unexpected(CollaborationError::Malformed{"sibling order"});
    return static_cast<std::size_t>(it - list->begin());
  };
  auto i = index_of(*from);
  if (!i) return std::unexpected(std::move(i.error()));
  auto j = index_of(*to);
  if (!j) return std::unexpected(std::move(j.error()));
  // The ends must come in document order; a reversed pair is refused, not swapped. Equal ends are
  // fine and move a single node.
  if (*j < *i) return std::unexpected(CollaborationError::Reversed{first, last});
  zorl::ZorlTree positioned(handle);
  if (destination) {
    const auto target = tree_id(*destination);
    if (!target) return std::unexpected(CollaborationError::NoSuchNode{*destination});
    auto target_parent = handle.get_node_parent(*target);
    if (!target_parent) {
      return std::unexpected(CollaborationError(std::move(target_parent.error())));
    }
    if (!*target_parent || **target_parent != *parent) {
      return std::unexpected(CollaborationError::NotSiblings{first, *destination});
    }
    auto k = index_of(*target);
    if (!k) return std::unexpected(std::move(k.error()));
    // Excludes the first node of the run, which the next check treats as no move at all.
    if (*i < *k && *k <= *j)
      return std::unexpected(CollaborationError::DestinationInRun{*destination});
    // Putting the run before its own first node, or before the node right after it, changes
    // nothing, so it returns without a commit.
    if (*k == *i || *k == *j + 1) return {};
    if (auto ok = positioned.mov_before(*from, *target); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  } else {
    // The run already ends the sequence. Past this check, the last sibling lies outside the run
    // and can serve as the anchor.
    if (*j + 1 == list->size()) return {};
    if (auto ok = positioned.mov_after(*from, list->back()); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  }
  // Only the first node has moved so far; each later one is placed after its predecessor, which is
  // already in its new place. Moving B to C before E in A B C D E gives A C D B E, then A D B C E.
  // The list still holds the order from before the moves, which the indexes rely on.
  for (std::size_t m = *i + 1; m <= *j; ++m) {
    if (auto ok = positioned.mov_after((*list)[m], (*list)[m - 1]); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  }
  commit();
  return {};
}

}  // namespace quenna::collaboration
