// Takes: forking text into a new choice point, adding, labelling, deleting and showing its
// takes, cycling through them, naming and collapsing the choice point, and stepping out of it.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/collaboration/entered.hpp"
#include "core/cursor.hpp"
#include "core/editor_ops.hpp"
#include "core/kind.hpp"
#include "core/render.hpp"
#include "core/session.hpp"
#include "core/session/structure.hpp"
#include "core/tree.hpp"
#include "core/words.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::session {

namespace {

// The node holding the run `span` shows, followed down the run's path: searching the whole
// book for the run would read every node before it, on every frame that asks whether the
// selection can be forked.
const node::Node* parent_of_run(const node::Node& root, const cursor::RenderSpan& span) {
  // The path has to begin at this root and name at least one node under it; the root itself has no
  // parent to return.
  if (span.path.size() < 2 || span.path.front() != root.id()) return nullptr;
  const node::Node* at = &root;
  const node::Node* parent = nullptr;
  // `parent` trails one level behind `at`, so a path of root, sequence and run ends with `parent`
  // on the sequence.
  for (std::size_t i = 1; i < span.path.size(); ++i) {
    const auto children = at->children();
    const auto found = std::find_if(children.begin(), children.end(), [&](const node::Node& child) {
      return child.id() == span.path[i];
    });
    // A path that no longer matches the tree gives null, which fork_plan reports as a parent it
    // cannot find.
    if (found == children.end()) return nullptr;
    parent = at;
    at = &*found;
  }
  return at->is<node::Text>() ? parent : nullptr;
}

using cursor::Bias;
using cursor::RenderMap;

// An empty label or name is none.
std::optional<std::string> unless_empty(const std::optional<std::string>& text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The choice point `alt` of `root`; null when it is missing or no choice point.
const node::Node* alt_node(const node::Node& root, const Ulid& alt) {
  const node::Node* found = tree::find_node(root, alt);
  return found && found->is<node::Alt>() ? found : nullptr;
}

// Looks at direct children alone: a take of a choice point nested deeper is not a take of this
// one.
bool has_take(const node::Node& alt, const Ulid& take) {
  const auto takes = alt.children();
  return std::any_of(takes.begin(), takes.end(),
                     [&](const node::Node& child) { return child.id() == take; });
}

std::vector<char32_t> characters_of(std::string_view text) {
  std::vector<char32_t> characters;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    characters.push_back(zorl_common::utf::decode_at(text, at, &length));
    // Moves on by at least one byte, so the loop ends even if the decoder reports a length of 0.
    at += std::max<std::size_t>(length, 1);
  }
  return characters;
}

// The characters of the block of rendered text holding flat offset `p` (between the marker runs
// around it), and the block's flat start.
std::pair<std::size_t, std::vector<char32_t>> block_around(const RenderMap& map,
                                                           const node::Node& root, std::size_t p) {
  // The bounds close in from the whole text. With a length of 30, markers at 10..12 and 20..22 and
  // `p` at 15, the block is 12..20; a marker touching `p` bounds it as well.
  std::size_t start = 0;
  std::size_t end = map.len;
  for (const cursor::RenderMarker& marker : map.markers) {
    if (marker.end <= p) start = std::max(start, marker.end);
    if (marker.start >= p) end = std::min(end, marker.start);
  }
  std::vector<char32_t> characters;
  for (const cursor::RenderSpan& span : map.spans) {
    // Keeping to the spans inside the block lets the caller turn an index into the characters into
    // a flat offset by adding `start`.
    if (span.start < start || span.end > end || span.start == span.end) continue;
    const node::Node* run = cursor::run_of(root, span);
    if (run == nullptr) run = tree::find_node(root, span.node);
    // The slice uses the span's offsets within its run, which are not flat offsets.
    const std::string text =
        run->get_if<node::Text>()->content.slice(span.node_start, span.node_end).to_string();
    const std::vector<char32_t> decoded = characters_of(text);
    characters.insert(characters.end(), decoded.begin(), decoded.end());
  }
  return {start, std::move(characters)};
}

editor_ops::EditorOpError cannot_fork(std::string why) {
  return editor_ops::EditorOpError::CannotFork{std::move(why)};
}

}  // namespace

