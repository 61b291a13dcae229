/*
 * Holds an ordered run of values with their insert ids, applies local ops and diffs to it, and
 * writes and reads its snapshot. ListState checks bounds; ListEntries below it takes positions as
 * given and makes the change in the vector or the tree. Both diff paths go through apply_walk,
 * which stops the program on a range that does not fit, so validate_diff has to pass first against
 * the same length. In tree form the child index must change together with the leaves. Decoding
 * needs the list value first, then reads the state part in the order encode_snapshot wrote it.
 */
#include "zorl-internal/state/list_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <ranges>
#include <span>
#include <string>

#include "zorl-common/columnar.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/id_table.hpp"
#include "zorl-internal/state/list_walk.hpp"

namespace zorl_internal::state::list_state {

namespace columnar = zorl_common::columnar;
namespace compact = zorl_common::compact;
using zorl_common::PeerID;

namespace {

using zorl_common::kUnreachable;
constexpr std::string_view kStateContext = "Decode list state failed";
constexpr std::size_t kEventGroup = 8;

using ValueGroup = zorl_delta::ArrayVec<handler::ValueOrHandler, kEventGroup>;

// Descends to the leaf at a position by the cached counts.
struct PositionFinder {
  // Elements still to skip within the subtree being searched; it carries over from one level of
  // the descent to the next.
  std::size_t left;
  // With `left` 5 and counts {3, 4}, child 0 is passed and `left` drops to 2, then 2 < 4 picks
  // child 1. A child with count 0 can't be picked.
  std::size_t find_child(std::span<const std::size_t> counts) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (left < counts[i]) return i;
      left -= counts[i];
    }
    zorl_common::die("list position past the end");
  }
  // A leaf holds one element, so the offset inside it is 0.
  std::pair<std::size_t, bool> find_elem(const Elem&) const { return {0, true}; }
};

// The pointer reaches into `value`, so callers copy the id before they move the value away. Null
// when the value is not a container.
const ContainerID* container_of(const ZorlValue& value) { return value.get_if<ContainerID>(); }

// The suffix brings its own leading ": ".
std::unexpected<ZorlError> list_state_error(std::string_view suffix) {
  return std::unexpected(state_decode_error(fmt::format("{}{}", kStateContext, suffix)));
}

// The values a diff insert carries.
std::vector<ZorlValue> slice_values(const op::SliceWithId& slice, const arena::SharedArena& arena) {
  if (const auto* value = std::get_if<ZorlValue>(&slice.values)) return {*value};
  const op::SliceRange& range = std::get<op::SliceRange>(slice.values);
  std::vector<ZorlValue> values;
  values.reserve(range.len());
  // The range is half open: 3..6 reads arena values 3, 4 and 5.
  for (std::uint32_t i = range.start; i < range.end; ++i) {
    std::optional<ZorlValue> value = arena.get_value(i);
    // Stops instead of returning an error: earlier items of the same diff may already be in the
    // list, and the walk has no undo.
    if (!value) zorl_common::die("list diff inserts a value the arena does not hold");
    values.push_back(std::move(*value));
  }
  return values;
}

void push_event_inserts(event::ListDiff& events, std::span<const ZorlValue> values,
                        const ApplyContext& ctx) {
  // The view is lazy: values are converted while from_many reads them, so `values` and `ctx` must
  // stay alive until then.
  const auto shown = values | std::views::transform([&](const ZorlValue& value) {
                       return to_event_value(value, ctx);
                     });
  for (ValueGroup& group : ValueGroup::from_many(shown)) {
    events.push_insert(std::move(group), event::ListDeltaMeta{});
  }
}

}  // namespace

// ---- ListEntries ----

std::size_t ListEntries::len() const {
  if (const Tiny* t = tiny()) return t->elems.size();
  // Leaves count 1 each, so the root's cached sum is the length.
  return tree_form().tree.root_cache();
}

ListEntries::LeafIndex ListEntries::leaf_at(std::size_t position) const {
  // Needs a position below the length. The end position has no leaf, which is why insert handles
  // appending separately.
  PositionFinder finder{position};
  auto found = tree_form().tree.query(finder);
  if (!found) zorl_common::die("list position past the end");
  return found->cursor.leaf;
}

