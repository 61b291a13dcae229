/*
 * Keeps a rope of element runs and a map from op ID to rope leaf in step, so ops can be switched
 * on and off without being placed again. New ops go into the rope, then the map, then applied_vv_
 * (ops placed) and current_vv_ (ops the statuses reflect). To change version, _checkout turns the
 * difference between two vectors into StatusUpdates through retreat and forward, and batch_update
 * writes them, cutting partly covered elements. Cuts and merges move IDs between leaves, so
 * update_insert_by_split must run before the map is read again. diff compares one checkout on
 * status with one on diff_status.
 */
#include "zorl-internal/container/richtext/tracker.hpp"

#include <algorithm>
#include <deque>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::richtext::tracker {

using id_to_cursor::DeleteItem;
using id_to_cursor::InsertItem;
using id_to_cursor::InsertSet;
using id_to_cursor::MoveItem;
using zorl_common::CompactId;
using zorl_common::die;

namespace {

constexpr Counter kMaxCounter = 2147483647;

// The sum is formed in 64 bits and then clamped, so a run near the top of the counter range ends
// at the limit instead of wrapping: 2147483640 + 10 gives 2147483647.
Counter saturating_add(Counter c, std::int64_t n) {
  std::int64_t s = static_cast<std::int64_t>(c) + n;
  return static_cast<Counter>(std::clamp<std::int64_t>(s, INT32_MIN, kMaxCounter));
}

// A peer missing from the vector and a negative entry both read as 0, meaning that none of its ops
// are included.
Counter counter_of(const VersionVector& vv, PeerID peer) {
  return std::max<Counter>(vv.get(peer).value_or(0), 0);
}

// Elements of the unknown base have no real ID at first; the rope gives them one when a deletion
// names them.
std::optional<CompactId> real_id_of(IdFull op) {
  if (op.peer == kUnknownPeer) return std::nullopt;
  auto c = CompactId::try_from(op.id());
  if (!c) die("fugue_span: counter overflow in a compact id");
  return c;
}

// The order itself has no meaning in the document; it only brings updates of the same leaf
// together. The generation takes part so that a reused slot is not taken for its earlier leaf.
bool lower_leaf(const StatusUpdate& a, const StatusUpdate& b) {
  return std::pair(a.leaf.slot, a.leaf.generation) < std::pair(b.leaf.slot, b.leaf.generation);
}

// Applies one update to an element's status (or, on a diff, to its diff status, which starts
// as a copy of the status).
void apply_update(FugueSpan& e, const StatusUpdate& u, bool on_diff) {
  if (on_diff && !e.diff_status) e.diff_status = e.status;
  Status& s = on_diff ? *e.diff_status : e.status;
  // `future` is overwritten while the delete count is added to, because several ops may delete one
  // element: with two deletions applied the count is 2, and retreating one leaves 1, so the
  // element stays deleted.
  if (u.future) s.future = *u.future;
  // 16-bit wrapping, so that retreating a deletion always undoes it exactly.
  s.delete_times = static_cast<std::int16_t>(static_cast<std::uint16_t>(s.delete_times) +
                                             static_cast<std::uint16_t>(u.delete_times_diff));
}

}  // namespace

Tracker Tracker::new_with_unknown() {
  Tracker t;
  FugueSpan base;
  base.id = IdFull{kUnknownPeer, 0, 0};
  base.content = RichtextChunk::new_unknown(kUnknownLen);
  LeafIndex leaf = t.rope_.push(base);
  t.id_to_cursor_.insert_whole(kUnknownPeer, 0, InsertSet(leaf, kUnknownLen));
  return t;
}

// Replays ops that are already in the rope but not in the current version. It leaves current_vv_
// alone, so the caller has to raise it afterwards; otherwise a second call would add the same
// deletions again.
void Tracker::catch_up(PeerID peer, Counter op_end) {
  Counter current = counter_of(current_vv_, peer);
  if (current >= op_end) return;
  std::vector<StatusUpdate> updates;
  forward(IdSpan(peer, current, op_end), updates);
  batch_update(std::move(updates), false);
}

