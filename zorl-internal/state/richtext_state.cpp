/*
 * Keeps a rich text in one of two forms, a loader that lists chunks in order or a live tree, and
 * applies edits and diffs to it. Plain appends stay in a loader without marks; other edits go
 * through `live()`, after which the tree is the form in use. Positions come in two counts: an
 * entity index counts one per scalar and one per style anchor, an event index counts scalars
 * alone. `apply_diff` tries an append, then a rebuild, then single tree edits, while
 * `apply_diff_and_convert` edits the tree and writes the event diff as it goes. Applying dies on
 * an end anchor whose start is missing, where `validate_text_diff` returns an error, so the check
 * belongs before the apply.
 */
#include "zorl-internal/state/richtext_state.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/state/list_walk.hpp"

namespace zorl_internal::state::richtext_state {

namespace {

using container::richtext::config::StyleOp;
using container::richtext::richtext_state::DeletionRecord;
using container::richtext::style_range_map::AnnotateSink;
using container::richtext::style_range_map::RangeRun;
using container::richtext::style_range_map::StyleMeta;
using container::richtext::style_range_map::StyleRangeMap;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::StyleAnchor;
using container::richtext::text_chunk::TextChunk;
using event::RichtextRawDelta;
using event::TextDiff;
using event::TextMeta;
using zorl_common::die;
using RawItem = RichtextRawDelta::Item;

using zorl_common::kUnreachable;

const RichtextRawDelta& text_delta(const event::InternalDiff& diff) {
  const auto* delta = std::get_if<RichtextRawDelta>(&diff.v);
  if (delta == nullptr) die(kUnreachable);
  return *delta;
}

TextMeta to_text_meta(const StyleMeta& meta) {
  TextMeta out;
  if (auto map = meta.to_option_map()) {
    for (auto& [key, value] : *map) out.map.emplace(key, std::move(value));
  }
  return out;
}

TextMeta to_text_meta(const Styles& styles) { return to_text_meta(StyleMeta::from(styles)); }

// Clamps at the largest value, so the cost comparison in `try_rebuild` cannot wrap round and pick
// the wrong side.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// Shared pointers are compared first because that is cheap; equal fields also match, since the two
// anchors of a mark may hold separate copies of its style.
bool same_style(const SharedStyleOp& a, const SharedStyleOp& b) { return a == b || *a == *b; }

// The `Start` anchors of one diff, by style (all fields equal); a diff holds few marks, so a
// list does.
template <class Pos>
class StartTable {
 public:
  // An equal style recorded again overwrites the earlier position, so the table holds at most one
  // entry per style.
  void record(const SharedStyleOp& style, Pos pos) {
    for (auto& entry : entries_) {
      if (same_style(entry.first, style)) {
        entry.second = pos;
        return;
      }
    }
    entries_.emplace_back(style, pos);
  }
  // Removes what it finds: a second end anchor of the same style gets nothing here and its caller
  // has to look in the text.
  std::optional<Pos> take(const SharedStyleOp& style) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (same_style(it->first, style)) {
        Pos pos = it->second;
        entries_.erase(it);
        return pos;
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<SharedStyleOp, Pos>> entries_;
};

struct StartPos {
  std::size_t entity = 0;
  std::size_t event = 0;
};

// The first `Start` anchor of `style` in the text, in entity and event positions. The history
// never closes a mark whose start it did not write, so a missing one is a broken invariant.
StartPos find_start_in_text(const LiveText& text, const SharedStyleOp& style) {
  // Walks the text from its beginning. With the text "ab", a start anchor, then "c", the anchor is
  // at entity 2 and event 2, and "c" is at entity 3 but still event 2. The walk has no early stop,
  // so the callback returns at once after the first match.
  StartPos pos;
  std::optional<StartPos> found;
  text.tree().for_each([&](zorl_common::generic_btree::LeafIndex, const RichtextStateChunk& e) {
    if (found) return;
    if (const TextChunk* t = e.as_text()) {
      pos.entity += static_cast<std::size_t>(t->unicode_len());
      pos.event += static_cast<std::size_t>(t->unicode_len());
      return;
    }
    const StyleAnchor& anchor = *e.as_style();
    if (anchor.anchor_type == AnchorType::Start && same_style(anchor.style, style)) found = pos;
    pos.entity += 1;
  });
  if (!found) die("Style start not found");
  return *found;
}

std::size_t entity_to_event(const LiveText& text, std::size_t entity) {
  return text.index_to_event_index(entity, TextPositionKind::EntityIndex);
}

}  // namespace

// ---- the loader ----

void RichtextStateLoader::push(RichtextStateChunk element) {
  // Anchors are paired by the style's id as they arrive, so elements must be pushed in text order
  // and a start before its end. A start that is not closed by the end of loading leaves its anchor
  // in the text but no style range.
  if (const StyleAnchor* anchor = element.as_style()) {
    const zorl_common::ID id = anchor->style->id();
    if (anchor->anchor_type == AnchorType::Start) {
      // Taken before `entity_len_` grows, so the range begins on the start anchor itself.
      start_positions_.insert_or_assign(id, entity_len_);
    } else {
      auto it = start_positions_.find(id);
      if (it == start_positions_.end()) die("Style start not found");
      // The extra one takes in the end anchor: a start at 2, three scalars at 3 to 5 and an end at
      // 6 give the range 2 to 7, end excluded.
      style_ranges_.push_back({anchor->style, it->second, entity_len_ + 1});
      start_positions_.erase(it);
    }
  }
  entity_len_ += element.rle_len();
  elements_.push_back(std::move(element));
}

void RichtextStateLoader::append_text(SharedByteSlice text, zorl_common::IdFull id) {
  // Tries to grow the last chunk first, which keeps a run of typed text in few chunks. An anchor
  // at the back, or a chunk that refuses the extension, leads to a new chunk.
  if (!elements_.empty()) {
    if (TextChunk* last = elements_.back().as_text()) {
      // Read before extending, because the chunk grows in place and `entity_len_` must rise by the
      // added scalars alone.
      const std::int32_t before = last->unicode_len();
      if (last->try_extend(text, id)) {
        entity_len_ += static_cast<std::size_t>(last->unicode_len() - before);
        return;
      }
    }
  }
  auto chunk = RichtextStateChunk::try_new(std::move(text), id);
  if (!chunk) die("typed text is not UTF-8");
  push(std::move(*chunk));
}

LiveText RichtextStateLoader::into_state() && {
  // The tree is built from the complete list first: the ranges collected by `push` are entity
  // positions in the finished text. Chunks alone bring no ranges, so each one is annotated
  // afterwards.
  LiveText text = LiveText::from_chunks(std::move(elements_));
  for (StyleRange& range : style_ranges_) {
    text.annotate_style_range(range.start, range.end, std::move(range.style));
  }
  return text;
}

// ---- lengths, value and queries ----

std::size_t RichtextState::len_in(TextPositionKind kind) const {
  // The live text answers directly. In loader form the entity length is already kept; other counts
  // are summed over the chunks, where anchors add nothing. With "ab" between two anchors the
  // entity length is 4 and the scalar length 2.
  if (const LiveText* live = text_.state()) return live->len_in(kind);
  // A loader without marks holds no anchors: its entities are its scalars.
  const bool scalars = kind == TextPositionKind::EntityIndex ||
                       (kind == TextPositionKind::UnicodeChars && !text_.loader()->has_marks());
  if (scalars) return text_.loader()->entity_len();
  std::size_t total = 0;
  for (const RichtextStateChunk& e : text_.loader()->elements()) {
    const TextChunk* t = e.as_text();
    if (t == nullptr) continue;
    switch (kind) {
      case TextPositionKind::Utf8Bytes:
        total += static_cast<std::size_t>(t->byte_len());
        break;
      case TextPositionKind::Utf16Units:
        total += static_cast<std::size_t>(t->utf16_len());
        break;
      default:
        total += static_cast<std::size_t>(t->unicode_len());
        break;
    }
  }
  return total;
}

ZorlValue RichtextState::get_value() const {
  if (const LiveText* live = text_.state()) return ZorlValue(live->to_string());
  std::string text;
  text.reserve(len_utf8());
  for (const RichtextStateChunk& e : text_.loader()->elements()) {
    if (const TextChunk* t = e.as_text()) text += t->as_str();
  }
  return ZorlValue(std::move(text));
}

// An insertion at the very end of a loader without marks stays in the loader. A position further
// in, or a text with marks, needs the tree, so `live()` takes over.
void RichtextState::insert_typed(std::size_t entity, SharedByteSlice text, zorl_common::IdFull id) {
  if (RichtextStateLoader* loader = text_.loader_mut();
      loader != nullptr && !loader->has_marks() && entity == loader->entity_len()) {
    loader->append_text(std::move(text), id);
    return;
  }
  live().insert_at_entity_index(entity, std::move(text), id);
}

bool RichtextState::has_style_ranges() const {
  if (const LiveText* live = text_.state()) return live->has_style_ranges();
  return text_.loader()->has_marks();
}

// Elements are counted, not scalars, so a loader holding nothing but anchors is not empty.
bool RichtextState::is_state_empty() const {
  if (const LiveText* live = text_.state()) return live->is_empty();
  return text_.loader()->elements().empty();
}

std::optional<std::size_t> RichtextState::get_text_index_of_id(zorl_common::ID id,
                                                               bool /*use_event_index*/) const {
  // `sum` counts the scalars before the current element. For a chunk whose ids start at counter
  // 10, with 5 scalars and 3 scalars before it, counter 12 gives 3 + 2 = 5. An id that no element
  // carries gives no position.
  std::size_t sum = 0;
  std::optional<std::size_t> found;
  for_each_element([&](const RichtextStateChunk& e) {
    if (found) return;
    if (const TextChunk* t = e.as_text()) {
      // Widened to 64 bits so that adding the chunk's length to a counter near the 32-bit limit
      // cannot overflow.
      const auto start = static_cast<std::int64_t>(t->id().counter);
      const auto target = static_cast<std::int64_t>(id.counter);
      if (t->id().peer == id.peer && start <= target && target < start + t->unicode_len()) {
        found = sum + static_cast<std::size_t>(target - start);
        return;
      }
      sum += static_cast<std::size_t>(t->unicode_len());
      return;
    }
    const StyleOp& style = *e.as_style()->style;
    // A mark's id resolves to the number of scalars before its anchor. Both anchors carry the
    // style, and the first one met wins, so the answer is where the mark starts.
    if (style.peer == id.peer && style.cnt == id.counter) found = sum;
  });
  return found;
}

// Like the style queries below, this works on the tree, so asking it of a state in loader form
// moves that state to the live form.
std::size_t RichtextState::index_to_event_index(std::size_t index, TextPositionKind kind) {
  return live().index_to_event_index(index, kind);
}

bool RichtextState::has_style_key_in_entity_range(std::size_t start, std::size_t end,
                                                  const StyleKey& key) {
  return live().range_has_style_key(start, end, key);
}

bool RichtextState::has_style_key_value_in_entity_range(std::size_t start, std::size_t end,
                                                        const StyleKey& key,
                                                        const ZorlValue& value) {
  return live().range_has_style_key_value(start, end, key, value);
}

container::richtext::richtext_state::EntityRangeAndStyles
RichtextState::get_entity_range_and_styles_at_range(std::size_t start, std::size_t end,
                                                    TextPositionKind kind) {
  return live().get_entity_range_and_text_styles_at_range(start, end, kind);
}

// ---- local operations ----

std::expected<ApplyLocalOpReturn, ZorlError> RichtextState::apply_local_op(const op::RawOp& raw,
                                                                           const op::Op& logged) {
  using container::list::list_op::InnerListOp;
  // Positions and content are read from the logged op, whereas the peer, lamport and counter given
  // to new elements come from the raw op.
  const auto* list = std::get_if<InnerListOp>(&logged.content.v);
  if (list == nullptr) die(kUnreachable);
  const zorl_common::IdFull id{raw.id.peer, raw.lamport, raw.id.counter};
  if (const auto* insert = std::get_if<InnerListOp::InsertText>(&list->v)) {
    live().insert_at_entity_index(insert->pos, insert->slice, id);
  } else if (const auto* del = std::get_if<InnerListOp::Delete>(&list->v)) {
    // The sign of the length gives the direction. Position 5 with length 3 removes 5, 6 and 7;
    // position 5 with length -3 starts at 5 - 3 + 1 = 3 and removes 3, 4 and 5.
    const std::int64_t pos = del->span.span.pos;
    const std::int64_t n = del->span.span.signed_len;
    // A backward deletion (n <= 0) ends at `pos`.
    const std::int64_t start = n > 0 ? pos : pos + n + 1;
    const std::int64_t len = n > 0 ? n : -n;
    live().drain_by_entity_index(static_cast<std::size_t>(start), static_cast<std::size_t>(len));
  } else if (const auto* style = std::get_if<InnerListOp::StyleStart>(&list->v)) {
    // One shared, constant style op is made per mark.
    auto op = std::make_shared<const StyleOp>(
        StyleOp{raw.lamport, raw.id.peer, raw.id.counter, style->key, style->value,
                container::richtext::config::TextStyleInfoFlag(style->info)});
    // The mark's `End` anchor goes in here with its `Start`; its own op changes nothing.
    live().mark_with_entity_index(style->start, style->end, std::move(op));
  } else if (std::holds_alternative<InnerListOp::Insert>(list->v) ||
             std::holds_alternative<InnerListOp::Move>(list->v)) {
    die(kUnreachable);
  }
  // `StyleEnd` (its anchor went in with the `StyleStart`) and `Set` change nothing here.
  return ApplyLocalOpReturn{};
}

// ---- applying diffs ----

bool RichtextState::try_append_to_loader(const RichtextRawDelta& delta) {
  // Takes a diff that does nothing but add text at the end. Chunks are collected first and pushed
  // once the whole diff has passed, so a refusal part way leaves the loader as it was for the next
  // strategy.
  RichtextStateLoader* loader = text_.loader_mut();
  if (loader == nullptr || loader->has_marks()) return false;
  const std::size_t old_len = loader->entity_len();
  std::size_t q = 0;
  std::size_t collected_len = 0;
  std::vector<RichtextStateChunk> collected;
  bool ok = true;
  delta.for_each([&](const RawItem& item) {
    if (!ok) return;
    if (item.is_retain()) {
      // `q` is the position in the new text. A retain may cross old text but cannot go past its
      // end, which also refuses a non-empty retain after an insertion.
      q += item.as_retain().len;
      if (q > old_len) ok = false;
      return;
    }
    const auto& replace = item.as_replace();
    if (replace.delete_len > 0 || replace.value.is_style()) {
      ok = false;
      return;
    }
    const std::size_t k = replace.value.rle_len();
    if (k == 0) return;
    // An insertion must land right behind the old text and what was collected so far. With an old
    // length of 4, retaining 4 and inserting 2 scalars passes at 4 = 4 + 0; the next insertion
    // passes at 6 = 4 + 2.
    if (q != old_len + collected_len) {
      ok = false;
      return;
    }
    collected.push_back(replace.value);
    collected_len += k;
    q += k;
  });
  // A diff without any insertion is also passed on, to be handled by the tree paths.
  if (!ok || collected.empty()) return false;
  for (RichtextStateChunk& e : collected) loader->push(std::move(e));
  return true;
}

bool RichtextState::try_rebuild(const RichtextRawDelta& delta) {
  // Builds a new tree in one pass when a diff has so many edits that separate tree edits would
  // cost more. The calls up to the last `return false` read the text without changing its content.
  LiveText& text = live();
  // `from_chunks` gets chunks and no style ranges, so a styled text would lose its ranges in a
  // rebuild. An inserted anchor rules it out below for the same reason.
  if (text.has_styles()) return false;
  std::uint64_t m = 0;
  bool inserts_anchor = false;
  delta.for_each([&](const RawItem& item) {
    if (!item.is_replace()) return;
    const auto& replace = item.as_replace();
    // `m` counts tree edits: a replace item that both deletes and inserts text counts twice, and
    // empty inserted text does not count.
    if (replace.delete_len > 0) ++m;
    if (replace.value.is_style()) inserts_anchor = true;
    if (replace.value.is_text() && replace.value.rle_len() > 0) ++m;
  });
  if (inserts_anchor || m <= 255) return false;
  const std::uint64_t t =
      std::max<std::uint64_t>(text.tree().node_count() + text.tree().leaf_count(), 1);
  // The bit width of the tree's size stands for the depth one edit has to walk, about its base-two
  // logarithm.
  const auto b = static_cast<std::uint64_t>(std::bit_width(t));
  const std::uint64_t d = std::max<std::uint64_t>(delta.len().delta_len, 1);
  // Integer division, so an average of 33 or more per edit is what refuses the rebuild.
  if (d / m > 32) return false;
  // Edits are priced at `m * b` and a rebuild at `4 * (t + m)`. With t = 1000, b is 10: 600 edits
  // give 6000 against 6400 and keep to single edits, while 700 give 7000 against 6800 and rebuild.
  if (saturating_mul(m, b) < saturating_mul(4, saturating_add(t, m))) return false;

  std::vector<RichtextStateChunk> old;
  old.reserve(text.tree().leaf_count());
  text.tree().for_each([&](zorl_common::generic_btree::LeafIndex, const RichtextStateChunk& e) {
    old.push_back(e);
  });
  std::vector<RichtextStateChunk> out;
  std::size_t i = 0;
  std::size_t offset = 0;  // units of old[i] already consumed
  // Takes n units from the old elements, copying them when `keep`.
  const auto take = [&](std::size_t n, bool keep, const char* exhausted) {
    // The cursor (`i`, `offset`) runs once through the old elements. With lengths 5 and 4, keeping
    // 7 copies the first element whole and units 0 to 2 of the second; dropping 1 more then moves
    // `offset` to 3.
    while (n > 0) {
      if (i >= old.size()) die(exhausted);
      const std::size_t len = old[i].rle_len();
      // Steps over an element of length zero, which would otherwise give a step of 0 and loop
      // without end.
      if (offset >= len) {
        ++i;
        offset = 0;
        continue;
      }
      const std::size_t step = std::min(n, len - offset);
      if (keep) {
        out.push_back(offset == 0 && step == len ? old[i] : old[i].slice(offset, offset + step));
      }
      offset += step;
      n -= step;
      if (offset == len) {
        ++i;
        offset = 0;
      }
    }
  };
  delta.for_each([&](const RawItem& item) {
    if (item.is_retain()) {
      take(item.as_retain().len, true, "Delta retain exceeds source length");
      return;
    }
    const auto& replace = item.as_replace();
    // The deleted units are skipped before the new value is added, so the value takes their place.
    take(replace.delete_len, false, "Delta delete exceeds source length");
    if (replace.value.rle_len() > 0) out.push_back(replace.value);
  });
  // A diff may stop before the end of the text. The unread rest of a half-used element is kept
  // here, and the untouched elements after it follow below.
  if (i < old.size() && offset > 0) {
    out.push_back(old[i].slice(offset, old[i].rle_len()));
    ++i;
  }
  for (; i < old.size(); ++i) out.push_back(std::move(old[i]));
  text_.set_state(LiveText::from_chunks(std::move(out)));
  return true;
}

void RichtextState::apply_item_by_item(const RichtextRawDelta& delta) {
  LiveText& text = live();
  StartTable<std::size_t> starts;
  // `e` is an entity position in the text as edited so far: retains and insertions move it on,
  // while a deletion leaves it, because the following text slides down to it.
  std::size_t e = 0;
  delta.for_each([&](const RawItem& item) {
    if (item.is_retain()) {
      e += item.as_retain().len;
      return;
    }
    const auto& replace = item.as_replace();
    if (replace.delete_len > 0) text.drain_by_entity_index(e, replace.delete_len);
    const RichtextStateChunk& value = replace.value;
    // A pure deletion carries an empty text value, which must not become an element.
    if (value.is_text() && value.rle_len() == 0) return;
    text.insert_elem_at_entity_index(e, value);
    if (const StyleAnchor* anchor = value.as_style()) {
      if (anchor->anchor_type == AnchorType::Start) {
        // The recorded position stays right, because later items edit at `e` or beyond, behind
        // this anchor.
        starts.record(anchor->style, e);
      } else {
        std::optional<std::size_t> s = starts.take(anchor->style);
        // The diff may close a mark whose start was already in the text.
        if (!s) s = find_start_in_text(text, anchor->style).entity;
        // Annotated once the end anchor is in, with one added so that the range covers that anchor
        // too.
        text.annotate_style_range(*s, e + 1, anchor->style);
      }
    }
    e += value.rle_len();
  });
}

std::expected<void, ZorlError> RichtextState::validate_text_diff(const event::InternalDiff& diff,
                                                                 std::size_t entity_len,
                                                                 const RichtextState* old) {
  // The walk checks lengths against the old text, while the code here checks that each end anchor
  // has a start before it. Nothing is applied; the first error is kept and later items are
  // skipped. Without an old state, a mark must be opened by the diff itself.
  state::list_walk::Walk walk(entity_len, "text");
  std::expected<void, ZorlError> result;
  // Where the walk stands in the old text, and the old ranges deleted so far (in order).
  std::size_t old_pos = 0;
  std::vector<std::pair<std::size_t, std::size_t>> deleted;
  // The diff's own start anchors not yet closed.
  StartTable<bool> starts;
  // The old text's start anchors (first of each style, as applying looks them up), read once
  // and only when an end anchor closes a mark the diff did not open.
  std::optional<std::vector<std::pair<SharedStyleOp, std::size_t>>> old_starts;
  const auto old_start_of = [&](const SharedStyleOp& style) -> std::optional<std::size_t> {
    if (old == nullptr) return std::nullopt;
    if (!old_starts) {
      // Set before the scan, so that a text without start anchors counts as read and is not
      // scanned again.
      old_starts.emplace();
      std::size_t e = 0;
      old->for_each_element([&](const RichtextStateChunk& chunk) {
        if (const StyleAnchor* anchor = chunk.as_style();
            anchor != nullptr && anchor->anchor_type == AnchorType::Start) {
          old_starts->emplace_back(anchor->style, e);
        }
        e += chunk.rle_len();
      });
    }
    for (const auto& [s, at] : *old_starts) {
      if (same_style(s, style)) return at;
    }
    return std::nullopt;
  };
  const auto was_deleted = [&](std::size_t at) {
    // `old_pos` only grows, so the ranges are sorted and do not overlap, and the last one starting
    // at or before `at` is the sole candidate. With 2 to 5 and 8 to 9 deleted, 4 falls in the
    // first range, while 5 is its excluded end and still stands.
    auto it = std::upper_bound(deleted.begin(), deleted.end(), at,
                               [](std::size_t p, const auto& r) { return p < r.first; });
    return it != deleted.begin() && at < std::prev(it)->second;
  };
  text_delta(diff).for_each([&](const RawItem& item) {
    if (!result) return;
    if (item.is_retain()) {
      result = walk.retain(item.as_retain().len);
      old_pos += item.as_retain().len;
      return;
    }
    const auto& replace = item.as_replace();
    result = walk.delete_(replace.delete_len);
    if (!result) return;
    if (replace.delete_len > 0) {
      deleted.emplace_back(old_pos, old_pos + replace.delete_len);
      old_pos += replace.delete_len;
    }
    result = walk.insert(replace.value.rle_len());
    if (!result) return;
    const StyleAnchor* anchor = replace.value.as_style();
    if (anchor == nullptr) return;
    if (anchor->anchor_type == AnchorType::Start) {
      starts.record(anchor->style, true);
      return;
    }
    // A start from this diff is used up by its end; a further end of the same style has to find
    // its start in the old text.
    if (starts.take(anchor->style)) return;
    const std::optional<std::size_t> at = old_start_of(anchor->style);
    // An old start at or past `old_pos` has not been walked yet, so it would stand after this end.
    // With 6 old entities passed, a start at 5 is accepted unless deleted, and one at 6 is
    // refused.
    if (!at || *at >= old_pos || was_deleted(*at)) {
      result = std::unexpected(state::list_walk::diff_rejected(
          "text diff closes a mark whose start is not before its end"));
    }
  });
  return result;
}

std::expected<void, ZorlError> RichtextState::apply_diff(event::InternalDiff diff,
                                                         const ApplyContext&) {
  const RichtextRawDelta& delta = text_delta(diff);
  // This must come first, since `try_rebuild` calls `live()` even when it declines, and that ends
  // the loader form. Each attempt that returns false leaves the content unchanged, so the next can
  // apply the same delta from the beginning.
  if (try_append_to_loader(delta)) return {};
  if (try_rebuild(delta)) return {};
  apply_item_by_item(delta);
  return {};
}

namespace {

// Writes the event diff of one text diff while it is applied.
class Converter {
 public:
  explicit Converter(LiveText& text) : text_(text) {}