const Elem& ListEntries::at(std::size_t position) const {
  if (const Tiny* t = tiny()) return t->elems.at(position);
  return tree_form().tree.elem(leaf_at(position));
}

void ListEntries::upgrade_to_tree() {
  // `tiny` refers into v_, so v_ may be replaced only after the last element has been moved out.
  Tiny& tiny = std::get<Tiny>(v_);
  auto tree = std::make_unique<Tree>();
  for (Elem& elem : tiny.elems) {
    const ContainerID* child = container_of(elem.v);
    std::optional<ContainerID> child_id;
    if (child != nullptr) child_id = *child;
    const LeafIndex leaf = tree->tree.push_back(std::move(elem));
    // Elements arrive in list order, so for a container listed twice the later leaf replaces the
    // earlier one.
    if (child_id) tree->child_leaves.insert_or_assign(*child_id, leaf);
  }
  v_ = std::move(tree);
}

void ListEntries::downgrade_tree_if_tiny() {
  if (is_tiny() || len() > kTinyMax) return;
  Tiny tiny;
  // The tree hands out const elements, so they are copied here, not moved.
  tree_form().tree.for_each([&](LeafIndex, const Elem& elem) { tiny.elems.push_back(elem); });
  // Destroys the tree and its child index; references obtained from tree_form() dangle after this.
  v_ = std::move(tiny);
}

void ListEntries::insert(std::size_t position, Elem elem) {
  if (Tiny* t = std::get_if<Tiny>(&v_)) {
    // The fifth insert finds 4 elements here, fails this test and moves the list to the tree form
    // before inserting.
    if (t->elems.size() < kTinyMax) {
      t->elems.insert(t->elems.begin() + static_cast<std::ptrdiff_t>(position), std::move(elem));
      return;
    }
    upgrade_to_tree();
  }
  Tree& tree = tree_form();
  std::optional<ContainerID> child_id;
  // The id is copied now because `elem` is moved into the tree before its leaf is known.
  if (const ContainerID* child = container_of(elem.v)) child_id = *child;
  const LeafIndex leaf = position == len()
                             ? tree.tree.push_back(std::move(elem))
                             : tree.tree.insert_before(leaf_at(position), std::move(elem));
  if (child_id) tree.child_leaves.insert_or_assign(*child_id, leaf);
}

std::vector<ZorlValue> ListEntries::remove_range(std::size_t start, std::size_t end,
                                                 std::vector<ContainerID>* removed_children) {
  std::vector<ZorlValue> removed;
  // Returning early also keeps an empty range at the end of the list away from leaf_at, which
  // would stop the program there.
  if (start >= end) return removed;
  removed.reserve(end - start);
  if (Tiny* t = std::get_if<Tiny>(&v_)) {
    const auto first = t->elems.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = t->elems.begin() + static_cast<std::ptrdiff_t>(end);
    for (auto it = first; it != last; ++it) removed.push_back(std::move(it->v));
    t->elems.erase(first, last);
  } else {
    Tree& tree = tree_form();
    // Leaves are gathered before the first removal, because next_leaf has to step from a leaf
    // still in the tree. For 2..5 this is the leaf at 2 and its two successors. The loop below,
    // like child_leaves, relies on the other leaf indices staying valid when one leaf is removed.
    const std::vector<LeafIndex> leaves = [&] {
      std::vector<LeafIndex> out{leaf_at(start)};
      while (out.size() < end - start) out.push_back(*tree.tree.next_leaf(out.back()));
      return out;
    }();
    for (const LeafIndex leaf : leaves) {
      Elem elem = tree.tree.remove_leaf(leaf);
      if (const ContainerID* child = container_of(elem.v)) {
        auto it = tree.child_leaves.find(*child);
        // A container listed twice keeps the leaf of its later element.
        if (it != tree.child_leaves.end() && it->second == leaf) tree.child_leaves.erase(it);
      }
      // Moved last, since `child` above points into elem.v.
      removed.push_back(std::move(elem.v));
    }
    // Has to follow the last use of `tree`, which this call may destroy.
    downgrade_tree_if_tiny();
  }
  if (removed_children != nullptr) {
    // Reading the ids from the removed values serves both forms alike and keeps them in list
    // order.
    for (const ZorlValue& value : removed) {
      if (const ContainerID* child = container_of(value)) removed_children->push_back(*child);
    }
  }
  return removed;
}

