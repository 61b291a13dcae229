#include "zorl-internal/container/richtext/style_range_map.hpp"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::richtext::style_range_map {

using zorl_common::die;
using zorl_common::generic_btree::Cursor;
using zorl_common::generic_btree::LeafIndex;

// ---- StyleValue ----

bool StyleValue::insert(SharedStyleOp op) {
  auto it = std::lower_bound(ops_.begin(), ops_.end(), op, [](const auto& a, const auto& b) {
    return config::style_op_less(*a, *b);
  });
  if (it != ops_.end() && (*it)->idlp() == op->idlp()) return false;
  ops_.insert(it, std::move(op));
  return true;
}

bool StyleValue::contains(const StyleOp& op) const {
  return std::any_of(ops_.begin(), ops_.end(),
                     [&](const SharedStyleOp& o) { return o->idlp() == op.idlp(); });
}

bool StyleValue::remove(const StyleOp& op) {
  auto it = std::find_if(ops_.begin(), ops_.end(),
                         [&](const SharedStyleOp& o) { return o->idlp() == op.idlp(); });
  if (it == ops_.end()) return false;
  ops_.erase(it);
  return true;
}

bool operator==(const StyleValue& a, const StyleValue& b) {
  if (a.ops_.size() != b.ops_.size()) return false;
  for (std::size_t i = 0; i < a.ops_.size(); ++i) {
    if (a.ops_[i] != b.ops_[i] && !(*a.ops_[i] == *b.ops_[i])) return false;
  }
  return true;
}

// ---- Styles and StyleMeta ----

bool Styles::has_key_value(std::string_view key, const zorl_common::ZorlValue& value) const {
  auto it = styles.find(StyleKey(key));
  if (it == styles.end()) return false;
  const SharedStyleOp* op = it->second.in_force();
  return op != nullptr && (*op)->value == value;
}

const Styles& EMPTY_STYLES() {
  static const Styles* empty = new Styles();
  return *empty;
}

StyleMeta StyleMeta::from(const Styles& styles) {
  StyleMeta meta;
  meta.map.reserve(styles.styles.size());
  for (const auto& [key, value] : styles.styles) {
    const SharedStyleOp* op = value.in_force();
    if (op == nullptr) continue;
    meta.map.emplace(key, StyleMetaItem{(*op)->value, (*op)->peer, (*op)->lamport});
  }
  return meta;
}

StyleMeta StyleMeta::from(Styles&& styles) {
  StyleMeta meta = from(static_cast<const Styles&>(styles));
  styles.styles.clear();
  return meta;
}

std::optional<zorl_common::ZorlMap> StyleMeta::to_option_map() const {
  if (map.empty()) return std::nullopt;
  zorl_common::ZorlMap out;
  for (const auto& [key, item] : map) out.emplace(key.to_string(), item.value);
  return out;
}

zorl_common::ZorlMap StyleMeta::to_map_without_null_value() const {
  zorl_common::ZorlMap out;
  for (const auto& [key, item] : map) {
    if (!item.value.is_null()) out.emplace(key.to_string(), item.value);
  }
  return out;
}

// ---- runs ----

void Elem::join_pending() const {
  if (pending_.empty()) return;
  for (SharedStyleOp& op : pending_) styles_.styles[op->key].insert(std::move(op));
  pending_.clear();
  pending_.shrink_to_fit();
}

bool Elem::has_key(const StyleKey& key) const {
  auto it = styles_.styles.find(key);
  if (it != styles_.styles.end() && !it->second.empty()) return true;
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const SharedStyleOp& op) { return op->key == key; });
}

bool Elem::has_key_value(const StyleKey& key, const zorl_common::ZorlValue& value) const {
  // The op in force is the greatest; of two equal in order the one added first stays.
  const StyleOp* in_force = nullptr;
  if (auto it = styles_.styles.find(key); it != styles_.styles.end()) {
    if (const SharedStyleOp* op = it->second.in_force()) in_force = op->get();
  }
  for (const SharedStyleOp& op : pending_) {
    if (op->key != key) continue;
    if (in_force == nullptr || config::style_op_less(*in_force, *op)) in_force = op.get();
  }
  return in_force != nullptr && in_force->value == value;
}

