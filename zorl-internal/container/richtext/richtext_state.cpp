#include "zorl-internal/container/richtext/richtext_state.hpp"

#include <absl/container/btree_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::richtext::richtext_state {

using style_range_map::RangeRun;
using zorl_common::die;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;

namespace {

bool counts_scalars(TextPositionKind kind) {
  return kind == TextPositionKind::UnicodeChars || kind == TextPositionKind::EventIndex;
}

std::size_t text_len_in(const TextChunk& t, TextPositionKind kind) {
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
      return static_cast<std::size_t>(t.byte_len());
    case TextPositionKind::Utf16Units:
      return static_cast<std::size_t>(t.utf16_len());
    default:
      return static_cast<std::size_t>(t.unicode_len());
  }
}

// Descends by one unit's cached lengths. A child is passed over while it is not the last and
// the remaining index is not below its length, so a boundary resolves to offset 0 of the
// following element and zero-width elements are skipped; the last child takes the end.
struct UnitFinder {
  TextPositionKind kind;
  std::size_t left;
  PosCache before{};

  std::size_t find_child(std::span<const PosCache> caches) {
    std::size_t i = 0;
    for (; i + 1 < caches.size(); ++i) {
      auto len = static_cast<std::size_t>(caches[i].get(kind));
      if (left < len) break;
      left -= len;
      before += caches[i];
    }
    return i;
  }

  std::pair<std::size_t, bool> find_elem(const RichtextStateChunk& elem) {
    const TextChunk* text = elem.as_text();
    if (text == nullptr) {
      if (kind == TextPositionKind::EntityIndex) return {left, left < 1};
      if (counts_scalars(kind)) return {1, false};
      return {left == 0 ? 0 : 1, false};
    }
    std::size_t offset = left;
    if (left != 0 && kind == TextPositionKind::Utf8Bytes) {
      offset = text->utf8_offset_to_unicode(left).value;
    } else if (left != 0 && kind == TextPositionKind::Utf16Units) {
      offset = text->utf16_offset_to_unicode(left).value;
    }
    return {offset, offset < static_cast<std::size_t>(text->unicode_len())};
  }
};

// A `Start` anchor of a removal or of a mark that does not expand before, or an `End` anchor
// of a mark that expands after, keeps typed text in front of it.
bool stops_typing(const text_chunk::StyleAnchor& anchor) {
  const config::StyleOp& op = *anchor.style;
  if (anchor.anchor_type == AnchorType::End) return op.info.expand_after();
  const bool* flag = op.value.get_if<bool>();
  if (op.value.is_null() || (flag != nullptr && !*flag)) return true;
  return !op.info.expand_before();
}

// Collects the style changes of a deletion: every removed `End` anchor takes its style off
// the runs before it, back to the first run that does not carry it.
struct StyleRangeUpdater {
  StyleRangeMap* ranges;
  std::int64_t pos;
  std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
  std::int64_t highest = 0;

  void on_removed(const RichtextStateChunk& elem) {
    if (const TextChunk* text = elem.as_text()) {
      pos += text->unicode_len();
      return;
    }
    const text_chunk::StyleAnchor& anchor = *elem.as_style();
    if (anchor.anchor_type == AnchorType::End) {
      highest = std::max(highest, pos);
      if (ranges != nullptr) {
        auto sum = static_cast<std::int64_t>(
            ranges->remove_style_backward(static_cast<std::uint64_t>(pos), *anchor.style));
        lowest = std::min(lowest, std::max<std::int64_t>(0, pos + 1 - sum));
      }
    }
    pos += 1;
  }
};

}  // namespace

// ---- PosCache and the tree ----

std::int32_t PosCache::get(TextPositionKind kind) const {
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
      return bytes;
    case TextPositionKind::Utf16Units:
      return utf16_len;
    case TextPositionKind::EntityIndex:
      return entity_len;
    case TextPositionKind::UnicodeChars:
    case TextPositionKind::EventIndex:
      return unicode_len;
  }
  return unicode_len;
}

PosCache RichtextTreeTrait::elem_cache(const RichtextStateChunk& e) {
  if (const TextChunk* t = e.as_text()) {
    return {t->unicode_len(), t->byte_len(), t->utf16_len(), t->unicode_len()};
  }
  return {0, 0, 0, 1};
}

RichtextState RichtextState::from_chunks(std::vector<RichtextStateChunk> elements) {
  RichtextState state;
  state.tree_ = RichtextTree::from_elems(std::move(elements), 10);
  return state;
}

// ---- positions ----

std::optional<RichtextState::Hit> RichtextState::query_hit(std::size_t index,
                                                           TextPositionKind kind) const {
  UnitFinder finder{kind, index};
  auto result = tree_.query(finder);
  if (!result) return std::nullopt;
  return Hit{result->cursor, finder.before};
}

std::optional<Cursor> RichtextState::query(std::size_t index, TextPositionKind kind) const {
  auto hit = query_hit(index, kind);
  if (!hit) return std::nullopt;
  return hit->cursor;
}

std::optional<std::pair<Cursor, std::size_t>> RichtextState::query_entity_with_event(
    std::size_t entity) const {
  auto hit = query_hit(entity, TextPositionKind::EntityIndex);
  if (!hit) return std::nullopt;
  auto event = static_cast<std::size_t>(hit->before.unicode_len);
  if (const TextChunk* t = tree_.elem(hit->cursor.leaf).as_text()) {
    event += std::min(hit->cursor.offset, static_cast<std::size_t>(t->unicode_len()));
  }
  return std::pair{hit->cursor, event};
}