void Tracker::insert(IdFull op, std::uint32_t pos, RichtextChunk chunk) {
  std::uint32_t n = chunk.len();
  Counter last = saturating_add(op.counter, static_cast<std::int64_t>(n) - 1);
  Counter applied = counter_of(applied_vv_, op.peer);
  // The run is wholly new. The position is tested before anything is touched, so a refused op
  // changes neither the rope nor the versions.
  if (applied <= op.counter) {
    if (pos > static_cast<std::uint32_t>(rope_.len())) {
      refused_ = true;
      return;
    }
    _insert_inner(pos, chunk, op, true);
    return;
  }
  catch_up(op.peer, saturating_add(op.counter, n));
  if (last < applied) {
    // `last` is below `applied`, which is itself a Counter, so adding 1 cannot overflow.
    current_vv_.raise(op.peer, last + 1);
    return;
  }
  // Only the tail of the run is new. With op.counter 10, five elements and applied 12, k is 2: the
  // run now starts at 12, holds elements 2 to 5 of the chunk and goes in at pos + 2, behind the
  // two that catch_up has just made active. The length test therefore has to follow catch_up.
  std::uint32_t k = static_cast<std::uint32_t>(applied - op.counter);
  op = op.inc(static_cast<Counter>(k));
  if (static_cast<std::int64_t>(pos) + k > rope_.len()) {
    refused_ = true;
    return;
  }
  _insert_inner(pos + k, chunk._slice(k, n), op, true);
}

// The map has to be up to date on entry, since the rope calls back into it to find the leaves of
// right origins. Afterwards the new run is recorded, and the tail of an element that was cut to
// make room is re-pointed to its new leaf.
void Tracker::_insert_inner(std::uint32_t pos, RichtextChunk chunk, IdFull op, bool record) {
  std::uint32_t n = chunk.len();
  FugueSpan elem;
  elem.id = op;
  elem.real_id = real_id_of(op);
  elem.content = chunk;
  auto result = rope_.insert(static_cast<std::int32_t>(pos), std::move(elem),
                             [this](ID id) { return id_to_cursor_.get_insert(id); });
  id_to_cursor_.insert(op.peer, op.counter, InsertSet(result.leaf, n));
  update_insert_by_split(result.splitted);
  std::int64_t end = static_cast<std::int64_t>(op.counter) + n;
  // Versions count from 0, so a run that ends at or below counter 0 leaves them as they are. The
  // end is computed in 64 bits and capped before it is narrowed.
  if (record && end >= 1) {
    Counter e = static_cast<Counter>(std::min<std::int64_t>(end, kMaxCounter));
    current_vv_.raise(op.peer, e);
    applied_vv_.raise(op.peer, e);
  }
}

