/*
 * Keeps, for each peer, a list of fragments sorted by counter that tells what its op IDs did, and
 * answers lookups by binary search over it. `insert` and `insert_whole` append to a peer's list,
 * and `update_from` later re-points inserted op IDs when their elements come to lie in another
 * leaf. `get_insert` and `iter` read the same lists, turning a counter into an offset from the
 * fragment's start. The search relies on fragments being added in rising counter order, and an
 * update must name op IDs already recorded as insertions, or `die` is called.
 */
#include "zorl-internal/container/richtext/tracker/id_to_cursor.hpp"

#include <algorithm>
#include <span>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::richtext::tracker::id_to_cursor {

using zorl_common::die;

namespace {

constexpr Counter kMaxCounter = 2147483647;

// The sum is formed in 64 bits and then clamped, so stepping past the last counter stays at
// 2147483647 instead of overflowing.
Counter saturating_add(Counter c, std::int64_t n) {
  std::int64_t s = static_cast<std::int64_t>(c) + n;
  return static_cast<Counter>(std::clamp<std::int64_t>(s, INT32_MIN, kMaxCounter));
}

// Walks a large set by op-ID offset; an offset at a piece boundary lands at the start of the
// later piece, the set's end at the end of the last piece.
struct OffsetFinder {
  std::uint32_t r;
  // Each skipped child takes its length off `r`, so `r` ends up relative to the chosen child. With
  // lengths 3 and 4, offset 3 skips the first (3 > 3 fails) and gives child 1 with r = 0. `caches`
  // must not be empty.
  std::size_t find_child(std::span<const std::uint32_t> caches) {
    for (std::size_t i = 0; i < caches.size(); ++i) {
      if (caches[i] > r) return i;
      r -= caches[i];
    }
    // Reached only by an offset at or past the total. The last length is put back so that `r`
    // counts from the start of the last child: with lengths 3 and 4, offset 7 gives child 1 with r
    // = 4.
    r += caches.back();
    return caches.size() - 1;
  }
  std::pair<std::size_t, bool> find_elem(const Insert& e) { return {r, r < e.len}; }
};

// Index of the fragment with the greatest counter not above `c`; none when all start later.
std::optional<std::size_t> find_fragment(const std::vector<Fragment>& frags, Counter c) {
  // `upper_bound` finds the first fragment starting after `c`, so the answer is the one before it:
  // for starts 0 and 10, c = 12 gives index 1. That fragment may end before `c`, as counters can
  // have gaps, so callers also compare with its end().
  auto it = std::upper_bound(frags.begin(), frags.end(), c,
                             [](Counter v, const Fragment& f) { return v < f.counter; });
  if (it == frags.begin()) return std::nullopt;
  return static_cast<std::size_t>(it - frags.begin() - 1);
}

bool is_forward(const IdSpan& s) { return s.counter.start < s.counter.end; }

}  // namespace

// ---- InsertSet ----

InsertSet::InsertSet(LeafIndex leaf, std::uint32_t len) : len_(len) {
  pieces_.push_back({leaf, len});
}

// The tree is held by a unique_ptr, so a copy must clone it; updating one set then leaves the
// other unchanged.
InsertSet::InsertSet(const InsertSet& other)
    : pieces_(other.pieces_),
      len_(other.len_),
      large_(other.large_ ? std::make_unique<LargeInsertSet>(*other.large_) : nullptr) {}

InsertSet& InsertSet::operator=(const InsertSet& other) {
  if (this != &other) {
    pieces_ = other.pieces_;
    len_ = other.len_;
    large_ = other.large_ ? std::make_unique<LargeInsertSet>(*other.large_) : nullptr;
  }
  return *this;
}

std::vector<Insert> InsertSet::all_pieces() const {
  if (!large_) return {pieces_.begin(), pieces_.end()};
  std::vector<Insert> out;
  large_->for_each([&](LeafIndex, const Insert& e) { out.push_back(e); });
  return out;
}

