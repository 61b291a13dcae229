#pragma once

// `TextHandler`, the handle on a text container, `TextDelta`, the items in which texts are read
// and edited as rich-text deltas, and the conversions of text positions between the units
// callers may count them in (`TextPositionKind`).
//
// Units: every operation takes its positions and lengths in the `TextPositionKind` it is given:
// UTF-8 bytes, Unicode scalars, UTF-16 units, event indices (Unicode scalars here) or entities
// (scalars plus one per style anchor). An attached text answers its Unicode length for the
// entity kind (anchors are only counted once the live text is built); a detached text counts
// its anchors.
//
// Attached: reads take the document state lock; edits run in the document's open transaction
// (the auto-commit rule of handler.hpp) and become ops: one text insert per string, one delete
// per run of characters between style anchors, a style start and a style end per mark. The
// `_with_txn` forms run in a transaction whose slot the caller holds, and refuse a detached
// handler with `MisuseDetachedContainer` ("inner_state"). Locks are taken in the order
// transaction slot, document state, text style settings; the state lock is never held while an
// op is applied. A failing insert or delete changes nothing; a failing delta keeps the edits
// it made before the failure in the transaction.
//
// Detached: a private rich-text state behind the handler's own mutex; insert and delete edit it
// directly (no ops, no events). Attaching replays its delta into the new container.
//
// Positions inside a character: a UTF-8 or UTF-16 position that falls inside a character fails
// inserts, deletes and styled slices with `UTF8InUnicodeCodePoint` / `UTF16InUnicodeCodePoint`;
// plain slices and conversions count such a position from that character's start.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/error.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/richtext/text_chunk.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/handler/basic.hpp"

namespace zorl_internal::container::richtext::richtext_state {
class RichtextState;
}  // namespace zorl_internal::container::richtext::richtext_state

namespace zorl_internal::txn {
class Transaction;
}  // namespace zorl_internal::txn

namespace zorl_internal::handler {

class Handler;
using container::richtext::text_chunk::TextPositionKind;
using zorl_common::ZorlError;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;

// The private value of a detached text: its rich-text state, kept behind a pointer so that the
// handler headers need not see the rich text's definition.
struct DetachedText {
  std::shared_ptr<container::richtext::richtext_state::RichtextState> state;
};

// One item of a text delta. Counts are in the unit of the operation using the delta (event
// indices for `apply_delta`). Attributes map a style key to its value; a null value removes
// the style.
struct TextDelta {
  // Keeps `retain` positions, marking them with the attributes when present.
  struct Retain {
    std::size_t retain = 0;
    std::optional<ZorlMap> attributes;
    friend bool operator==(const Retain&, const Retain&) = default;
  };
  // Inserts the text, which then carries exactly the attributes' styles.
  struct Insert {
    std::string insert;
    std::optional<ZorlMap> attributes;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  // Deletes `count` positions.
  struct Delete {
    std::size_t count = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
  };

  std::variant<Retain, Insert, Delete> v;

  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};

// One stretch over which a mark keeps one value: its key, that value (never null), and the
// stretch [start, end) in Unicode scalars.
struct MarkRange {
  zorl_common::InternalString key;
  ZorlValue value;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const MarkRange&, const MarkRange&) = default;
};

// What an insert with attributes must still mark over its text so that it carries exactly those
// attributes: (style key, value) pairs, a null value removing the style there.
using StyleOverrides = std::vector<std::pair<zorl_common::InternalString, ZorlValue>>;

class TextHandler {
 public:
  explicit TextHandler(MaybeDetached<DetachedText> inner) : inner_(std::move(inner)) {}
  // A new detached, empty text.
  static TextHandler new_detached();

  const MaybeDetached<DetachedText>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  ContainerID id() const;

  // ---- lengths and positions ----

  // The length in `kind` (an attached text's Unicode length for `EntityIndex`). Attached, it
  // never builds the live text.
  std::expected<std::size_t, ZorlError> len(TextPositionKind kind) const;
  std::expected<std::size_t, ZorlError> len_unicode() const;
  std::expected<std::size_t, ZorlError> len_utf8() const;
  std::expected<std::size_t, ZorlError> len_utf16() const;

  // `index` counted in `from`, counted in `to`. Equal kinds give the index unchecked; none when
  // either kind is `EntityIndex`, the index lies past the end, or the text cannot be read.
  std::optional<std::size_t> convert_pos(std::size_t index, TextPositionKind from,
                                         TextPositionKind to) const;
  // Fails with `UTF8InUnicodeCodePoint` / `UTF16InUnicodeCodePoint` when a UTF-8 / UTF-16
  // `pos` falls inside a character. Positions past the end pass (the callers' bound checks
  // report them).
  std::expected<void, ZorlError> validate_text_boundary(std::size_t pos,
                                                        TextPositionKind kind) const;

  // ---- reading ----