std::optional<Elem> Elem::try_insert(Elem other) {
  if (len == 0 || styles() == other.styles()) {
    len += other.len;
    return std::nullopt;
  }
  return other;
}

void RangeNumMapTrait::merge_right(Elem&, const Elem&) {
  die("StyleRangeMap: style runs never merge");
}
void RangeNumMapTrait::merge_left(Elem&, const Elem&) {
  die("StyleRangeMap: style runs never merge");
}

Elem RangeNumMapTrait::split(Elem& e, std::size_t offset) {
  Elem tail{e.styles(), e.len - offset};
  e.len = offset;
  return tail;
}

namespace {

// Descends to the run holding a position; the last run takes positions at or past the end.
// Runs of length 0 are passed over.
struct PosFinder {
  std::uint64_t left;
  std::size_t find_child(std::span<const std::uint64_t> caches) {
    std::size_t i = 0;
    for (; i + 1 < caches.size(); ++i) {
      if (left < caches[i]) break;
      left -= caches[i];
    }
    return i;
  }
  std::pair<std::size_t, bool> find_elem(const Elem& e) {
    return {static_cast<std::size_t>(left), left < e.len};
  }
};

}  // namespace

StyleRangeMap::StyleRangeMap() { tree_.push_back(Elem{Styles{}, kMaxLen}); }

std::optional<Cursor> StyleRangeMap::find(std::uint64_t pos) const {
  PosFinder finder{pos};
  auto result = tree_.query(finder);
  if (!result) return std::nullopt;
  return result->cursor;
}

std::optional<LeafIndex> StyleRangeMap::split_at(std::uint64_t pos) const {
  auto cursor = find(pos);
  if (!cursor) return std::nullopt;
  return tree_.split_at_cursor(*cursor);
}

void StyleRangeMap::annotate(std::uint64_t start, std::uint64_t end, SharedStyleOp op,
                             AnnotateSink* sink) {
  if (tree_.empty()) die("StyleRangeMap: annotate on a map without runs");
  has_style_ = true;
  write_laid();
  annotate_runs(start, end, std::move(op), sink);
}

void StyleRangeMap::annotate_runs(std::uint64_t start, std::uint64_t end, SharedStyleOp op,
                                  AnnotateSink* sink) const {
  write_at_once_ = true;
  std::optional<LeafIndex> stop = split_at(end);
  std::optional<LeafIndex> first = start < end ? split_at(start) : stop;
  if (!first) return;
  std::vector<LeafIndex> empty_runs;
  for (LeafIndex leaf : tree_.leaves_between(*first, stop)) {
    // Styles are not part of the aggregate, so the element changes without a refresh.
    Elem& run = tree_.elem_mut(leaf);
    run.add(op);
    if (sink != nullptr) {
      sink->items.emplace_back(StyleMeta::from(run.styles()),
                               EntityRange{sink->pos, sink->pos + run.len});
      sink->pos += run.len;
    }
    if (run.len == 0) empty_runs.push_back(leaf);
  }
  for (LeafIndex leaf : empty_runs) tree_.remove_leaf(leaf);
}

void StyleRangeMap::lay(std::uint64_t start, std::uint64_t end, SharedStyleOp op) {
  if (write_at_once_ || !laid_ids_.insert({op->lamport, op->peer}).second) {
    annotate(start, end, std::move(op));
    return;
  }
  if (tree_.empty()) die("StyleRangeMap: annotate on a map without runs");
  has_style_ = true;
  // The same splits as `annotate`; no run of no length lies between them, so the mark covers
  // exactly the runs from `first` up to `stop`.
  std::optional<LeafIndex> stop = split_at(end);
  std::optional<LeafIndex> first = start < end ? split_at(start) : stop;
  if (!first || (stop && *first == *stop)) return;
  tree_.elem_mut(*first).laid_starts += 1;
  laid_.push_back({std::move(op), start, end});
}