void InsertSet::extend_last(std::uint32_t n) {
  // The total in `len_` is raised together with the piece below; a tree keeps its own total and is
  // refused here.
  if (large_ || pieces_.empty()) die("internal error: entered unreachable code");
  pieces_.back().len += n;
  len_ += n;
}

void InsertSet::update(std::uint32_t from, std::uint32_t to, LeafIndex leaf) {
  // The switch to a tree comes before the empty-range test, so even an update of nothing can
  // trigger it.
  if (!large_ && pieces_.size() >= kMaxSmallPieces) {
    large_ = std::make_unique<LargeInsertSet>();
    for (const Insert& p : pieces_) large_->push(p);
    pieces_.clear();
    // From here on len() reads the tree's root cache, and the inline count no longer matters.
    len_ = 0;
  }
  if (from == to) return;
  if (!large_) {
    // Rebuilds the list with one new piece in place of what the range covered. A piece of 10 in
    // leaf A, updated at 3..5 to leaf B, becomes A 3, B 2, A 5. `len_` is not touched, so `to`
    // must not exceed it.
    absl::InlinedVector<Insert, 1> out;
    bool placed = false;
    std::uint32_t off = 0;
    for (const Insert& p : pieces_) {
      std::uint32_t start = off, end = off + p.len;
      off = end;
      if (end <= from || start >= to) {
        if (start >= to && !placed) {
          out.push_back({leaf, to - from});
          placed = true;
        }
        out.push_back(p);
        continue;
      }
      if (start < from) out.push_back({p.leaf, from - start});
      // A range over several pieces adds its new piece at the first overlap only; later overlaps
      // contribute just what sticks out past `to`.
      if (!placed) {
        out.push_back({leaf, to - from});
        placed = true;
      }
      if (end > to) out.push_back({p.leaf, end - to});
    }
    if (!placed) out.push_back({leaf, to - from});
    pieces_ = std::move(out);
    return;
  }
  // Both ends are cut so that piece borders fall on `from` and `to`. The leaves between them then
  // change only their `leaf`, so the cached lengths stay right.
  OffsetFinder at_to{to};
  auto to_cursor = large_->query(at_to);
  if (!to_cursor) return;
  std::optional<LeafIndex> stop = large_->split_at_cursor(to_cursor->cursor);
  OffsetFinder at_from{from};
  // `from` is looked up after the cut at `to`, since that cut may change the tree a cursor points
  // into.
  std::optional<LeafIndex> first = large_->split_at_cursor(large_->query(at_from)->cursor);
  if (!first) return;
  for (LeafIndex l : large_->leaves_between(*first, stop)) {
    large_->update_leaf(l, [&](Insert& e) { e.leaf = leaf; });
  }
}

std::optional<LeafIndex> InsertSet::leaf_at(std::uint32_t offset) const {
  // Needed for the tree form, where OffsetFinder would place an offset at the end in the last
  // piece instead of reporting none.
  if (offset >= len()) return std::nullopt;
  if (large_) {
    OffsetFinder f{offset};
    auto q = large_->query(f);
    if (!q) return std::nullopt;
    return large_->elem(q->cursor.leaf).leaf;
  }
  std::uint32_t off = 0;
  for (const Insert& p : pieces_) {
    if (offset < off + p.len) return p.leaf;
    off += p.len;
  }
  return std::nullopt;
}