std::size_t RichtextState::get_index_from_cursor(Cursor cursor, TextPositionKind kind) const {
  std::size_t index = 0;
  tree_.for_each_prefix(cursor.leaf,
                        [&](const PosCache& c) { index += static_cast<std::size_t>(c.get(kind)); });
  if (cursor.offset == 0) return index;
  const RichtextStateChunk& elem = tree_.elem(cursor.leaf);
  if (cursor.offset > elem.rle_len()) die("RichtextState: cursor offset beyond its element");
  const TextChunk* text = elem.as_text();
  if (text == nullptr) return kind == TextPositionKind::EntityIndex ? index + cursor.offset : index;
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
      return index + text->byte_offset_of(cursor.offset);
    case TextPositionKind::Utf16Units:
      return index + text->utf16_offset_of(cursor.offset);
    default:
      return index + cursor.offset;
  }
}

std::size_t RichtextState::index_to_event_index(std::size_t index, TextPositionKind kind) const {
  if (tree_.empty()) return 0;
  if (kind == TextPositionKind::EventIndex) return index;
  return get_index_from_cursor(*query(index, kind), TextPositionKind::EventIndex);
}

std::size_t RichtextState::event_index_to_index(std::size_t event_index,
                                                TextPositionKind kind) const {
  if (tree_.empty()) return 0;
  return get_index_from_cursor(*query(event_index, TextPositionKind::UnicodeChars), kind);
}

std::size_t RichtextState::entity_to_event(std::size_t entity) const {
  if (entity == 0) return 0;
  auto cursor = query(entity, TextPositionKind::EntityIndex);
  if (!cursor) return 0;
  return get_index_from_cursor(*cursor, TextPositionKind::EventIndex);
}

// ---- the position cache ----

void RichtextState::set_cache(LeafIndex leaf, std::size_t entity_start) {
  if (!cached_cursor_ || !(cached_cursor_->leaf == leaf)) cached_cursor_ = CachedCursor{leaf, {}};
  cached_cursor_->start_index[static_cast<std::size_t>(TextPositionKind::EntityIndex)] =
      entity_start;
}

std::optional<std::size_t> RichtextState::get_cache_leaf_start_index(TextPositionKind kind) {
  if (!cached_cursor_) return std::nullopt;
  if (!tree_.contains(cached_cursor_->leaf)) {
    drop_cache();
    return std::nullopt;
  }
  auto& slot = cached_cursor_->start_index[static_cast<std::size_t>(kind)];
  if (!slot) slot = known_start(kind);
  if (!slot) slot = get_index_from_cursor(Cursor{cached_cursor_->leaf, 0}, kind);
  return slot;
}

std::optional<std::size_t> RichtextState::known_start(TextPositionKind kind) const {
  const auto& slots = cached_cursor_->start_index;
  if (auto known = slots[static_cast<std::size_t>(kind)]) return known;
  // Without anchors an entity is a scalar, so the entity start is the scalar start and back.
  if (len().entity_len != len().unicode_len) return std::nullopt;
  if (kind != TextPositionKind::EntityIndex && !counts_scalars(kind)) return std::nullopt;
  for (auto other : {TextPositionKind::EntityIndex, TextPositionKind::UnicodeChars,
                     TextPositionKind::EventIndex}) {
    if (auto known = slots[static_cast<std::size_t>(other)]) return known;
  }
  return std::nullopt;
}

std::optional<RichtextState::CachedText> RichtextState::cached_text_at(
    std::size_t index, std::size_t len, TextPositionKind kind) const {
  // Offsets inside a text chunk count scalars, which are its entities too.
  if (kind == TextPositionKind::Utf8Bytes || kind == TextPositionKind::Utf16Units ||
      !cached_cursor_) {
    return std::nullopt;
  }
  // Every deletion asks this up to three times: one lookup of the leaf, and the remembered
  // starts read directly before any derivation.
  const RichtextStateChunk* elem = tree_.get(cached_cursor_->leaf);
  const TextChunk* text = elem != nullptr ? elem->as_text() : nullptr;
  if (text == nullptr) return std::nullopt;
  const auto& slots = cached_cursor_->start_index;
  auto start = slots[static_cast<std::size_t>(kind)];
  auto entity_start = slots[static_cast<std::size_t>(TextPositionKind::EntityIndex)];
  if (!start) start = known_start(kind);
  if (!entity_start) entity_start = known_start(TextPositionKind::EntityIndex);
  if (!start || !entity_start || index < *start) return std::nullopt;
  const std::size_t offset = index - *start;
  const auto text_len = static_cast<std::size_t>(text->unicode_len());
  if (offset >= text_len || len > text_len - offset) return std::nullopt;
  return CachedText{cached_cursor_->leaf, text, offset, *start, *entity_start};
}

std::optional<Cursor> RichtextState::try_get_cache_or_clean(std::size_t index,
                                                            TextPositionKind kind) {
  // A freed or reused leaf is found before its start is computed, so no cursor ever names it.
  std::optional<std::size_t> start = get_cache_leaf_start_index(kind);
  if (!start) return std::nullopt;
  const LeafIndex leaf = cached_cursor_->leaf;
  const std::size_t s = *start;
  const RichtextStateChunk& elem = tree_.elem(leaf);
  auto miss = [&]() -> std::optional<Cursor> {
    drop_cache();
    return std::nullopt;
  };
  if (index < s) return miss();
  const TextChunk* text = elem.as_text();
  if (index == s) return Cursor{leaf, 0};
  if (text == nullptr) {
    if (kind == TextPositionKind::EntityIndex && index == s + 1) return Cursor{leaf, 1};
    return miss();
  }
  std::size_t l = text_len_in(*text, kind);
  if (index == s + l) return Cursor{leaf, static_cast<std::size_t>(text->unicode_len())};
  if (index > s + l) return miss();
  auto offset = text_chunk::pos_type_offset_to_entity_offset(kind, elem, index - s);
  if (!offset) return miss();
  return Cursor{leaf, *offset};
}

