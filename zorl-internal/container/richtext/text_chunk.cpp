/*
 * Keeps runs of UTF-8 text together with their cached scalar and UTF-16 counts, so that cutting
 * and joining adjust numbers instead of recounting whole runs. New text is validated and counted
 * once, by the public constructor or `try_extend`; later edits derive the counts by arithmetic.
 * The same counts select the shortcuts in the offset conversions, so slice, counts and id have to
 * change together, and offsets have to be computed before the slice is altered. The element
 * wrapper forwards to the chunk when it holds text and treats a style anchor as one indivisible
 * entity.
 */
#include "zorl-internal/container/richtext/text_chunk.hpp"

#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::container::richtext::text_chunk {

namespace utf = zorl_common::utf;
using zorl_common::die;
using zorl_common::IdFull;

namespace {

constexpr const char* kUnwrap = "called `Result::unwrap()` on an `Err` value";

// Byte length of the scalar whose lead byte is `b`.
std::size_t lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  // The high bits give the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is 0xE, so three.
  if ((b >> 5) == 0x6) return 2;
  if ((b >> 4) == 0xE) return 3;
  // Everything else counts as four, which holds only for lead bytes of valid UTF-8. Callers
  // therefore step from one scalar start to the next and never pass a continuation byte.
  return 4;
}

}  // namespace

TextChunk::TextChunk(SharedByteSlice text, IdFull id) : text_(std::move(text)), id_(id) {
  std::string_view s = text_.as_str();
  // Typed text is nearly always ASCII: one test instead of a check and two counts.
  if (utf::is_ascii(s)) {
    unicode_len_ = utf16_len_ = static_cast<std::int32_t>(s.size());
    return;
  }
  // Validation comes before counting because the later walks over this text trust its lead bytes.
  if (!utf::is_valid_utf8(s)) die(kUnwrap);
  unicode_len_ = static_cast<std::int32_t>(utf::scalar_count(s));
  utf16_len_ = static_cast<std::int32_t>(utf::utf16_count(s));
}

std::size_t TextChunk::byte_offset_of(std::size_t k) const {
  if (is_ascii()) return k;
  return utf::byte_offset_of_scalar(as_str(), k);
}

std::size_t TextChunk::utf16_offset_of(std::size_t k) const {
  // Equal totals mean no scalar lies above U+FFFF, so each takes one unit. This covers more than
  // ASCII: "é" is two bytes but one unit.
  if (utf16_len_ == unicode_len_) return k;
  return utf::utf16_offset_of_scalar(as_str(), k);
}

TextChunk TextChunk::split(std::size_t k) {
  // Both offsets are taken while the chunk is whole. For "aé😀" (7 bytes, 3 scalars, 4 units),
  // split(2) gives b = 3 and u = 2: the tail gets 4 bytes, 1 scalar and 2 units, and the head
  // keeps 3 bytes, 2 scalars and 2 units.
  std::size_t b = byte_offset_of(k);
  std::size_t u = utf16_offset_of(k);
  auto kk = static_cast<std::int32_t>(k);
  // The tail is built first, since it needs the old slice and the old totals that the next lines
  // overwrite.
  TextChunk tail(text_.slice(b, text_.size()), unicode_len_ - kk,
                 utf16_len_ - static_cast<std::int32_t>(u), id_.inc(kk));
  text_ = text_.slice(0, b);
  unicode_len_ = kk;
  utf16_len_ = static_cast<std::int32_t>(u);
  return tail;
}

void TextChunk::truncate(std::size_t k) {
  if (k > static_cast<std::size_t>(unicode_len_)) die("assertion failed: range.end <= len");
  // Must precede the truncation: `is_ascii` compares the scalar count with the slice's size, so a
  // half-updated chunk could pick the wrong path.
  const std::size_t b = byte_offset_of(k);
  const std::size_t u = utf16_offset_of(k);
  text_.truncate(b);
  unicode_len_ = static_cast<std::int32_t>(k);
  utf16_len_ = static_cast<std::int32_t>(u);
}