void Tracker::delete_range(ID op, ID target, std::uint32_t pos, std::uint32_t len, bool reversed) {
  Counter last = saturating_add(op.counter, static_cast<std::int64_t>(len) - 1);
  Counter applied = counter_of(applied_vv_, op.peer);
  if (applied > op.counter) {
    catch_up(op.peer, saturating_add(op.counter, len));
    if (last < applied) {
      current_vv_.raise(op.peer, last + 1);
      return;
    }
    // With op.counter 10, len 5 and applied 12, k is 2: ops 12 to 14 still have 3 elements to
    // delete. A forward run moves its target 2 further, while a reversed one keeps it because its
    // leftmost element is still to come.
    std::uint32_t k = static_cast<std::uint32_t>(applied - op.counter);
    op.counter = applied;
    len -= k;
    // The skipped IDs deleted the first elements (the rightmost ones when reversed), which are
    // no longer active: the position stays.
    if (!reversed) target.counter = saturating_add(target.counter, k);
  }

  // Tested after catch_up, which may have changed how many elements are active.
  if (static_cast<std::int64_t>(pos) + len > rope_.len()) {
    refused_ = true;
    return;
  }
  // The deletion may cover several elements, so the ID span of each is gathered in the order the
  // op's IDs delete them. A reversed span runs downwards with an exclusive end: a single element
  // with counter 7 gives start 7, end 6.
  std::vector<IdSpan> spans;
  auto splitted = rope_.delete_range(
      target, static_cast<std::int32_t>(pos), static_cast<std::int32_t>(len), reversed,
      [&](const FugueSpan& e) {
        Counter c = e.id.counter;
        std::int64_t m = e.rle_len();
        spans.push_back(reversed ? IdSpan(e.id.peer, saturating_add(c, m - 1), c - 1)
                                 : IdSpan(e.id.peer, c, saturating_add(c, m)));
      });
  // Hands the op's counters out along the spans: if op 20 deleted spans of 3 and 2 elements, they
  // are recorded at 20 and 23. forward and retreat later find the deleted elements through these
  // records.
  Counter j = op.counter;
  for (const IdSpan& s : spans) {
    id_to_cursor_.insert(op.peer, j, s);
    j = saturating_add(j, s.atom_len());
  }
  update_insert_by_split(splitted);
  std::int64_t end = static_cast<std::int64_t>(op.counter) + len;
  if (end >= 1) {
    Counter e = static_cast<Counter>(std::min<std::int64_t>(end, kMaxCounter));
    current_vv_.raise(op.peer, e);
    applied_vv_.raise(op.peer, e);
  }
}

void Tracker::move_item(IdFull op, ID deleted, std::uint32_t from, std::uint32_t to) {
  // A move takes a single op ID, so it is either wholly applied or wholly new and needs no slicing
  // as in insert.
  if (counter_of(applied_vv_, op.peer) > op.counter) {
    catch_up(op.peer, saturating_add(op.counter, 1));
    current_vv_.raise(op.peer, saturating_add(op.counter, 1));
    return;
  }
  // The anchor goes in after the deletion, so `to` counts one element fewer.
  if (static_cast<std::int64_t>(from) >= rope_.len() ||
      static_cast<std::int64_t>(to) >= rope_.len()) {
    refused_ = true;
    return;
  }
  // Holds the element's ID in the rope's own space, which for base content differs from `deleted`.
  // The map needs this one, because forward and retreat look the source up by it.
  std::optional<ID> moved;
  auto splitted = rope_.delete_range(deleted, static_cast<std::int32_t>(from), 1, false,
                                     [&](const FugueSpan& e) { moved = e.id.id(); });
  if (!moved) die("move_item: no element was deleted at the source position");
  // Has to come before the anchor is inserted: the deletion may have cut an element, and the
  // rope's lookup of right origins must already find the new leaves.
  update_insert_by_split(splitted);

  FugueSpan anchor;
  anchor.id = op;
  anchor.real_id = real_id_of(op);
  anchor.content = RichtextChunk::new_move_anchor();
  if (rope_.empty() && to != 0) die("assertion failed: to == 0");
  auto result = rope_.insert(static_cast<std::int32_t>(to), std::move(anchor),
                             [this](ID id) { return id_to_cursor_.get_insert(id); });
  update_insert_by_split(result.splitted);
  id_to_cursor_.insert(op.peer, op.counter, id_to_cursor::Move{result.leaf, *moved});
  // With the largest counter, op.counter + 1 would overflow, so the versions are not raised then.
  if (op.counter <= kMaxCounter - 1) {
    current_vv_.raise(op.peer, op.counter + 1);
    applied_vv_.raise(op.peer, op.counter + 1);
  }
}

// Looks up the leaves that hold the deleted elements now, not those at the time of the deletion.
// An element may have come from an insertion or be the anchor of a move, so both kinds are
// handled; deletion records in the span add nothing.
bool Tracker::push_target_updates(IdSpan target, std::int16_t diff,
                                  std::vector<StatusUpdate>& updates) const {
  bool any = false;
  for (const auto& item : id_to_cursor_.iter(target)) {
    if (auto* ins = std::get_if<InsertItem>(&item)) {
      updates.push_back({ins->leaf, ins->ids, diff, std::nullopt});
      any = true;
    } else if (auto* mv = std::get_if<MoveItem>(&item)) {
      updates.push_back(
          {mv->to, IdSpan(mv->op_peer, mv->op_counter, mv->op_counter + 1), diff, std::nullopt});
      any = true;
    }
  }
  return any;
}