void RichtextState::cache_char_at_event_index(std::size_t index) {
  if (index >= len_in(TextPositionKind::EventIndex)) return;
  if (cached_text_at(index, 1, TextPositionKind::EventIndex)) return;
  const auto hit = query_hit(index, TextPositionKind::EventIndex);
  if (!hit || !tree_.elem(hit->cursor.leaf).is_text()) return;
  set_cache(hit->cursor.leaf, static_cast<std::size_t>(hit->before.entity_len));
  cached_cursor_->start_index[static_cast<std::size_t>(TextPositionKind::EventIndex)] =
      static_cast<std::size_t>(hit->before.unicode_len);
}

// ---- where typed text goes ----

InsertPos RichtextState::walk_anchors(LeafIndex from, std::size_t entity) const {
  LeafIndex at = from;
  while (true) {
    const RichtextStateChunk& elem = tree_.elem(at);
    if (elem.is_text() || stops_typing(*elem.as_style())) return {Cursor{at, 0}, entity};
    ++entity;
    auto next = tree_.next_leaf(at);
    if (!next) return {Cursor{at, 1}, entity};
    at = *next;
  }
}

InsertPos RichtextState::best_insert_pos(std::size_t index, TextPositionKind kind) const {
  if (tree_.empty()) return {std::nullopt, 0};
  if (index == 0) {
    LeafIndex first = *tree_.first_leaf();
    if (kind == TextPositionKind::EntityIndex || tree_.elem(first).is_text()) {
      return {Cursor{first, 0}, 0};
    }
    return walk_anchors(first, 0);
  }
  // The element holding the character (or, by entity, the element) before the point.
  Hit hit = *query_hit(index - 1, kind);
  const RichtextStateChunk& elem = tree_.elem(hit.cursor.leaf);
  std::size_t point = elem.is_text() ? hit.cursor.offset + 1 : 1;
  point = std::min(point, elem.rle_len());
  std::size_t entity = static_cast<std::size_t>(hit.before.entity_len) + point;
  if (point < elem.rle_len()) return {Cursor{hit.cursor.leaf, point}, entity};
  auto next = tree_.next_leaf(hit.cursor.leaf);
  if (!next) return {Cursor{hit.cursor.leaf, point}, entity};
  if (tree_.elem(*next).is_text()) return {Cursor{*next, 0}, entity};
  return walk_anchors(*next, entity);
}

bool RichtextState::touches_anchor(Cursor cursor) const {
  const RichtextStateChunk& elem = tree_.elem(cursor.leaf);
  if (elem.is_style()) return true;
  std::optional<LeafIndex> neighbour;
  if (cursor.offset == 0) {
    neighbour = tree_.prev_leaf(cursor.leaf);
  } else if (cursor.offset >= elem.rle_len()) {
    neighbour = tree_.next_leaf(cursor.leaf);
  }
  return neighbour && tree_.elem(*neighbour).is_style();
}

InsertPos RichtextState::find_best_insert_pos(std::size_t event_index) const {
  return best_insert_pos(event_index, TextPositionKind::UnicodeChars);
}

InsertPos RichtextState::get_entity_index_for_text_insert(std::size_t index,
                                                          TextPositionKind kind) {
  if (tree_.empty()) return {std::nullopt, 0};
  auto cursor = try_get_cache_or_clean(index, kind);
  // The cached path makes no anchor walk, so it answers only where no anchor touches the
  // cursor; next to an anchor the walk decides, and the answer does not depend on what the
  // cache happened to hold.
  if (cursor && !touches_anchor(*cursor)) {
    std::size_t start = *get_cache_leaf_start_index(TextPositionKind::EntityIndex);
    return {cursor, start + cursor->offset};
  }
  InsertPos pos = best_insert_pos(index, kind);
  if (pos.cursor) set_cache(pos.cursor->leaf, pos.entity_index - pos.cursor->offset);
  return pos;
}

// ---- inserting ----

std::optional<Cursor> RichtextState::try_extend_cached(std::size_t entity,
                                                       const SharedByteSlice& text,
                                                       const zorl_common::IdFull& id) {
  if (!cached_cursor_) return std::nullopt;
  const auto& start =
      cached_cursor_->start_index[static_cast<std::size_t>(TextPositionKind::EntityIndex)];
  if (!start || entity < *start) return std::nullopt;
  const LeafIndex leaf = cached_cursor_->leaf;
  RichtextStateChunk* elem = tree_.get_mut(leaf);
  TextChunk* chunk = elem != nullptr ? elem->as_text() : nullptr;
  // An empty chunk would take the text at its start, where the general path looks left first.
  if (chunk == nullptr || chunk->empty()) return std::nullopt;
  const auto old_len = static_cast<std::size_t>(chunk->unicode_len());
  if (entity != *start + old_len) return std::nullopt;
  const PosCache before = RichtextTreeTrait::elem_cache(*elem);
  if (!chunk->try_extend(text, id)) return std::nullopt;
  PosCache diff = RichtextTreeTrait::elem_cache(*elem);
  diff -= before;
  if (auto& ranges = this->ranges()) {
    ranges->make_room(entity, static_cast<std::size_t>(diff.entity_len));
  }
  tree_.refresh_leaf_by(leaf, diff);
  // The leaf's starts are unchanged, so every remembered start stays right.
  return Cursor{leaf, old_len};
}

