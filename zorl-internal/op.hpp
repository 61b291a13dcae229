#pragma once

// A stored operation: its counter, the container it acts on and its content. A raw operation
// is a local one before it is logged, with its full id and its content still holding values.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/list/list_op.hpp"
#include "zorl-internal/op/content.hpp"

namespace zorl_internal::op {

struct Op {
  zorl_common::Counter counter = 0;
  container::idx::ContainerIdx container;
  content::InnerContent content;
};

struct RawOp {
  zorl_common::ID id;
  zorl_common::Lamport lamport = 0;
  container::idx::ContainerIdx container;
  content::RawOpContent content;
};

using SliceRange = container::list::list_op::SliceRange;

// The value of a raw list insert: a range of the arena's value list or one value, the element
// id movable lists give their elements, and the id of the first inserted value (value i has
// lamport and counter advanced by i).
struct SliceWithId {
  std::variant<SliceRange, zorl_common::ZorlValue> values;
  std::optional<zorl_common::CompactIdLp> elem_id;
  zorl_common::IdFull id;

  // The range's length (a placeholder range included), or 1 for a single value.
  std::size_t rle_len() const;
  // Joins `next` onto this insert when both are ranges of consecutive ids and values.
  bool try_merge(const SliceWithId& next);
  // The first `n` elements, with no element id; this keeps the rest with its element id and
  // its id advanced by n. A placeholder range keeps its start. Stops the program ("not
  // implemented") for a single value.
  SliceWithId take_front(std::size_t n);

  friend bool operator==(const SliceWithId&, const SliceWithId&) = default;
};

// Debug: SliceWithId { values: SliceRange(0..2), elem_id: None, id: IdFull { … } }.
void fmt_debug(std::string& out, const SliceWithId& v, bool alternate);

}  // namespace zorl_internal::op
