#include "zorl-internal/handler/text.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "zorl-common/box.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/container/richtext/richtext_state.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/kind_support.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

namespace utf = zorl_common::utf;

namespace {

using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using container::richtext::style_range_map::StyleMeta;
using container::richtext::style_range_map::Styles;
using zorl_common::InternalString;
using LiveText = container::richtext::richtext_state::RichtextState;
using TextState = state::richtext_state::RichtextState;

constexpr auto kUtf8 = TextPositionKind::Utf8Bytes;
constexpr auto kUnicode = TextPositionKind::UnicodeChars;
constexpr auto kUtf16 = TextPositionKind::Utf16Units;
constexpr auto kEvent = TextPositionKind::EventIndex;
constexpr auto kEntity = TextPositionKind::EntityIndex;

constexpr std::size_t kMaxIndex = std::numeric_limits<std::size_t>::max();

// The error of a UTF-8 or UTF-16 position that falls inside a character.
ZorlError inside_code_point(std::size_t pos, TextPositionKind kind) {
  if (kind == kUtf8) return ZorlError::UTF8InUnicodeCodePoint{pos};
  return ZorlError::UTF16InUnicodeCodePoint{pos};
}

// The rich text keeps UTF-8 and stops on anything else; text handed in is checked first.
ZorlError not_utf8() { return ZorlError::ArgErr{"The inserted text is not valid UTF-8"}; }

std::expected<void, ZorlError> ensure_utf8(std::string_view text) {
  if (utf::is_ascii(text) || utf::is_valid_utf8(text)) return {};
  return std::unexpected(not_utf8());
}

// The Unicode length of `text`; none when it is not valid UTF-8.
std::optional<std::size_t> checked_scalar_count(std::string_view text) {
  if (utf::is_ascii(text)) return text.size();
  return utf::valid_utf8_scalar_count(text);
}

bool counts_scalars(TextPositionKind kind) { return kind == kUnicode || kind == kEvent; }

// The text container of `h`: its state, as the store hands it out, and its live text.
struct TextTarget {
  state::State* state = nullptr;
  LiveText* live = nullptr;
};

// The text container of `h`, decoded when still stored and its live text built on first use.
std::expected<TextTarget, ZorlError> text_target(state::DocState& doc_state,
                                                 const BasicHandler& h) {
  auto found = doc_state.store.get_or_create_mut(h.idx);
  if (!found) return std::unexpected(std::move(found.error()));
  auto* text = (*found)->get_if<TextState>();
  if (text == nullptr) zorl_common::die("a text handler's state is a text state");
  return TextTarget{*found, &text->live()};
}

// The live text of `h`, built on first use.
std::expected<LiveText*, ZorlError> live_text(state::DocState& doc_state, const BasicHandler& h) {
  auto target = text_target(doc_state, h);
  if (!target) return std::unexpected(std::move(target.error()));
  return target->live;
}

// Whether the live text of `idx` has been built; looks without loading or decoding anything.
bool live_text_built(state::DocState& doc_state, ContainerIdx idx) {
  auto* wrapper = doc_state.store.inner().get_loaded(idx);
  if (wrapper == nullptr || wrapper->state() == nullptr) return false;
  const auto* text = wrapper->state()->get_if<TextState>();
  return text != nullptr && text->is_built();
}

// The string value of an attached text.
std::expected<std::string, ZorlError> attached_string(const BasicHandler& h) {
  auto value = basic_get_value(h);
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* text = value->get_if<zorl_common::ZorlStringValue>();
  if (text == nullptr) zorl_common::die("a text's value is a string");
  return std::string(text->as_str());
}

// ---- reads shared by a detached text and a built attached text ----

std::optional<std::size_t> convert_on_live(const LiveText& text, std::size_t index,
                                           TextPositionKind from, TextPositionKind to) {
  if (index > text.len_in(from)) return std::nullopt;
  const std::size_t event = from == kEvent ? index : text.index_to_event_index(index, from);
  if (counts_scalars(to)) return event;
  if (event > text.len_in(kUnicode)) return std::nullopt;
  return text.event_index_to_index(event, to);
}

std::expected<std::string, ZorlError> slice_on_live(const LiveText& text, std::size_t start,
                                                    std::size_t end, TextPositionKind kind) {
  const std::size_t len = text.len_in(kind);
  if (end > len) return std::unexpected(out_of_bound(end, len));
  const std::size_t from = text.index_to_event_index(start, kind);
  const std::size_t to = text.index_to_event_index(end, kind);
  return text.get_text_slice_by_event_index(from, to - from);
}

std::vector<MarkRange> mark_ranges_of(const LiveText& text) {
  std::vector<MarkRange> out;
  for (auto& span : text.mark_spans()) {
    out.push_back({std::move(span.key), span.op->value, span.start, span.end});
  }
  return out;
}

std::vector<TextDelta> delta_of(const LiveText& text) {
  std::vector<TextDelta> out;
  for (const auto& run : text.iter()) {
    if (run.text.as_str().empty()) continue;
    std::optional<ZorlMap> attributes = run.attributes.to_option_map();
    auto* last = out.empty() ? nullptr : std::get_if<TextDelta::Insert>(&out.back().v);
    if (last != nullptr && last->attributes == attributes) {
      last->insert += run.text.as_str();
    } else {
      // Made in place from the insert: moving a whole temporary delta in makes GCC 12 warn,
      // wrongly, of alternatives read uninitialised.
      TextDelta::Insert insert{std::string(run.text.as_str()), std::move(attributes)};
      out.emplace_back(std::move(insert));
    }
  }
  return out;
}

// The styles text inserted at `entity` receives: those of the run holding the entity before it,
// and at the end of that run only the ops the next run holds too.
Styles inherited_styles(const LiveText& text, std::size_t entity) {
  if (!text.style_ranges()) return {};
  return text.style_ranges()->inherited_at(entity);
}

// Inherited styles that `attributes` change or lack (null when lacking), then the attributes'
// own keys that nothing inherited names.
StyleOverrides style_overrides(const StyleMeta& inherited, const ZorlMap& attributes) {
  StyleOverrides out;
  for (const auto& [key, item] : inherited.map) {
    auto it = attributes.find(std::string(key.as_str()));
    if (it == attributes.end()) {
      out.emplace_back(key, ZorlValue());
    } else if (!(it->second == item.value)) {
      out.emplace_back(key, it->second);
    }
  }
  for (const auto& [key, value] : attributes) {
    if (!inherited.map.contains(InternalString(key))) out.emplace_back(InternalString(key), value);
  }
  return out;
}

std::expected<void, ZorlError> apply_style_start(txn::Transaction& txn, const BasicHandler& h,
                                                 InnerListOp::StyleStart style,
                                                 txn::EventHint hint) {
  return apply_op(txn, h, op::content::RawOpContent{op::content::ListOp{std::move(style)}},
                  std::move(hint));
}

// Marks kept by `apply_delta` between its edits and its marks: styles over event range
// [start, end).
struct PendingMark {
  StyleOverrides styles;
  std::size_t start = 0;
  std::size_t end = 0;
};

}  // namespace

