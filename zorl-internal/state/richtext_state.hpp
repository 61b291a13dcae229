#pragma once

// The text container state: one text container's text, held lazily.
//
// A state starts as a `RichtextStateLoader`, a plain list of elements (text chunks and style
// anchors) in document order, which is what a snapshot decodes into and what typing at the end
// of an unmarked text keeps extending. The first operation that needs positions inside the
// text builds the live text (container/richtext/richtext_state.hpp) from it; the state never
// goes back. Reading the value, resolving op ids and writing a snapshot work on either form.
//
// Positions: diffs handed in and stored operations count entities (text scalars plus one per
// style anchor); the event diffs handed out count Unicode scalars (anchors have no width).
//
// Stored form: state/richtext_state/snapshot.hpp.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/container/richtext/richtext_state.hpp"
#include "zorl-internal/state/container_state.hpp"

namespace zorl_internal::state::richtext_state {

using ByteView = std::span<const std::uint8_t>;
using container::richtext::config::SharedStyleOp;
using container::richtext::style_range_map::StyleKey;
using container::richtext::style_range_map::Styles;
using container::richtext::text_chunk::RichtextStateChunk;
using container::richtext::text_chunk::TextPositionKind;
using utils::append_only_bytes::SharedByteSlice;
using LiveText = container::richtext::richtext_state::RichtextState;

// A text being assembled in document order, before any tree is built.
class RichtextStateLoader {
 public:
  // A completed mark: its style and the entity range from its `Start` through its `End`.
  struct StyleRange {
    SharedStyleOp style;
    std::size_t start = 0;
    std::size_t end = 0;
  };

  // Appends an element. A `Start` anchor opens its mark at the current length; an `End` anchor
  // closes it (an `End` with no open `Start` stops the program: "Style start not found").
  void push(RichtextStateChunk element);

  const std::vector<RichtextStateChunk>& elements() const { return elements_; }
  // Entities pushed so far.
  std::size_t entity_len() const { return entity_len_; }
  // Whether a mark was opened or completed: such a loader takes no appended text.
  bool has_marks() const { return !start_positions_.empty() || !style_ranges_.empty(); }
  // Appends `text`, the characters of op `id` (valid UTF-8), growing the last chunk when the
  // text continues it as the live text would.
  void append_text(SharedByteSlice text, zorl_common::IdFull id);

  // The live text: the elements as a tree, then every completed mark in completion order.
  LiveText into_state() &&;

 private:
  std::vector<RichtextStateChunk> elements_;
  // Op id of a mark's style -> entity position of its `Start`, while its `End` is missing.
  zorl_common::FxHashMap<zorl_common::ID, std::size_t> start_positions_;
  std::vector<StyleRange> style_ranges_;
  std::size_t entity_len_ = 0;
};

class RichtextState {
 public:
  // An empty text.
  RichtextState(ContainerIdx idx, configure::SharedStyleConfig style_config)
      : RichtextState(idx, RichtextStateLoader{}, std::move(style_config)) {}
  // A text held by a filled loader (the snapshot reader's result).
  RichtextState(ContainerIdx idx, RichtextStateLoader loader,
                configure::SharedStyleConfig style_config)
      : text_(std::move(loader)), style_config_(std::move(style_config)), idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  const configure::SharedStyleConfig& style_config() const { return style_config_; }

  // ---- the container-state operations ----

  // Inserts text, deletes a span (a negative length deletes backwards, ending at its position)
  // or marks a range; a style end does nothing. Other contents stop the program.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  // Refuses a diff whose retains or deletions reach past the text's entities before anything is
  // applied.
  // A mark's end anchor must close a start anchor placed before it, by the diff or by this
  // text, that the diff does not delete.
  std::expected<void, ZorlError> validate_diff(const event::InternalDiff& diff) const {
    return validate_text_diff(diff, len_entity(), this);
  }
  // The same check for a text of `entity_len` entities, `old` when it exists (null for a text
  // with nothing stored yet).
  static std::expected<void, ZorlError> validate_text_diff(const event::InternalDiff& diff,
                                                           std::size_t entity_len,
                                                           const RichtextState* old = nullptr);
  // Applies a text diff (entity positions): appended to an unbuilt unmarked text when it only
  // types at the end, replayed into a fresh tree when it is many small edits on a small text,
  // item by item otherwise. Any other diff kind stops the program.
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  // Applies a text diff item by item and reports it as the event diff: text with the marks in
  // force where it lands, and every change of marks as retains carrying the attributes.
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  // The whole text as one insert-only event diff.
  event::Diff to_diff() const;
  // The text as a String value; never builds the tree.
  ZorlValue get_value() const;
  std::optional<event::Index> get_child_index(const ContainerID&) const { return std::nullopt; }
  bool is_state_empty() const;

