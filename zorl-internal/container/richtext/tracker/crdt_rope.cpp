/*
 * Decides where an insertion lands among concurrent ones, and marks runs as deleted without taking
 * them out. Positions count active elements only and are resolved by ActiveFinder over the tree's
 * cached lengths. insert derives the two origins from the place found, then scans the future
 * elements behind it to settle the order; delete_range cuts the tree at the edges of the run and
 * marks what lies between. Both return the leaves that cuts or merges have given other IDs, and
 * the caller must re-point its ID map to them before the next insert, whose lookup depends on it.
 */
#include "zorl-internal/container/richtext/tracker/crdt_rope.hpp"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <span>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::richtext::tracker::crdt_rope {

using zorl_common::CompactId;
using zorl_common::Counter;
using zorl_common::die;
using zorl_common::IdSpan;

namespace {

constexpr Counter kMaxCounter = 2147483647;

Counter saturating_add(Counter c, std::int64_t n) {
  std::int64_t s = static_cast<std::int64_t>(c) + n;
  return static_cast<Counter>(std::clamp<std::int64_t>(s, INT32_MIN, kMaxCounter));
}

// Origins are stored in compact form; an ID that does not fit ends the program, since a shortened
// one would name another element.
CompactId compact(ID id) {
  auto c = CompactId::try_from(id);
  if (!c) die("fugue_span: counter overflow in a compact id");
  return *c;
}

// Walks down by active length. Prefer left stops in the first child holding at least r
// active elements (the end of the element holding the p-th one); prefer right in the first
// holding more than r (the element with index p).
struct ActiveFinder {
  // Active elements still to pass; once the walk is down at an element, this is the offset in it.
  std::int32_t r;
  bool prefer_right;

  // With active lengths 3, 0, 4 and p 3, prefer left stops in the first child at offset 3, while
  // prefer right passes the first two and stops in the third at offset 0.
  std::size_t find_child(std::span<const Cache> caches) {
    for (std::size_t i = 0; i < caches.size(); ++i) {
      std::int32_t len = caches[i].len;
      if (prefer_right ? len > r : len >= r) return i;
      r -= len;
    }
    // No child reached the position, so the last one is taken and its length put back, which makes
    // r relative to that child again.
    r += caches.back().len;
    return caches.size() - 1;
  }
  std::pair<std::size_t, bool> find_elem(const FugueSpan& e) {
    // An inactive element has no active offset, so the cursor goes to its start.
    if (!e.is_activated()) return {0, true};
    return {static_cast<std::size_t>(std::max(r, 0)), true};
  }
};

// The left origin of the element at offset k of `e`.
std::optional<CompactId> left_origin_at(const FugueSpan& e, std::uint32_t k) {
  // Inside a run each element was typed after the one before it: in a run starting at counter 10,
  // the element at offset 3 has 12 as its left origin.
  if (k == 0) return e.origin_left;
  return compact(ID{e.id.peer, saturating_add(e.id.counter, k - 1)});
}

// The pointer is good only while the tree is unchanged, so insert makes its change after the last
// use.
struct Collected {
  LeafIndex leaf;
  const FugueSpan* elem;
};

}  // namespace

std::optional<RopeCursor> CrdtRope::query_prefer_left(std::int32_t p) const {
  ActiveFinder f{p, false};
  auto r = tree_.query(f);
  if (!r) return std::nullopt;
  return r->cursor;
}

std::optional<RopeCursor> CrdtRope::query_prefer_right(std::int32_t p) const {
  ActiveFinder f{p, true};
  auto r = tree_.query(f);
  if (!r) return std::nullopt;
  return r->cursor;
}