void TextChunk::drop_front(std::size_t k) {
  if (k > static_cast<std::size_t>(unicode_len_)) die("assertion failed: range.end <= len");
  const std::size_t b = byte_offset_of(k);
  const std::size_t u = utf16_offset_of(k);
  const auto kk = static_cast<std::int32_t>(k);
  text_.drop_front(b);
  unicode_len_ -= kk;
  utf16_len_ -= static_cast<std::int32_t>(u);
  // The first remaining character was number k, so its id is the old one advanced by k; dropping 2
  // from counter 10 leaves 12.
  id_ = id_.inc(kk);
}

TextChunk TextChunk::_slice(std::size_t s, std::size_t e) const {
  if (s >= e) die("assertion failed: range.start < range.end");
  if (e > static_cast<std::size_t>(unicode_len_)) die("assertion failed: range.end <= len");
  if (s == 0 && e == static_cast<std::size_t>(unicode_len_)) return *this;
  std::size_t from = byte_offset_of(s);
  std::size_t u_from = utf16_offset_of(s);
  std::size_t to;
  std::int32_t utf16;
  // A range reaching the end uses the stored totals and saves a second scan. In "aé😀", scalars [1,
  // 3) start at byte 1 and unit 1, giving bytes 1 to 7 and 4 - 1 = 3 units.
  if (e == static_cast<std::size_t>(unicode_len_)) {
    to = text_.size();
    utf16 = utf16_len_ - static_cast<std::int32_t>(u_from);
  } else {
    to = byte_offset_of(e);
    utf16 = static_cast<std::int32_t>(utf16_offset_of(e) - u_from);
  }
  return TextChunk(text_.slice(from, to), static_cast<std::int32_t>(e - s), utf16,
                   id_.inc(static_cast<std::int32_t>(s)));
}

bool TextChunk::can_merge(const TextChunk& right) const {
  // With counter 10 and 3 scalars here, `right` must start at counter 13, and its lamport must
  // likewise be 3 further on.
  return text_.can_merge(right.text_) && id_.peer == right.id_.peer &&
         right.id_.lamport == id_.lamport + static_cast<std::uint32_t>(unicode_len_) &&
         right.id_.counter == id_.counter + unicode_len_;
}

void TextChunk::merge_right(const TextChunk& right) {
  // Ids are not compared here, so `can_merge` has to hold beforehand; otherwise the offset-to-id
  // rule breaks for the appended part.
  text_.merge(right.text_);
  unicode_len_ += right.unicode_len_;
  utf16_len_ += right.utf16_len_;
}

bool TextChunk::try_extend(const SharedByteSlice& more, const IdFull& id) {
  // These comparisons rely on the length before the append, so they run before any count changes.
  if (!text_.can_merge(more) || id.peer != id_.peer ||
      id.lamport != id_.lamport + static_cast<std::uint32_t>(unicode_len_) ||
      id.counter != id_.counter + unicode_len_) {
    return false;
  }
  std::string_view s = more.as_str();
  if (utf::is_ascii(s)) {
    unicode_len_ += static_cast<std::int32_t>(s.size());
    utf16_len_ += static_cast<std::int32_t>(s.size());
  } else {
    if (!utf::is_valid_utf8(s)) die(kUnwrap);
    unicode_len_ += static_cast<std::int32_t>(utf::scalar_count(s));
    utf16_len_ += static_cast<std::int32_t>(utf::utf16_count(s));
  }
  text_.merge(more);
  return true;
}

void TextChunk::merge_left(const TextChunk& left) {
  // Only byte adjacency is checked. The caller answers for the ids being continuous, because the
  // result takes `left`'s id and counts on from it.
  if (!left.text_.can_merge(text_)) die(kUnwrap);
  // `left` is const, so the join grows a separate slice handle and then replaces this chunk's.
  SharedByteSlice joined = left.text_;
  joined.merge(text_);
  text_ = std::move(joined);
  id_ = left.id_;
  unicode_len_ += left.unicode_len_;
  utf16_len_ += left.utf16_len_;
}