  void retain(std::size_t n) { e_ += n; }

  void remove(std::size_t d) {
    // The keys of the removed anchors, each once. `unmark_delta` needs them to report a style that
    // has gone, as the remaining styles no longer name it.
    std::vector<StyleKey> removed_keys;
    const DeletionRecord record =
        text_.drain_by_entity_index(e_, d, [&](const RichtextStateChunk& part) {
          const StyleAnchor* anchor = part.as_style();
          if (anchor == nullptr) return;
          if (std::find(removed_keys.begin(), removed_keys.end(), anchor->style->key) ==
              removed_keys.end()) {
            removed_keys.push_back(anchor->style->key);
          }
        });
    catch_up(record.event_start);
    if (record.affected) {
      // Computed at once, while the record's positions still describe the text; a later item would
      // change it.
      TextDiff s = unmark_delta(record, removed_keys);
      s.chop();
      restyled_.push_back(std::move(s));
    }
    // `c_` stays where it is, because deleted text takes up no room in the new text.
    a_.push_delete(record.event_end - record.event_start);
  }

  void insert(const RichtextStateChunk& value) {
    if (value.is_text() && value.rle_len() == 0) return;
    // The tree gives back the event position of the insertion and the styles in force there, which
    // become the attributes of inserted text. An anchor has no event position of its own and so
    // adds no insertion to the diff.
    auto [p, styles] = text_.insert_elem_at_entity_index(e_, value);
    catch_up(p);
    if (const TextChunk* t = value.as_text()) {
      a_.push_insert(event::StringSlice(t->bytes()), to_text_meta(*styles));
      c_ = p + static_cast<std::size_t>(t->unicode_len());
    } else {
      const StyleAnchor& anchor = *value.as_style();
      if (anchor.anchor_type == AnchorType::Start) {
        // Both positions are kept: annotating needs the entity one, and the restyling delta needs
        // the event one.
        starts_.record(anchor.style, StartPos{e_, p});
      } else {
        close_mark(anchor.style);
      }
    }
    e_ += value.rle_len();
  }