  // ---- lengths ----

  // Lengths in UTF-8 bytes, Unicode scalars and UTF-16 units; never build the tree.
  std::size_t len_utf8() const { return len_in(TextPositionKind::Utf8Bytes); }
  std::size_t len_unicode() const { return len_in(TextPositionKind::UnicodeChars); }
  std::size_t len_utf16() const { return len_in(TextPositionKind::Utf16Units); }
  // Text scalars plus style anchors.
  std::size_t len_entity() const { return len_in(TextPositionKind::EntityIndex); }

  // ---- queries ----

  // The Unicode scalar index of an op: inside a text chunk the scalar it typed, at a mark's
  // start op the place of its `Start` anchor; none when the text does not hold it. The event
  // index is the scalar index here, so the flag changes nothing.
  std::optional<std::size_t> get_text_index_of_id(zorl_common::ID id, bool use_event_index) const;
  // These build the live text and forward to it.
  std::size_t index_to_event_index(std::size_t index, TextPositionKind kind);
  bool has_style_key_in_entity_range(std::size_t start, std::size_t end, const StyleKey& key);
  bool has_style_key_value_in_entity_range(std::size_t start, std::size_t end, const StyleKey& key,
                                           const ZorlValue& value);
  container::richtext::richtext_state::EntityRangeAndStyles get_entity_range_and_styles_at_range(
      std::size_t start, std::size_t end, TextPositionKind kind);

  // Typed text: `text`, the characters of op `id` (valid UTF-8), goes in at entity position
  // `entity`. An unbuilt text without marks typed at its end keeps its loader (a document
  // loaded into a fresh engine fills each of its texts so); anything else builds the live text.
  void insert_typed(std::size_t entity, SharedByteSlice text, zorl_common::IdFull id);
  // Whether a mark was ever laid on the text; never builds the tree.
  bool has_style_ranges() const;

  // ---- the two forms ----

  bool is_built() const { return text_.is_loaded(); }
  // The loader while the text is unbuilt, else null.
  const RichtextStateLoader* loader() const { return text_.loader(); }
  // The live text, built on first use.
  LiveText& live() const { return text_.get_mut(); }
  // Every element in document order, from the loader or the live text; never builds.
  template <class F>
  void for_each_element(F&& f) const {
    if (const RichtextStateLoader* l = text_.loader()) {
      for (const RichtextStateChunk& e : l->elements()) f(e);
      return;
    }
    text_.state()->tree().for_each(
        [&](zorl_common::generic_btree::LeafIndex, const RichtextStateChunk& e) { f(e); });
  }

  // ---- stored form (state/richtext_state/snapshot.hpp) ----

  // Appends the value part and the state part.
  void encode_snapshot(zorl_common::compact::Buffer& out) const;
  // Reads the value part (a compact string of valid UTF-8): the String value and the bytes
  // after it, or DecodeError "Decode list value failed".
  static std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_value(ByteView bytes);
  // A state holding the loader that the state part describes, or the reader's DecodeError.
  static std::expected<RichtextState, ZorlError> decode_snapshot_fast(
      ContainerIdx idx, ZorlValue value, ByteView state_part,
      configure::SharedStyleConfig style_config);

 private:
  using Lazy = container::richtext::richtext_state::LazyLoad<RichtextStateLoader>;

  std::size_t len_in(TextPositionKind kind) const;
  // Way A of `apply_diff`; false (nothing changed) when the diff is not pure typing at the end.
  bool try_append_to_loader(const event::RichtextRawDelta& delta);
  // Way B; false (nothing changed) when the rule prefers item-by-item application.
  bool try_rebuild(const event::RichtextRawDelta& delta);
  // Way C.
  void apply_item_by_item(const event::RichtextRawDelta& delta);

  // Building the tree changes no observable value, so const readers may build it.
  mutable Lazy text_;
  // Marks arrive with their flags already set, so the state never reads this; it is kept for
  // the owner's sake.
  configure::SharedStyleConfig style_config_;
  ContainerIdx idx_;
};

}  // namespace zorl_internal::state::richtext_state