InsertResult CrdtRope::insert(std::int32_t pos, FugueSpan elem, const LeafLookup& lookup) {
  if (tree_.empty()) {
    if (pos != 0) die("assertion failed: pos == 0");
    return {tree_.push_back(std::move(elem)), {}};
  }
  // Prefer left puts the cursor directly behind the active element before `pos`, ahead of deleted
  // and future elements that follow, so the scan below gets to see them.
  RopeCursor start = *query_prefer_left(pos);
  const FugueSpan& at = tree_.elem(start.leaf);

  // Left origin: the element just before the cursor.
  std::optional<CompactId> left;
  if (start.offset > 0) {
    if (at.rle_len() < start.offset) {
      die("assertion failed: left_node.elem().rle_len() >= start.offset()");
    }
    left = compact(ID{at.id.peer, saturating_add(at.id.counter, start.offset - 1)});
  } else if (auto prev = tree_.prev_leaf(start.leaf)) {
    const FugueSpan& p = tree_.elem(*prev);
    if (p.rle_len() == 0) die("assertion failed: left_node.elem().rle_len() > 0");
    left = compact(ID{p.id.peer, saturating_add(p.id.counter, p.rle_len() - 1)});
  }

  // Scan: gather the elements in the future, up to the first one that is not (the right
  // origin).
  std::vector<Collected> collected;
  std::optional<CompactId> right;
  std::optional<LeafIndex> right_parent;
  std::optional<LeafIndex> scan = start.leaf;
  std::uint32_t offset = static_cast<std::uint32_t>(start.offset);
  if (offset >= at.rle_len()) {
    scan = tree_.next_leaf(start.leaf);
    offset = 0;
  }
  while (scan) {
    const FugueSpan& e = tree_.elem(*scan);
    // Future elements are not part of the op's own version, so they cannot be its right origin;
    // deleted ones that are not in the future can. A cursor inside an element takes the rest of
    // that element as right origin.
    if (offset == 0 && e.status.future) {
      collected.push_back({*scan, &e});
      scan = tree_.next_leaf(*scan);
      continue;
    }
    right = compact(ID{e.id.peer, saturating_add(e.id.counter, offset)});
    // The right origin counts as right parent only if it is a sibling, that is, has the same left
    // origin; otherwise right_parent stays empty.
    if (left_origin_at(e, offset) == left) right_parent = *scan;
    break;
  }

  // Place among the concurrent insertions: siblings (same left origin) are ordered by their
  // right parents' document order, then by peer; descendants of visited elements stay with
  // their ancestor's subtree.
  RopeCursor cursor = start;
  // True while the scan has passed siblings whose right parent comes earlier, without yet knowing
  // whether the new element goes before or behind them. The cursor stays in front of them until a
  // later sibling settles it.
  bool scanning = false;
  absl::InlinedVector<IdSpan, 4> visited;
  for (const Collected& c : collected) {
    const FugueSpan& o = *c.elem;
    if (o.origin_left != left) {
      bool in_visited = false;
      if (o.origin_left) {
        ID l = o.origin_left->to_id();
        for (const IdSpan& s : visited) {
          if (s.contains(l)) {
            in_visited = true;
            break;
          }
        }
      }
      // Neither a sibling nor a descendant of one already seen: the siblings' subtrees end here,
      // and so does the search.
      if (!in_visited) break;
    }
    visited.push_back(IdSpan(o.id.peer, o.id.counter, saturating_add(o.id.counter, o.rle_len())));
    bool move_past;
    if (o.origin_left == left) {
      std::strong_ordering order = std::strong_ordering::equal;
      if (o.origin_right != right) {
        std::optional<LeafIndex> o_parent;
        if (o.origin_right) {
          std::optional<LeafIndex> leaf = lookup(o.origin_right->to_id());
          if (!leaf) die("crdt_rope: right origin without a leaf");
          const FugueSpan& r = tree_.elem(*leaf);
          // Only the start of an element has its stored origin_left, so the comparison below would
          // be wrong for an ID in the middle of one.
          if (r.id.id() != o.origin_right->to_id()) {
            die("assertion failed: right origin starts its element");
          }
          if (r.origin_left == left) o_parent = *leaf;
        }
        order = tree_.cmp_pos(o_parent, right_parent);
      }
      if (order == std::strong_ordering::less) {
        scanning = true;
        continue;
      }
      if (order == std::strong_ordering::greater) {
        move_past = true;
      } else {
        // Same place on both sides: the smaller peer comes first.
        if (o.id.peer > elem.id.peer) break;
        move_past = true;
      }
    } else {
      // A descendant goes the way of its ancestor: passed if that was passed, left undecided while
      // scanning.
      move_past = !scanning;
    }
    if (move_past) {
      cursor = RopeCursor{c.leaf, o.rle_len()};
      scanning = false;
    }
  }

  elem.origin_left = left;
  elem.origin_right = right;
  auto r = tree_.insert_at_cursor(cursor, std::move(elem));
  InsertResult out{r.leaf, {}};
  // If the cursor lay inside an element, its tail now has a leaf of its own and the caller's map
  // must learn of it.
  if (r.split_tail) out.splitted.push_back(*r.split_tail);
  return out;
}

std::vector<LeafIndex> CrdtRope::delete_range(
    ID target_start, std::int32_t pos, std::int32_t len, bool reversed,
    const std::function<void(const FugueSpan&)>& on_deleted) {
  std::vector<LeafIndex> splitted;
  if (reversed && len != 1) {
    // Runs from right to left, so the lower positions stay valid and on_deleted sees the elements
    // in the order of the op's IDs. For 3 elements at 5, positions 7, 6 and 5 go, with target
    // counters +2, +1 and +0.
    for (std::int32_t k = len - 1; k >= 0; --k) {
      ID target{target_start.peer, saturating_add(target_start.counter, k)};
      auto s = delete_one_run(target, pos + k, 1, on_deleted);
      splitted.insert(splitted.end(), s.begin(), s.end());
    }
  } else {
    splitted = delete_one_run(target_start, pos, len, on_deleted);
  }
  // A leaf made by one cut may have joined a neighbour since.
  std::erase_if(splitted, [&](LeafIndex l) { return !tree_.contains(l); });
  std::sort(splitted.begin(), splitted.end(), [](LeafIndex a, LeafIndex b) {
    return std::pair(a.slot, a.generation) < std::pair(b.slot, b.generation);
  });
  splitted.erase(std::unique(splitted.begin(), splitted.end()), splitted.end());
  return splitted;
}