Cursor RichtextState::insert_at_entity_index(std::size_t entity, SharedByteSlice text,
                                             zorl_common::IdFull id) {
  if (auto extended = try_extend_cached(entity, text, id)) return *extended;
  auto built = RichtextStateChunk::try_new(std::move(text), id);
  if (!built) die("called `Result::unwrap()` on an `Err` value");
  RichtextStateChunk& elem = *built;
  if (auto& ranges = this->ranges()) ranges->make_room(entity, elem.rle_len());
  if (tree_.empty()) {
    LeafIndex leaf = tree_.push_back(std::move(elem));
    set_cache(leaf, entity);
    return Cursor{leaf, 0};
  }
  std::optional<Cursor> found = try_get_cache_or_clean(entity, TextPositionKind::EntityIndex);
  Cursor cursor = found ? *found : *query(entity, TextPositionKind::EntityIndex);
  if (cursor.offset == 0) {
    // Continue the previous element, so that consecutive typing extends one chunk.
    if (auto prev = tree_.prev_leaf(cursor.leaf))
      cursor = Cursor{*prev, tree_.elem(*prev).rle_len()};
  }
  RichtextTree::InsertResult result = tree_.insert_at_cursor(cursor, std::move(elem));
  std::size_t offset = result.leaf == cursor.leaf ? cursor.offset : 0;
  set_cache(result.leaf, entity - offset);
  return Cursor{result.leaf, offset};
}

std::pair<std::size_t, const Styles*> RichtextState::insert_elem_at_entity_index(
    std::size_t entity, RichtextStateChunk element) {
  // The text tree changes below, the style runs do not: the styles stay where they are.
  auto& ranges = this->ranges();
  const Styles* styles =
      ranges ? &ranges->insert(entity, element.rle_len()) : &style_range_map::EMPTY_STYLES();
  return {insert_into_tree(entity, std::move(element)), styles};
}

std::size_t RichtextState::insert_into_tree(std::size_t entity, RichtextStateChunk element) {
  drop_cache();
  auto found = query_entity_with_event(entity);
  if (!found) {
    tree_.push_back(std::move(element));
    return 0;
  }
  tree_.insert_at_cursor(found->first, std::move(element));
  return found->second;
}

StyleRangeMap& RichtextState::ensure_style_ranges_mut() {
  drop_cache();
  auto& ranges = this->ranges();
  if (!ranges) ranges.emplace();
  return *ranges;
}

std::optional<StyleRangeMap>& RichtextState::ranges() const {
  if (pending_marks_.empty()) return written_ranges_;
  // Written in the order they were made, each as it would have been at once: the places of
  // its anchors, then the style over them. The runs lay the styles aside until one of them is
  // read, so typing inside a run under many marks adds no mark to any run. A map made here has
  // no style yet, so the first mark's places change nothing, as when it did not exist.
  std::vector<StyleRangeMap::MarkToLay> marks = std::exchange(pending_marks_, {});
  if (!written_ranges_) written_ranges_.emplace();
  written_ranges_->lay_all(std::move(marks));
  return written_ranges_;
}

// ---- deleting and marking ----

DeletionRecord RichtextState::drain_by_entity_index(
    std::size_t start, std::size_t len,
    const std::function<void(const RichtextStateChunk&)>& on_removed) {
  std::size_t total = len_in(TextPositionKind::EntityIndex);
  if (start + len > total) die(fmt::format("pos: {}, len: {}, self.len(): {}", start, len, total));
  DeletionRecord record;
  if (len == 0) {
    drop_cache();
    record.event_start = record.event_end = entity_to_event(start);
    return record;
  }
  // Inside the cached text chunk the cursor and the event index come from the cache's starts.
  std::optional<std::pair<Cursor, std::size_t>> found;
  if (auto cached = cached_text_at(start, len, TextPositionKind::EntityIndex)) {
    // The leaf is live here; its event start is usually remembered from the caret's lookup.
    auto event_start =
        cached_cursor_->start_index[static_cast<std::size_t>(TextPositionKind::EventIndex)];
    if (!event_start) event_start = get_cache_leaf_start_index(TextPositionKind::EventIndex);
    if (event_start) {
      found = std::pair{Cursor{cached->leaf, cached->offset}, *event_start + cached->offset};
    }
  }
  if (!found) {
    drop_cache();
    found = query_entity_with_event(start);
  }
  auto [cursor, event_start] = *found;
  record.event_start = event_start;
  auto& ranges = this->ranges();
  StyleRangeUpdater updater{ranges ? &*ranges : nullptr, static_cast<std::int64_t>(start)};
  auto removed = [&](const RichtextStateChunk& part) {
    if (part.is_style()) anchor_removed_ = true;
    updater.on_removed(part);
    if (on_removed) on_removed(part);
  };
  const RichtextStateChunk& first = tree_.elem(cursor.leaf);
  const std::size_t first_len = first.rle_len();
  if (cursor.offset + len <= first_len) {
    // Within one element: cut it in place.
    const std::size_t from = cursor.offset;
    const std::size_t to = from + len;
    record.event_end = event_start + (first.is_text() ? len : 0);
    if (from == 0 && to == first_len) {
      // Backspacing goes on into the element before, so the cache moves there.
      const std::optional<LeafIndex> before = tree_.prev_leaf(cursor.leaf);
      removed(first);
      tree_.remove_leaf(cursor.leaf);
      if (before) {
        const RichtextStateChunk& prev = tree_.elem(*before);
        const TextChunk* prev_text = prev.as_text();
        set_cache(*before, start - prev.rle_len());
        cached_cursor_->start_index[static_cast<std::size_t>(TextPositionKind::EventIndex)] =
            event_start -
            (prev_text != nullptr ? static_cast<std::size_t>(prev_text->unicode_len()) : 0);
      } else {
        drop_cache();
      }
    } else {
      // The cut leaf stays where it is, so its starts stay right for typing on from here.
      set_cache(cursor.leaf, start - from);
      cached_cursor_->start_index[static_cast<std::size_t>(TextPositionKind::EventIndex)] =
          event_start - from;
      // Only a caller's callback needs the removed text as an element: a text part moves no
      // style run.
      const TextChunk& text = *first.as_text();
      if (on_removed) on_removed(RichtextStateChunk(text._slice(from, to)));
      // Cut in place and move the totals above by the difference; only a middle cut makes a
      // new element, for the tail.
      const PosCache before = RichtextTreeTrait::elem_cache(first);
      TextChunk& cut = *tree_.elem_mut(cursor.leaf).as_text();
      std::optional<TextChunk> tail;
      if (from == 0) {
        cut.drop_front(to);
      } else {
        if (to < first_len) tail = cut.split(to);
        cut.truncate(from);
      }
      PosCache diff = RichtextTreeTrait::elem_cache(tree_.elem(cursor.leaf));
      diff -= before;
      tree_.refresh_leaf_by(cursor.leaf, diff);
      if (tail) {
        RichtextStateChunk rest(std::move(*tail));
        auto next = tree_.next_leaf(cursor.leaf);
        if (next && rest.can_merge(tree_.elem(*next))) {
          tree_.update_leaf(*next, [&](RichtextStateChunk& e) { e.merge_left(rest); });
        } else {
          tree_.insert_after(cursor.leaf, std::move(rest));
        }
      }
    }
  } else {
    drop_cache();
    auto [end_cursor, event_end] = *query_entity_with_event(start + len);
    record.event_end = event_end;
    for (const RichtextStateChunk& part : tree_.drain(cursor, end_cursor)) removed(part);
  }
  if (ranges) ranges->delete_range(start, start + len);
  if (updater.lowest != std::numeric_limits<std::int64_t>::max()) {
    auto lowest = static_cast<std::size_t>(updater.lowest);
    auto highest = static_cast<std::size_t>(updater.highest);
    std::size_t a = std::min(start, lowest);
    std::size_t b = std::min(start, highest);
    if (a < b) {
      record.affected = true;
      record.affected_entity_start = a;
      record.affected_entity_end = b;
      record.affected_event_start = entity_to_event(a);
      record.affected_event_end = entity_to_event(b);
    }
  }
  return record;
}