  TextDiff finish() && {
    // Each restyling reports the attributes in force right after it, so they are composed in
    // the order they happened: a mark closed before a later unmark must not bring the removed
    // style back.
    TextDiff restyled;
    for (const TextDiff& s : restyled_) restyled.compose(s);
    // Restylings are written in positions of the new text, so they go on top of the finished
    // insertions and deletions and not under them.
    a_.compose(restyled);
    return std::move(a_);
  }

 private:
  void catch_up(std::size_t p) {
    // Nothing is written if the diff already reaches `p`. With `c_` at 3 and `p` at 8, a plain
    // retain of 5 is written.
    if (p <= c_) return;
    a_.push_retain(p - c_, {});
    c_ = p;
  }

  // Re-reports the text whose marks a deletion of `End` anchors changed: every run's
  // attributes after the change, with null for a removed key no longer in force.
  TextDiff unmark_delta(const DeletionRecord& record, const std::vector<StyleKey>& removed_keys) {
    const std::size_t start = record.affected_entity_start;
    const std::size_t end = record.affected_entity_end;
    if (!(end > start)) die("assertion failed: end > start");
    if (!(end <= text_.len_in(TextPositionKind::EntityIndex))) {
      die("assertion failed: end <= self.len_entity()");
    }
    TextDiff s;
    s.push_retain(record.affected_event_start, {});
    std::vector<RangeRun> runs;
    if (text_.style_ranges()) {
      runs = text_.style_ranges()->iter_range(start, end);
    } else {
      // With no style ranges left, one run without styles covers the whole range, so the removed
      // keys are still reported as null.
      runs.push_back(RangeRun{nullptr, 0, StyleRangeMap::kMaxLen, start, end});
    }
    for (const RangeRun& run : runs) {
      // Runs may reach beyond the affected range, so each is cut to it.
      const std::size_t from = std::max<std::size_t>(start, run.run_start);
      const std::size_t to = std::min<std::size_t>(end, run.run_start + run.run_len);
      if (from >= to) continue;
      const std::size_t scalars = entity_to_event(text_, to) - entity_to_event(text_, from);
      // A run made up of anchors alone has no text to report.
      if (scalars == 0) continue;
      StyleMeta meta = StyleMeta::from(run.styles());
      TextMeta attributes = to_text_meta(meta);
      for (const StyleKey& key : removed_keys) {
        // A key that another mark still sets keeps that mark's value. If bold is removed and
        // italic stays, the run reports italic's value and null for bold.
        if (!meta.map.contains(key)) attributes.map.emplace(key.to_string(), ZorlValue());
      }
      s.push_retain(scalars, std::move(attributes));
    }
    return s;
  }