// Walks the tree and not a map, so choice points inside takes that are not shown are found too, in
// document order.
std::vector<Ulid> alts(const node::Node& root) {
  std::vector<Ulid> found;
  // Iterative pre-order: children are pushed last first so the first is visited next.
  std::vector<const node::Node*> pending{&root};
  while (!pending.empty()) {
    const node::Node* node = pending.back();
    pending.pop_back();
    if (node->is<node::Alt>()) found.push_back(node->id());
    const auto children = node->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
  }
  return found;
}

// The configured take counts only while it is still a child of the choice point; otherwise the
// first take is the active one. A choice point without takes is an error.
Result<Ulid> Session::active_alternative(const Ulid& alt) const {
  const node::Node* node = alt_node(document.root, alt);
  if (!node || node->children().empty()) {
    return std::unexpected(SessionError::NoAlternatives{alt});
  }
  const auto configured = document.configuration.find(alt);
  if (configured != document.configuration.end() && has_take(*node, configured->second)) {
    return configured->second;
  }
  return node->children().front().id();
}

// ---- forks ----

Result<ForkPlan> Session::fork_plan() const {
  // Works out the range to fork without changing anything: the selection, or the word at the caret
  // when there is none. The flat range is then turned into runs and offsets within them, which is
  // what the peer's fork calls take.
  ForkPlan plan;
  // The map the plan reads under.
  std::shared_ptr<const RenderMap> own;
  if (selection) {
    // A collapsed selection is refused and does not fall back to the word at the caret.
    if (selection->anchor == selection->head) {
      return std::unexpected(SessionError::NothingToFork{});
    }
    plan.low = std::min(selection->anchor, selection->head);
    plan.high = std::max(selection->anchor, selection->head);
    // Kept in the plan because fork() clears the session's copy before it places the caret.
    plan.configuration = selection_configuration;
  } else {
    if (auto renders = render::check(document.root, document.configuration); !renders) {
      return std::unexpected(SessionError(renders.error()));
    }
    own = shown_map();
    // A caret in a take that is not shown has no word: reading it as offset 0 would fork the
    // start of the document.
    const std::optional<std::size_t> at =
        caret ? flat_offset(*own, *caret) : std::optional<std::size_t>(0);
    if (!at) return std::unexpected(SessionError::NothingToFork{});
    // No word crosses a marker (each renders as line ends, a section's after dashes), so the
    // block around the caret holds the whole word: a book's text is not read whole.
    const auto [block, characters] = block_around(*own, document.root, *at);
    // word_at works on indices within the block. For a block starting at 12 and a caret at 15 it
    // is asked about index 3; a word at 2..6 there becomes the flat range 14..18.
    const auto word = words::word_at(characters, *at - block);
    if (word.first == word.second) return std::unexpected(SessionError::NothingToFork{});
    plan.low = block + word.first;
    plan.high = block + word.second;
  }

  // Without a map so far, the range came from a selection, so the map is taken under the
  // configuration its offsets belong to.
  if (!own) own = map_under(plan.configuration);
  const RenderMap& map = *own;
  // Spans lie in rendered order: those overlapping the range start at the first ending past its
  // start.
  std::vector<const cursor::RenderSpan*> overlapping;
  // The predicate gets each span as stored and adds the shift still owed to it before comparing. A
  // span ending exactly at `low` shares no text with the range and is passed over.
  for (std::size_t i = map.spans.partition_index([&](const cursor::RenderSpan&span,
                                                     std::ptrdiff_t shift) {
         return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(span.end) + shift) <= plan.low;
       });
       i < map.spans.size() && map.spans[i].start < plan.high; ++i) {
    const cursor::RenderSpan& span = map.spans[i];
    if (span.end > plan.low) overlapping.push_back(&span);
  }
  if (overlapping.empty()) return std::unexpected(cannot_fork("No text in selection range"));

  const cursor::RenderSpan& f = *overlapping.front();
  const cursor::RenderSpan& l = *overlapping.back();
  plan.first = f.node;
  plan.last = l.node;
  // Offsets from here on count within the runs. A span at 10..20 that shows its run from 4, with
  // `low` at 13, gives 4 + 3 = 7; a range starting before the span begins at the span's first
  // character.
  plan.start = f.node_start + (plan.low > f.start ? plan.low - f.start : 0);
  // A range reaching past the last span is cut to that span's end. For a span at 20..30 showing
  // its run from 0, a `high` of 25 gives 5 and a `high` of 40 gives 10.
  plan.end = l.node_start + (std::min(l.end, plan.high) - l.start);
  plan.single = overlapping.size() == 1;

  // Asked for a single run too, since the plan is refused when the run's parent cannot be found.
  const node::Node* first_parent = parent_of_run(document.root, f);
  if (!first_parent) return std::unexpected(cannot_fork("Cannot find parent of text node"));
  if (f.node == l.node) return plan;
  const node::Node* last_parent = parent_of_run(document.root, l);
  if (!last_parent) return std::unexpected(cannot_fork("Cannot find parent of text node"));
  // Several runs can be forked together only as children of one sequence. A range from plain text
  // into a take has two different parents and is refused.
  if (first_parent != last_parent || !first_parent->is<node::Seq>()) {
    return std::unexpected(editor_ops::EditorOpError(editor_ops::EditorOpError::CrossesBoundary{}));
  }
  return plan;
}