TextHandler TextHandler::new_detached() {
  return TextHandler(
      MaybeDetached<DetachedText>::new_detached(DetachedText{std::make_shared<LiveText>()}));
}

ContainerID TextHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Text);
}

// ---- lengths and positions ----

std::expected<std::size_t, ZorlError> TextHandler::len(TextPositionKind kind) const {
  if (const BasicHandler* a = inner_.attached()) {
    // Anchors are only counted by the live text; the stored lengths answer without it.
    if (kind == kEntity) kind = kUnicode;
    return a->doc->state().lock()->get_text_len(a->idx, kind);
  }
  return lock_detached(inner_)->value.state->len_in(kind);
}

std::expected<std::size_t, ZorlError> TextHandler::len_unicode() const {
  if (const BasicHandler* a = inner_.attached()) {
    return a->doc->state().lock()->get_text_unicode_len(a->idx);
  }
  return lock_detached(inner_)->value.state->len_in(kUnicode);
}

std::expected<std::size_t, ZorlError> TextHandler::len_utf8() const { return len(kUtf8); }

std::expected<std::size_t, ZorlError> TextHandler::len_utf16() const { return len(kUtf16); }

std::optional<std::size_t> TextHandler::convert_pos(std::size_t index, TextPositionKind from,
                                                    TextPositionKind to) const {
  if (from == to) return index;
  if (from == kEntity || to == kEntity) return std::nullopt;
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return convert_on_live(*lock_detached(inner_)->value.state, index, from, to);
  {
    auto doc_state = a->doc->state().lock();
    if (live_text_built(*doc_state, a->idx)) {
      auto text = live_text(*doc_state, *a);
      if (!text) return std::nullopt;
      return convert_on_live(**text, index, from, to);
    }
  }
  // Not built yet: convert over the stored string rather than decode the whole text.
  auto text = attached_string(*a);
  if (!text) return std::nullopt;
  auto unicode = text_pos_to_unicode(*text, index, from);
  if (!unicode || counts_scalars(to)) return unicode;
  return unicode_to_text_pos(*text, *unicode, to);
}