  // The `End` anchor of `style` was just inserted at e_: the mark takes effect from its start.
  void close_mark(const SharedStyleOp& style) {
    std::optional<StartPos> start = starts_.take(style);
    if (!start) start = find_start_in_text(text_, style);
    // The sink collects each run of the range with its attributes after the mark is added, so
    // overlapping marks are reported with the result and not just with this style.
    AnnotateSink sink{start->entity, {}};
    text_.annotate_style_range(start->entity, e_ + 1, style, &sink);
    // The runs must reach exactly past the end anchor, or the retains below would not cover the
    // mark.
    if (sink.items.empty() || sink.items.back().second.end != e_ + 1) {
      die("assertion failed: the annotated runs end at the mark's end anchor");
    }
    TextDiff s;
    s.push_retain(start->event, {});
    std::optional<std::uint64_t> last;
    for (const auto& [meta, range] : sink.items) {
      if (last && !(range.end > *last)) die("assertion failed: entity_index > last.entity_index");
      last = range.end;
      // Runs are measured in entities and the event diff in scalars: a run from entity 2 to 7 with
      // an anchor at each end retains 3. A run of anchors alone gives 0 and is left out.
      const std::size_t len =
          entity_to_event(text_, range.end) - entity_to_event(text_, range.start);
      if (len > 0) s.push_retain(len, to_text_meta(meta));
    }
    restyled_.push_back(std::move(s));
  }