Result<void> Session::fork() {
  Result<ForkPlan> planned = fork_plan();
  if (!planned) return std::unexpected(planned.error());
  const ForkPlan& plan = *planned;

  // Begun after the plan has succeeded, so a refused fork takes no step.
  begin(kind::StepAction::Fork);
  const auto forked = plan.single ? peer.fork(plan.first, plan.start, plan.end)
                                  : peer.fork_run(plan.first, plan.start, plan.last, plan.end);
  if (!forked) {
    return peer_failed(forked.error());
  }
  // The caret goes to the end of the forked text. Within one span this is `low` plus the length
  // taken from the run: low 13 with offsets 7 to 10 gives 16.
  const std::size_t p = plan.single ? plan.low + (plan.end - plan.start) : plan.high;

  project();
  selection.reset();
  selection_configuration.reset();
  selection_alts.reset();
  // `p` was measured under the plan's configuration, so it is resolved there and not under
  // whatever is shown by default.
  const std::shared_ptr<const RenderMap> map = map_under(plan.configuration);
  // Bias::Before ties the caret to the text ending at `p`, which is the forked text, and not to
  // what follows it.
  caret = map->cursor_at_biased(p, Bias::Before);
  return {};
}

// ---- takes of a choice point ----

Result<void> Session::add_alternative(const Ulid& alt) {
  const node::Node* node = alt_node(document.root, alt);
  if (!node || node->children().empty()) {
    return std::unexpected(SessionError::NoAlternatives{alt});
  }
  begin(kind::StepAction::TakeAdded);
  if (auto added = peer.add_alternative(alt); !added) {
    return peer_failed(added.error());
  }
  project();
  // Read from the map after project(), so the extent covers what the choice point shows once the
  // take is added. The caret goes to its start first, then the whole extent is selected.
  const structure::Extent extent = structure::extent_of(shown_map()->spans, alt);
  goto_biased(extent.start, Bias::After);
  select_in(std::nullopt, extent.start, extent.end, Bias::Before);
  return {};
}

Result<void> Session::label_alternative(const Ulid& alt, const Ulid& take,
                                        const std::optional<std::string>& label) {
  const node::Node* node = alt_node(document.root, alt);
  if (!node || !has_take(*node, take)) return std::unexpected(SessionError::NoAlternatives{alt});
  // The text is checked as given, before a step begins. An empty label that passes is handed to
  // the peer as none, which leaves the take without a label.
  if (label) {
    if (auto text = collaboration::check_text(*label, "label"); !text) {
      return std::unexpected(std::move(text.error()));
    }
  }
  begin(kind::StepAction::TakeLabelled);
  if (auto set = peer.set_alternative_label(alt, take, unless_empty(label)); !set) {
    return peer_failed(set.error());
  }
  project();
  return {};
}

Result<void> Session::name_alt(const Ulid& alt, const std::optional<std::string>& name) {
  if (!alt_node(document.root, alt)) return std::unexpected(SessionError::NoAlternatives{alt});
  if (name) {
    if (auto text = collaboration::check_text(*name, "name"); !text) {
      return std::unexpected(std::move(text.error()));
    }
  }
  begin(kind::StepAction::AltNamed);
  if (auto set = peer.set_alt_name(alt, unless_empty(name)); !set) {
    return peer_failed(set.error());
  }
  project();
  return {};
}