std::optional<std::size_t> ListEntries::child_position(const ContainerID& child) const {
  if (const Tiny* t = tiny()) {
    // The last element holding the child answers, as the tree form's index keeps the later one.
    for (std::size_t i = t->elems.size(); i-- > 0;) {
      const ContainerID* held = container_of(t->elems[i].v);
      if (held != nullptr && *held == child) return i;
    }
    return std::nullopt;
  }
  const Tree& tree = tree_form();
  auto it = tree.child_leaves.find(child);
  if (it == tree.child_leaves.end() || !tree.tree.contains(it->second)) return std::nullopt;
  // The sum of the counts before the leaf, which equals its position because leaves count 1 each.
  return tree.tree.prefix_cache(it->second);
}

std::vector<Elem> ListEntries::iter() const {
  std::vector<Elem> out;
  out.reserve(len());
  for_each([&](const Elem& elem) { out.push_back(elem); });
  return out;
}

// ---- ListState ----

std::optional<ZorlValue> ListState::get(std::size_t index) const {
  if (index >= len()) return std::nullopt;
  return entries_.at(index).v;
}

void ListState::insert(std::size_t position, ZorlValue value, IdFull id) {
  if (position > len()) {
    zorl_common::die(
        fmt::format("insertion index (is {}) should be <= len (is {})", position, len()));
  }
  entries_.insert(position, Elem{std::move(value), id});
}

void ListState::insert_batch(std::size_t position, std::vector<ZorlValue> values, IdFull first_id) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Adding i keeps the values in their given order; inserting all at `position` would reverse
    // them.
    insert(position + i, std::move(values[i]), first_id.inc(static_cast<zorl_common::Counter>(i)));
  }
}

ZorlValue ListState::delete_(std::size_t position) {
  if (position >= len()) {
    zorl_common::die(
        fmt::format("deletion index (is {}) should be < len (is {})", position, len()));
  }
  return std::move(entries_.remove_range(position, position + 1, nullptr).front());
}

void ListState::delete_range(std::size_t start, std::size_t end,
                             std::vector<ContainerID>* removed_children) {
  // An empty range is accepted, even at the very end of the list.
  if (start > end || end > len()) {
    zorl_common::die(
        fmt::format("deletion range {}..{} is outside the list of len {}", start, end, len()));
  }
  entries_.remove_range(start, end, removed_children);
}

std::optional<std::size_t> ListState::get_child_container_index(const ContainerID& child) const {
  return entries_.child_position(child);
}

std::optional<std::size_t> ListState::get_index_of_id(zorl_common::ID id) const {
  std::size_t position = 0;
  std::optional<std::size_t> found;
  entries_.for_each([&](const Elem& elem) {
    // The scan can't stop early, so `!found` keeps the first match from being overwritten.
    if (!found && elem.id.id() == id) found = position;
    ++position;
  });
  return found;
}

std::vector<ZorlValue> ListState::to_vec() const {
  std::vector<ZorlValue> values;
  values.reserve(len());
  entries_.for_each([&](const Elem& elem) { values.push_back(elem.v); });
  return values;
}

std::optional<event::Index> ListState::get_child_index(const ContainerID& child) const {
  auto position = get_child_container_index(child);
  if (!position) return std::nullopt;
  return event::Index{*position};
}