std::optional<std::string_view> TextChunk::unicode_slice(std::size_t s, std::size_t e) const {
  std::string_view text = as_str();
  if (is_ascii()) {
    if (s > e || e > text.size()) return std::nullopt;
    return text.substr(s, e - s);
  }
  auto len = static_cast<std::size_t>(unicode_len_);
  if (s > len || e > len) return std::nullopt;
  std::size_t from = byte_offset_of(s);
  std::size_t to = byte_offset_of(e);
  // Byte offsets rise with scalar offsets, so a reversed range shows up here; s == e passes and
  // yields an empty view.
  if (to < from) return std::nullopt;
  return text.substr(from, to - from);
}

UnicodeOffset TextChunk::utf8_offset_to_unicode(std::size_t offset) const {
  if (is_ascii()) return {offset, true};
  if (offset == 0) return {0, true};
  std::string_view text = as_str();
  std::size_t p = 0;
  std::size_t i = 0;
  // Walks scalar by scalar, with p the byte start of scalar i. In "aé😀", offset 3 gives {2, true},
  // while offset 2 falls within "é" (bytes 1 to 3) and gives {1, false}.
  while (p < text.size()) {
    if (p == offset) return {i, true};
    std::size_t len = lead_length(static_cast<unsigned char>(text[p]));
    if (offset < p + len) return {i, false};
    p += len;
    ++i;
  }
  // No scalar starts at the end of the text, so that offset is settled here: 7 in "aé😀" gives {3,
  // true}, and 8 gives {3, false}.
  auto len = static_cast<std::size_t>(unicode_len_);
  return {len, offset == text.size()};
}

UnicodeOffset TextChunk::utf16_offset_to_unicode(std::size_t offset) const {
  if (utf16_len_ == unicode_len_) return {offset, true};
  if (offset == 0) return {0, true};
  std::string_view text = as_str();
  std::size_t units = 0;
  std::size_t i = 0;
  for (std::size_t p = 0; p < text.size(); ++i) {
    std::size_t len = lead_length(static_cast<unsigned char>(text[p]));
    std::size_t width = len == 4 ? 2 : 1;
    // Compares against the end of scalar i, hence i + 1. In "aé😀", offset 4 gives {3, true};
    // offset 3 splits the surrogate pair and gives {2, false}.
    if (units + width == offset) return {i + 1, true};
    if (width == 2 && units + 1 == offset) return {i, false};
    units += width;
    p += len;
  }
  // The end of the text already matched inside the loop, so only offsets beyond it arrive here.
  return {static_cast<std::size_t>(unicode_len_), false};
}

// ---- elements ----

std::expected<RichtextStateChunk, Utf8Error> RichtextStateChunk::try_new(SharedByteSlice text,
                                                                         IdFull id) {
  std::string_view s = text.as_str();
  // Checking first lets bad bytes come back as an error value; the constructor below would stop
  // the program on them.
  std::size_t valid = utf::is_ascii(s) ? s.size() : utf::valid_utf8_prefix(s);
  if (valid < s.size()) {
    // The bad sequence: its lead byte and the continuation bytes that follow it.
    std::size_t bad = 1;
    // Stops at the first byte that is not a continuation, at the end of input, or at four bytes.
    // If the valid prefix ends at 1 and E2 82 62 follows, the error is {1, 2}.
    while (bad < 4 && valid + bad < s.size() &&
           (static_cast<unsigned char>(s[valid + bad]) & 0xC0) == 0x80) {
      ++bad;
    }
    return std::unexpected(Utf8Error{valid, bad});
  }
  return RichtextStateChunk(TextChunk(std::move(text), id));
}