std::expected<void, ZorlError> TextHandler::validate_text_boundary(std::size_t pos,
                                                                   TextPositionKind kind) const {
  if (kind != kUtf8 && kind != kUtf16) return {};
  auto length = len(kind);
  if (!length) return std::unexpected(std::move(length.error()));
  if (pos > *length) return {};
  auto unicode_length = len_unicode();
  if (!unicode_length) return std::unexpected(std::move(unicode_length.error()));
  if (*length == *unicode_length) return {};
  auto unicode = convert_pos(pos, kind, kUnicode);
  if (unicode && convert_pos(*unicode, kUnicode, kind) == pos) return {};
  return std::unexpected(inside_code_point(pos, kind));
}

// ---- reading ----

std::expected<std::string, ZorlError> TextHandler::slice(std::size_t start, std::size_t end,
                                                         TextPositionKind kind) const {
  if (end < start) return std::unexpected(ZorlError::EndIndexLessThanStartIndex{start, end});
  if (start == end) return std::string();
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return slice_on_live(*lock_detached(inner_)->value.state, start, end, kind);
  {
    auto doc_state = a->doc->state().lock();
    if (kind == kEntity || live_text_built(*doc_state, a->idx)) {
      auto text = live_text(*doc_state, *a);
      if (!text) return std::unexpected(std::move(text.error()));
      return slice_on_live(**text, start, end, kind);
    }
  }
  // Not built yet: cut the stored string.
  auto text = attached_string(*a);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::size_t length = kind == kUtf8    ? text->size()
                             : kind == kUtf16 ? utf::utf16_count(*text)
                                              : utf::scalar_count(*text);
  if (end > length) return std::unexpected(out_of_bound(end, length));
  std::size_t bounds[2] = {start, end};
  for (std::size_t& bound : bounds) {
    auto unicode = text_pos_to_unicode(*text, bound, kind);
    if (!unicode) return std::unexpected(out_of_bound(bound, length));
    bound = utf::byte_offset_of_scalar(*text, *unicode);
  }
  return text->substr(bounds[0], bounds[1] - bounds[0]);
}

std::expected<std::vector<TextDelta>, ZorlError> TextHandler::slice_delta(
    std::size_t start, std::size_t end, TextPositionKind kind) const {
  if (end < start) return std::unexpected(ZorlError::EndIndexLessThanStartIndex{start, end});
  if (start == end) return std::vector<TextDelta>{};
  auto length = len(kind);
  if (!length) return std::unexpected(std::move(length.error()));
  if (end > *length) return std::unexpected(out_of_bound(end, *length));
  for (std::size_t pos : {start, end}) {
    if (auto ok = validate_text_boundary(pos, kind); !ok) return std::unexpected(ok.error());
  }
  auto to_items = [](std::vector<container::richtext::richtext_state::StyledText> runs) {
    std::vector<TextDelta> out;
    out.reserve(runs.size());
    for (auto& run : runs) {
      ZorlMap attributes = run.attributes.to_map_without_null_value();
      std::optional<ZorlMap> present;
      if (!attributes.empty()) present = std::move(attributes);
      out.push_back({TextDelta::Insert{std::string(run.text.as_str()), std::move(present)}});
    }
    return out;
  };
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) {
    auto runs = lock_detached(inner_)->value.state->slice_delta(start, end, kind);
    if (!runs) return std::unexpected(std::move(runs.error()));
    return to_items(std::move(*runs));
  }
  auto doc_state = a->doc->state().lock();
  auto text = live_text(*doc_state, *a);
  if (!text) return std::unexpected(std::move(text.error()));
  auto runs = (*text)->slice_delta(start, end, kind);
  if (!runs) return std::unexpected(std::move(runs.error()));
  return to_items(std::move(*runs));
}

std::expected<std::vector<TextDelta>, ZorlError> TextHandler::get_delta() const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return delta_of(*lock_detached(inner_)->value.state);
  auto doc_state = a->doc->state().lock();
  auto text = live_text(*doc_state, *a);
  if (!text) return std::unexpected(std::move(text.error()));
  return delta_of(**text);
}

std::expected<std::vector<MarkRange>, ZorlError> TextHandler::get_mark_ranges() const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return mark_ranges_of(*lock_detached(inner_)->value.state);
  auto doc_state = a->doc->state().lock();
  auto text = live_text(*doc_state, *a);
  if (!text) return std::unexpected(std::move(text.error()));
  return mark_ranges_of(**text);
}

std::expected<std::string, ZorlError> TextHandler::to_string() const {
  if (const BasicHandler* a = inner_.attached()) return attached_string(*a);
  return lock_detached(inner_)->value.state->to_string();
}

std::expected<ZorlValue, ZorlError> TextHandler::get_richtext_value() const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return lock_detached(inner_)->value.state->get_richtext_value();
  auto doc_state = a->doc->state().lock();
  auto text = live_text(*doc_state, *a);
  if (!text) return std::unexpected(std::move(text.error()));
  return (*text)->get_richtext_value();
}