  // Held by reference, so the live text must outlast the converter.
  LiveText& text_;
  TextDiff a_;
  // The attribute changes of unmarks and closed marks, in the order they happened.
  std::vector<TextDiff> restyled_;
  StartTable<StartPos> starts_;
  // The entity position in the text as edited so far, where the next item acts.
  std::size_t e_ = 0;
  // The event position in the new text that `a_` already covers; `catch_up` fills the gap up to
  // the next change.
  std::size_t c_ = 0;
};

}  // namespace

event::Diff RichtextState::apply_diff_and_convert(event::InternalDiff diff, const ApplyContext&) {
  const RichtextRawDelta& delta = text_delta(diff);
  // Always goes through the tree, without the append and rebuild short cuts of `apply_diff`,
  // because the converter needs the event positions and styles that each single edit returns.
  Converter converter(live());
  delta.for_each([&](const RawItem& item) {
    if (item.is_retain()) {
      converter.retain(item.as_retain().len);
      return;
    }
    const auto& replace = item.as_replace();
    // The deletion goes first so that the new value is inserted where the removed text stood; an
    // empty value ends the item there.
    if (replace.delete_len > 0) converter.remove(replace.delete_len);
    converter.insert(replace.value);
  });
  return event::Diff{std::move(converter).finish()};
}

event::Diff RichtextState::to_diff() const {
  // Describes the whole text as insertions, one per span with its attributes, as a diff that
  // starts from an empty text.
  TextDiff out;
  for (const auto& span : live().iter()) {
    out.push_insert(span.text, to_text_meta(span.attributes));
  }
  return event::Diff{std::move(out)};
}

}  // namespace zorl_internal::state::richtext_state