std::expected<ApplyLocalOpReturn, ZorlError> ListState::apply_local_op(const op::RawOp& raw,
                                                                       const op::Op&) {
  const auto* list_op = std::get_if<op::content::ListOp>(&raw.content.v);
  if (list_op == nullptr) zorl_common::die(kUnreachable);
  ApplyLocalOpReturn result;
  if (const auto* insert = std::get_if<op::content::ListOp::Insert>(&list_op->v)) {
    const auto* values = std::get_if<op::content::RawValues>(&insert->slice);
    if (values == nullptr) zorl_common::die(kUnreachable);
    const auto span = values->values();
    // `raw` is const, so the values are copied. The op's id and lamport belong to the first value,
    // and insert_batch counts on from there.
    insert_batch(insert->pos, std::vector<ZorlValue>(span.begin(), span.end()),
                 IdFull{raw.id.peer, raw.lamport, raw.id.counter});
    return result;
  }
  const auto* del = std::get_if<container::list::list_op::InnerListOp::Delete>(&list_op->v);
  if (del == nullptr) zorl_common::die(kUnreachable);
  const auto& span = del->span.span;
  // A backward run covers the -signed_len positions ending at pos.
  const std::int64_t start = span.signed_len > 0 ? span.pos : span.pos + span.signed_len + 1;
  // For pos 5 and signed_len -3, start is 3 and end is 6, removing positions 3, 4 and 5; with
  // signed_len 3 the range is 5..8.
  const std::int64_t end = span.signed_len > 0 ? span.pos + span.signed_len : span.pos + 1;
  // A zero length would give the empty range pos + 1..pos + 1, which delete_range refuses when pos
  // equals the length.
  if (span.signed_len == 0) return result;
  // Checked while still signed: pos 1 with signed_len -3 gives start -1, which would wrap to a
  // huge std::size_t. The upper end is left to delete_range.
  if (start < 0 || end < start) zorl_common::die("list delete span reaches before the start");
  delete_range(static_cast<std::size_t>(start), static_cast<std::size_t>(end),
               &result.deleted_containers);
  return result;
}

// Only lengths are compared, and the arena is not consulted. An insert's rle_len has to equal the
// number of values slice_values yields, or apply_walk would reach other positions than those
// checked. With 3 elements, retain 2 then delete 2 reaches 4 and is refused.
std::expected<void, ZorlError> ListState::validate_diff(const event::InternalDiff& diff) const {
  const auto* delta = std::get_if<event::ListRawDelta>(&diff.v);
  if (delta == nullptr) zorl_common::die(kUnreachable);
  return list_walk::check_walk(delta->vec, len(),
                               [](const auto& insert) { return insert.rle_len(); });
}

// `pos` counts in the list as changed so far. On [a, b, c], retain 1, insert x, delete 1 goes: pos
// 1, x placed at 1, pos 2, then 2..3 removes b, leaving [a, x, c].
void ListState::apply_walk(event::InternalDiff diff, const ApplyContext& ctx,
                           event::ListDiff* events) {
  auto* delta = std::get_if<event::ListRawDelta>(&diff.v);
  if (delta == nullptr) zorl_common::die(kUnreachable);
  const arena::SharedArena& arena = ctx.require_arena();
  std::size_t pos = 0;
  for (auto& item : delta->vec) {
    if (item.is_retain()) {
      const std::size_t n = item.as_retain().retain;
      if (events != nullptr) events->push_retain(n, event::ListDeltaMeta{});
      pos += n;
    } else if (item.is_insert()) {
      const op::SliceWithId& slice = item.as_insert().insert;
      std::vector<ZorlValue> values = slice_values(slice, arena);
      // Events and the count are taken before insert_batch moves the values away.
      if (events != nullptr) push_event_inserts(*events, values, ctx);
      const std::size_t count = values.size();
      insert_batch(pos, std::move(values), slice.id);
      pos += count;
    } else {
      const std::size_t n = item.as_delete().delete_len;
      // `pos` stays put, as the elements after the deleted ones slide down to it.
      delete_range(pos, pos + n);
      if (events != nullptr) events->push_delete(n);
    }
  }
}

std::expected<void, ZorlError> ListState::apply_diff(event::InternalDiff diff,
                                                     const ApplyContext& ctx) {
  // Success is the sole result; a diff that does not fit stops the program inside the walk.
  apply_walk(std::move(diff), ctx, nullptr);
  return {};
}

event::Diff ListState::apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx) {
  event::ListDiff events;
  apply_walk(std::move(diff), ctx, &events);
  return event::Diff{std::move(events)};
}

event::Diff ListState::to_diff(const ApplyContext& ctx) const {
  ctx.require_arena();
  event::ListDiff events;
  push_event_inserts(events, to_vec(), ctx);
  return event::Diff{std::move(events)};
}