void RichtextState::mark_with_entity_index(std::size_t start, std::size_t end,
                                           SharedStyleOp style) {
  drop_cache();
  if (tree_.empty()) die("Cannot mark an empty tree");
  // The end goes in first so that `start` still names the same place.
  insert_into_tree(end, RichtextStateChunk::new_style(style, AnchorType::End));
  insert_into_tree(start, RichtextStateChunk::new_style(style, AnchorType::Start));
  note_marked_key(style->key);
  pending_marks_.push_back({std::move(style), start, end, end + 2, true});
}

void RichtextState::reserve_marks(std::size_t count) {
  // A mark adds at most four leaves (two anchors, and a piece of text cut at each). A node
  // split in two leaves six children in each half, and marks made in text order split only the
  // last node of each level: the new leaves fill a bottom node for every six, and the levels
  // above one node more for every six below, a fifth more in all (with one for each level's
  // rounding). Too few made the table double at its last splits, a third of it never used.
  const std::size_t leaves = 4 * count;
  tree_.reserve(leaves, leaves / 5 + 8);
  pending_marks_.reserve(pending_marks_.size() + count);
}

void RichtextState::annotate_style_range(std::size_t start, std::size_t end, SharedStyleOp style,
                                         style_range_map::AnnotateSink* sink) {
  note_marked_key(style->key);
  if (sink != nullptr) {
    ensure_style_ranges_mut().annotate(start, end, std::move(style), sink);
    return;
  }
  drop_cache();
  pending_marks_.push_back({std::move(style), start, end, end, false});
}

void RichtextState::note_marked_key(const StyleKey& key) {
  if (marked_keys_ == nullptr) {
    marked_keys_ = std::make_shared<zorl_common::FxHashSet<StyleKey>>();
  } else if (marked_keys_.use_count() > 1) {
    // A copy of the state shares the set until one of them marks.
    marked_keys_ = std::make_shared<zorl_common::FxHashSet<StyleKey>>(*marked_keys_);
  }
  marked_keys_->insert(key);
}

// ---- style queries ----

// Both walks stop at the first run that answers: a mark over text under many others is asked
// about once per mark, and its key is usually new.
bool RichtextState::range_has_style_key(std::size_t start, std::size_t end,
                                        const StyleKey& key) const {
  const auto& ranges = this->ranges();
  if (!ranges || !ranges->has_style() || start >= end) return false;
  return !ranges->for_each_in_range(start, end,
                                    [&](const RangeRun& run) { return !run.elem->has_key(key); });
}

bool RichtextState::range_has_style_key_value(std::size_t start, std::size_t end,
                                              const StyleKey& key, const ZorlValue& value) const {
  const auto& ranges = this->ranges();
  if (!ranges || !ranges->has_style() || start >= end) return false;
  return ranges->for_each_in_range(
      start, end, [&](const RangeRun& run) { return run.elem->has_key_value(key, value); });
}

EntityRangeAndStyles RichtextState::get_entity_range_at_range(std::size_t start, std::size_t end,
                                                              TextPositionKind kind) {
  if (tree_.empty()) return {0, 0, nullptr};
  EntityRangeAndStyles out;
  out.entity_start = get_entity_index_for_text_insert(start, kind).entity_index;
  out.entity_end = get_entity_index_for_text_insert(end, kind).entity_index;
  return out;
}