std::expected<std::optional<cursor::Cursor>, ZorlError> TextHandler::get_cursor_internal(
    std::size_t pos, cursor::CursorSide side, bool use_event_index) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::nullopt;
  std::optional<zorl_common::ID> anchor;
  std::size_t length = 0;
  {
    auto doc_state = a->doc->state().lock();
    auto text = live_text(*doc_state, *a);
    if (!text) return std::unexpected(std::move(text.error()));
    anchor = (*text)->get_stable_position_at_event_index(pos, use_event_index ? kEvent : kUnicode);
    length = (*text)->len_in(kUnicode);
  }
  if (length == 0) {
    const auto empty_side = side == cursor::CursorSide::Middle ? cursor::CursorSide::Left : side;
    return cursor::Cursor{std::nullopt, a->id, empty_side, 0};
  }
  if (pos >= length) return cursor::Cursor{std::nullopt, a->id, cursor::CursorSide::Right, length};
  if (!anchor) return std::nullopt;
  return cursor::Cursor{anchor, a->id, side, pos};
}

std::expected<ZorlValue, ZorlError> TextHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_value(*a);
  return ZorlValue(lock_detached(inner_)->value.state->to_string());
}

// ---- editing ----

std::expected<void, ZorlError> TextHandler::insert(std::size_t pos, std::string_view text,
                                                   TextPositionKind kind) const {
  // Checked before anything else, so a refused text leaves the document as it was (an edit
  // would first start its transaction) and reads as what it is.
  if (auto ok = ensure_utf8(text); !ok) return ok;
  const BasicHandler* a = inner_.attached();
  if (a != nullptr && !text.empty()) {
    return with_auto_commit(
        *a, [&](txn::Transaction& txn) { return insert_with_txn(txn, pos, text, kind); });
  }
  auto length = len(kind);
  if (!length) return std::unexpected(std::move(length.error()));
  if (pos > *length) return std::unexpected(out_of_bound(pos, *length));
  if (auto ok = validate_text_boundary(pos, kind); !ok) return ok;
  if (a != nullptr || text.empty()) return {};
  auto guard = lock_detached(inner_);
  LiveText& state = *guard->value.state;
  const std::size_t entity = state.get_entity_index_for_text_insert(pos, kind).entity_index;
  utils::append_only_bytes::AppendOnlyBytes bytes;
  bytes.push_str(text);
  // Detached text has no ops; its chunks carry a placeholder id.
  state.insert_at_entity_index(entity, bytes.slice(0, bytes.size()),
                               zorl_common::IdFull{kDetachedPeer, 0, 0});
  return {};
}