void ListState::encode_snapshot(compact::Buffer& out) const {
  compact::write_usize(out, len());
  entries_.for_each([&](const Elem& elem) { elem.v.serialize(out); });

  // The peer table precedes the columns in the output but is complete only after all elements are
  // visited, so the columns are held in encoders meanwhile.
  encoding::value_register::ValueRegister<PeerID> peers;
  columnar::DeltaRleEncoder<std::uint64_t> peer_column;
  columnar::DeltaRleEncoder<std::int32_t> counter_column;
  columnar::DeltaRleEncoder<std::int32_t> lamport_column;
  entries_.for_each([&](const Elem& elem) {
    // The reader rebuilds the lamport as an i32 (counter + difference); writing anything past
    // that would save a blob that cannot be reopened.
    if (elem.id.counter < 0 || elem.id.lamport > static_cast<zorl_common::Lamport>(
                                                     std::numeric_limits<std::int32_t>::max())) {
      zorl_common::die(fmt::format(
          "list: an element id with counter {} and lamport {} cannot be stored (both must be in "
          "0..2147483647)",
          elem.id.counter, elem.id.lamport));
    }
    peer_column.append(peers.register_value(elem.id.peer));
    counter_column.append(elem.id.counter);
    // Lamport and counter advance together within a batch, so the difference repeats: counters 10
    // to 12 with lamports 25 to 27 give 15 three times. Both lie in 0..2147483647 here, so the
    // difference fits an i32.
    lamport_column.append(
        static_cast<std::int32_t>(static_cast<std::int64_t>(elem.id.lamport) - elem.id.counter));
  });
  encode_peer_table(out, peers.values());
  const std::vector<std::uint8_t> columns[] = {peer_column.finish(), counter_column.finish(),
                                               lamport_column.finish()};
  columnar::write_field_count(out, 1);
  columnar::write_table(out, columns);
}

std::expected<std::pair<ZorlValue, ByteView>, ZorlError> ListState::decode_value(ByteView bytes) {
  return decode_list_value(bytes);
}

// `value` must be a list, as any other kind stops the program, whereas faults in `state_part` come
// back as errors.
std::expected<ListState, ZorlError> ListState::decode_snapshot_fast(ContainerIdx idx,
                                                                    const ZorlValue& value,
                                                                    ByteView state_part) {
  const auto* list = value.get_if<zorl_common::ZorlListValue>();
  if (list == nullptr) zorl_common::die(kUnreachable);
  const zorl_common::ZorlList& values = list->get();

  ByteView cursor = state_part;
  // Advances `cursor` past the peer table; the reads below continue from there, so their order
  // must match the writer's.
  auto peers = decode_peer_table(cursor, kStateContext);
  if (!peers) return std::unexpected(std::move(peers.error()));

  const auto bad_table = [](const zorl_common::ColumnarError& error) {
    return list_state_error(fmt::format(": invalid id table: {}", error.message()));
  };
  if (auto fields = columnar::read_field_count(cursor, 1); !fields)
    return bad_table(fields.error());
  auto columns = columnar::read_table(cursor, 3);
  if (!columns) return bad_table(columns.error());
  id_table::IterableEncodedIdFull ids({(*columns)[0], (*columns)[1], (*columns)[2]});

  std::vector<id_table::EncodedIdFull> rows;
  // Sized by the values already decoded, not by a length the id table claims.
  rows.reserve(values.size());
  // Rows run to the shortest column. Reading stops one row past the values: a run can claim a
  // billion rows in a few bytes, and any surplus is a mismatch already.
  while (rows.size() <= values.size()) {
    auto row = ids.next();
    if (!row) return bad_table(row.error());
    if (!*row) break;
    rows.push_back(**row);
  }
  // Catches a shortage and a surplus alike: for 3 values the loop stops at 4 rows at most, which
  // is already unequal.
  if (rows.size() != values.size()) return list_state_error(": id/value length mismatch");

  ListState state(idx);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const id_table::EncodedIdFull& row = rows[i];
    // Must come before the index is used on the peer table below.
    if (row.peer_idx >= peers->size()) return list_state_error(": peer index out of range");
    // Undoes the writer's subtraction: counter 10 and difference 15 give lamport 25.
    auto lamport = decode_lamport_from_delta(row.counter, row.lamport_sub_counter, kStateContext);
    if (!lamport) return std::unexpected(std::move(lamport.error()));
    // i equals the current length, so this appends; the list moves to the tree form by itself at
    // the fifth row.
    state.insert(i, values[i], IdFull{(*peers)[row.peer_idx], *lamport, row.counter});
  }
  return state;
}

}  // namespace zorl_internal::state::list_state