namespace {

// Slots 0..n-1, each free or taken, in a Fenwick tree of free counts: the x-th free slot is
// found and a slot taken in a logarithmic number of steps.
class FreeSlots {
 public:
  explicit FreeSlots(std::size_t n) : counts_(n + 1, 0) {
    for (std::size_t i = 1; i <= n; ++i) {
      counts_[i] += 1;
      const std::size_t up = i + (i & (~i + 1));
      if (up <= n) counts_[up] += counts_[i];
    }
  }
  // The slot that is the x-th free one, counting from 0; there must be more than x free.
  std::uint64_t select(std::uint64_t x) const {
    const std::size_t n = counts_.size() - 1;
    std::size_t at = 0;
    std::uint64_t left = x + 1;
    for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
      if (at + step <= n && counts_[at + step] < left) {
        at += step;
        left -= counts_[at];
      }
    }
    if (at >= n) die("StyleRangeMap: no free slot left");
    return at;
  }
  void take(std::uint64_t slot) {
    for (std::size_t i = static_cast<std::size_t>(slot) + 1; i < counts_.size();
         i += i & (~i + 1)) {
      counts_[i] -= 1;
    }
  }

 private:
  std::vector<std::uint64_t> counts_;
};

}  // namespace

void StyleRangeMap::lay_all(std::vector<MarkToLay> marks) {
  bool batch = !write_at_once_;
  zorl_common::FxHashSet<std::pair<zorl_common::Lamport, zorl_common::PeerID>> ids;
  for (std::size_t i = 0; batch && i < marks.size(); ++i) {
    const std::pair id{marks[i].op->lamport, marks[i].op->peer};
    batch = !laid_ids_.contains(id) && ids.insert(id).second;
  }
  if (!batch) {
    for (MarkToLay& mark : marks) {
      if (mark.places_anchors) {
        make_room(mark.end, 1);
        make_room(mark.start, 1);
      }
      lay(mark.start, mark.style_end, std::move(mark.op));
    }
    return;
  }
  if (tree_.empty()) die("StyleRangeMap: annotate on a map without runs");
  // Forward: the runs change as they would mark by mark. Only the ranges laid before the batch
  // move with each place; those of the batch are not known yet.
  std::vector<bool> placed(marks.size(), false);
  std::vector<bool> covers(marks.size(), false);
  std::uint64_t top = 0;
  std::uint64_t places = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const MarkToLay& mark = marks[i];
    if (mark.places_anchors && has_style_) {
      insert_laid(mark.end, 1, false);
      insert_laid(mark.start, 1, false);
      placed[i] = true;
      places += 2;
    }
    has_style_ = true;
    std::optional<LeafIndex> stop = split_at(mark.style_end);
    std::optional<LeafIndex> first = mark.start < mark.style_end ? split_at(mark.start) : stop;
    if (first && !(stop && *first == *stop)) {
      tree_.elem_mut(*first).laid_starts += 1;
      covers[i] = true;
    }
    top = std::max({top, mark.start, mark.end, mark.style_end});
  }
  // Backward: whatever stood at position x when mark i was laid stands, in the end, in the x-th
  // slot among those the places made after it do not take. Places are one position each.
  FreeSlots slots(static_cast<std::size_t>(top + places + 2));
  std::vector<LaidMark> found(marks.size());
  for (std::size_t i = marks.size(); i-- > 0;) {
    MarkToLay& mark = marks[i];
    if (covers[i]) {
      found[i] = {std::move(mark.op), slots.select(mark.start),
                  slots.select(mark.style_end - 1) + 1};
    }
    if (placed[i]) {
      // The start's place was made last; before it, the end's stood at `end`.
      slots.take(slots.select(mark.start));
      slots.take(slots.select(mark.end));
    }
  }
  laid_ids_.insert(ids.begin(), ids.end());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (covers[i]) laid_.push_back(std::move(found[i]));
  }
}

void StyleRangeMap::write_laid() const {
  if (laid_.empty()) return;
  std::vector<LaidMark> laid = std::move(laid_);
  laid_.clear();
  laid_ids_.clear();
  // The runs are split at every laid range's ends already, so each mark lands on the runs it
  // would have landed on when it was laid, and their sets come out as annotating at once
  // would have made them.
  for (LaidMark& mark : laid) annotate_runs(mark.start, mark.end, std::move(mark.op), nullptr);
}

