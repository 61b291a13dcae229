#pragma once

// The public form of a document event, handed to callers outside the engine (the undo
// manager's push callback among them).
//
// Built from an internal event (zorl-internal/event.hpp) by `DiffEvent::from`. It borrows from
// that event: container ids, paths, map keys and tree diffs are references into the document
// diff being delivered, so a public event must not outlive the callback that received the
// internal one. List values, text and attributes are copied.
//
// Diff kinds, in order: List 0, Text 1, Map 2, Tree 3, Counter 4, Unknown 5.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl/zorl.hpp"

namespace zorl::event {

using zorl_internal::delta::tree::TreeDiff;
using zorl_internal::event::EventTrigger;
using zorl_internal::event::Index;
using zorl_internal::handler::TextDelta;

// A container's route from its root: each container on the way and its place in its parent
// (`steps()` lists them root first).
using Path = zorl_internal::event::Path;

// One item of a list change. Counts are elements.
struct ListDiffItem {
  // Elements inserted here; `is_move` when they arrive by a move.
  struct Insert {
    std::vector<ValueOrContainer> values;
    bool is_move = false;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  struct Delete {
    std::size_t count = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  struct Retain {
    std::size_t count = 0;
    friend bool operator==(const Retain&, const Retain&) = default;
  };

  std::variant<Insert, Delete, Retain> v;

  friend bool operator==(const ListDiffItem&, const ListDiffItem&) = default;
};

// One container's change.
struct Diff {
  enum class Kind : std::uint8_t { List, Text, Map, Tree, Counter, Unknown };
  using List = std::vector<ListDiffItem>;
  // Text changes in Unicode scalar values; attributes absent where the item has none.
  using Text = std::vector<TextDelta>;
  // Key (a view of the internal key) to its new value; none for a deleted key.
  using Map = zorl_common::FxHashMap<std::string_view, std::optional<ValueOrContainer>>;
  // The internal tree diff itself.
  using Tree = std::reference_wrapper<const TreeDiff>;
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };

  std::variant<List, Text, Map, Tree, double, Unknown> v;

  Kind kind() const { return static_cast<Kind>(v.index()); }

  // The public form of an internal diff. A list Replace becomes an Insert of its values (when
  // it has any) followed by a Delete (when it deletes); a text Replace likewise with its text;
  // retains keep their length (list retains drop their meta).
  static Diff from(const zorl_internal::event::Diff& diff);
};

// One changed container.
struct ContainerDiff {
  const ContainerID& target;
  const Path& path;
  bool is_unknown = false;
  Diff diff;
};

// One document event.
struct DiffEvent {
  EventTrigger trigger = EventTrigger::Local;
  // The origin of the document diff ("checkout", "undo", a commit's origin, or empty).
  std::string_view origin;
  // Absent for root subscribers; for a container's subscribers, that container.
  std::optional<ContainerID> current_target;
  // One per delivered container diff, in the same order.
  std::vector<ContainerDiff> diffs;

  static DiffEvent from(const zorl_internal::event::DiffEvent& event);
};

}  // namespace zorl::event