std::expected<void, ZorlError> TextHandler::insert_with_txn(txn::Transaction& txn, std::size_t pos,
                                                            std::string_view text,
                                                            TextPositionKind kind) const {
  auto inserted = insert_with_txn_and_attr(txn, pos, text, nullptr, kind);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

std::expected<StyleOverrides, ZorlError> TextHandler::insert_with_txn_and_attr(
    txn::Transaction& txn, std::size_t pos, std::string_view text, const ZorlMap* attributes,
    TextPositionKind kind) const {
  if (text.empty()) return StyleOverrides{};
  const std::optional<std::size_t> scalars = checked_scalar_count(text);
  if (!scalars) return std::unexpected(not_utf8());
  const BasicHandler* a = inner_.attached();
  const auto unicode_len = static_cast<std::uint32_t>(*scalars);
  auto insert_op = [&](std::size_t entity) {
    op::content::ListOp::Insert insert{op::content::RawStr{std::string(text), unicode_len},
                                       static_cast<std::uint32_t>(entity)};
    return op::content::RawOpContent{op::content::ListOp{std::move(insert)}};
  };
  auto insert_hint = [&](std::size_t event, StyleMeta styles) {
    return txn::EventHint{txn::EventHint::TextInsert{static_cast<std::uint32_t>(event), unicode_len,
                                                     unicode_len, std::move(styles)}};
  };
  auto apply_insert = [&](std::size_t entity, std::size_t event,
                          StyleMeta styles) -> std::expected<void, ZorlError> {
    return apply_op(txn, *a, insert_op(entity), insert_hint(event, std::move(styles)));
  };

  if (attributes == nullptr && kind == kUnicode) {
    if (a == nullptr) return std::unexpected(misuse_detached());
    // Typing: the change log and the state are taken once for the whole edit. Another
    // document's transaction goes the general way, where the op reports the mismatch.
    if (txn.is_for(*a->doc)) {
      auto oplog = a->doc->oplog().lock();
      auto doc_state = a->doc->state().lock();
      // The live text is left unbuilt: a text filled by typing at its end never needs it.
      auto found = doc_state->store.get_or_create_mut(a->idx);
      if (!found) return std::unexpected(std::move(found.error()));
      const auto* typed = (*found)->get_if<TextState>();
      if (typed == nullptr) zorl_common::die("a text handler's state is a text state");
      if (!typed->has_style_ranges()) {
        // Without marks, entity, Unicode and event positions coincide: no lookup is needed.
        const std::size_t length = typed->len_unicode();
        if (pos > length) return std::unexpected(out_of_bound(pos, length));
        auto ok = txn.type_text_locked(a->idx, text, unicode_len, static_cast<std::uint32_t>(pos),
                                       *oplog, *doc_state, *found);
        if (!ok) return std::unexpected(std::move(ok.error()));
        return StyleOverrides{};
      }
    }
  }

  if (kind != kEntity) {
    auto length = counts_scalars(kind) ? len_unicode() : len(kind);
    if (!length) return std::unexpected(std::move(length.error()));
    if (pos > *length) return std::unexpected(out_of_bound(pos, *length));
  }
  if (auto ok = validate_text_boundary(pos, kind); !ok) return std::unexpected(ok.error());
  if (a == nullptr) return std::unexpected(misuse_detached());

  std::size_t entity = 0;
  std::size_t event = 0;
  Styles inherited;
  {
    auto doc_state = a->doc->state().lock();
    auto found = live_text(*doc_state, *a);
    if (!found) return std::unexpected(std::move(found.error()));
    LiveText& live = **found;
    const auto at = live.get_entity_index_for_text_insert(pos, kind);
    entity = at.entity_index;
    if (kind == kEvent) {
      event = pos;
    } else if (at.cursor) {
      // The lookup leaves its cursor's leaf cached, so typing in one place reuses the leaf's
      // remembered start.
      const std::size_t offset =
          live.tree().elem(at.cursor->leaf).is_text() ? at.cursor->offset : 0;
      event = *live.get_cache_leaf_start_index(kEvent) + offset;
    }
    inherited = inherited_styles(live, entity);
  }
  StyleMeta meta = StyleMeta::from(std::move(inherited));
  StyleOverrides overrides;
  if (attributes != nullptr) overrides = style_overrides(meta, *attributes);
  if (auto ok = apply_insert(entity, event, std::move(meta)); !ok) {
    return std::unexpected(ok.error());
  }
  return overrides;
}

namespace {

// The end of deleting `len` from `pos` (saturated, so an overflowing range is out of bound),
// once both ends are checked to lie within the text on a character boundary.
std::expected<std::size_t, ZorlError> checked_delete_end(const TextHandler& text, std::size_t pos,
                                                         std::size_t len, TextPositionKind kind) {
  const std::size_t end = len > kMaxIndex - pos ? kMaxIndex : pos + len;
  auto length = text.len(kind);
  if (!length) return std::unexpected(std::move(length.error()));
  if (end > *length) return std::unexpected(out_of_bound(end, *length));
  for (std::size_t bound : {pos, end}) {
    if (auto ok = text.validate_text_boundary(bound, kind); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  return end;
}

}  // namespace

std::expected<void, ZorlError> TextHandler::delete_(std::size_t pos, std::size_t len,
                                                    TextPositionKind kind) const {
  if (len == 0) return {};
  if (const BasicHandler* a = inner_.attached()) {
    return with_auto_commit(
        *a, [&](txn::Transaction& txn) { return delete_with_txn_inline(txn, pos, len, kind); });
  }
  auto end = checked_delete_end(*this, pos, len, kind);
  if (!end) return std::unexpected(std::move(end.error()));
  auto guard = lock_detached(inner_);
  LiveText& state = *guard->value.state;
  const auto ranges = state.get_text_entity_ranges(pos, len, kind);
  // The last range first, so the entity positions of the earlier ones stay valid.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    state.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
  }
  return {};
}

namespace {

// Deletes the entity ranges `ranges`, which cover the event range from `event_start` of length
// `event_len`, one op per range through `apply(content, hint)`. The last range goes first, so
// the entity positions of the earlier ones stay valid; event positions are found walking back
// from the range's end.
template <typename Apply>
std::expected<void, ZorlError> delete_entity_ranges(
    const container::richtext::richtext_state::EntityRanges& ranges, std::size_t event_start,
    std::size_t event_len, Apply&& apply) {
  std::size_t event_end = event_start + event_len;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    const std::size_t run_event_start = event_end - it->event_len;
    const auto entities = static_cast<std::int64_t>(it->entity_end - it->entity_start);
    const DeleteSpan span{static_cast<std::int64_t>(it->entity_start), entities};
    // Built in place: GCC 12 reads a moved temporary variant here as maybe uninitialized.
    op::content::RawOpContent content{decltype(op::content::RawOpContent::v)(
        std::in_place_type<op::content::ListOp>,
        InnerListOp::Delete{DeleteSpanWithId{it->id_start, span}})};
    auto ok = apply(std::move(content), txn::EventHint{txn::EventHint::TextDelete{
                                            DeleteSpan{static_cast<std::int64_t>(run_event_start),
                                                       static_cast<std::int64_t>(it->event_len)},
                                            static_cast<std::uint64_t>(entities)}});
    if (!ok) return ok;
    event_end = run_event_start;
  }
  return {};
}

}  // namespace

std::expected<void, ZorlError> TextHandler::delete_with_txn_inline(txn::Transaction& txn,
                                                                   std::size_t pos, std::size_t len,
                                                                   TextPositionKind kind) const {
  if (len == 0) return {};
  const BasicHandler* a = inner_.attached();
  if (a != nullptr && kind == kUnicode && txn.is_for(*a->doc)) {
    // Backspacing: the change log and the state are taken once for the whole edit.
    auto oplog = a->doc->oplog().lock();
    auto doc_state = a->doc->state().lock();
    auto target = text_target(*doc_state, *a);
    if (!target) return std::unexpected(std::move(target.error()));
    LiveText& live = *target->live;
    const std::size_t end = len > kMaxIndex - pos ? kMaxIndex : pos + len;
    const std::size_t length = live.len_in(kUnicode);
    if (end > length) return std::unexpected(out_of_bound(end, length));
    // Without marks a Unicode range is already an event range.
    std::size_t event_start = pos;
    std::size_t event_len = len;
    if (live.has_style_ranges()) {
      event_start = live.index_to_event_index(pos, kind);
      event_len = live.index_to_event_index(end, kind) - event_start;
    }
    // One descent places the cache, which finding the ids and removing them then both use.
    live.cache_char_at_event_index(event_start);
    const auto ranges = live.get_text_entity_ranges(event_start, event_len, kEvent);
    return delete_entity_ranges(ranges, event_start, event_len,
                                [&](op::content::RawOpContent content, txn::EventHint hint) {
                                  return txn.apply_local_op_locked(a->idx, std::move(content),
                                                                   std::move(hint), *oplog,
                                                                   *doc_state, target->state);
                                });
  }

  auto end = checked_delete_end(*this, pos, len, kind);
  if (!end) return std::unexpected(std::move(end.error()));
  if (a == nullptr) return std::unexpected(misuse_detached());

  std::size_t event_start = pos;
  std::size_t event_len = len;
  container::richtext::richtext_state::EntityRanges ranges;
  {
    auto doc_state = a->doc->state().lock();
    auto found = live_text(*doc_state, *a);
    if (!found) return std::unexpected(std::move(found.error()));
    const LiveText& live = **found;
    // Without marks a Unicode range is already an event range.
    if (kind != kUnicode || live.has_style_ranges()) {
      event_start = live.index_to_event_index(pos, kind);
      event_len = live.index_to_event_index(*end, kind) - event_start;
    }
    ranges = live.get_text_entity_ranges(event_start, event_len, kEvent);
  }
  return delete_entity_ranges(ranges, event_start, event_len,
                              [&](op::content::RawOpContent content, txn::EventHint hint) {
                                return apply_op(txn, *a, std::move(content), std::move(hint));
                              });
}

namespace {

// A mark's value as its style op holds it. Nearly every mark sets its key to true (a comment's
// anchor, a bold run), and the change log keeps every op: those share one box rather than
// each holding a copy of the same value.
zorl_common::Box<ZorlValue> op_value(const ZorlValue& value) {
  static const zorl_common::Box<ZorlValue> kTrue{ZorlValue(true)};
  const bool* flag = value.get_if<bool>();
  if (flag != nullptr && *flag) return kTrue;
  return value;
}

// Records one mark of `key` = `value` over the event range [start, end), which lies within the
// text: a style start and a style end op. Nothing when the range already carries exactly that
// value, or when a null value would remove a key the range does not have.
std::expected<void, ZorlError> mark_event_range(txn::Transaction& txn, const BasicHandler& a,
                                                std::size_t start, std::size_t end,
                                                const InternalString& key, const ZorlValue& value) {
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  InnerListOp::StyleStart style;
  {
    auto doc_state = a.doc->state().lock();
    auto found = live_text(*doc_state, a);
    if (!found) return std::unexpected(std::move(found.error()));
    LiveText& live = **found;
    const std::size_t unicode_len = live.len_in(kUnicode);
    if (end > unicode_len) return std::unexpected(out_of_bound(end, unicode_len));
    // A key never marked in this text is on no run: the runs need not be read (nor the marks
    // waiting for them written), which keeps many new marks over one stretch cheap.
    const bool known = live.has_marked_key(key);
    if (!known && value.is_null()) return {};
    const auto range = known ? live.get_entity_range_and_text_styles_at_range(start, end, kEvent)
                             : live.get_entity_range_at_range(start, end, kEvent);
    if (known) {
      const bool carried = range.styles ? range.styles->has_key_value(key.as_str(), value)
                                        : live.range_has_style_key_value(
                                              range.entity_start, range.entity_end, key, value);
      if (carried) return {};
      if (value.is_null() && !live.range_has_style_key(range.entity_start, range.entity_end, key)) {
        return {};
      }
    }
    const auto flag =
        a.doc->config().text_style_config->read()->_get_style_flag(key, value.is_null());
    if (!flag) return std::unexpected(ZorlError::StyleConfigMissing{key});
    style = InnerListOp::StyleStart{static_cast<std::uint32_t>(range.entity_start),
                                    static_cast<std::uint32_t>(range.entity_end), key,
                                    op_value(value), flag->to_u8()};
  }
  txn::EventHint hint{txn::EventHint::StyleMark{static_cast<std::uint32_t>(start),
                                                static_cast<std::uint32_t>(end), key, value}};
  if (auto ok = apply_style_start(txn, a, std::move(style), std::move(hint)); !ok) return ok;
  return apply_op(txn, a, op::content::RawOpContent{op::content::ListOp{InnerListOp::StyleEnd{}}},
                  txn::EventHint{txn::EventHint::StyleMarkEnd{}});
}

}  // namespace

std::expected<void, ZorlError> TextHandler::mark(std::size_t start, std::size_t end,
                                                 std::string_view key,
                                                 const ZorlValue& value) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  return with_auto_commit(
      *a, [&](txn::Transaction& txn) { return mark_with_txn(txn, start, end, key, value); });
}

