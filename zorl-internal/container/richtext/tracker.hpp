#pragma once

// The merge tracker of one sequence container (text, list or movable list). The diff
// calculators feed it the container's operations in causal order, each applied at positions of
// that operation's causal past; it places every insertion among concurrent ones, records every
// deletion and move, can move its current version to any version made of the applied
// operations, and reports what changed between two such versions.
//
// Positions are counted in active elements of the current version. A new tracker holds one
// element standing for all content from before tracking began (the unknown base, peer
// 18446744073709551615, 1073741823 elements), so positions of that content are valid from the
// start.

#include <cstdint>
#include <optional>
#include <vector>

#include "zorl-common/id.hpp"
#include "zorl-internal/container/richtext/fugue_span.hpp"
#include "zorl-internal/container/richtext/tracker/crdt_rope.hpp"
#include "zorl-internal/container/richtext/tracker/id_to_cursor.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::container::richtext::tracker {

using fugue_span::FugueSpan;
using fugue_span::RichtextChunk;
using fugue_span::Status;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdSpan;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_common::generic_btree::LeafIndex;

// The peer of the content from before tracking began, and its length.
inline constexpr PeerID kUnknownPeer = 18446744073709551615ull;
inline constexpr std::uint32_t kUnknownLen = 1073741823;

// One change to part of an element: the op IDs `span` (in the element's `id` space) of the
// element in `leaf` get `delete_times_diff` added and, when given, `future` set.
struct StatusUpdate {
  LeafIndex leaf;
  IdSpan span;
  std::int16_t delete_times_diff = 0;
  std::optional<bool> future;
};

// One item of a diff, in positions of the older version.
struct TrackerDiffItem {
  enum class Kind : std::uint8_t { Retain, Insert, Delete };
  Kind kind = Kind::Retain;
  // Retain / Delete: number of elements.
  std::uint32_t len = 0;
  // Insert: the element's content, its `real_id` and its lamport (absent for base content).
  RichtextChunk chunk;
  ID id;
  std::optional<Lamport> lamport;

  static TrackerDiffItem retain(std::uint32_t n) { return {Kind::Retain, n, {}, {}, {}}; }
  static TrackerDiffItem remove(std::uint32_t n) { return {Kind::Delete, n, {}, {}, {}}; }
  static TrackerDiffItem insert(RichtextChunk c, ID id, std::optional<Lamport> lamport) {
    return {Kind::Insert, 0, c, id, lamport};
  }
  friend bool operator==(const TrackerDiffItem&, const TrackerDiffItem&) = default;
};

// Where an element stands in the newest version of a diff: its index there (where it would be
// when not visible) and side 0 when visible, -1 when not.
struct LatestIndex {
  std::uint32_t index = 0;
  std::int8_t side = 0;
  friend bool operator==(const LatestIndex&, const LatestIndex&) = default;
};

class Tracker {
 public:
  // A tracker holding only the unknown base; both versions empty.
  static Tracker new_with_unknown();
  // A tracker with an empty rope and empty versions, for content placed with `_insert_inner`.
  static Tracker new_empty() { return Tracker(); }

  // Applies an insertion of `chunk` at active position `pos` by the op run starting at `op`.
  // Op IDs already applied are not inserted again: the current version only moves over them.
  void insert(IdFull op, std::uint32_t pos, RichtextChunk chunk);
  // Places an element and records it; `record` extends both versions over its op IDs.
  void _insert_inner(std::uint32_t pos, RichtextChunk chunk, IdFull op, bool record);
  // Applies the deletion of `len` active elements from `pos` by the op run starting at `op`;
  // `target` names the first deleted element (the leftmost; elements are consecutive IDs).
  // `reversed`: the op's IDs delete from right to left.
  void delete_range(ID op, ID target, std::uint32_t pos, std::uint32_t len, bool reversed);
  // Applies a move of one list element: deletes the element `deleted` at active position
  // `from`, then puts a move anchor at `to` (a position after that deletion).
  void move_item(IdFull op, ID deleted, std::uint32_t from, std::uint32_t to);
  // Whether an op named a position the tracker's version does not have (only a damaged or
  // crafted history does): such an op is left out, and the diff made from here is not to be
  // used.
  bool refused() const { return refused_; }

  // Moves the current version to `vv`; with `on_diff` leaves the statuses and the current
  // version alone and fills `diff_status` with the state at `vv` instead.
  void _checkout(const VersionVector& vv, bool on_diff);
  // Appends the updates that apply the span's ops.
  void forward(IdSpan span, std::vector<StatusUpdate>& updates) const;
  // Applies updates to `status`, or with `on_diff` to `diff_status`.
  void batch_update(std::vector<StatusUpdate> updates, bool on_diff);
  // Re-points the op IDs of the elements in these leaves.
  void update_insert_by_split(std::span<const LeafIndex> leaves);

  // What changed from version `from` to version `to`, as retains, insertions and deletions in
  // positions of `from` (no trailing retain). Leaves the current version at `from`.
  std::vector<TrackerDiffItem> diff(const VersionVector& from, const VersionVector& to);

  // Where the element with this ID stands in the newer version of the last diff; none when the
  // tracker holds no such element.
  std::optional<LatestIndex> get_target_id_latest_index_at_new_version(ID id) const;

  const crdt_rope::CrdtRope& rope() const { return rope_; }
  const id_to_cursor::IdToCursor& id_to_cursor() const { return id_to_cursor_; }
  const VersionVector& applied_vv() const { return applied_vv_; }
  const VersionVector& current_vv() const { return current_vv_; }
  // Declares that both versions are `vv` (after placing content that stands for it).
  void set_versions(const VersionVector& vv) {
    applied_vv_ = vv;
    current_vv_ = vv;
  }

 private:
  Tracker() = default;

  // The update of each element deleted by the target span: `diff` +1 applies, -1 retreats.
  // Answers whether the span named anything.
  bool push_target_updates(IdSpan target, std::int16_t diff,
                           std::vector<StatusUpdate>& updates) const;
  void retreat(IdSpan span, std::vector<StatusUpdate>& updates) const;
  // The shared part of insert/delete/move for ops whose first IDs are already applied:
  // brings the current version over them.
  void catch_up(PeerID peer, Counter op_end);

  crdt_rope::CrdtRope rope_;
  VersionVector applied_vv_;
  VersionVector current_vv_;
  id_to_cursor::IdToCursor id_to_cursor_;
  bool refused_ = false;
};

}  // namespace zorl_internal::container::richtext::tracker
