#pragma once

// The records through which the document state reports change.
//
// `InternalDiff` is one container's diff as a state is handed it; `Diff` is one container's
// change as events carry it. A batch of container diffs recorded by a commit, an import or a
// checkout is an `InternalDocDiff`; the document state turns the pending batches of one origin
// and trigger into one `DocDiff`, with one `ContainerDiff` (composed diff and path from its
// root) per changed container.
//
// Tags: InternalDiff ListRaw 0, RichtextRaw 1, Map 2, Tree 3, MovableList 4, Counter 5,
// Unknown 6. Diff List 0, Text 1, Map 2, Tree 3, Counter 4, Unknown 5. EventTrigger Local 0,
// Import 1, Checkout 2.

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-delta/array_vec.hpp"
#include "zorl-delta/delta_rope.hpp"
#include "zorl-delta/delta_rope/compose.hpp"
#include "zorl-delta/delta_trait.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/richtext/text_chunk.hpp"
#include "zorl-internal/delta/map_delta.hpp"
#include "zorl-internal/delta/movable_list.hpp"
#include "zorl-internal/delta/seq.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/utils/string_slice.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::event {

using container::idx::ContainerIdx;
using delta::map_delta::MapDelta;
using delta::map_delta::ResolvedMapDelta;
using delta::movable_list::MovableListInnerDelta;
using delta::tree::TreeDelta;
using delta::tree::TreeDiff;
using zorl_common::ContainerID;
using zorl_common::InternalString;

// How a diff is applied; states that resolve concurrent writes read it.
enum class DiffApplyMode : std::uint8_t {
  Checkout = 0,
  Import = 1,
  ImportGreaterUpdates = 2,
  Linear = 3
};

// What produced a batch.
enum class EventTrigger : std::uint8_t { Local = 0, Import = 1, Checkout = 2 };

// A container's place in its parent: a map key (also a root's own name), a sequence position
// or a tree node.
struct Index {
  std::variant<InternalString, std::size_t, zorl_common::TreeID> v;
  friend bool operator==(const Index&, const Index&) = default;
};

// Attributes of the text event delta: style key to value; later entries win per key.
struct TextMeta {
  absl::btree_map<std::string, zorl_common::ZorlValue> map;
  void compose(const TextMeta& later) {
    for (const auto& [key, value] : later.map) map.insert_or_assign(key, value);
  }
  friend bool operator==(const TextMeta&, const TextMeta&) = default;
};

// Debug: TextMeta({"bold": Bool(true)}).
void fmt_debug(std::string& out, const TextMeta& v, bool alternate);

// Attributes of the list event delta: whether the elements arrive by a move.
struct ListDeltaMeta {
  bool from_move = false;
  void compose(const ListDeltaMeta& later) { from_move = from_move || later.from_move; }
  friend bool operator==(const ListDeltaMeta&, const ListDeltaMeta&) = default;
};

// Debug: ListDeltaMeta { from_move: false }.
void fmt_debug(std::string& out, const ListDeltaMeta& v, bool alternate);

using StringSlice = utils::string_slice::StringSlice;
using RichtextStateChunk = container::richtext::text_chunk::RichtextStateChunk;
using ListRawDelta = delta::seq::Delta<op::SliceWithId, zorl_delta::delta_trait::NoAttr>;
using RichtextRawDelta = zorl_delta::DeltaRope<RichtextStateChunk, zorl_delta::delta_trait::NoAttr>;
using ListDiff =
    zorl_delta::DeltaRope<zorl_delta::ArrayVec<handler::ValueOrHandler, 8>, ListDeltaMeta>;
using TextDiff = zorl_delta::DeltaRope<StringSlice, TextMeta>;
struct UnknownDiff {
  friend bool operator==(const UnknownDiff&, const UnknownDiff&) = default;
};

// The diff handed to a container state.
struct InternalDiff {
  using Variant = std::variant<ListRawDelta, RichtextRawDelta, MapDelta, TreeDelta,
                               MovableListInnerDelta, double, UnknownDiff>;
  enum class Kind : std::uint8_t { ListRaw, RichtextRaw, Map, Tree, MovableList, Counter, Unknown };
  Variant v;

  Kind kind() const { return static_cast<Kind>(v.index()); }
  // The increment of a counter diff, or null for other kinds.
  const double* as_counter() const { return std::get_if<double>(&v); }

  // This diff followed by a later one of the same container: list, text, map and tree pairs
  // compose; any other pair fails, handing this diff back.
  std::expected<InternalDiff, InternalDiff> compose(InternalDiff later) &&;
};