std::expected<void, ZorlError> TextHandler::mark_with_txn(txn::Transaction& txn, std::size_t start,
                                                          std::size_t end, std::string_view key,
                                                          const ZorlValue& value) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  if (start >= end) return std::unexpected(ZorlError::ArgErr{"Start must be less than end"});
  auto length = len_unicode();
  if (!length) return std::unexpected(std::move(length.error()));
  if (end > *length) return std::unexpected(out_of_bound(end, *length));
  // Event positions count Unicode scalars.
  return mark_event_range(txn, *a, start, end, InternalString(key), value);
}

std::expected<void, ZorlError> TextHandler::reserve_marks(std::size_t count) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return {};
  auto state = a->doc->state().lock();
  auto found = state->store.get_or_create_mut(a->idx);
  if (!found) return std::unexpected(std::move(found.error()));
  if (auto* text = (*found)->get_if<state::richtext_state::RichtextState>()) {
    text->live().reserve_marks(count);
  }
  return {};
}

std::expected<void, ZorlError> TextHandler::apply_delta(std::span<const TextDelta> delta) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) {
    return std::unexpected(ZorlError::NotImplemented{"`apply_delta` on a detached text container"});
  }
  return with_auto_commit(*a,
                          [&](txn::Transaction& txn) { return apply_delta_with_txn(txn, delta); });
}