const Styles& StyleRangeMap::insert(std::uint64_t pos, std::uint64_t len) {
  if (!laid_.empty()) {
    if (len > 0) {
      insert_laid(pos, len, true);
      return laid_answer_;
    }
    write_laid();
  }
  if (!has_style_) return EMPTY_STYLES();
  // Nothing arriving may leave a run of no length at a boundary.
  if (len == 0) write_at_once_ = true;
  if (pos == 0) {
    if (tree_.empty()) {
      tree_.push_back(Elem{Styles{}, len});
      return EMPTY_STYLES();
    }
    LeafIndex first = *tree_.first_leaf();
    const Elem& head = tree_.elem(first);
    if (head.styles_empty() || head.len == 0) {
      tree_.update_leaf(first, [&](Elem& e) { e.len += len; });
    } else {
      tree_.insert_before(first, Elem{Styles{}, len});
    }
    return EMPTY_STYLES();
  }
  std::uint64_t total = this->len();
  if (pos == total) {
    tree_.push_back(Elem{Styles{}, len});
    return EMPTY_STYLES();
  }
  if (pos > total) die("StyleRangeMap: insertion beyond the map");
  Cursor left = *find(pos - 1);
  if (left.offset + 1 < tree_.elem(left.leaf).len) {
    tree_.update_leaf(left.leaf, [&](Elem& e) { e.len += len; });
    return tree_.elem(left.leaf).styles();
  }
  LeafIndex right = *tree_.next_leaf(left.leaf);
  // The new positions get only the ops in force on both sides of the boundary. Beside a run
  // under many marks the other is often bare: then the marked side is not even read. Otherwise
  // the smaller side is walked.
  Styles shared;
  const Elem& left_run = tree_.elem(left.leaf);
  const Elem& right_run = tree_.elem(right);
  const bool bare = left_run.styles_empty() || right_run.styles_empty();
  const Styles* l = bare ? &EMPTY_STYLES() : &left_run.styles();
  const Styles* r = bare ? &EMPTY_STYLES() : &right_run.styles();
  if (l->styles.size() > r->styles.size()) std::swap(l, r);
  for (const auto& [key, ops] : l->styles) {
    auto it = r->styles.find(key);
    if (it == r->styles.end()) continue;
    StyleValue both;
    for (const SharedStyleOp& op : ops.ops()) {
      if (it->second.contains(*op)) both.insert(op);
    }
    if (!both.empty()) shared.styles.emplace(key, std::move(both));
  }
  std::optional<Elem> rest;
  tree_.update_leaf(right, [&](Elem& e) { rest = e.try_insert(Elem{std::move(shared), len}); });
  if (!rest) return tree_.elem(right).styles();
  LeafIndex added = tree_.insert_after(left.leaf, std::move(*rest));
  return tree_.elem(added).styles();
}

void StyleRangeMap::make_room(std::uint64_t pos, std::uint64_t len) {
  if (!laid_.empty() && len > 0) {
    insert_laid(pos, len, false);
    return;
  }
  (void)insert(pos, len);
}