  // The text of [start, end). `EndIndexLessThanStartIndex` when end < start; empty when they
  // are equal (even past the end); `OutOfBound` when end lies past the end.
  std::expected<std::string, ZorlError> slice(std::size_t start, std::size_t end,
                                              TextPositionKind kind) const;
  // [start, end) as insert items, one per run of equal styles; attributes leave out null
  // styles and are absent when none remain.
  std::expected<std::vector<TextDelta>, ZorlError> slice_delta(std::size_t start, std::size_t end,
                                                               TextPositionKind kind) const;
  // The whole text as insert items; attributes keep null styles, and no two neighbouring items
  // have equal attributes.
  std::expected<std::vector<TextDelta>, ZorlError> get_delta() const;
  // The marks `get_delta` shows, without its items: for every key, each maximal stretch over
  // which one value other than null is in force, ordered by end, then key.
  std::expected<std::vector<MarkRange>, ZorlError> get_mark_ranges() const;
  // The whole text.
  std::expected<std::string, ZorlError> to_string() const;
  // A List of Maps with "insert" (the run's text) and, when it has non-null styles,
  // "attributes".
  std::expected<ZorlValue, ZorlError> get_richtext_value() const;
  // A stable cursor at `pos` (event index when `use_event_index`, else Unicode scalars): none
  // for a detached text or when no character is found; no anchor, position 0 and side Left in
  // place of Middle on an empty text; no anchor, the length and side Right at or past the end.
  std::expected<std::optional<cursor::Cursor>, ZorlError> get_cursor_internal(
      std::size_t pos, cursor::CursorSide side, bool use_event_index) const;

  // The text as a String value: the private text's characters, or the document's text.
  std::expected<ZorlValue, ZorlError> get_value() const;
  // A text has no children: its value.
  std::expected<ZorlValue, ZorlError> get_deep_value() const { return get_value(); }

  // ---- editing ----

  // Inserts `text` at `pos`. `OutOfBound` past the end; an empty text is only checked.
  std::expected<void, ZorlError> insert(std::size_t pos, std::string_view text,
                                        TextPositionKind kind) const;
  std::expected<void, ZorlError> insert_with_txn(txn::Transaction& txn, std::size_t pos,
                                                 std::string_view text,
                                                 TextPositionKind kind) const;
  // Inserts `text` at `pos`, placed among the style anchors there by their expand rules. With
  // `attributes`, returns the styles to mark over the new text so that it carries exactly
  // those: inherited styles that differ or are missing (null when missing), then new keys.
  std::expected<StyleOverrides, ZorlError> insert_with_txn_and_attr(txn::Transaction& txn,
                                                                    std::size_t pos,
                                                                    std::string_view text,
                                                                    const ZorlMap* attributes,
                                                                    TextPositionKind kind) const;

  // Deletes `len` positions from `pos`; style anchors stay. A length of 0 succeeds anywhere;
  // `OutOfBound` (pos = the range's end, saturated) when the range passes the end.
  std::expected<void, ZorlError> delete_(std::size_t pos, std::size_t len,
                                         TextPositionKind kind) const;
  std::expected<void, ZorlError> delete_with_txn_inline(txn::Transaction& txn, std::size_t pos,
                                                        std::size_t len,
                                                        TextPositionKind kind) const;

  // Applies a delta in event indices: first its inserts and deletes in order, then its marks
  // in the order they were made. A mark starting at or past the end first pads the text with
  // newlines up to it. A detached text fails with `NotImplemented`.
  std::expected<void, ZorlError> apply_delta(std::span<const TextDelta> delta) const;
  std::expected<void, ZorlError> apply_delta_with_txn(txn::Transaction& txn,
                                                      std::span<const TextDelta> delta) const;

  // Marks [start, end), counted in Unicode scalars, with `key` = `value` (a null value removes
  // the style there) through the auto-commit transaction: one style start and one style end op,
  // none when the range already carries that value. ArgErr "Start must be less than end" when
  // start >= end; `OutOfBound` when end passes the text; `StyleConfigMissing` when no mark rule
  // covers the key (looked up by its part before ':'); `MisuseDetachedContainer` for a detached
  // text.
  std::expected<void, ZorlError> mark(std::size_t start, std::size_t end, std::string_view key,
                                      const ZorlValue& value) const;
  std::expected<void, ZorlError> mark_with_txn(txn::Transaction& txn, std::size_t start,
                                               std::size_t end, std::string_view key,
                                               const ZorlValue& value) const;
  // Makes room in the attached text's state for `count` marks about to be made, so that its
  // tables grow once rather than by doubling. Changes nothing a reader sees; nothing for a
  // detached text.
  std::expected<void, ZorlError> reserve_marks(std::size_t count) const;

  // Creates the text `new_id` under `parent` through `txn` holding this text's content and
  // marks (a copy of an attached text).
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

 private:
  MaybeDetached<DetachedText> inner_;
};

// The Unicode scalar index of position `pos`, counted in `kind`, in `text`. A UTF-8 or UTF-16
// position inside a character gives that character's index. The event and entity kinds count
// scalars over a plain string. None when `pos` lies past the end.
std::optional<std::size_t> text_pos_to_unicode(std::string_view text, std::size_t pos,
                                               TextPositionKind kind);

// The position, counted in `kind`, of the boundary before scalar `pos` of `text`. None when the
// text has fewer than `pos` scalars.
std::optional<std::size_t> unicode_to_text_pos(std::string_view text, std::size_t pos,
                                               TextPositionKind kind);

// `index + len`, or `OutOfBound` (pos the largest value, that len) when the sum overflows.
std::expected<std::size_t, ZorlError> checked_delta_index_end(
    std::size_t index, std::size_t len,
    std::source_location location = std::source_location::current());

}  // namespace zorl_internal::handler
