#pragma once

// The elements of a text and the units positions in it are counted in.
//
// A text container keeps its text as a sequence of elements: runs of text (`TextChunk`) and
// style anchors, zero-width markers that open or close one mark. Text bytes are never copied
// into an element: a chunk holds a slice of a shared, append-only UTF-8 buffer (normally the
// text arena), and slicing, splitting and joining only move offsets. An anchor holds a shared
// `StyleOp` and its kind.
//
// Units (`TextPositionKind`): a text chunk measures its byte length in UTF-8 bytes, its scalar
// count in Unicode scalars, event indices and entities, and its scalar count plus one per scalar
// above U+FFFF in UTF-16 units. An anchor measures 1 entity and 0 in every other unit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/container/richtext/config.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::container::richtext::text_chunk {

using utils::append_only_bytes::SharedByteSlice;

enum class TextPositionKind : std::uint8_t {
  Utf8Bytes = 0,     // UTF-8 bytes
  UnicodeChars = 1,  // Unicode scalar values
  Utf16Units = 2,    // UTF-16 code units
  EventIndex = 3,    // positions as text events report them: Unicode scalars here
  EntityIndex = 4,   // text scalars and style anchors: the tree's own coordinate
};

// A converted offset: `exact` false when the offset fell inside a character (the value is that
// character's start) or past the end (the value is the chunk's end).
struct UnicodeOffset {
  std::size_t value = 0;
  bool exact = true;
  friend bool operator==(const UnicodeOffset&, const UnicodeOffset&) = default;
};

// One run of text. The character at scalar offset k has counter `id.counter + k` and lamport
// `id.lamport + k`.
class TextChunk {
 public:
  // The empty chunk of no buffer.
  TextChunk() = default;
  // Counts the slice's scalars and UTF-16 units. Bytes that are not UTF-8 stop the program
  // ("called `Result::unwrap()` on an `Err` value").
  TextChunk(SharedByteSlice text, zorl_common::IdFull id);

  const SharedByteSlice& bytes() const { return text_; }
  std::string_view as_str() const { return text_.as_str(); }
  std::int32_t unicode_len() const { return unicode_len_; }
  std::int32_t utf16_len() const { return utf16_len_; }
  std::int32_t byte_len() const { return static_cast<std::int32_t>(text_.size()); }
  const zorl_common::IdFull& id() const { return id_; }
  bool empty() const { return unicode_len_ == 0; }

  // Keeps the scalars before `k`; returns the rest, its id advanced by k.
  TextChunk split(std::size_t k);
  // Keeps the first `k` scalars / drops the first `k` scalars (the id advancing by k), in
  // place (k <= unicode_len).
  void truncate(std::size_t k);
  void drop_front(std::size_t k);
  // Scalars [s, e) as a new chunk (s < e <= unicode_len).
  TextChunk _slice(std::size_t s, std::size_t e) const;
  // Whether `right` may be appended: adjacent bytes of one buffer, same peer, and lamport and
  // counter both continuing this chunk's.
  bool can_merge(const TextChunk& right) const;
  void merge_right(const TextChunk& right);
  // Puts `left` in front; its bytes must end where this chunk's begin.
  void merge_left(const TextChunk& left);
  // Appends `more`, the text of op `id`, when it continues this chunk as `can_merge` decides,
  // without building a chunk for it. False (nothing changed) when it does not continue; bytes
  // that are not UTF-8 stop the program, as the constructor does.
  bool try_extend(const SharedByteSlice& more, const zorl_common::IdFull& id);

  // The text of scalars [s, e), or nothing when an end is beyond the text.
  std::optional<std::string_view> unicode_slice(std::size_t s, std::size_t e) const;
  UnicodeOffset utf8_offset_to_unicode(std::size_t offset) const;
  UnicodeOffset utf16_offset_to_unicode(std::size_t offset) const;
  // Bytes and UTF-16 units taken by the first `k` scalars.
  std::size_t byte_offset_of(std::size_t k) const;
  std::size_t utf16_offset_of(std::size_t k) const;

  friend bool operator==(const TextChunk& a, const TextChunk& b) {
    return a.id_ == b.id_ && a.unicode_len_ == b.unicode_len_ && a.as_str() == b.as_str();
  }

 private:
  TextChunk(SharedByteSlice text, std::int32_t unicode_len, std::int32_t utf16_len,
            zorl_common::IdFull id)
      : text_(std::move(text)), unicode_len_(unicode_len), utf16_len_(utf16_len), id_(id) {}
  // Only one-byte characters: scalar offsets are byte offsets.
  bool is_ascii() const { return static_cast<std::size_t>(unicode_len_) == text_.size(); }