// While marks are laid no run holds a style of its own, so a run's styles are the laid marks
// covering it, and those cover a run exactly when they cover its first position. That makes the
// decisions of `insert` readable from where marks start: the head run is bare when no mark
// starts at 0, and at a boundary the ops shared by both sides equal the right run's styles
// exactly when no mark starts there (the right run then takes the positions).
void StyleRangeMap::insert_laid(std::uint64_t pos, std::uint64_t len, bool answer) {
  const std::uint64_t total = this->len();
  if (pos > total) die("StyleRangeMap: insertion beyond the map");
  const auto grow = [&](LeafIndex leaf) {
    tree_.update_leaf(leaf, [&](Elem& e) { e.len += len; });
  };
  if (pos == 0) {
    LeafIndex first = *tree_.first_leaf();
    const Elem& head = tree_.elem(first);
    if (head.laid_starts == 0 || head.len == 0) {
      grow(first);
    } else {
      tree_.insert_before(first, Elem{Styles{}, len});
    }
  } else if (pos == total) {
    tree_.push_back(Elem{Styles{}, len});
  } else {
    Cursor left = *find(pos - 1);
    if (left.offset + 1 < tree_.elem(left.leaf).len) {
      grow(left.leaf);
    } else {
      LeafIndex right = *tree_.next_leaf(left.leaf);
      if (tree_.elem(right).laid_starts == 0) {
        grow(right);
      } else {
        tree_.insert_after(left.leaf, Elem{Styles{}, len});
      }
    }
  }
  // A mark starting at `pos` does not take the new positions (a new run holds them, or they
  // went before the head); one ending there does not either.
  for (LaidMark& mark : laid_) {
    if (mark.start >= pos) mark.start += len;
    if (mark.end > pos) mark.end += len;
  }
  if (!answer) return;
  laid_answer_ = Styles{};
  for (const LaidMark& mark : laid_) {
    if (mark.start <= pos && pos < mark.end) laid_answer_.styles[mark.op->key].insert(mark.op);
  }
}

Styles StyleRangeMap::inherited_at(std::uint64_t pos) const {
  if (pos == 0 || pos >= len()) return {};
  if (!laid_.empty()) {
    // Inside a run, or at a boundary with ops on both sides: the marks over pos - 1 and pos.
    Styles out;
    for (const LaidMark& mark : laid_) {
      if (mark.start < pos && pos < mark.end) out.styles[mark.op->key].insert(mark.op);
    }
    return out;
  }
  const std::vector<RangeRun> left = iter_range(pos - 1, pos);
  const RangeRun& holder = left.front();
  if (holder.to < holder.run_len) return holder.styles();
  const Styles& next = iter_range(pos, pos + 1).front().styles();
  Styles shared;
  for (const auto& [key, ops] : holder.styles().styles) {
    auto it = next.styles.find(key);
    if (it == next.styles.end()) continue;
    StyleValue both;
    for (const auto& op : ops.ops()) {
      if (it->second.contains(*op)) both.insert(op);
    }
    if (!both.empty()) shared.styles.emplace(key, std::move(both));
  }
  return shared;
}

void StyleRangeMap::delete_range(std::uint64_t start, std::uint64_t end) {
  if (!has_style_ || end <= start) return;
  auto cursor = find(start);
  if (!cursor) return;
  const Elem& run = tree_.elem(cursor->leaf);
  if (cursor->offset + (end - start) <= run.len) {
    if (run.len == end - start) {
      tree_.remove_leaf(cursor->leaf);
    } else {
      tree_.update_leaf(cursor->leaf, [&](Elem& e) { e.len -= end - start; });
    }
  } else {
    std::optional<LeafIndex> stop = split_at(end);
    std::optional<LeafIndex> first = split_at(start);
    if (!first) return;
    for (LeafIndex leaf : tree_.leaves_between(*first, stop)) tree_.remove_leaf(leaf);
  }
  if (!laid_.empty()) forget_deleted(start, end);
}

// The runs of the deleted positions are gone: a laid mark over nothing else goes with them, the
// others close up, and the marks now starting at `start` start at the run that begins there.
void StyleRangeMap::forget_deleted(std::uint64_t start, std::uint64_t end) {
  const std::uint64_t gone = end - start;
  const auto moved = [&](std::uint64_t x) { return x <= start ? x : x >= end ? x - gone : start; };
  std::uint32_t starting = 0;
  std::erase_if(laid_, [&](LaidMark& mark) {
    mark.start = moved(mark.start);
    mark.end = moved(mark.end);
    if (mark.start >= mark.end) {
      laid_ids_.erase({mark.op->lamport, mark.op->peer});
      return true;
    }
    if (mark.start == start) ++starting;
    return false;
  });
  auto cursor = find(start);
  if (cursor && cursor->offset == 0) tree_.elem_mut(cursor->leaf).laid_starts = starting;
}