// A hidden take can simply go. For the shown one, its neighbour is selected first and the caret
// moves there. The last remaining take cannot be deleted, so the choice point keeps at least one.
Result<void> Session::delete_alternative(const Ulid& alt, const Ulid& take) {
  const node::Node* node = alt_node(document.root, alt);
  if (!node || node->children().size() < 2 || !has_take(*node, take)) {
    return std::unexpected(SessionError::NoAlternatives{alt});
  }
  Result<Ulid> shown = active_alternative(alt);
  if (!shown) return std::unexpected(shown.error());

  if (take != *shown) {
    // Offset and run are read before the deletion, because project() replaces the map they are
    // measured in.
    const std::size_t former = cursor_offset();
    const std::optional<Ulid> former_run = caret ? std::optional<Ulid>(caret->node) : std::nullopt;
    begin(kind::StepAction::TakeDeleted);
    if (auto deleted = peer.delete_node(take); !deleted) {
      return peer_failed(deleted.error());
    }
    project();
    selection.reset();
    caret = resolve(former, former_run, Bias::After);
    return {};
  }

  const auto takes = node->children();
  const auto at = std::find_if(takes.begin(), takes.end(),
                               [&](const node::Node& child) { return child.id() == take; });
  const std::size_t i = static_cast<std::size_t>(at - takes.begin());
  // The take after the last is the first: of three, deleting index 2 selects (2 + 1) % 3 = 0. With
  // at least two takes, `next` differs from the one being deleted.
  const Ulid next = takes[(i + 1) % takes.size()].id();

  begin(kind::StepAction::TakeDeleted);
  // Selected before the deletion. Otherwise the configuration would name a missing take and
  // active_alternative would fall back to the first: deleting index 1 of three would show index 0
  // and not index 2.
  if (auto selected = peer.select(alt, next); !selected) {
    return peer_failed(selected.error());
  }
  changed();
  if (auto deleted = peer.delete_node(take); !deleted) {
    return peer_failed(deleted.error());
  }
  project();
  selection.reset();
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  // The caret goes to the start of the take now shown, or to offset 0 when no span passes through
  // that take.
  caret = map.cursor_at_biased(structure::node_extent(map.spans, next), Bias::After);
  return {};
}

Result<void> Session::select_alternative(const Ulid& alt, const Ulid& take) {
  using ops::select::SelectError;
  // Tells three failures apart: no such node, a node that is no choice point, and a take that is
  // not its child.
  const node::Node* node = tree::find_node(document.root, alt);
  if (!node) return std::unexpected(SelectError(SelectError::AltNotFound{alt}));
  if (!node->is<node::Alt>()) return std::unexpected(SelectError(SelectError::NotAnAlt{alt}));
  if (!has_take(*node, take)) {
    return std::unexpected(SelectError(SelectError::ChildNotFound{alt, take}));
  }

  // Choosing the take already shown is not singled out; it begins a step like any other choice.
  begin(kind::StepAction::Switch);
  const std::size_t former = cursor_offset();
  const std::optional<Ulid> former_run = caret ? std::optional<Ulid>(caret->node) : std::nullopt;
  if (auto selected = peer.select(alt, take); !selected) {
    return peer_failed(selected.error());
  }
  project();
  selection.reset();
  caret = resolve(former, former_run, Bias::After);
  return {};
}

// ---- at the caret ----