void InsertSet::iter_range(PeerID peer, Counter counter, Counter from, Counter to,
                           std::vector<Piece>& out) const {
  // `e` is the piece's offset within the set. For counter 100, pieces of 4 and 6 and the range
  // 102..107, the results are 102..104 and 104..107.
  auto emit = [&](std::int64_t e, const Insert& p) {
    std::int64_t lo = std::max<std::int64_t>(counter + e, from);
    std::int64_t hi = std::min<std::int64_t>(counter + e + p.len, to);
    if (lo < hi) {
      out.push_back({IdSpan(peer, static_cast<Counter>(lo), static_cast<Counter>(hi)), p.leaf});
    }
  };
  if (!large_) {
    std::int64_t e = 0;
    for (const Insert& p : pieces_) {
      if (counter + e >= to) break;
      emit(e, p);
      e += p.len;
    }
    return;
  }
  // A range that begins before the set starts at offset 0; one that begins at or past its end
  // yields nothing.
  std::int64_t start = std::max<std::int64_t>(static_cast<std::int64_t>(from) - counter, 0);
  if (start >= len()) return;
  OffsetFinder f{static_cast<std::uint32_t>(start)};
  auto q = large_->query(f);
  if (!q) return;
  std::optional<LeafIndex> at = q->cursor.leaf;
  // This is the offset of the piece's start, not of `from`; `emit` does the clipping.
  std::int64_t e = large_->prefix_cache(*at);
  while (at && counter + e < to) {
    const Insert& p = large_->elem(*at);
    emit(e, p);
    e += p.len;
    at = large_->next_leaf(*at);
  }
}

// ---- Cursor ----

std::uint32_t cursor_len(const Cursor& c) {
  if (auto* set = std::get_if<InsertSet>(&c)) return set->len();
  if (auto* span = std::get_if<IdSpan>(&c)) return span->atom_len();
  return 1;
}

bool cursor_can_merge(const Cursor& a, const Cursor& b) {
  if (auto* sa = std::get_if<InsertSet>(&a)) {
    auto* sb = std::get_if<InsertSet>(&b);
    if (!sb || sa->is_large() || sb->is_large() || sa->pieces().empty()) return false;
    // Only a single op ID in the last piece's leaf may join, because the merge merely lengthens
    // that piece.
    return sb->len() == 1 && sb->pieces().size() == 1 &&
           sb->pieces()[0].leaf == sa->pieces().back().leaf;
  }
  auto* da = std::get_if<IdSpan>(&a);
  auto* db = std::get_if<IdSpan>(&b);
  if (!da || !db || da->peer != db->peer) return false;
  std::uint32_t la = da->atom_len(), lb = db->atom_len();
  Counter as = da->counter.start, ae = da->counter.end;
  Counter bs = db->counter.start;
  // One deleted element has no direction yet, so a neighbour on either side fits: after 5, both 6
  // and 4 do.
  if (la == 1 && lb == 1) return bs == as + 1 || bs == as - 1;
  // The longer span sets the direction: 5 can join 6..9 or the backward 4..1.
  if (la == 1) return is_forward(*db) ? as == bs - 1 : as == bs + 1;
  // The end is exclusive in both directions: 9..7 covers 9 and 8, so 7 comes next.
  if (lb == 1) return bs == ae;
  return bs == ae && is_forward(*da) == is_forward(*db);
}

void cursor_merge_right(Cursor& a, const Cursor& b) {
  if (auto* sa = std::get_if<InsertSet>(&a)) {
    auto* sb = std::get_if<InsertSet>(&b);
    if (!sb) die("internal error: entered unreachable code");
    if (sb->len() != 1) die("assertion failed: b.len == 1");
    sa->extend_last(1);
    return;
  }
  auto* da = std::get_if<IdSpan>(&a);
  auto* db = std::get_if<IdSpan>(&b);
  if (!da || !db) die("internal error: entered unreachable code");
  if (db->atom_len() == 1) {
    if (da->atom_len() == 1) {
      // The second element fixes the direction: 5 then 6 becomes 5..7, while 5 then 4 becomes
      // 5..3.
      bool up = db->counter.start == da->counter.start + 1;
      da->counter.end = up ? da->counter.start + 2 : da->counter.start - 2;
    } else {
      da->counter.end += is_forward(*da) ? 1 : -1;
    }
    return;
  }
  // Adjacency is not checked again, so cursor_can_merge must have agreed. A single 5 followed by
  // 4..1 becomes 5..1.
  da->counter.end = db->counter.end;
}