std::vector<RangeRun> StyleRangeMap::iter_range(std::uint64_t start, std::uint64_t end) const {
  std::vector<RangeRun> out;
  for_each_in_range(start, end, [&](const RangeRun& run) {
    out.push_back(run);
    return true;
  });
  return out;
}

bool StyleRangeMap::for_each_in_range(std::uint64_t start, std::uint64_t end,
                                      absl::FunctionRef<bool(const RangeRun&)> f) const {
  if (start >= end) return true;
  write_laid();
  auto cursor = find(start);
  if (!cursor) die("StyleRangeMap: range query on a map without runs");
  std::uint64_t run_start = start - cursor->offset;
  std::optional<LeafIndex> leaf = cursor->leaf;
  while (leaf && run_start < end) {
    const Elem& run = tree_.elem(*leaf);
    std::uint64_t from = std::max(start, run_start) - run_start;
    std::uint64_t to = std::min(end, run_start + run.len) - run_start;
    if (to > from && !f(RangeRun{&run, run_start, run.len, from, to})) return false;
    run_start += run.len;
    leaf = tree_.next_leaf(*leaf);
  }
  if (run_start < end) die("StyleRangeMap: range query beyond the map");
  return true;
}

const Styles& StyleRangeMap::styles_at(std::uint64_t pos) const {
  const Elem* run = run_at(pos);
  return run != nullptr ? run->styles() : EMPTY_STYLES();
}

const Elem* StyleRangeMap::run_at(std::uint64_t pos) const {
  write_laid();
  auto cursor = find(pos);
  if (!cursor) return nullptr;
  return &tree_.elem(cursor->leaf);
}

std::uint64_t StyleRangeMap::remove_style_backward(std::uint64_t pos, const StyleOp& op) {
  write_laid();
  auto cursor = find(pos);
  if (!cursor) return 0;
  LeafIndex leaf = cursor->leaf;
  std::uint64_t sum = 0;
  while (true) {
    Elem& run = tree_.elem_mut(leaf);
    sum += run.len;
    Styles& styles = run.styles_mut();
    auto it = styles.styles.find(op.key);
    if (it == styles.styles.end() || !it->second.remove(op)) break;
    if (it->second.empty()) styles.styles.erase(it);
    auto prev = tree_.prev_leaf(leaf);
    if (!prev) break;
    leaf = *prev;
  }
  return sum;
}

// ---- text forms ----

namespace {

template <class Map>
std::vector<typename Map::const_iterator> sorted_entries(const Map& map) {
  std::vector<typename Map::const_iterator> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it);
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a->first < b->first; });
  return out;
}

}  // namespace

void fmt_debug(std::string& out, const Styles& v, bool alternate) {
  std::string map;
  zorl_common::debug_format::DebugSeq seq(map, alternate, '{', '}');
  for (auto it : sorted_entries(v.styles)) {
    std::string ops;
    zorl_common::debug_format::DebugSeq list(ops, alternate, '[', ']');
    for (const SharedStyleOp& op : it->second.ops()) list.entry(*op);
    list.finish();
    std::string key;
    zorl_common::debug_format::append_debug(key, it->first, alternate);
    seq.entry_text(key + ": " + ops);
  }
  seq.finish();
  zorl_common::debug_format::DebugStruct(out, "Styles", alternate)
      .field_text("styles", map)
      .finish();
}
void fmt_display(std::string& out, const Styles& v) { fmt_debug(out, v, false); }

void fmt_debug(std::string& out, const StyleMeta& v, bool alternate) {
  zorl_common::debug_format::DebugSeq seq(out, alternate, '{', '}');
  for (auto it : sorted_entries(v.map)) {
    std::string item;
    zorl_common::debug_format::DebugStruct(item, "StyleMetaItem", alternate)
        .field("value", it->second.value)
        .field("peer", it->second.peer)
        .field("lamport", it->second.lamport)
        .finish();
    std::string key;
    zorl_common::debug_format::append_debug(key, it->first, alternate);
    seq.entry_text(key + ": " + item);
  }
  seq.finish();
}
void fmt_display(std::string& out, const StyleMeta& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::container::richtext::style_range_map