void Tracker::forward(IdSpan span, std::vector<StatusUpdate>& updates) const {
  for (const auto& item : id_to_cursor_.iter(span)) {
    if (auto* ins = std::get_if<InsertItem>(&item)) {
      // Applying an insertion only ends its future state. The delete count is untouched, so an
      // element that other applied ops have deleted stays hidden.
      updates.push_back({ins->leaf, ins->ids, 0, false});
    } else if (auto* del = std::get_if<DeleteItem>(&item)) {
      push_target_updates(del->target, 1, updates);
    } else {
      // A move is a deletion of the source plus an insertion of the anchor, and both halves must
      // change together or the element would show twice or not at all.
      const auto& mv = std::get<MoveItem>(item);
      push_target_updates(IdSpan(mv.from.peer, mv.from.counter, mv.from.counter + 1), 1, updates);
      updates.push_back({mv.to, IdSpan(mv.op_peer, mv.op_counter, mv.op_counter + 1), 0, false});
    }
  }
}

// The exact inverse of forward: insertions and anchors go back to the future, and deleted elements
// lose one deletion. Elements stay in the rope, so their place among concurrent ones is kept.
void Tracker::retreat(IdSpan span, std::vector<StatusUpdate>& updates) const {
  for (const auto& item : id_to_cursor_.iter(span)) {
    if (auto* ins = std::get_if<InsertItem>(&item)) {
      updates.push_back({ins->leaf, ins->ids, 0, true});
    } else if (auto* del = std::get_if<DeleteItem>(&item)) {
      push_target_updates(del->target, -1, updates);
    } else {
      const auto& mv = std::get<MoveItem>(item);
      if (!push_target_updates(IdSpan(mv.from.peer, mv.from.counter, mv.from.counter + 1), -1,
                               updates)) {
        die("assertion failed: visited");
      }
      updates.push_back({mv.to, IdSpan(mv.op_peer, mv.op_counter, mv.op_counter + 1), 0, true});
    }
  }
}

// Both vectors are walked, since a peer may be in only one. From {A:5, B:3} to {A:2, C:4}, ops 2
// to 5 of A and 0 to 3 of B are retreated, and 0 to 4 of C are applied.
void Tracker::_checkout(const VersionVector& vv, bool on_diff) {
  if (on_diff) {
    // Results of an earlier diff are dropped first, since apply_update copies `status` only when
    // diff_status is empty. Leaves are gathered before being changed so that the walk does not run
    // over a tree in flux, and the cached sums are refreshed because elem_mut is used directly.
    std::vector<LeafIndex> cleared;
    rope_.for_each_changed(
        [&](LeafIndex leaf, const FugueSpan&, std::int32_t) { cleared.push_back(leaf); });
    auto& tree = rope_.tree_mut();
    for (LeafIndex leaf : cleared) tree.elem_mut(leaf).diff_status.reset();
    tree.refresh_leaves(cleared);
  }
  std::vector<StatusUpdate> updates;
  for (const auto& [peer, end] : current_vv_) {
    Counter current = std::max<Counter>(end, 0);
    Counter target = counter_of(vv, peer);
    if (target < current) retreat(IdSpan(peer, target, current), updates);
  }
  for (const auto& [peer, end] : vv) {
    Counter target = std::max<Counter>(end, 0);
    Counter current = counter_of(current_vv_, peer);
    if (target > current) forward(IdSpan(peer, current, target), updates);
  }
  // On a diff the statuses still describe the old version, so current_vv_ must keep saying so;
  // later checkouts compute their updates from it.
  if (!on_diff) current_vv_ = vv;
  batch_update(std::move(updates), on_diff);
}

