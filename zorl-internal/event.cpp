/*
 * Holds the non-trivial operations on container paths and on the diffs that change events carry:
 * debug printing, composition and transformation. A path is a chain of shared nodes linked from
 * its last step back to its first, so extending one costs a single node and readers walk it
 * backwards. Composition folds a later diff into an earlier one of the same kind; `DiffVariant`
 * picks the internal or external form and hands over to that form's own `compose`. Transformation
 * rewrites one external diff against a concurrent one, with a flag deciding which side wins a tie.
 */
#include "zorl-internal/event.hpp"

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/die.hpp"
#include "zorl-delta/iter.hpp"
#include "zorl-internal/utils/string_slice.hpp"

namespace zorl_internal::event {

// ---- Path ----

Path::Node::~Node() {
  // Each node freed in this loop has had its own link taken first, so freeing it frees nothing
  // further: a path thousands of steps deep is released without one nested call per step.
  std::shared_ptr<const Node> up = std::move(parent);
  while (up && up.use_count() == 1) up = std::move(up->parent);
}

// Starts from the empty path and replaces it with its own child once per step. The replaced path's
// last node lives on as the parent of the new one, and an empty list leaves the path empty.
Path::Path(std::initializer_list<Step> steps) {
  for (const Step& step : steps) *this = child(step.first, step.second);
}

// The new node points at this path's last node instead of copying the steps, so all children of
// one path share its prefix. The node also stores its depth, one more than this path's size.
Path Path::child(ContainerID id, Index index) const {
  Path out;
  out.last_ =
      std::make_shared<const Node>(last_, Step(std::move(id), std::move(index)), size() + 1);
  return out;
}

// The path must not be empty: there is no step to refer to, so the call dies. The reference points
// into the shared node, not into a copy.
const Path::Step& Path::back() const {
  if (!last_) zorl_common::die("the empty path has no last step");
  return last_->step;
}

// Links run only from a step to its parent, so the steps are gathered last to first and then
// reversed.
std::vector<Path::Step> Path::steps() const {
  std::vector<Step> out;
  out.reserve(size());
  for (const Node* at = last_.get(); at != nullptr; at = at->parent.get()) out.push_back(at->step);
  std::reverse(out.begin(), out.end());
  return out;
}

// Equal sizes mean both chains run out at the same moment, as two null pointers that compare
// equal. That is why the loop can follow both links without a null check, and why the size test
// has to come first.
bool operator==(const Path& a, const Path& b) {
  if (a.size() != b.size()) return false;
  const Path::Node* x = a.last_.get();
  const Path::Node* y = b.last_.get();
  // Shared steps end the comparison: from there on both paths are the same nodes.
  for (; x != y; x = x->parent.get(), y = y->parent.get()) {
    if (x->step != y->step) return false;
  }
  return true;
}

void fmt_debug(std::string& out, const TextMeta& v, bool alternate) {
  using zorl_common::debug_format::DebugSeq;
  // The braces and entries are rendered into their own string first, which then becomes the single
  // field of the tuple.
  std::string map;
  DebugSeq entries(map, alternate, '{', '}');
  for (const auto& [key, value] : v.map) entries.entry(key, value);
  entries.finish();
  zorl_common::debug_format::DebugTuple(out, "TextMeta", alternate).field_text(map).finish();
}

void fmt_debug(std::string& out, const ListDeltaMeta& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "ListDeltaMeta", alternate)
      .field("from_move", v.from_move)
      .finish();
}

namespace {

// "Name(content)", or the bare name for a diff without content.
template <class Variant>
void variant_debug(std::string& out, const Variant& v, const char* const* names, bool alternate) {
  // `names` is indexed by the position of the active alternative, so each name table must list its
  // names in the order of the variant's alternatives.
  std::visit(
      [&](const auto& content) {
        const char* name = names[v.index()];
        if constexpr (std::is_same_v<std::decay_t<decltype(content)>, UnknownDiff>) {
          out += name;
        } else {
          zorl_common::debug_format::DebugTuple(out, name, alternate).field(content).finish();
        }
      },
      v);
}

}  // namespace