EntityRangeAndStyles RichtextState::get_entity_range_and_text_styles_at_range(
    std::size_t start, std::size_t end, TextPositionKind kind) {
  EntityRangeAndStyles out = get_entity_range_at_range(start, end, kind);
  const auto& ranges = this->ranges();
  if (!tree_.empty() && ranges && ranges->has_style()) {
    // Compared as runs: reading a run's styles may join its queued marks.
    const auto* at_start = ranges->run_at(out.entity_start);
    const auto* at_end = ranges->run_at(out.entity_end > 0 ? out.entity_end - 1 : 0);
    if (at_start != nullptr && at_start == at_end) out.styles = &at_start->styles();
  }
  return out;
}

// ---- reading ----

namespace {

// The style runs covering entities [0, end): from the style ranges, or one endless run of
// empty styles without them.
std::vector<RangeRun> runs_over(const std::optional<StyleRangeMap>& ranges, std::size_t start,
                                std::size_t end) {
  if (ranges) return ranges->iter_range(start, end);
  return {RangeRun{nullptr, 0, StyleRangeMap::kMaxLen, start, end}};
}

// Walks runs in order alongside increasing entity positions.
class RunWalker {
 public:
  explicit RunWalker(std::vector<RangeRun> runs) : runs_(std::move(runs)) {}
  // The run holding `entity`, or nullptr past the last run.
  const RangeRun* at(std::size_t entity) {
    while (i_ < runs_.size() && runs_[i_].run_start + runs_[i_].run_len <= entity) ++i_;
    return i_ < runs_.size() && runs_[i_].run_start <= entity ? &runs_[i_] : nullptr;
  }

 private:
  std::vector<RangeRun> runs_;
  std::size_t i_ = 0;
};

}  // namespace

std::vector<StyledText> RichtextState::iter() const {
  std::vector<StyledText> out;
  std::size_t total = len_in(TextPositionKind::EntityIndex);
  RunWalker runs(total > 0 ? runs_over(ranges(), 0, total) : std::vector<RangeRun>{});
  std::size_t entity = 0;
  tree_.for_each([&](LeafIndex, const RichtextStateChunk& elem) {
    const TextChunk* text = elem.as_text();
    if (text == nullptr) {
      ++entity;
      return;
    }
    const RangeRun* run = runs.at(entity);
    out.push_back({StringSlice(text->bytes()),
                   run != nullptr ? StyleMeta::from(run->styles()) : StyleMeta{}});
    entity += static_cast<std::size_t>(text->unicode_len());
  });
  return out;
}

std::vector<MarkSpan> RichtextState::mark_spans() const {
  if (!has_style_ranges() || tree_.empty()) return {};
  return anchor_removed_ ? mark_spans_from_runs() : mark_spans_from_anchors();
}

namespace {

// Ordered by end, then key: one order whichever way the stretches were found.
void sort_mark_spans(std::vector<MarkSpan>& spans) {
  std::sort(spans.begin(), spans.end(), [](const MarkSpan& a, const MarkSpan& b) {
    if (a.end != b.end) return a.end < b.end;
    return a.key < b.key;
  });
}

}  // namespace

std::vector<MarkSpan> RichtextState::mark_spans_from_anchors() const {
  std::vector<MarkSpan> out;
  // A start anchor whose end anchor is gone marks nothing, as when the runs are built anew from
  // the anchors.
  zorl_common::FxHashSet<zorl_common::ID> ended;
  tree_.for_each([&](LeafIndex, const RichtextStateChunk& elem) {
    const text_chunk::StyleAnchor* anchor = elem.as_style();
    if (anchor != nullptr && anchor->anchor_type == AnchorType::End) {
      ended.insert(anchor->style->id());
    }
  });
  // Per key: the marks open at this point (ordered as a run orders them, with how many times
  // each is open), and the stretch the key has open. Ordered in a tree: thousands of marks
  // overlapping on one run open and close in any order.
  struct Key {
    StyleKey key;
    absl::btree_map<zorl_common::IdLp, std::pair<SharedStyleOp, std::size_t>> marks;
    SharedStyleOp open;
    std::size_t start = 0;
    bool changed = false;
  };
  std::vector<Key> keys;
  zorl_common::FxHashMap<StyleKey, std::size_t> key_index;
  std::vector<std::size_t> changed;
  std::size_t last_key = std::numeric_limits<std::size_t>::max();
  std::size_t at = 0;
  auto close = [&](Key& held) {
    out.push_back({held.key, std::move(held.open), held.start, at});
    held.open = nullptr;
  };
  // The same steps as reading a run's styles at a text chunk, for a key whose marks changed.
  auto enter = [&](Key& held) {
    held.changed = false;
    const SharedStyleOp* op = held.marks.empty() ? nullptr : &held.marks.rbegin()->second.first;
    if (held.open != nullptr) {
      if (op != nullptr && (*op == held.open || (*op)->value == held.open->value)) return;
      close(held);
    }
    if (op == nullptr || (*op)->value.is_null()) return;
    held.open = *op;
    held.start = at;
  };
  tree_.for_each([&](LeafIndex, const RichtextStateChunk& elem) {
    if (const text_chunk::StyleAnchor* anchor = elem.as_style()) {
      const SharedStyleOp& style = anchor->style;
      if (!ended.contains(style->id())) return;
      // Anchors of one key come in long stretches (comments over one run): comparing with the
      // last key is cheaper than hashing each.
      if (last_key >= keys.size() || !(keys[last_key].key == style->key)) {
        auto [it, added] = key_index.try_emplace(style->key, keys.size());
        if (added) keys.push_back(Key{style->key, {}, nullptr, 0, false});
        last_key = it->second;
      }
      Key& held = keys[last_key];
      if (anchor->anchor_type == AnchorType::Start) {
        // Of two marks equal in order the first stays, as in a run's set.
        ++held.marks.try_emplace(style->idlp(), style, 0).first->second.second;
      } else if (auto place = held.marks.find(style->idlp());
                 place != held.marks.end() && --place->second.second == 0) {
        held.marks.erase(place);
      }
      if (!held.changed) {
        held.changed = true;
        changed.push_back(last_key);
      }
      return;
    }
    const auto len = static_cast<std::size_t>(elem.as_text()->unicode_len());
    if (len == 0) return;
    for (std::size_t k : changed) enter(keys[k]);
    changed.clear();
    at += len;
  });
  for (Key& held : keys) {
    if (held.open != nullptr) close(held);
  }
  sort_mark_spans(out);
  return out;
}