void Tracker::batch_update(std::vector<StatusUpdate> updates, bool on_diff) {
  if (updates.empty()) return;
  // Groups the updates by leaf, so that an element is cut once for all of them. The sort is
  // stable, which keeps updates of one leaf in the order they were produced.
  std::stable_sort(updates.begin(), updates.end(), lower_leaf);
  auto& tree = rope_.tree_mut();
  std::vector<LeafIndex> changed;
  std::vector<LeafIndex> received;
  for (std::size_t i = 0; i < updates.size();) {
    std::size_t j = i;
    while (j < updates.size() && updates[j].leaf == updates[i].leaf) ++j;
    std::span<const StatusUpdate> group(updates.data() + i, j - i);
    i = j;
    LeafIndex leaf = group[0].leaf;
    FugueSpan& e = tree.elem_mut(leaf);
    std::int64_t start = e.id.counter;
    std::int64_t end = start + e.rle_len();
    // When no update ends inside the element, it can be changed in place and its IDs keep their
    // leaf, so the map needs no repair.
    bool whole = std::all_of(group.begin(), group.end(), [&](const StatusUpdate& u) {
      return u.span.counter.start <= start && u.span.counter.end >= end;
    });
    changed.push_back(leaf);
    if (whole) {
      for (const StatusUpdate& u : group) apply_update(e, u, on_diff);
      continue;
    }
    // Cut once at every boundary the updates name, then give each part its updates.
    std::vector<std::uint32_t> cuts;
    for (const StatusUpdate& u : group) {
      for (std::int64_t b : {static_cast<std::int64_t>(u.span.counter.start),
                             static_cast<std::int64_t>(u.span.counter.end)}) {
        if (b > start && b < end) cuts.push_back(static_cast<std::uint32_t>(b - start));
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<FugueSpan> parts;
    FugueSpan rest = e;
    std::uint32_t done = 0;
    for (std::uint32_t cut : cuts) {
      // split counts from the start of what is left, so the part already taken off is subtracted.
      FugueSpan tail = rest.split(cut - done);
      parts.push_back(std::move(rest));
      rest = std::move(tail);
      done = cut;
    }
    parts.push_back(std::move(rest));
    for (FugueSpan& part : parts) {
      std::int64_t ps = part.id.counter;
      std::int64_t pe = ps + part.rle_len();
      for (const StatusUpdate& u : group) {
        // After the cuts a part lies wholly inside or wholly outside an update, so testing for
        // containment misses nothing.
        if (u.span.counter.start <= ps && u.span.counter.end >= pe) {
          apply_update(part, u, on_diff);
        }
      }
    }
    // The first part stays in the old leaf, so its IDs need no new entry. `e` is not used again
    // once leaves are being added.
    e = std::move(parts[0]);
    LeafIndex at = leaf;
    for (std::size_t k = 1; k < parts.size(); ++k) {
      FugueSpan& prev = tree.elem_mut(at);
      // Parts that ended up alike are joined again, which keeps the rope from breaking into
      // needless pieces.
      if (FugueSpan::can_merge(prev, parts[k])) {
        prev.merge_right(parts[k]);
      } else {
        // The cached sums still describe the element before it was cut or joined, so they are
        // brought up to date before a neighbour is added.
        tree.refresh_leaf(at);
        at = tree.insert_after(at, std::move(parts[k]));
      }
      received.push_back(at);
    }
  }
  tree.refresh_leaves(changed);
  // A leaf that took in several parts is listed several times, so duplicates are removed before
  // the map is updated.
  if (!received.empty()) {
    tree.refresh_leaves(received);
    std::sort(received.begin(), received.end(), [](LeafIndex a, LeafIndex b) {
      return std::pair(a.slot, a.generation) < std::pair(b.slot, b.generation);
    });
    received.erase(std::unique(received.begin(), received.end()), received.end());
    update_insert_by_split(received);
  }
}

// The spans are read from the elements as they are now, so the leaves must exist and have their
// final lengths. Several leaves are sorted by peer and counter and passed on one peer at a time: A
// 5 to 8, B 0 to 2 and A 0 to 5 become one call for A, in counter order, and one for B.
void Tracker::update_insert_by_split(std::span<const LeafIndex> leaves) {
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    const FugueSpan& e = rope_.elem(leaves[0]);
    id_to_cursor_.update_insert(
        IdSpan(e.id.peer, e.id.counter, saturating_add(e.id.counter, e.rle_len())), leaves[0]);
    return;
  }
  std::vector<std::pair<IdSpan, LeafIndex>> items;
  items.reserve(leaves.size());
  for (LeafIndex leaf : leaves) {
    const FugueSpan& e = rope_.elem(leaf);
    items.push_back(
        {IdSpan(e.id.peer, e.id.counter, saturating_add(e.id.counter, e.rle_len())), leaf});
  }
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.peer, a.first.counter.start) <
           std::pair(b.first.peer, b.first.counter.start);
  });
  std::size_t i = 0;
  while (i < items.size()) {
    std::size_t j = i;
    while (j < items.size() && items[j].first.peer == items[i].first.peer) ++j;
    id_to_cursor_.update_insert_many(items[i].first.peer, std::span(items.data() + i, j - i));
    i = j;
  }
}