Result<bool> Session::switch_by(std::int64_t step) {
  const std::shared_ptr<const RenderMap> held_before = shown_map();
  const RenderMap& before = *held_before;
  // With no selection to go by, a caret the map does not show gives no place to look for a choice
  // point, so no step begins.
  if (!selection && caret && !flat_offset(before, *caret)) return false;
  const std::size_t q = cursor_offset();
  const std::optional<Ulid> run = caret ? std::optional<Ulid>(caret->node) : std::nullopt;
  const std::optional<editor_ops::InnermostAlt> found =
      editor_ops::find_innermost_alt_in_map(document.root, document.configuration, before, q, run);
  if (!found || found->takes.empty()) return false;

  const std::size_t k = found->takes.size();
  // `shown` counts from 1, the index from 0.
  const std::size_t i = found->shown - 1;
  // Only the sign of `step` matters, and 0 goes forward. Adding k before subtracting keeps the
  // unsigned value from wrapping below zero: from the first of three, going back gives (0 + 3 - 1)
  // % 3 = 2.
  const std::size_t next = step >= 0 ? (i + 1) % k : (i + k - 1) % k;

  begin(kind::StepAction::Switch);
  if (auto selected = peer.select(found->alt, found->takes[next]); !selected) {
    return peer_failed(selected.error());
  }
  project();
  selection.reset();
  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  const structure::Extent extent = structure::extent_of(map.spans, found->alt);
  // The new take may be shorter or longer, so the old offset is held within the choice point: 18
  // in an extent of 10..14 becomes 14. At the end Bias::Before keeps the caret with the take's
  // text and not with what follows.
  const std::size_t p = std::clamp(q, extent.start, extent.end);
  caret = map.cursor_at_biased(p, p == extent.end ? Bias::Before : Bias::After);
  return true;
}

Result<bool> Session::collapse() {
  if (!selection && caret && !flat_offset(*shown_map(), *caret)) return false;
  // Offset and run are read before the collapse and resolved again in the new map, so the caret
  // stays near the text it was in.
  const std::size_t q = cursor_offset();
  const std::optional<Ulid> run = caret ? std::optional<Ulid>(caret->node) : std::nullopt;
  const std::optional<editor_ops::InnermostAlt> found = editor_ops::find_innermost_alt_in_map(
      document.root, document.configuration, *shown_map(), q, run);
  if (!found) return false;

  begin(kind::StepAction::Collapse);
  if (auto collapsed = peer.collapse(found->alt); !collapsed) {
    return peer_failed(collapsed.error());
  }
  project();
  selection.reset();
  caret = resolve(q, run, Bias::After);
  return true;
}

// Moves the caret just past the innermost choice point. If text outside it follows, the caret
// steps there without a change to the document; otherwise a new run is added after the choice
// point to hold it.
bool Session::leave_alt() {
  const std::optional<Ulid> run = caret ? std::optional<Ulid>(caret->node) : std::nullopt;
  const std::optional<editor_ops::InnermostAlt> found = editor_ops::find_innermost_alt_in_map(
      document.root, document.configuration, *shown_map(), cursor_offset(), run);
  if (!found) return false;
  const std::vector<Ulid> enclosing = alts_of_cursor();
  // The lookup by offset has to agree with the choices that enclose the caret itself; a caret not
  // inside the choice point has nothing to leave.
  if (std::find(enclosing.begin(), enclosing.end(), found->alt) == enclosing.end()) return false;

  const std::shared_ptr<const RenderMap> held_map = shown_map();
  const RenderMap& map = *held_map;
  const std::size_t a1 = structure::extent_of(map.spans, found->alt).end;
  std::optional<cursor::Cursor> after;
  if (!map.spans.empty() && a1 <= map.len) after = map.cursor_at_biased(a1, Bias::After);
  if (after) {
    // A position still enclosed by the choice point means that no outside text starts at its end,
    // so a run has to be added.
    const std::vector<Ulid> around = map.variants_at(*after);
    if (std::find(around.begin(), around.end(), found->alt) == around.end()) {
      // Text outside the choice point follows it: the caret steps over, nothing changes.
      caret = after;
      bias = Bias::After;
      selection.reset();
      selection_alts.reset();
      // Closing the group and clearing `last_kind` makes typing after the move start a step of its
      // own, since begin() continues a step only when a last kind is set.
      end_group();
      last_kind.reset();
      return true;
    }
  }

  begin(kind::StepAction::Escape);
  auto added = peer.add_text_after(found->alt);
  // The result is a plain bool, so a failed insertion reads the same to the caller as having no
  // choice point to leave.
  if (!added) {
    changed();
    settle();
    return false;
  }
  project();
  // Set by the new run's id: it starts at the offset where the choice point ends, and looking that
  // offset up could lead back inside.
  caret = cursor::Cursor{*added, 0};
  bias = Bias::After;
  selection.reset();
  selection_alts.reset();
  end_group();
  last_kind.reset();
  return true;
}

}  // namespace quenna::session