std::vector<MarkSpan> RichtextState::mark_spans_from_runs() const {
  std::vector<MarkSpan> out;
  const auto& ranges = this->ranges();
  if (!ranges || !ranges->has_style() || tree_.empty()) return out;
  RunWalker runs(runs_over(ranges, 0, len_in(TextPositionKind::EntityIndex)));
  // The stretch each key has open: the op in force at its start, and where it started.
  struct Open {
    SharedStyleOp op;
    std::size_t start = 0;
  };
  zorl_common::FxHashMap<StyleKey, Open> open;
  const Styles* last = nullptr;
  std::size_t entity = 0;
  std::size_t at = 0;
  auto close = [&](const StyleKey& key, Open& span) {
    out.push_back({key, std::move(span.op), span.start, at});
  };
  // The run of the next text chunk: stretches whose value ends there close, new ones open.
  auto enter = [&](const Styles& styles) {
    for (auto it = open.begin(); it != open.end();) {
      auto held = styles.styles.find(it->first);
      const SharedStyleOp* op = held == styles.styles.end() ? nullptr : held->second.in_force();
      if (op != nullptr && (*op == it->second.op || (*op)->value == it->second.op->value)) {
        ++it;
        continue;
      }
      close(it->first, it->second);
      open.erase(it++);
    }
    for (const auto& [key, ops] : styles.styles) {
      const SharedStyleOp* op = ops.in_force();
      if (op == nullptr || (*op)->value.is_null() || open.contains(key)) continue;
      open.emplace(key, Open{*op, at});
    }
  };
  tree_.for_each([&](LeafIndex, const RichtextStateChunk& elem) {
    const TextChunk* text = elem.as_text();
    if (text == nullptr) {
      ++entity;
      return;
    }
    const auto len = static_cast<std::size_t>(text->unicode_len());
    if (len == 0) return;
    const RangeRun* run = runs.at(entity);
    const Styles* styles = run != nullptr ? &run->styles() : &style_range_map::EMPTY_STYLES();
    if (styles != last) enter(*styles);
    last = styles;
    entity += len;
    at += len;
  });
  for (auto& [key, span] : open) close(key, span);
  sort_mark_spans(out);
  return out;
}

ZorlValue RichtextState::get_richtext_value() const {
  std::vector<std::pair<std::string, zorl_common::ZorlMap>> items;
  for (const StyledText& span : iter()) {
    zorl_common::ZorlMap attributes = span.attributes.to_map_without_null_value();
    if (!items.empty() && items.back().second == attributes) {
      items.back().first += span.text.as_str();
    } else {
      items.emplace_back(std::string(span.text.as_str()), std::move(attributes));
    }
  }
  zorl_common::ZorlList list;
  list.reserve(items.size());
  for (auto& [text, attributes] : items) {
    zorl_common::ZorlMap map;
    map.emplace("insert", ZorlValue(std::move(text)));
    if (!attributes.empty()) map.emplace("attributes", ZorlValue(std::move(attributes)));
    list.emplace_back(std::move(map));
  }
  return ZorlValue(std::move(list));
}

std::expected<std::vector<StyledText>, ZorlError> RichtextState::slice_delta(
    std::size_t start, std::size_t end, TextPositionKind kind) const {
  if (end < start) return std::unexpected(ZorlError::EndIndexLessThanStartIndex{start, end});
  std::vector<StyledText> out;
  if (start == end) return out;
  if (tree_.empty()) return std::unexpected(ZorlError::OutOfBound{start, len_in(kind), ""});
  Cursor from = *query(start, kind);
  Cursor to = *query(end, kind);
  for (Cursor c : {from, to}) {
    std::size_t len = tree_.elem(c.leaf).rle_len();
    if (c.offset > len) {
      return std::unexpected(ZorlError::OutOfBound{c.offset, len, "Slice delta out of bound"});
    }
  }
  std::size_t entity_from = get_index_from_cursor(from, TextPositionKind::EntityIndex);
  std::size_t entity_to = get_index_from_cursor(to, TextPositionKind::EntityIndex);
  RunWalker runs(runs_over(ranges(), entity_from, std::max(entity_from, entity_to)));
  std::size_t elem_start = entity_from - from.offset;
  std::optional<LeafIndex> at = from.leaf;
  while (at) {
    const RichtextStateChunk& elem = tree_.elem(*at);
    if (const TextChunk* text = elem.as_text()) {
      auto len = static_cast<std::size_t>(text->unicode_len());
      std::size_t a = *at == from.leaf ? from.offset : 0;
      std::size_t b = *at == to.leaf ? to.offset : len;
      if (b > len)
        return std::unexpected(ZorlError::OutOfBound{b, len, "Slice delta out of bound"});
      while (a < b) {
        // Cut where the style run holding the piece's start ends.
        const RangeRun* run = runs.at(elem_start + a);
        std::size_t piece_end = b;
        if (run != nullptr) piece_end = std::min(b, run->run_start + run->run_len - elem_start);
        StyleMeta meta = run != nullptr ? StyleMeta::from(run->styles()) : StyleMeta{};
        std::string_view piece = *text->unicode_slice(a, piece_end);
        if (!out.empty() && out.back().attributes == meta) {
          std::string joined(out.back().text.as_str());
          joined += piece;
          out.back().text = StringSlice(std::move(joined));
        } else {
          out.push_back({StringSlice(std::string(piece)), std::move(meta)});
        }
        a = piece_end;
      }
    }
    elem_start += elem.rle_len();
    if (*at == to.leaf) break;
    at = tree_.next_leaf(*at);
  }
  return out;
}