// ---- IdToCursor ----

void IdToCursor::insert(PeerID peer, Counter counter, Cursor cursor) {
  std::vector<Fragment>& frags = map_[peer];
  if (!frags.empty()) {
    Fragment& last = frags.back();
    // A counter below the last end would break the order find_fragment searches by. A higher one
    // is accepted and leaves a gap.
    if (last.end() > counter) die("id_to_cursor: op IDs recorded out of order");
    if (last.end() == counter && cursor_can_merge(last.cursor, cursor) &&
        last.len() + cursor_len(cursor) < kMaxFragmentLen) {
      cursor_merge_right(last.cursor, cursor);
      return;
    }
  }
  auto* set = std::get_if<InsertSet>(&cursor);
  // A run of 600 op IDs in one leaf becomes fragments of 256, 256 and 88. Deletions are not
  // divided, whatever their length.
  if (set && !set->is_large() && set->len() > kMaxFragmentLen) {
    if (set->pieces().size() != 1) die("assertion failed: set.set.len() == 1");
    LeafIndex leaf = set->pieces()[0].leaf;
    std::uint32_t left = set->len();
    Counter c = counter;
    while (left > 0) {
      std::uint32_t n = std::min(left, kMaxFragmentLen);
      frags.push_back({InsertSet(leaf, n), c});
      c = saturating_add(c, n);
      left -= n;
    }
    return;
  }
  frags.push_back({std::move(cursor), counter});
}

void IdToCursor::insert_whole(PeerID peer, Counter counter, Cursor cursor) {
  // Neither order nor overlap is checked here, so the caller must keep counters rising.
  map_[peer].push_back({std::move(cursor), counter});
}

std::optional<LeafIndex> IdToCursor::get_insert(ID id) const {
  // None for an unknown peer, a counter before the first fragment or one in a gap. Asking for an
  // op ID that deleted something ends in `die`.
  auto it = map_.find(id.peer);
  if (it == map_.end()) return std::nullopt;
  auto i = find_fragment(it->second, id.counter);
  if (!i) return std::nullopt;
  const Fragment& f = it->second[*i];
  if (id.counter >= f.end()) return std::nullopt;
  std::uint32_t offset = static_cast<std::uint32_t>(id.counter - f.counter);
  if (auto* set = std::get_if<InsertSet>(&f.cursor)) return set->leaf_at(offset);
  if (auto* move = std::get_if<Move>(&f.cursor)) {
    if (offset != 0) die("assertion failed: pos == 0");
    return move->to;
  }
  die("internal error: entered unreachable code");
}

Counter IdToCursor::update_from(std::vector<Fragment>& frags, Counter u, Counter end,
                                LeafIndex leaf, const char* move_message) {
  std::size_t i = find_fragment(frags, u).value_or(0);
  while (u < end && i < frags.size()) {
    Fragment& f = frags[i];
    // A gap, or a start before the first fragment, stops the walk short of `end`; the callers
    // detect this by comparing the returned counter.
    if (f.end() <= u || f.counter > u) break;
    std::int64_t from = static_cast<std::int64_t>(u) - f.counter;
    std::int64_t to = std::min<std::int64_t>(f.len(), static_cast<std::int64_t>(end) - f.counter);
    if (from > to) die("assertion failed: from <= to");
    if (to > f.len()) die("assertion failed: to <= self.rle_len()");
    if (std::holds_alternative<Move>(f.cursor)) die(move_message);
    auto* set = std::get_if<InsertSet>(&f.cursor);
    if (!set) die("internal error: entered unreachable code");
    set->update(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), leaf);
    // Continues where this fragment's share ended. With fragments 0..256 and 256..300, updating
    // 250..260 covers offsets 250..256 of the first and 0..4 of the second.
    u = static_cast<Counter>(f.counter + to);
    ++i;
  }
  return u;
}