void fmt_debug(std::string& out, const InternalDiff& v, bool alternate) {
  static constexpr const char* kNames[] = {"ListRaw",     "RichtextRaw", "Map",    "Tree",
                                           "MovableList", "Counter",     "Unknown"};
  variant_debug(out, v.v, kNames, alternate);
}

void fmt_debug(std::string& out, const Diff& v, bool alternate) {
  static constexpr const char* kNames[] = {"List", "Text", "Map", "Tree", "Counter", "Unknown"};
  variant_debug(out, v.v, kNames, alternate);
}

void fmt_debug(std::string& out, const DiffVariant& v, bool alternate) {
  using zorl_common::debug_format::DebugTuple;
  if (const auto* internal = std::get_if<InternalDiff>(&v.v)) {
    DebugTuple(out, "Internal", alternate).field(*internal).finish();
  } else if (const auto* external = std::get_if<Diff>(&v.v)) {
    DebugTuple(out, "External", alternate).field(*external).finish();
  } else {
    out += "None";
  }
}

// On failure the error hands back this diff unchanged. `later` is taken by value and is not
// returned, so a caller that needs it after a refusal must keep a copy.
std::expected<InternalDiff, InternalDiff> InternalDiff::compose(InternalDiff later) && {
  if (v.index() != later.v.index()) return std::unexpected(std::move(*this));
  switch (kind()) {
    case Kind::ListRaw:
      return InternalDiff{ListRawDelta::compose(std::move(std::get<ListRawDelta>(v)),
                                                std::move(std::get<ListRawDelta>(later.v)))};
    case Kind::RichtextRaw:
      // This kind composes in place, so the whole diff is moved out afterwards instead of being
      // built anew.
      std::get<RichtextRawDelta>(v).compose(std::get<RichtextRawDelta>(later.v));
      return std::move(*this);
    case Kind::Map:
      return InternalDiff{
          std::move(std::get<MapDelta>(v)).compose(std::move(std::get<MapDelta>(later.v)))};
    case Kind::Tree:
      return InternalDiff{
          std::move(std::get<TreeDelta>(v)).compose(std::move(std::get<TreeDelta>(later.v)))};
    // The remaining kinds are refused even when both sides have the same one.
    default:
      return std::unexpected(std::move(*this));
  }
}

bool Diff::is_empty() const {
  switch (kind()) {
    case Kind::List:
      return std::get<ListDiff>(v).empty();
    case Kind::Text:
      return std::get<TextDiff>(v).empty();
    case Kind::Map:
      return std::get<ResolvedMapDelta>(v).empty();
    case Kind::Tree:
      return std::get<TreeDiff>(v).empty();
    case Kind::Counter:
      // Summed floating-point changes may miss zero by a rounding error, so a tiny remainder
      // counts as no change: 0.1 + 0.2 - 0.3 leaves about 5.6e-17, below the epsilon of about
      // 2.2e-16.
      return std::abs(std::get<double>(v)) < std::numeric_limits<double>::epsilon();
    case Kind::Unknown:
      return true;
  }
  return true;
}

// Follows the same contract as the internal form: differing kinds, and two unknown diffs, give
// this diff back as the error.
std::expected<Diff, Diff> Diff::compose(Diff later) && {
  if (v.index() != later.v.index()) return std::unexpected(std::move(*this));
  switch (kind()) {
    case Kind::List:
      std::get<ListDiff>(v).compose(std::get<ListDiff>(later.v));
      return std::move(*this);
    case Kind::Text:
      std::get<TextDiff>(v).compose(std::get<TextDiff>(later.v));
      return std::move(*this);
    case Kind::Map:
      return Diff{std::move(std::get<ResolvedMapDelta>(v))
                      .compose(std::move(std::get<ResolvedMapDelta>(later.v)))};
    case Kind::Tree:
      return Diff{std::move(std::get<TreeDiff>(v)).compose(std::move(std::get<TreeDiff>(later.v)))};
    case Kind::Counter:
      return Diff{std::get<double>(v) + std::get<double>(later.v)};
    case Kind::Unknown:
      break;
  }
  return std::unexpected(std::move(*this));
}