std::expected<std::string, ZorlError> RichtextState::get_text_slice_by_event_index(
    std::size_t start, std::size_t len) const {
  std::string out;
  if (tree_.empty() || len == 0) return out;
  std::size_t total = len_in(TextPositionKind::UnicodeChars);
  if (start + len > total) {
    return std::unexpected(ZorlError::OutOfBound{
        start + len, total, "richtext_state.cpp: get_text_slice_by_event_index range check"});
  }
  Cursor from = *query(start, TextPositionKind::UnicodeChars);
  Cursor to = *query(start + len, TextPositionKind::UnicodeChars);
  std::optional<LeafIndex> at = from.leaf;
  while (at) {
    if (const TextChunk* text = tree_.elem(*at).as_text()) {
      auto l = static_cast<std::size_t>(text->unicode_len());
      std::size_t a = *at == from.leaf ? from.offset : 0;
      std::size_t b = *at == to.leaf ? to.offset : l;
      if (auto piece = text->unicode_slice(a, b)) out += *piece;
    }
    if (*at == to.leaf) break;
    at = tree_.next_leaf(*at);
  }
  return out;
}

EntityRanges RichtextState::get_text_entity_ranges(std::size_t pos, std::size_t len,
                                                   TextPositionKind kind) const {
  EntityRanges out;
  if (tree_.empty() || len == 0 || pos + len > len_in(kind)) return out;
  // A range inside the text chunk last typed into (a backspace) needs no descent.
  if (auto cached = cached_text_at(pos, len, kind)) {
    const zorl_common::IdFull& id = cached->text->id();
    const std::size_t entity = cached->entity_start + cached->offset;
    out.push_back({{id.peer, id.counter + static_cast<std::int32_t>(cached->offset)},
                   entity,
                   entity + len,
                   len});
    return out;
  }
  Cursor from = *query(pos, kind);
  Cursor to = *query(pos + len, kind);
  std::size_t entity = get_index_from_cursor(from, TextPositionKind::EntityIndex);
  std::optional<LeafIndex> at = from.leaf;
  while (at) {
    const RichtextStateChunk& elem = tree_.elem(*at);
    if (const TextChunk* text = elem.as_text()) {
      std::size_t u = *at == from.leaf ? from.offset : 0;
      std::size_t l = *at == to.leaf ? to.offset : static_cast<std::size_t>(text->unicode_len());
      if (l == 0) break;
      if (l > u) {
        EntityRangeInfo info{{text->id().peer, text->id().counter + static_cast<std::int32_t>(u)},
                             entity,
                             entity + (l - u),
                             l - u};
        EntityRangeInfo* last = out.empty() ? nullptr : &out.back();
        if (last != nullptr && last->id_start.peer == info.id_start.peer &&
            last->entity_end == info.entity_start &&
            last->id_start.counter + static_cast<std::int32_t>(last->event_len) ==
                info.id_start.counter) {
          last->entity_end = info.entity_end;
          last->event_len += info.event_len;
        } else {
          out.push_back(info);
        }
        entity += l - u;
      }
    } else {
      ++entity;
    }
    if (*at == to.leaf) break;
    at = tree_.next_leaf(*at);
  }
  return out;
}

std::optional<zorl_common::ID> RichtextState::get_stable_position_at_event_index(
    std::size_t pos, TextPositionKind kind) const {
  EntityRanges ranges = get_text_entity_ranges(pos, 1, kind);
  if (ranges.empty()) return std::nullopt;
  return ranges.front().id_start;
}

std::string RichtextState::to_string() const {
  std::string out;
  out.reserve(len_in(TextPositionKind::Utf8Bytes));
  tree_.for_each([&](LeafIndex, const RichtextStateChunk& elem) {
    if (const TextChunk* text = elem.as_text()) out += text->as_str();
  });
  return out;
}

// ---- text forms ----

void fmt_debug(std::string& out, const PosCache& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "PosCache", alternate)
      .field("unicode_len", v.unicode_len)
      .field("bytes", v.bytes)
      .field("utf16_len", v.utf16_len)
      .field("entity_len", v.entity_len)
      .finish();
}
void fmt_display(std::string& out, const PosCache& v) { fmt_debug(out, v, false); }

void fmt_display(std::string& out, const RichtextState& v) { out += v.to_string(); }

void fmt_debug(std::string& out, const RichtextState& v, bool alternate) {
  std::string elems;
  zorl_common::debug_format::DebugSeq seq(elems, alternate, '[', ']');
  v.tree().for_each([&](LeafIndex, const RichtextStateChunk& e) { seq.entry(e); });
  seq.finish();
  zorl_common::debug_format::DebugStruct(out, "RichtextState", alternate)
      .field_text("elements", elems)
      .field("len", v.len())
      .finish();
}

}  // namespace zorl_internal::container::richtext::richtext_state