std::vector<LeafIndex> CrdtRope::delete_one_run(
    ID target_start, std::int32_t pos, std::int32_t len,
    const std::function<void(const FugueSpan&)>& on_deleted) {
  std::vector<LeafIndex> splitted;
  if (len <= 0 || tree_.empty()) return splitted;
  if (pos < 0 || static_cast<std::int64_t>(pos) + len > this->len()) {
    die("assertion failed: deletion inside the active length");
  }
  // The start prefers right and the end prefers left, so inactive elements at either edge stay
  // outside the run.
  RopeCursor start = *query_prefer_right(pos);
  RopeCursor end = *query_prefer_left(pos + len);
  bool one_elem = start.leaf == end.leaf;
  if (one_elem && !tree_.elem(start.leaf).is_activated()) {
    die("assertion failed: elem.is_activated()");
  }

  // Cut at the end first: when both places lie in one element the head keeps its leaf, so
  // the start offset stays valid.
  std::optional<LeafIndex> stop;
  std::size_t end_len = tree_.elem(end.leaf).rle_len();
  if (end.offset < end_len) {
    stop = tree_.split_leaf(end.leaf, end.offset);
    splitted.push_back(*stop);
  } else {
    stop = tree_.next_leaf(end.leaf);
  }
  // Deleting 4 elements at offset 3 of a run of 10 cuts at 7 and then at 3; the middle part
  // becomes `first` and the tail is `stop`, which is not included.
  LeafIndex first = start.leaf;
  if (start.offset > 0) {
    first = tree_.split_leaf(start.leaf, start.offset);
    splitted.push_back(first);
  }

  Counter t = target_start.counter;
  std::vector<LeafIndex> changed;
  std::vector<LeafIndex> empty;
  for (LeafIndex leaf : tree_.leaves_between(first, stop)) {
    FugueSpan& e = tree_.elem_mut(leaf);
    if (e.rle_len() == 0) {
      empty.push_back(leaf);
      continue;
    }
    // Elements already deleted or still in the future may lie between the active ones. They are
    // not this op's targets, so `t` does not advance over them.
    if (!e.is_activated()) continue;
    on_deleted(e);
    // Retreating this op adds -1 and brings the count back to 0; applying another op that deleted
    // the same element takes it to 2.
    e.status.delete_times = 1;
    // Base content learns its real ID here: with target counter 7, a first part of 3 elements gets
    // 7 and the next part 10.
    if (!e.real_id) {
      if (t == kMaxCounter) die("fugue_span: counter overflow in a compact id");
      e.real_id = compact(ID{target_start.peer, t});
    }
    t = saturating_add(t, e.rle_len());
    changed.push_back(leaf);
  }
  tree_.refresh_leaves(changed);
  for (LeafIndex leaf : empty) tree_.remove_leaf(leaf);

  // A deleted part cut out of one element joins a deleted neighbour it continues, so that
  // repeated backspacing keeps one element.
  if (one_elem && changed.size() == 1) {
    LeafIndex mid = changed[0];
    // After deleting position 5 and then 4, the new part stands before the deleted one and takes
    // it in. The leaf that disappears is struck from the result and the surviving one is added,
    // because it now holds IDs the map has under the other leaf.
    if (auto next = tree_.next_leaf(mid)) {
      if (FugueSpan::can_merge(tree_.elem(mid), tree_.elem(*next))) {
        FugueSpan tail = tree_.remove_leaf(*next);
        tree_.update_leaf(mid, [&](FugueSpan& e) { e.merge_right(tail); });
        std::erase(splitted, *next);
        splitted.push_back(mid);
      }
    }
    // `mid` may already have absorbed its right neighbour, so this step can join three parts into
    // one.
    if (auto prev = tree_.prev_leaf(mid)) {
      if (FugueSpan::can_merge(tree_.elem(*prev), tree_.elem(mid))) {
        FugueSpan part = tree_.remove_leaf(mid);
        tree_.update_leaf(*prev, [&](FugueSpan& e) { e.merge_right(part); });
        std::erase(splitted, mid);
        splitted.push_back(*prev);
      }
    }
  }
  return splitted;
}

void fmt_debug(std::string& out, const Cache& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "Cache", alternate)
      .field("len", v.len)
      .field("changed_num", v.changed_num)
      .finish();
}

}  // namespace zorl_internal::container::richtext::tracker::crdt_rope
