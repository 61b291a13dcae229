/*
 * Turns a selection, part of one run or a stretch of sibling nodes, into a choice point with two
 * takes. `Peer::fork` picks a path by where the selection lies in its run; `fork_run` cuts the two
 * end runs and moves the whole nodes between them. Content that is to be cut is read as `Prose`
 * while it still stands in the document, because deleting it takes its marks too. The takes then
 * go under a new "alt" node, "active" is set once the take it names has a ULID, and `commit()`
 * comes after the last write.
 */
#include "core/collaboration/forks.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/nodes.hpp"
#include "zorl-common/value.hpp"
#include "zorl/zorl.hpp"

namespace quenna::collaboration {

namespace forks {

using zorl_internal::handler::TextDelta;
using zorl_internal::handler::TextPositionKind;

// The offsets must count the same unit as `len_unicode` and the later `delete_` calls; otherwise
// text outside ASCII would be copied from one place and cut at another.
std::expected<Prose, zorl_common::ZorlError> Prose::of(
    const zorl_internal::handler::TextHandler& text, std::size_t start, std::size_t end) {
  auto delta = text.slice_delta(start, end, TextPositionKind::UnicodeChars);
  if (!delta) return std::unexpected(std::move(delta.error()));
  return Prose{std::move(*delta)};
}

// "ab" gives one insert without attributes. The empty string gives an empty delta, for which
// `nodes::fill_text` still makes a run with an empty text container.
Prose Prose::plain(std::string_view text) {
  if (text.empty()) return Prose{};
  return Prose{{TextDelta{TextDelta::Insert{std::string(text), std::nullopt}}}};
}

// `fork_keeping_head` asks this of the tail to decide whether a run is needed for it; items that
// are no insert and inserts of "" do not count.
bool Prose::has_text() const {
  for (const TextDelta& item : delta) {
    const auto* insert = std::get_if<TextDelta::Insert>(&item.v);
    if (insert != nullptr && !insert->insert.empty()) return true;
  }
  return false;
}

}  // namespace forks

namespace {

using forks::ForkOutcome;
using forks::Prose;
using zorl_common::ZorlValue;
using zorl_internal::delta::tree::TreeParentId;
using zorl_internal::handler::TextPositionKind;

// The unit of `Prose::of` and `len_unicode` too, so an offset checked against the length means the
// same place in each call.
constexpr TextPositionKind kForkUnit = TextPositionKind::UnicodeChars;

// A new choice point at child `index` of `parent`, with a fresh ULID and no takes yet.
Result<std::pair<TreeID, Ulid>> new_fork_alt(const TreeHandler& tree, const TreeParentId& parent,
                                             std::size_t index) {
  // Siblings from `index` on move up by one, which callers must count in when they place further
  // nodes.
  auto node = zorl::ZorlTree(tree).create_at(parent, index);
  if (!node) return std::unexpected(CollaborationError(std::move(node.error())));
  const Ulid id = clock::ulid();
  auto meta = nodes::meta(tree, *node);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // "active" stays unwritten here, since it names a take by ULID and the takes do not exist yet.
  if (auto ok = nodes::set_string(*meta, "ulid", id.to_string()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = nodes::set_string(*meta, "kind", "alt"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return std::pair{*node, id};
}

// "active" holds the take's ULID text, not its tree id.
Result<void> set_active(const TreeHandler& tree, TreeID alt, const Ulid& take) {
  auto meta = nodes::meta(tree, alt);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return nodes::set_string(*meta, "active", take.to_string());
}

// The sequence holding `node` and the node's index in it.
Result<std::pair<TreeID, std::size_t>> fork_place(const Peer& peer, TreeID node) {
  // This may change the tree: a run that is itself a take is first wrapped in a new sequence. The
  // index is therefore read afterwards, under the parent returned here. For a run that was take 1
  // of a choice point, the result is the new sequence and index 0.
  auto seq = peer.seq_for(node);
  if (!seq) return std::unexpected(std::move(seq.error()));
  auto index = nodes::child_index(peer.tree(), TreeParentId::node(*seq), node);
  if (!index) return std::unexpected(std::move(index.error()));
  return std::pair{*seq, *index};
}

// The two takes of a fork inside a run: the plain copy first, the marked material second and
// active. Gives (forked, copy).
Result<std::pair<Ulid, Ulid>> fill_fork(const TreeHandler& tree, TreeID alt, const Prose& plain,
                                        const Prose& selected) {
  // `nodes::new_text` appends, so the order of the two calls is the order of the takes: the copy
  // becomes child 0 and the marked material child 1.
  const TreeParentId under = TreeParentId::node(alt);
  auto copy = nodes::new_text(tree, under, plain.delta);
  if (!copy) return std::unexpected(std::move(copy.error()));
  auto forked = nodes::new_text(tree, under, selected.delta);
  if (!forked) return std::unexpected(std::move(forked.error()));
  if (auto ok = set_active(tree, alt, *forked); !ok) return std::unexpected(std::move(ok.error()));
  return std::pair{*forked, *copy};
}

// The plain characters of [start, end) of `text`.
Result<Prose> plain_of(const TextHandler& text, std::size_t start, std::size_t end) {
  // `slice` gives characters alone, which is how the copy loses its comment marks.
  auto content = text.slice(start, end, kForkUnit);
  if (!content) return std::unexpected(CollaborationError(std::move(content.error())));
  return Prose::plain(*content);
}

// A node's characters, or 0 for a node that is no text run.
std::size_t run_length(const Peer& peer, const Ulid& node) {
  // A failed read also counts as 0. In `fork_run` no `end` is below 0, so such a last node is
  // taken whole instead of being cut.
  auto text = peer.text(node);
  if (!text) return 0;
  return text->len_unicode().value_or(0);
}

}  // namespace

// For a run of 10 characters, [3, 6) goes to `fork_keeping_head`, [0, 10) to `fork_node`, and [0,
// 4) is handled here. An empty run forked at [0, 0) also goes to `fork_node`, since `end` equals
// the length.
Result<ForkOutcome> Peer::fork(const Ulid& run, std::size_t start, std::size_t end) {
  auto text = this->text(run);
  if (!text) return std::unexpected(std::move(text.error()));
  auto length = text->len_unicode();
  if (!length) return std::unexpected(CollaborationError(std::move(length.error())));
  // Past this check start <= end <= length holds, so the unsigned subtractions made from these
  // offsets cannot wrap.
  if (end < start || end > *length) {
    return std::unexpected(CollaborationError::OutOfRange{run, start, end, *length});
  }
  if (start > 0) return fork_keeping_head(run, start, end);
  if (end == *length) return fork_node(run);
  // The front of the run: the choice point goes before what is left of it.
  auto selected = Prose::of(*text, 0, end);
  // Selection and plain copy are both read before the deletion below, which removes the characters
  // they come from.
  if (!selected) return std::unexpected(CollaborationError(std::move(selected.error())));
  auto plain = plain_of(*text, 0, end);
  if (!plain) return std::unexpected(std::move(plain.error()));
  if (auto ok = text->delete_(0, end, kForkUnit); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  // The run keeps its ULID and the text from `end` on, and is reported as `after`.
  const auto node = tree_id(run);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{run});
  auto place = fork_place(*this, *node);
  if (!place) return std::unexpected(std::move(place.error()));
  // The choice point takes the run's own index and pushes the run one further: a run at 2 ends up
  // at 3, behind the new node at 2.
  auto alt = new_fork_alt(tree(), TreeParentId::node(place->first), place->second);
  if (!alt) return std::unexpected(std::move(alt.error()));
  auto takes = fill_fork(tree(), alt->first, *plain, *selected);
  if (!takes) return std::unexpected(std::move(takes.error()));
  commit();
  return ForkOutcome{alt->second, takes->first, takes->second, run, std::nullopt};
}

// The run keeps [0, start), and what follows the selection moves to a new run with a new ULID.
// Forking [3, 6) of "abcdefghij" leaves "abc" in the run, puts "def" in both takes and "ghij" in
// the new run after them.
Result<ForkOutcome> Peer::fork_keeping_head(const Ulid& run, std::size_t start, std::size_t end) {
  auto text = this->text(run);
  if (!text) return std::unexpected(std::move(text.error()));
  auto length = text->len_unicode();
  if (!length) return std::unexpected(CollaborationError(std::move(length.error())));
  if (end < start || end > *length) {
    return std::unexpected(CollaborationError::OutOfRange{run, start, end, *length});
  }
  auto selected = Prose::of(*text, start, end);
  if (!selected) return std::unexpected(CollaborationError(std::move(selected.error())));
  auto plain = plain_of(*text, start, end);
  if (!plain) return std::unexpected(std::move(plain.error()));
  // The tail is read with its marks, so comments on the text after the selection go along to the
  // new run.
  auto tail = Prose::of(*text, end, *length);
  if (!tail) return std::unexpected(CollaborationError(std::move(tail.error())));
  // The second argument is a count, not an end: selection and tail go in one deletion, 7
  // characters for start 3 of 10.
  if (auto ok = text->delete_(start, *length - start, kForkUnit); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  const auto node = tree_id(run);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{run});
  auto place = fork_place(*this, *node);
  if (!place) return std::unexpected(std::move(place.error()));
  const TreeParentId seq = TreeParentId::node(place->first);
  auto alt = new_fork_alt(tree(), seq, place->second + 1);
  if (!alt) return std::unexpected(std::move(alt.error()));
  auto takes = fill_fork(tree(), alt->first, *plain, *selected);
  if (!takes) return std::unexpected(std::move(takes.error()));
  std::optional<Ulid> after;
  // When the selection reaches the end of the run the tail is empty; no run is made and `after`
  // stays none.
  if (tail->has_text()) {
    // The run is at `place->second` and the choice point one after it, so the tail belongs at + 2.
    auto made = nodes::new_text_at(tree(), seq, place->second + 2, tail->delta);
    if (!made) return std::unexpected(std::move(made.error()));
    after = *made;
  }
  commit();
  return ForkOutcome{alt->second, takes->first, takes->second, after, std::nullopt};
}

// The run's node itself becomes the forked take, so its ULID, text container and marks stay as
// they are and nothing is cut. The takes stand the other way round than in `fill_fork`: the
// material is child 0 and the copy child 1.
Result<ForkOutcome> Peer::fork_node(const Ulid& run) {
  auto text = this->text(run);
  if (!text) return std::unexpected(std::move(text.error()));
  auto content = text->to_string();
  if (!content) return std::unexpected(CollaborationError(std::move(content.error())));
  const Prose plain = Prose::plain(*content);
  const auto node = tree_id(run);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{run});
  // If the run was a take, `seq_for` has by now handed its label, and an "active" that named it,
  // to the wrapping sequence; the run enters the new choice point without them.
  auto place = fork_place(*this, *node);
  if (!place) return std::unexpected(std::move(place.error()));
  const TreeHandler handle = tree();
  auto alt = new_fork_alt(handle, TreeParentId::node(place->first), place->second);
  if (!alt) return std::unexpected(std::move(alt.error()));
  const TreeParentId under = TreeParentId::node(alt->first);
  if (auto ok = zorl::ZorlTree(handle).mov_to(*node, under, 0); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  auto copy = nodes::new_text(handle, under, plain.delta);
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (auto ok = set_active(handle, alt->first, run); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  commit();
  return ForkOutcome{alt->second, run, *copy, std::nullopt, std::nullopt};
}

// Forks from `start` in `first` to `end` in `last`. With siblings A, B, C, D, first A at 2 and
// last C at 3, the take holds A's text from 2 on, B, and C's first 3 characters. The parent then
// holds A, the choice point, C, D.
Result<ForkOutcome> Peer::fork_run(const Ulid& first, std::size_t start, const Ulid& last,
                                   std::size_t end) {
  const TreeHandler handle = tree();
  zorl::ZorlTree positioned(handle);
  auto ends = nodes::run_ends(*this, first, last);
  if (!ends) return std::unexpected(std::move(ends.error()));
  const TreeID* from = &ends->from;
  const TreeID* to = &ends->to;
  const TreeParentId* parent = &ends->parent;
  // A snapshot of tree ids taken before any write. The loop further down can still use its
  // positions after nodes have been inserted and moved.
  auto list = nodes::siblings(handle, *parent);
  if (!list) return std::unexpected(std::move(list.error()));
  const auto i = std::find(list->begin(), list->end(), *from) - list->begin();
  const auto j = std::find(list->begin(), list->end(), *to) - list->begin();
  if (i == std::ssize(*list) || j == std::ssize(*list)) {
    return std::unexpected(CollaborationError::Malformed{"sibling order"});
  }
  // The same node twice, or the ends in reverse order, is refused here; a selection within one run
  // belongs to `fork`.
  if (i >= j) return std::unexpected(CollaborationError::NotSiblings{first, last});

  // Both cut ends are read before anything is written, so that an offset past the end of
  // the first run is refused with the document untouched.
  std::optional<TextHandler> first_text;
  std::optional<Prose> head_cut;
  std::size_t first_length = 0;
  if (start > 0) {
    auto text = this->text(first);
    if (!text) return std::unexpected(std::move(text.error()));
    auto length = text->len_unicode();
    if (!length) return std::unexpected(CollaborationError(std::move(length.error())));
    auto cut = Prose::of(*text, start, *length);
    if (!cut) return std::unexpected(CollaborationError(std::move(cut.error())));
    first_text = std::move(*text);
    head_cut = std::move(*cut);
    first_length = *length;
  }
  std::optional<TextHandler> last_text;
  std::optional<Prose> tail_cut;
  // An `end` at or past the length selects the last node whole, and so does any `end` for a node
  // that is no run.
  if (end < run_length(*this, last)) {
    auto text = this->text(last);
    if (!text) return std::unexpected(std::move(text.error()));
    auto cut = Prose::of(*text, 0, end);
    if (!cut) return std::unexpected(CollaborationError(std::move(cut.error())));
    last_text = std::move(*text);
    tail_cut = std::move(*cut);
  }

  // Directly behind the first node. If that node moves into the take, the choice point slides down
  // to its old index i.
  auto alt = new_fork_alt(handle, *parent, static_cast<std::size_t>(i) + 1);
  if (!alt) return std::unexpected(std::move(alt.error()));
  // A take is a single node, so a sequence is needed to hold several.
  auto take = nodes::new_seq(handle, TreeParentId::node(alt->first), 0);
  if (!take) return std::unexpected(std::move(take.error()));
  const TreeParentId inside = TreeParentId::node(take->first);
  // The next free child index in the take. It rises only when a node is placed, so a dropped empty
  // run leaves no gap.
  std::size_t filled = 0;
  // Moves a wholly selected end node into the take; an empty run is dropped instead.
  const auto take_whole = [&](TreeID node, const Ulid& id) -> Result<void> {
    auto text = this->text(id);
    // A node that is no run gives no text here, counts as not empty and is moved.
    const bool empty = text && text->len_unicode().value_or(0) == 0;
    if (empty) {
      if (auto ok = handle.delete_(node); !ok) {
        return std::unexpected(CollaborationError(std::move(ok.error())));
      }
      return {};
    }
    if (auto ok = positioned.mov_to(node, inside, filled++); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
    return {};
  };

  if (head_cut) {
    // The first run keeps [0, start) and its ULID; the cut part becomes a new run in the take.
    if (auto ok = first_text->delete_(start, first_length - start, kForkUnit); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
    auto made = nodes::new_text_at(handle, inside, filled++, head_cut->delta);
    if (!made) return std::unexpected(std::move(made.error()));
  } else if (auto ok = take_whole(*from, first); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The nodes between the ends move as they are, with their ULIDs, children and marks.
  for (auto m = i + 1; m < j; ++m) {
    if (auto ok = positioned.mov_to((*list)[m], inside, filled++); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
  }
  const bool keeps_tail = tail_cut.has_value();
  if (keeps_tail) {
    // The last run keeps the text from `end` on and its ULID, and stays directly behind the choice
    // point.
    if (auto ok = last_text->delete_(0, end, kForkUnit); !ok) {
      return std::unexpected(CollaborationError(std::move(ok.error())));
    }
    auto made = nodes::new_text_at(handle, inside, filled++, tail_cut->delta);
    if (!made) return std::unexpected(std::move(made.error()));
  } else if (auto ok = take_whole(*to, last); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // Copied from the finished take, so this must follow the last move. `copy_node` gives the nodes
  // fresh ULIDs and leaves the marks out.
  auto copy = nodes::copy_node(handle, take->first, TreeParentId::node(alt->first), 1, true);
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (auto ok = set_active(handle, alt->first, take->second); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  commit();
  return ForkOutcome{alt->second, take->second, *copy,
                     keeps_tail ? std::optional<Ulid>(last) : std::nullopt,
                     start > 0 ? std::optional<Ulid>(first) : std::nullopt};
}

}  // namespace quenna::collaboration