void IdToCursor::update_insert(IdSpan span, LeafIndex leaf) {
  auto it = map_.find(span.peer);
  if (it == map_.end()) die("id_to_cursor: update of a peer without fragments");
  // The span must run forward: with its start above its end the walk does nothing and the check
  // below fails.
  Counter u = update_from(it->second, span.counter.start, span.counter.end, leaf,
                          "internal error: entered unreachable code: update_insert on Move");
  if (u != span.counter.end) die("assertion failed: u == span.end");
}

void IdToCursor::update_insert_many(PeerID peer,
                                    std::span<const std::pair<IdSpan, LeafIndex>> items) {
  auto it = map_.find(peer);
  if (it == map_.end()) die("id_to_cursor: update of a peer without fragments");
  for (const auto& [span, leaf] : items) {
    Counter u = update_from(it->second, span.counter.start, span.counter.end, leaf,
                            "internal error: entered unreachable code: update_insert_many on Move");
    if (u != span.counter.end) die("assertion failed: u == span.end");
  }
}

std::vector<IterItem> IdToCursor::iter(IdSpan span) const {
  std::vector<IterItem> out;
  auto it = map_.find(span.peer);
  if (it == map_.end() || span.is_empty()) return out;
  const std::vector<Fragment>& frags = it->second;
  // A backward span is turned round here, so results come in counter order either way.
  Counter lo = span.counter.norm_start();
  Counter hi = span.counter.norm_end();
  std::vector<InsertSet::Piece> pieces;
  for (std::size_t i = find_fragment(frags, lo).value_or(0);
       i < frags.size() && frags[i].counter < hi; ++i) {
    const Fragment& f = frags[i];
    // When `lo` falls in a gap, the search yields the fragment before the gap, which has nothing
    // to give.
    if (f.end() <= lo) continue;
    if (auto* set = std::get_if<InsertSet>(&f.cursor)) {
      pieces.clear();
      set->iter_range(span.peer, f.counter, lo, hi, pieces);
      for (const auto& p : pieces) out.push_back(InsertItem{p.ids, p.leaf});
    } else if (auto* target = std::get_if<IdSpan>(&f.cursor)) {
      std::int64_t flen = f.len();
      // `t` and `o` are offsets into the deletion. For ops from 20 on that deleted 9..4, asking
      // for 21..23 gives t = 1, o = 3 and the target 8..6, that is 8 and 7. A forward target 4..9
      // would give 5..7.
      std::int64_t t = std::clamp<std::int64_t>(static_cast<std::int64_t>(lo) - f.counter, 0, flen);
      std::int64_t o = std::clamp<std::int64_t>(static_cast<std::int64_t>(hi) - f.counter, 0, flen);
      if (t > o) die("assertion failed: from <= to");
      if (o - t > target->atom_len()) die("assertion failed: len <= self.content_len()");
      if (t == o) continue;
      Counter s = target->counter.start;
      if (is_forward(*target)) {
        out.push_back(DeleteItem{
            IdSpan(target->peer, static_cast<Counter>(s + t), static_cast<Counter>(s + o))});
      } else {
        out.push_back(DeleteItem{
            IdSpan(target->peer, static_cast<Counter>(s - t), static_cast<Counter>(s - o))});
      }
    } else {
      const Move& m = std::get<Move>(f.cursor);
      out.push_back(MoveItem{m.from, m.to, span.peer, f.counter});
    }
  }
  return out;
}

std::span<const Fragment> IdToCursor::fragments(PeerID peer) const {
  // The result is a view into the peer's vector, so a later insertion for that peer can invalidate
  // it.
  auto it = map_.find(peer);
  if (it == map_.end()) return {};
  return it->second;
}

}  // namespace zorl_internal::container::richtext::tracker::id_to_cursor
