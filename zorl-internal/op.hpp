#pragma once

// A stored operation: its counter, the container it acts on and its content. A raw operation
// is a local one before it is logged, with its full id and its content still holding values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/list/list_op.hpp"
#include "zorl-internal/op/content.hpp"

namespace zorl_internal::op {

// An op of a change: it covers the op ids `counter` .. `counter + atom_len() - 1` of its
// change's peer.
struct Op {
  zorl_common::Counter counter = 0;
  container::idx::ContainerIdx container;
  content::InnerContent content;

  // Number of op ids the op covers.
  std::uint64_t atom_len() const { return content.atom_len(); }
  // One past the op's last counter.
  std::int64_t ctr_end() const {
    return static_cast<std::int64_t>(counter) + static_cast<std::int64_t>(atom_len());
  }
  // Whether `next` can be joined onto this op: it follows in counters, acts on the same
  // container, and both are list ops that continue each other.
  bool is_mergable(const Op& next) const;
  // Joins `next` onto this op; the caller has had `true` from `is_mergable`.
  void merge(const Op& next);
  // Whether this op is a text insert that the text insert `next`, of op id `next_counter` into
  // `next_container`, types on right after: `is_mergable` for two text inserts.
  bool text_continued_by(container::idx::ContainerIdx next_container,
                         zorl_common::Counter next_counter,
                         const content::InnerListOp::InsertText& next) const;
  // The op cut to atoms `from` .. `to`: counter + from, the same container, the content cut.
  // Requires from < to <= atom_len(); anything else stops the program.
  Op slice(std::uint64_t from, std::uint64_t to) const;

  friend bool operator==(const Op&, const Op&) = default;
};

// One op seen inside a change, restricted to atoms `start` .. `end` of it: the op (borrowed
// from its change, or owned after slicing), the change's peer and timestamp, and the lamport of
// the op's first id.
class RichOp {
 public:
  // Borrows `op`, which must outlive the rich op.
  RichOp(const Op& op, zorl_common::PeerID peer, zorl_common::Lamport lamport,
         std::int64_t timestamp, std::uint64_t start, std::uint64_t end)
      : borrowed_(&op),
        peer_(peer),
        lamport_(lamport),
        timestamp_(timestamp),
        start_(start),
        end_(end) {}
  // Owns `op`.
  static RichOp owned(Op op, zorl_common::PeerID peer, zorl_common::Lamport lamport,
                      std::int64_t timestamp, std::uint64_t start, std::uint64_t end);

  // The whole op the range lies in.
  const Op& raw_op() const { return borrowed_ != nullptr ? *borrowed_ : *owned_; }
  // The op restricted to `start` .. `end`: the op itself when the range covers it whole (a
  // copy when owned, sharing buffers), otherwise its slice.
  Op op() const;
  zorl_common::PeerID peer() const { return peer_; }
  // Lamport of the op's first id (not of `start`).
  zorl_common::Lamport lamport() const { return lamport_; }
  std::int64_t timestamp() const { return timestamp_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }

 private:
  RichOp() = default;

  const Op* borrowed_ = nullptr;
  std::shared_ptr<const Op> owned_;
  zorl_common::PeerID peer_ = 0;
  zorl_common::Lamport lamport_ = 0;
  std::int64_t timestamp_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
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