  SharedByteSlice text_;
  std::int32_t unicode_len_ = 0;
  std::int32_t utf16_len_ = 0;
  zorl_common::IdFull id_;
};

enum class AnchorType : std::uint8_t { Start = 0, End = 1 };

// A style anchor: one mark's start or end.
struct StyleAnchor {
  config::SharedStyleOp style;
  AnchorType anchor_type = AnchorType::Start;
  friend bool operator==(const StyleAnchor& a, const StyleAnchor& b) {
    return a.anchor_type == b.anchor_type && (a.style == b.style || *a.style == *b.style);
  }
};

// The bytes given to `RichtextStateChunk::try_new` were not UTF-8: the length of their valid
// prefix and of the bad sequence after it.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// One element of the rich-text tree. Its length (`rle_len`) is its entity length: the scalar
// count of a text chunk, 1 for an anchor. The default element is the empty text chunk.
class RichtextStateChunk {
 public:
  RichtextStateChunk() = default;
  RichtextStateChunk(TextChunk text) : v_(std::move(text)) {}        // NOLINT: an element
  RichtextStateChunk(StyleAnchor anchor) : v_(std::move(anchor)) {}  // NOLINT: an element
  static RichtextStateChunk new_style(config::SharedStyleOp style, AnchorType anchor_type) {
    return RichtextStateChunk(StyleAnchor{std::move(style), anchor_type});
  }
  // A text element, or the UTF-8 error (the slice is then released).
  static std::expected<RichtextStateChunk, Utf8Error> try_new(SharedByteSlice text,
                                                              zorl_common::IdFull id);

  bool is_text() const { return std::holds_alternative<TextChunk>(v_); }
  bool is_style() const { return std::holds_alternative<StyleAnchor>(v_); }
  const TextChunk* as_text() const { return std::get_if<TextChunk>(&v_); }
  TextChunk* as_text() { return std::get_if<TextChunk>(&v_); }
  const StyleAnchor* as_style() const { return std::get_if<StyleAnchor>(&v_); }

  std::size_t rle_len() const;
  // A text chunk's slice; an anchor's copy for 0..1 only. An empty range gives the empty
  // element.
  RichtextStateChunk _slice(std::size_t s, std::size_t e) const;
  RichtextStateChunk slice(std::size_t s, std::size_t e) const { return _slice(s, e); }
  // Text chunks only; anchors are never split.
  RichtextStateChunk split(std::size_t k);
  // Only text chunks join (`TextChunk::can_merge`).
  bool can_merge(const RichtextStateChunk& right) const;
  void merge_right(const RichtextStateChunk& right);
  void merge_left(const RichtextStateChunk& left);
  // Elements never absorb another in place.
  bool try_insert(std::size_t, const RichtextStateChunk&) { return false; }

  friend bool operator==(const RichtextStateChunk&, const RichtextStateChunk&) = default;

 private:
  std::variant<TextChunk, StyleAnchor> v_;
};

// Whether two elements may be joined into one.
inline bool can_merge(const RichtextStateChunk& left, const RichtextStateChunk& right) {
  return left.can_merge(right);
}

// The entity offset inside `element` of offset `offset` counted in `kind`, for an offset
// strictly inside a text chunk: nothing when a UTF-8 or UTF-16 offset falls inside a character.
std::optional<std::size_t> pos_type_offset_to_entity_offset(TextPositionKind kind,
                                                            const RichtextStateChunk& element,
                                                            std::size_t offset);

void fmt_debug(std::string& out, const TextChunk& v, bool alternate);
void fmt_display(std::string& out, const TextChunk& v);
void fmt_debug(std::string& out, const AnchorType& v, bool alternate);
void fmt_debug(std::string& out, const RichtextStateChunk& v, bool alternate);
void fmt_display(std::string& out, const RichtextStateChunk& v);

}  // namespace zorl_internal::container::richtext::text_chunk

template <>
struct fmt::formatter<zorl_internal::container::richtext::text_chunk::TextChunk>
    : zorl_common::debug_format::Formatter<
          zorl_internal::container::richtext::text_chunk::TextChunk> {};
template <>
struct fmt::formatter<zorl_internal::container::richtext::text_chunk::RichtextStateChunk>
    : zorl_common::debug_format::Formatter<
          zorl_internal::container::richtext::text_chunk::RichtextStateChunk> {};