std::size_t RichtextStateChunk::rle_len() const {
  if (const auto* t = as_text()) return static_cast<std::size_t>(t->unicode_len());
  return 1;
}

RichtextStateChunk RichtextStateChunk::_slice(std::size_t s, std::size_t e) const {
  // Handled before the type is looked at, because `TextChunk::_slice` dies on an empty range.
  if (s == e) return RichtextStateChunk();
  if (const auto* t = as_text()) return RichtextStateChunk(t->_slice(s, e));
  if (s != 0 || e != 1) die("assertion failed: range.start == 0 && range.end == 1");
  return *this;
}

RichtextStateChunk RichtextStateChunk::split(std::size_t k) {
  auto* t = as_text();
  if (t == nullptr) die("RichtextStateChunk: a style anchor cannot be split");
  return RichtextStateChunk(t->split(k));
}

bool RichtextStateChunk::can_merge(const RichtextStateChunk& right) const {
  const auto* l = as_text();
  const auto* r = right.as_text();
  return l != nullptr && r != nullptr && l->can_merge(*r);
}

void RichtextStateChunk::merge_right(const RichtextStateChunk& right) {
  // Passing this check also proves both sides are text, so the dereferences below cannot meet
  // null.
  if (!can_merge(right)) die("RichtextStateChunk: merge_right of elements that cannot merge");
  as_text()->merge_right(*right.as_text());
}

void RichtextStateChunk::merge_left(const RichtextStateChunk& left) {
  auto* t = as_text();
  const auto* l = left.as_text();
  // Looser than `merge_right`: only the element types are tested here, and byte adjacency is left
  // to the chunk's own `merge_left`.
  if (t == nullptr || l == nullptr) die(kUnwrap);
  t->merge_left(*l);
}

std::optional<std::size_t> pos_type_offset_to_entity_offset(TextPositionKind kind,
                                                            const RichtextStateChunk& element,
                                                            std::size_t offset) {
  const TextChunk* text = element.as_text();
  switch (kind) {
    case TextPositionKind::Utf8Bytes:
    case TextPositionKind::Utf16Units: {
      // An anchor has no width in these units, so 0 is the only offset it contains.
      if (text == nullptr) return offset == 0 ? std::optional<std::size_t>(0) : std::nullopt;
      UnicodeOffset u = kind == TextPositionKind::Utf8Bytes ? text->utf8_offset_to_unicode(offset)
                                                            : text->utf16_offset_to_unicode(offset);
      if (!u.exact) return std::nullopt;
      return u.value;
    }
    case TextPositionKind::UnicodeChars:
    case TextPositionKind::EventIndex:
    case TextPositionKind::EntityIndex:
      // Inside a text chunk one entity is one scalar, so these three units need no conversion.
      return offset;
  }
  return offset;
}

// ---- text forms ----

void fmt_debug(std::string& out, const TextChunk& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "TextChunk", alternate)
      .field("text", v.as_str())
      .field("unicode_len", v.unicode_len())
      .field("utf16_len", v.utf16_len())
      .field("id", v.id())
      .finish();
}
void fmt_display(std::string& out, const TextChunk& v) { out += v.as_str(); }

void fmt_debug(std::string& out, const AnchorType& v, bool) {
  out += v == AnchorType::Start ? "Start" : "End";
}

void fmt_debug(std::string& out, const RichtextStateChunk& v, bool alternate) {
  if (const auto* t = v.as_text()) {
    zorl_common::debug_format::DebugTuple(out, "Text", alternate).field(*t).finish();
    return;
  }
  // Not text, so the variant holds an anchor. The shared style is printed by value and must not be
  // null.
  const StyleAnchor& a = *v.as_style();
  zorl_common::debug_format::DebugStruct(out, "Style", alternate)
      .field("style", *a.style)
      .field("anchor_type", a.anchor_type)
      .finish();
}
void fmt_display(std::string& out, const RichtextStateChunk& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::container::richtext::text_chunk