// One container's change as events carry it.
struct Diff {
  using Variant = std::variant<ListDiff, TextDiff, ResolvedMapDelta, TreeDiff, double, UnknownDiff>;
  enum class Kind : std::uint8_t { List, Text, Map, Tree, Counter, Unknown };
  Variant v;

  Kind kind() const { return static_cast<Kind>(v.index()); }
  const double* as_counter() const { return std::get_if<double>(&v); }

  // Lists and texts without items, maps without keys, trees without items, counters below the
  // double's machine epsilon in magnitude, and unknown diffs are empty.
  bool is_empty() const;
  // This diff followed by a later one: same-kind list, text, map, tree and counter pairs
  // compose; any other pair fails, handing this diff back.
  std::expected<Diff, Diff> compose(Diff later) &&;
  // Folds a later diff of the same container into this one, leaving `later` as it is. Two
  // diffs of different kinds, or unknown diffs, are a broken invariant and stop the program.
  void compose_ref(const Diff& later);
  // Rewrites this diff, made concurrently with `other`, to apply after `other`. `self_first`
  // breaks ties: insertions at one position put this diff's content first, and this diff keeps
  // the map keys and tree nodes `other` also touches. Counters, unknown diffs and pairs of
  // different kinds are left as they are.
  void transform(const Diff& other, bool self_first);
};

// A container diff in either form, or none.
struct DiffVariant {
  struct None {};
  std::variant<None, InternalDiff, Diff> v;

  bool is_none() const { return std::holds_alternative<None>(v); }
  // Composes a later diff of the same container; fails (handing this back) for None, for two
  // different forms, and for pairs the form cannot compose.
  std::expected<DiffVariant, DiffVariant> compose(DiffVariant later) &&;
};

// Debug: the variant's name with its content in parentheses ("Counter(1.0)", "Map(MapDelta
// { … })"); an unknown diff is "Unknown". `DiffVariant`: "None", "Internal(…)", "External(…)".
void fmt_debug(std::string& out, const InternalDiff& v, bool alternate);
void fmt_debug(std::string& out, const Diff& v, bool alternate);
void fmt_debug(std::string& out, const DiffVariant& v, bool alternate);

// One container's entry in a batch.
struct InternalContainerDiff {
  ContainerIdx idx;
  // The container came back into the document with this diff.
  bool bring_back = false;
  DiffVariant diff;
  DiffApplyMode diff_mode = DiffApplyMode::Checkout;
};

// One recorded batch. It always owns its container diffs and version.
struct InternalDocDiff {
  InternalString origin;
  EventTrigger by = EventTrigger::Local;
  std::vector<InternalContainerDiff> diff;
  version::Frontiers new_version;

  InternalDocDiff into_owned() && { return std::move(*this); }
};

// A container's way from its root: each container on the way, root first, with its place in its
// parent (a root's place is its own name). Immutable; a path made from another with `child`
// shares all of the other's steps, so the paths of a whole nest of containers take one step
// each, and a copy is one reference.
class Path {
 public:
  using Step = std::pair<ContainerID, Index>;

  // The empty path.
  Path() = default;
  Path(std::initializer_list<Step> steps);

  // This path with one more step at its end.
  Path child(ContainerID id, Index index) const;
  std::size_t size() const { return last_ ? last_->size : 0; }
  bool empty() const { return last_ == nullptr; }
  // The last step: the container the path leads to. Stops the program for the empty path.
  const Step& back() const;
  // Every step, root first.
  std::vector<Step> steps() const;

  friend bool operator==(const Path& a, const Path& b);

 private:
  struct Node {
    Node(std::shared_ptr<const Node> up, Step last, std::size_t steps)
        : parent(std::move(up)), step(std::move(last)), size(steps) {}
    ~Node();
    // Released one node at a time by the destructor, so a deep path is not freed by nesting.
    mutable std::shared_ptr<const Node> parent;
    Step step;
    std::size_t size;
  };
  std::shared_ptr<const Node> last_;
};

// One changed container in an event.
struct ContainerDiff {
  ContainerID id;
  ContainerIdx idx;
  // From the root down to the container itself.
  Path path;
  bool is_unknown = false;
  Diff diff;
};

// One document event.
struct DocDiff {
  version::Frontiers from;
  version::Frontiers to;
  InternalString origin;
  EventTrigger by = EventTrigger::Local;
  std::vector<ContainerDiff> diff;
};

// What a subscriber's callback receives. It borrows the document diff being delivered and lives
// only during the call.
struct DiffEvent {
  // Absent for root subscribers; for a container's subscribers, that container.
  std::optional<ContainerID> current_target;
  // The container diffs delivered to this subscriber, in document-diff order.
  absl::InlinedVector<const ContainerDiff*, 1> diffs;
  const DocDiff& doc_diff;
};

}  // namespace zorl_internal::event