// Composes in place and leaves `later` intact. Where `compose` would return an error this one
// dies, so callers must make sure beforehand that the kinds match and are known.
void Diff::compose_ref(const Diff& later) {
  if (v.index() != later.v.index() || kind() == Kind::Unknown) {
    zorl_common::die("cannot compose diffs of different kinds");
  }
  switch (kind()) {
    case Kind::List:
      std::get<ListDiff>(v).compose(std::get<ListDiff>(later.v));
      return;
    case Kind::Text:
      std::get<TextDiff>(v).compose(std::get<TextDiff>(later.v));
      return;
    case Kind::Map: {
      auto& map = std::get<ResolvedMapDelta>(v);
      map = std::move(map).compose(std::get<ResolvedMapDelta>(later.v));
      return;
    }
    case Kind::Tree: {
      auto& items = std::get<TreeDiff>(v).diff;
      const auto& more = std::get<TreeDiff>(later.v).diff;
      // The later moves go after the earlier ones, with no merging of items for the same node;
      // order matters because the last item for a node tells where it ends up.
      items.insert(items.end(), more.begin(), more.end());
      return;
    }
    case Kind::Counter:
      std::get<double>(v) += std::get<double>(later.v);
      return;
    case Kind::Unknown:
      return;
  }
}

namespace {

// How many units `item` inserts: a replace's value length, 0 for a retain or no item.
template <class Item>
std::size_t inserted_len(const std::optional<Item>& item) {
  // A replace that only deletes has an empty value, so it also yields 0 and is handled as a
  // deletion by the caller.
  return item && item->is_replace() ? item->as_replace().value.rle_len() : 0;
}

// One pass over both deltas; see `Diff::transform`.
template <class V, class Attr>
zorl_delta::DeltaRope<V, Attr> transform_delta(const zorl_delta::DeltaRope<V, Attr>& self,
                                               const zorl_delta::DeltaRope<V, Attr>& other,
                                               bool self_first) {
  zorl_delta::iter::Iter<V, Attr> mine(self);
  zorl_delta::iter::Iter<V, Attr> theirs(other);
  zorl_delta::DeltaRope<V, Attr> out;
  while (mine.current() || theirs.current()) {
    const std::size_t my_insert = inserted_len(mine.current());
    const std::size_t their_insert = inserted_len(theirs.current());
    // When both sides insert at the same spot, `self_first` decides. With 2 units here and 3
    // there, true emits the insert and then a retain of 3; false emits the retain of 3 first,
    // which puts this insert behind their content.
    if (my_insert > 0 && (self_first || their_insert == 0)) {
      const auto& replace = mine.current()->as_replace();
      out.push_insert(replace.value, replace.attr);
      (void)mine.next_with(my_insert);
      continue;
    }
    if (their_insert > 0) {
      // Their content lands here first: step over it.
      out.push_retain(their_insert, Attr{});
      (void)theirs.next_with(their_insert);
      continue;
    }
    // Neither side inserts here: each current item is a retain, a pure deletion or nothing.
    constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
    const auto& my_item = mine.current();
    const auto& their_item = theirs.current();
    // Advances by the shorter of the two current items, and a side that has ended sets no limit.
    // The loop condition guarantees at least one item, so the minimum is a real length. If this
    // side retains 5 where the other deletes 3, the first round takes 3 and emits nothing, and the
    // other 2 are left for later rounds.
    const std::size_t n = std::min(my_item ? my_item->rle_len() : kUnbounded,
                                   their_item ? their_item->rle_len() : kUnbounded);
    const bool they_delete = their_item && their_item->is_replace();
    const bool i_retain = my_item && my_item->is_retain();
    const bool i_delete = my_item && my_item->is_replace();
    // The attributes are copied out before the iterators advance, because `my_item` refers to the
    // iterator's current item.
    Attr attr = i_retain ? my_item->attr() : Attr{};
    (void)mine.next_with(n);
    (void)theirs.next_with(n);
    if (they_delete) continue;  // whatever this side kept or removed there is gone
    if (i_delete) {
      out.push_delete(n);
    } else {
      out.push_retain(n, std::move(attr));
    }
  }
  out.chop();
  return out;
}

void transform_tree(TreeDiff& self, const TreeDiff& other) {
  // Only the last item per node survives: it describes where the node ends up.
  absl::btree_set<zorl_common::TreeID> seen;
  std::vector<delta::tree::TreeDiffItem> kept;
  // Walking backwards, the first sighting of a node is its last item, so the set insert succeeds
  // for exactly the items to keep. The reversal afterwards restores their original order.
  for (auto it = self.diff.rbegin(); it != self.diff.rend(); ++it) {
    if (seen.insert(it->target).second) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());

  absl::btree_map<zorl_common::TreeID, std::size_t> position;
  for (std::size_t i = 0; i < kept.size(); ++i) position.emplace(kept[i].target, i);
  std::vector<std::size_t> drop;
  for (const auto& item : other.diff) {
    if (auto found = position.find(item.target); found != position.end()) {
      drop.push_back(found->second);
      // Forgetting the node once matched keeps its index from entering `drop` twice when `other`
      // mentions it repeatedly; a second erase at that index would remove a different item.
      position.erase(found);
    }
  }
  std::sort(drop.begin(), drop.end());
  // Erasing from the highest index down keeps the smaller ones valid: with 1 and 3 to drop,
  // removing 1 first would shift item 3 to index 2.
  for (auto it = drop.rbegin(); it != drop.rend(); ++it) {
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  self.diff = std::move(kept);
}

}  // namespace

// Rewrites this diff so that it applies after `other`, both having started from the same state.
// Diffs of different kinds leave this one untouched.
void Diff::transform(const Diff& other, bool self_first) {
  if (v.index() != other.v.index()) return;
  switch (kind()) {
    case Kind::List: {
      auto& list = std::get<ListDiff>(v);
      list = transform_delta(list, std::get<ListDiff>(other.v), self_first);
      return;
    }
    case Kind::Text: {
      auto& text = std::get<TextDiff>(v);
      text = transform_delta(text, std::get<TextDiff>(other.v), self_first);
      return;
    }
    case Kind::Map:
      // When this side goes first its entries all stay; otherwise each key the other side also
      // updated is dropped here, so their value stands.
      if (self_first) return;
      for (const auto& [key, value] : std::get<ResolvedMapDelta>(other.v).updated) {
        std::get<ResolvedMapDelta>(v).updated.erase(key);
      }
      return;
    case Kind::Tree: {
      const auto& theirs = std::get<TreeDiff>(other.v);
      if (theirs.diff.empty() || self_first) return;
      transform_tree(std::get<TreeDiff>(v), theirs);
      return;
    }
    // Counter changes are added up, so their order does not alter the sum and nothing needs
    // adjusting.
    case Kind::Counter:
    case Kind::Unknown:
      return;
  }
}

// Only two external or two internal diffs can compose. A refusal from the inner `compose` is
// wrapped again, so the caller gets the earlier diff back in the form it had; mixed forms, and two
// empty variants, fall through to the last return.
std::expected<DiffVariant, DiffVariant> DiffVariant::compose(DiffVariant later) && {
  if (auto* first = std::get_if<Diff>(&v); first != nullptr) {
    if (auto* second = std::get_if<Diff>(&later.v)) {
      auto composed = std::move(*first).compose(std::move(*second));
      if (!composed) return std::unexpected(DiffVariant{std::move(composed.error())});
      return DiffVariant{std::move(*composed)};
    }
  } else if (auto* first_internal = std::get_if<InternalDiff>(&v)) {
    if (auto* second = std::get_if<InternalDiff>(&later.v)) {
      auto composed = std::move(*first_internal).compose(std::move(*second));
      if (!composed) return std::unexpected(DiffVariant{std::move(composed.error())});
      return DiffVariant{std::move(*composed)};
    }
  }
  return std::unexpected(std::move(*this));
}

}  // namespace zorl_internal::event