std::expected<void, ZorlError> TextHandler::apply_delta_with_txn(
    txn::Transaction& txn, std::span<const TextDelta> delta) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  // An edit's end, or OutOfBound against the text's length when it overflows.
  auto end_of = [&](std::size_t from, std::size_t count) -> std::expected<std::size_t, ZorlError> {
    auto end = checked_delta_index_end(from, count);
    if (end) return end;
    auto length = len_unicode();
    if (!length) return std::unexpected(std::move(length.error()));
    return std::unexpected(out_of_bound(kMaxIndex, *length));
  };

  // Edits first; the marks they call for wait until every edit is in.
  std::vector<PendingMark> marks;
  std::size_t at = 0;
  static const ZorlMap kNoAttributes;
  for (const TextDelta& item : delta) {
    if (const auto* insert = std::get_if<TextDelta::Insert>(&item.v)) {
      if (auto ok = ensure_utf8(insert->insert); !ok) return ok;
      const std::size_t count = utf::scalar_count(insert->insert);
      if (count == 0) continue;
      auto end = end_of(at, count);
      if (!end) return std::unexpected(std::move(end.error()));
      const ZorlMap& attributes = insert->attributes ? *insert->attributes : kNoAttributes;
      auto overrides = insert_with_txn_and_attr(txn, at, insert->insert, &attributes, kEvent);
      if (!overrides) return std::unexpected(std::move(overrides.error()));
      if (!overrides->empty()) marks.push_back({std::move(*overrides), at, *end});
      at = *end;
    } else if (const auto* retain = std::get_if<TextDelta::Retain>(&item.v)) {
      auto end = end_of(at, retain->retain);
      if (!end) return std::unexpected(std::move(end.error()));
      if (retain->attributes && !retain->attributes->empty()) {
        PendingMark mark{{}, at, *end};
        for (const auto& [key, value] : *retain->attributes) {
          mark.styles.emplace_back(InternalString(key), value);
        }
        marks.push_back(std::move(mark));
      }
      at = *end;
    } else {
      const auto& del = std::get<TextDelta::Delete>(item.v);
      if (auto ok = delete_with_txn_inline(txn, at, del.count, kEvent); !ok) return ok;
    }
  }

  auto length = len_unicode();
  if (!length) return std::unexpected(std::move(length.error()));
  std::size_t text_len = *length;
  for (const PendingMark& mark : marks) {
    if (mark.start >= mark.end) {
      return std::unexpected(ZorlError::ArgErr{"Start must be less than end"});
    }
    if (mark.start >= text_len) {
      // Only a one-character mark just past the end is padded; a longer one could never fit
      // the padded text, and an op cannot carry a position past 32 bits. Refused before any
      // newline is recorded.
      if (mark.end > mark.start + 1 || mark.end > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(out_of_bound(mark.end, text_len));
      }
      // A mark past the end marks newlines padded up to it. The running length becomes the
      // real length, so a later mark does not pad again where these newlines already are.
      const std::string newlines(mark.start - text_len + 1, '\n');
      if (auto ok = insert_with_txn(txn, text_len, newlines, kEvent); !ok) return ok;
      text_len = mark.start + 1;
    }
    for (const auto& [key, value] : mark.styles) {
      if (auto ok = mark_event_range(txn, *a, mark.start, mark.end, key, value); !ok) return ok;
    }
  }
  return {};
}