std::vector<TrackerDiffItem> Tracker::diff(const VersionVector& from, const VersionVector& to) {
  _checkout(from, false);
  _checkout(to, true);
  std::vector<TrackerDiffItem> out;
  std::int64_t last = 0;
  // `last` is the position in `from` up to which output has been written. An insertion at 1 and a
  // deletion of 2 elements at 3 give retain 1, insert, retain 2, remove 2. An insertion uses up
  // nothing of `from`, so it leaves `last` at its own position.
  rope_.for_each_changed([&](LeafIndex, const FugueSpan& e, std::int32_t pos) {
    bool before = e.status.is_activated();
    bool after = e.diff_status->is_activated();
    // Nothing to report when visibility is equal, as for an element inserted and deleted again
    // between the versions, or one whose delete count went from 1 to 2.
    if (before == after) return;
    std::int64_t p = pos;
    if (p > last) out.push_back(TrackerDiffItem::retain(static_cast<std::uint32_t>(p - last)));
    if (before) {
      out.push_back(TrackerDiffItem::remove(e.rle_len()));
      last = p + e.rle_len();
      return;
    }
    last = std::max(last, p);
    // Base content can only reappear after having been deleted, and the rope's deletion gives it a
    // real ID, so it has one here.
    if (!e.real_id) die("tracker: inserted element without a real id");
    std::optional<Lamport> lamport;
    if (e.id.peer != kUnknownPeer) lamport = e.id.lamport;
    out.push_back(TrackerDiffItem::insert(e.content, e.real_id->to_id(), lamport));
  });
  return out;
}

// Walks the rope in document order and sums the visible lengths in `s`. It relies on the
// diff_status left by the last diff; elements without one did not change, so their status holds
// for both versions.
std::optional<LatestIndex> Tracker::get_target_id_latest_index_at_new_version(ID id) const {
  std::uint32_t s = 0;
  std::optional<LatestIndex> found;
  rope_.tree().for_each([&](LeafIndex, const FugueSpan& e) {
    if (found) return;
    const Status& st = e.diff_status ? *e.diff_status : e.status;
    bool visible = st.is_activated();
    // Base elements carry the unknown peer in `id`, so the caller's ID is compared with the real
    // ID where there is one.
    ID identity = e.real_id ? e.real_id->to_id() : e.id.id();
    std::int64_t c = identity.counter;
    if (identity.peer == id.peer && id.counter >= c && id.counter < c + e.rle_len()) {
      // With 4 visible elements before a run starting at counter 10, ID 12 gives index 6 and side
      // 0 when the run is visible, and index 4 and side -1 when it is not.
      if (visible) {
        found = LatestIndex{s + static_cast<std::uint32_t>(id.counter - c), 0};
      } else {
        found = LatestIndex{s, -1};
      }
      return;
    }
    if (visible) s += e.rle_len();
  });
  return found;
}

}  // namespace zorl_internal::container::richtext::tracker