std::expected<Handler, ZorlError> TextHandler::attach(txn::Transaction& txn,
                                                      const BasicHandler& parent,
                                                      const ContainerID& new_id) const {
  if (new_id.container_type() != ContainerType::Text) {
    zorl_common::die("a child is attached as its own kind");
  }
  if (const BasicHandler* self = inner_.attached()) {
    // A copy of a live text: its delta replayed into the new container.
    auto delta = get_delta();
    if (!delta) return std::unexpected(std::move(delta.error()));
    Handler created = new_child(self->doc, new_id, ContainerType::Text);
    if (auto ok = created.get_if<TextHandler>()->apply_delta_with_txn(txn, *delta); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return created;
  }
  auto guard = lock_detached(inner_);
  const std::vector<TextDelta> delta = delta_of(*guard->value.state);
  Handler created = new_child(parent.doc, new_id, ContainerType::Text);
  if (auto ok = created.get_if<TextHandler>()->apply_delta_with_txn(txn, delta); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  guard->attached = *created.attached();
  return created;
}

Handler TextHandler::to_handler() const { return *this; }

std::optional<std::size_t> text_pos_to_unicode(std::string_view text, std::size_t pos,
                                               TextPositionKind kind) {
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
      if (pos > text.size()) return std::nullopt;
      return utf::scalar_offset_of_byte(text, pos);
    case TextPositionKind::Utf16Units:
      if (pos == 0) return 0;
      if (pos > utf::utf16_count(text)) return std::nullopt;
      return utf::scalar_offset_of_utf16(text, pos);
    case TextPositionKind::UnicodeChars:
    case TextPositionKind::EventIndex:
    case TextPositionKind::EntityIndex:
      break;
  }
  if (pos > utf::scalar_count(text)) return std::nullopt;
  return pos;
}

std::optional<std::size_t> unicode_to_text_pos(std::string_view text, std::size_t pos,
                                               TextPositionKind kind) {
  if (pos == 0) return 0;
  if (pos > utf::scalar_count(text)) return std::nullopt;
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
      return utf::byte_offset_of_scalar(text, pos);
    case TextPositionKind::Utf16Units:
      return utf::utf16_offset_of_scalar(text, pos);
    case TextPositionKind::UnicodeChars:
    case TextPositionKind::EventIndex:
    case TextPositionKind::EntityIndex:
      break;
  }
  return pos;
}

std::expected<std::size_t, ZorlError> checked_delta_index_end(std::size_t index, std::size_t len,
                                                              std::source_location location) {
  if (len > std::numeric_limits<std::size_t>::max() - index) {
    return std::unexpected(ZorlError::OutOfBound{std::numeric_limits<std::size_t>::max(), len,
                                                 position_info(location)});
  }
  return index + len;
}

}  // namespace zorl_internal::handler
