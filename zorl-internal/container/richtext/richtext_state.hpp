#pragma once

// `RichtextState`: the live text of one text container.
//
// The text is a balanced tree (the generic B-tree) whose leaves are the elements of
// text_chunk.hpp, text chunks and style anchors, in document order. Every node caches its
// subtree's lengths in four units (`PosCache`), so a position in any `TextPositionKind` is found
// and converted into any other in one descent. Beside the tree sit the style runs (created on
// the first mark) and a one-leaf position cache that lets typing continue at the end of the last
// inserted text without a descent.
//
// Inside the state every position is an entity index unless an operation takes a
// `TextPositionKind`. The event index reads the Unicode scalar cell. The state takes no lock;
// its owner serialises access, reads included (they may update the position cache).

#include <absl/container/inlined_vector.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/generic_btree.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/richtext/config.hpp"
#include "zorl-internal/container/richtext/style_range_map.hpp"
#include "zorl-internal/container/richtext/text_chunk.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"
#include "zorl-internal/utils/string_slice.hpp"

namespace zorl_internal::container::richtext::richtext_state {

using config::SharedStyleOp;
using style_range_map::StyleKey;
using style_range_map::StyleMeta;
using style_range_map::StyleRangeMap;
using style_range_map::Styles;
using text_chunk::AnchorType;
using text_chunk::RichtextStateChunk;
using text_chunk::TextChunk;
using text_chunk::TextPositionKind;
using utils::append_only_bytes::SharedByteSlice;
using utils::string_slice::StringSlice;
using Cursor = zorl_common::generic_btree::Cursor;
using LeafIndex = zorl_common::generic_btree::LeafIndex;

// The lengths of a subtree in four units. An anchor measures 0, 0, 0, 1.
struct PosCache {
  std::int32_t unicode_len = 0;
  std::int32_t bytes = 0;
  std::int32_t utf16_len = 0;
  std::int32_t entity_len = 0;

  // The cell of a unit (the event index reads `unicode_len`).
  std::int32_t get(TextPositionKind kind) const;
  PosCache& operator+=(const PosCache& o) {
    unicode_len += o.unicode_len;
    bytes += o.bytes;
    utf16_len += o.utf16_len;
    entity_len += o.entity_len;
    return *this;
  }
  PosCache& operator-=(const PosCache& o) {
    unicode_len -= o.unicode_len;
    bytes -= o.bytes;
    utf16_len -= o.utf16_len;
    entity_len -= o.entity_len;
    return *this;
  }
  friend bool operator==(const PosCache&, const PosCache&) = default;
};

// What the text tree stores: one element per leaf, aggregated as `PosCache`.
struct RichtextTreeTrait {
  using Elem = RichtextStateChunk;
  using Cache = PosCache;
  static PosCache elem_cache(const RichtextStateChunk& e);
  static void add_child_cache(PosCache& node, const PosCache& child) { node += child; }
  static void sub_child_cache(PosCache& node, const PosCache& child) { node -= child; }
  static std::size_t rle_len(const RichtextStateChunk& e) { return e.rle_len(); }
  static bool can_merge(const RichtextStateChunk& l, const RichtextStateChunk& r) {
    return l.can_merge(r);
  }
  static void merge_right(RichtextStateChunk& l, const RichtextStateChunk& r) { l.merge_right(r); }
  static void merge_left(RichtextStateChunk& r, const RichtextStateChunk& l) { r.merge_left(l); }
  static RichtextStateChunk split(RichtextStateChunk& e, std::size_t k) { return e.split(k); }
};

using RichtextTree = zorl_common::generic_btree::BTree<RichtextTreeTrait>;

// The position cache: one leaf and, per unit, the index at which it starts (filled on demand).
struct CachedCursor {
  LeafIndex leaf;
  std::array<std::optional<std::size_t>, 5> start_index{};
};

// Where typed text goes: a cursor (none for an empty text) and its entity index.
struct InsertPos {
  std::optional<Cursor> cursor;
  std::size_t entity_index = 0;
};

// What a deletion did. The affected range is the stretch before the deletion point whose
// styles changed because `End` anchors were removed (entity indices before, event indices
// after the deletion).
struct DeletionRecord {
  bool affected = false;
  std::size_t affected_entity_start = 0;
  std::size_t affected_entity_end = 0;
  std::size_t affected_event_start = 0;
  std::size_t affected_event_end = 0;
  std::size_t event_start = 0;
  // The event index of the deleted range's end, before the deletion.
  std::size_t event_end = 0;
  friend bool operator==(const DeletionRecord&, const DeletionRecord&) = default;
};

// The text behind a range, as runs of one peer's consecutive op ids.
struct EntityRangeInfo {
  zorl_common::ID id_start;
  std::size_t entity_start = 0;
  std::size_t entity_end = 0;
  std::size_t event_len = 0;  // scalars
  friend bool operator==(const EntityRangeInfo&, const EntityRangeInfo&) = default;
};
using EntityRanges = absl::InlinedVector<EntityRangeInfo, 2>;

// A run of text with the marks in force over it.
struct StyledText {
  StringSlice text;
  StyleMeta attributes;
};

struct EntityRangeAndStyles {
  std::size_t entity_start = 0;
  std::size_t entity_end = 0;
  // Valid until the text changes; null when no one style run holds the range.
  const Styles* styles = nullptr;
};

// A stretch of text over which one mark key keeps one value in force: the key, the op in force
// at its start (whose value holds all along), and [start, end) in Unicode scalars.
struct MarkSpan {
  StyleKey key;
  SharedStyleOp op;
  std::size_t start = 0;
  std::size_t end = 0;
};

class RichtextState {
 public:
  RichtextState() = default;

  // Builds the tree bottom-up, one leaf per element, ten children per node; no joining, no
  // style runs, no position cache.
  static RichtextState from_chunks(std::vector<RichtextStateChunk> elements);

  bool is_empty() const { return tree_.empty(); }
  // The text's total length in every unit.
  const PosCache& len() const { return tree_.root_cache(); }
  std::size_t len_in(TextPositionKind kind) const {
    return static_cast<std::size_t>(len().get(kind));
  }
  const RichtextTree& tree() const { return tree_; }
  // The style runs, with every mark made so far written into them.
  const std::optional<StyleRangeMap>& style_ranges() const { return ranges(); }
  // Whether any mark was made (the runs exist, or marks wait to be written into them): then
  // entity, Unicode and event positions may differ. Writes nothing.
  bool has_style_ranges() const { return written_ranges_.has_value() || !pending_marks_.empty(); }
  // Whether any style was laid over the text, written into the runs or waiting. Writes nothing.
  bool has_styles() const {
    return !pending_marks_.empty() || (written_ranges_ && written_ranges_->has_style());
  }
  // Whether any mark was ever made with `key`; when not, no run holds the key. Writes nothing.
  bool has_marked_key(const StyleKey& key) const {
    return marked_keys_ != nullptr && marked_keys_->contains(key);
  }
  const std::optional<CachedCursor>& cached_cursor() const { return cached_cursor_; }
  // Replaces the position cache; for tests of stale caches.
  void set_cached_cursor_for_testing(std::optional<CachedCursor> cache) {
    cached_cursor_ = std::move(cache);
  }

  // ---- positions ----

  // The cursor of a position in a unit: a boundary between elements resolves to offset 0 of
  // the following element; the end (or beyond) resolves into the last element. None when
  // the text is empty.
  std::optional<Cursor> query(std::size_t index, TextPositionKind kind) const;
  // The index of a cursor in a unit.
  std::size_t get_index_from_cursor(Cursor cursor, TextPositionKind kind) const;
  std::size_t event_index_to_index(std::size_t event_index, TextPositionKind kind) const;
  std::size_t index_to_event_index(std::size_t index, TextPositionKind kind) const;

  // A cursor from the position cache, or none (dropping the cache on a miss).
  std::optional<Cursor> try_get_cache_or_clean(std::size_t index, TextPositionKind kind);
  // The start of the cached leaf in a unit, computed and remembered when missing.
  std::optional<std::size_t> get_cache_leaf_start_index(TextPositionKind kind);
  // Points the position cache at the text chunk holding the character at event index `index`
  // (nothing at or beyond the end), so that a removal there needs no further descent.
  void cache_char_at_event_index(std::size_t index);

  // Where text typed at an event index goes among the style anchors there.
  InsertPos find_best_insert_pos(std::size_t event_index) const;
  // The entity index for text typed at `index` in `kind`; sets the position cache.
  InsertPos get_entity_index_for_text_insert(std::size_t index, TextPositionKind kind);

  // ---- changing ----

  // Inserts text at an entity index, joining the previous chunk when it continues it. Bytes
  // that are not UTF-8 stop the program. Returns the cursor of the inserted text.
  Cursor insert_at_entity_index(std::size_t entity, SharedByteSlice text, zorl_common::IdFull id);
  // Inserts one element (an anchor, or text from an imported diff). Returns the event index
  // of the position and the styles in force there (valid until the style runs change).
  std::pair<std::size_t, const Styles*> insert_elem_at_entity_index(std::size_t entity,
                                                                    RichtextStateChunk element);
  StyleRangeMap& ensure_style_ranges_mut();

  // Removes entities [start, start + len), handing each removed element (or part) to
  // `on_removed`. A range beyond the text stops the program.
  DeletionRecord drain_by_entity_index(
      std::size_t start, std::size_t len,
      const std::function<void(const RichtextStateChunk&)>& on_removed = nullptr);
  // Marks entities [start, end): an `End` anchor at end, a `Start` anchor at start, and the
  // style over both anchors and the text between. An empty text stops the program. The anchors
  // go in at once; the style runs take the mark when they are next read or changed.
  void mark_with_entity_index(std::size_t start, std::size_t end, SharedStyleOp style);
  // Room for `count` more marks by `mark_with_entity_index` (two anchors each, and the text
  // pieces they cut), so that the tables grow once. Changes nothing a reader sees.
  void reserve_marks(std::size_t count);
  // Adds a style over entities [start, end) whose anchors are already in place, reporting the
  // runs it changed to `sink` when given (without one, the runs take it when next read or
  // changed).
  void annotate_style_range(std::size_t start, std::size_t end, SharedStyleOp style,
                            style_range_map::AnnotateSink* sink = nullptr);

  // ---- style queries (entity ranges [start, end)) ----

  bool range_has_style_key(std::size_t start, std::size_t end, const StyleKey& key) const;
  bool range_has_style_key_value(std::size_t start, std::size_t end, const StyleKey& key,
                                 const zorl_common::ZorlValue& value) const;
  // Entity indices of a range as typing would place them, and the styles when one style run
  // holds the whole range.
  EntityRangeAndStyles get_entity_range_and_text_styles_at_range(std::size_t start, std::size_t end,
                                                                 TextPositionKind kind);
  // The entity indices alone, reading no style run.
  EntityRangeAndStyles get_entity_range_at_range(std::size_t start, std::size_t end,
                                                 TextPositionKind kind);

  // ---- reading ----

  // One span per text chunk, with the styles of its first entity.
  std::vector<StyledText> iter() const;
  // For every mark key, the maximal stretches of text over which one value other than null is
  // in force, read as `iter` reads them (a text chunk takes the marks of its first entity) and
  // ordered by end, then key. While no anchor was ever removed, a mark holds exactly from its
  // start anchor to its end anchor, and the stretches are read from the anchors in one pass,
  // whatever the number of marks over one run; otherwise from the style runs.
  std::vector<MarkSpan> mark_spans() const;
  // A list of maps with "insert" and, when not empty, "attributes"; neighbours with equal
  // attributes are joined.
  zorl_common::ZorlValue get_richtext_value() const;
  // The styled text of [start, end) in `kind`, cut where styles change.
  std::expected<std::vector<StyledText>, zorl_common::ZorlError> slice_delta(
      std::size_t start, std::size_t end, TextPositionKind kind) const;
  std::expected<std::string, zorl_common::ZorlError> get_text_slice_by_event_index(
      std::size_t start, std::size_t len) const;
  // The op ids behind [pos, pos + len) in `kind`; empty for a range beyond the text.
  EntityRanges get_text_entity_ranges(std::size_t pos, std::size_t len,
                                      TextPositionKind kind) const;
  // The op id of the character at `pos`; none at or beyond the end.
  std::optional<zorl_common::ID> get_stable_position_at_event_index(std::size_t pos,
                                                                    TextPositionKind kind) const;
  // The plain text.
  std::string to_string() const;

 private:
  struct Hit {
    Cursor cursor;
    PosCache before;  // everything before the cursor's element
  };
  std::optional<Hit> query_hit(std::size_t index, TextPositionKind kind) const;
  // The cached leaf's start in `kind` when already known, or derivable from another known start
  // in a text without anchors; computes nothing. The cache must be set.
  std::optional<std::size_t> known_start(TextPositionKind kind) const;
  // The cached leaf when it is a text chunk holding all of [index, index + len) (`kind` counting
  // scalars or entities) and its starts are known: the place of `index` inside it.
  struct CachedText {
    LeafIndex leaf;
    const TextChunk* text;
    std::size_t offset;
    std::size_t start;
    std::size_t entity_start;
  };
  std::optional<CachedText> cached_text_at(std::size_t index, std::size_t len,
                                           TextPositionKind kind) const;
  // The cursor of an entity index and the event index of that position.
  std::optional<std::pair<Cursor, std::size_t>> query_entity_with_event(std::size_t entity) const;
  std::size_t entity_to_event(std::size_t entity) const;
  InsertPos best_insert_pos(std::size_t index, TextPositionKind kind) const;
  InsertPos walk_anchors(LeafIndex from, std::size_t entity) const;
  // Whether the cursor is on an anchor, or at an element edge with an anchor beyond it.
  bool touches_anchor(Cursor cursor) const;
  // Typing on at the end of the cached text chunk with bytes and ids that continue it: the chunk
  // grows in place and the totals above it by the difference. None when that does not apply.
  std::optional<Cursor> try_extend_cached(std::size_t entity, const SharedByteSlice& text,
                                          const zorl_common::IdFull& id);
  void set_cache(LeafIndex leaf, std::size_t entity_start);
  void drop_cache() { cached_cursor_.reset(); }
  void note_marked_key(const StyleKey& key);
  // Puts an element into the tree alone; returns the event index of its place.
  std::size_t insert_into_tree(std::size_t entity, RichtextStateChunk element);
  // The style runs after writing the waiting marks into them.
  std::optional<StyleRangeMap>& ranges() const;
  std::vector<MarkSpan> mark_spans_from_anchors() const;
  std::vector<MarkSpan> mark_spans_from_runs() const;

  RichtextTree tree_;
  // Marks wait here so that many marks over one stretch cost nothing per run until the runs are
  // needed: a mark's cost in the runs grows with the runs it covers, and nested marks split the
  // stretch into as many runs as there are marks.
  mutable std::optional<StyleRangeMap> written_ranges_;
  // Each in the form the runs lay them (`StyleRangeMap::MarkToLay`), as
  // `mark_with_entity_index` and `annotate_style_range` would write them.
  mutable std::vector<StyleRangeMap::MarkToLay> pending_marks_;
  std::shared_ptr<zorl_common::FxHashSet<StyleKey>> marked_keys_;
  // Set once an anchor is taken out: the runs may then hold a mark where its anchors do not
  // say (a removed start leaves its style on the text after it).
  bool anchor_removed_ = false;
  std::optional<CachedCursor> cached_cursor_;
};

// The text container's state, built from its loader on first use. `Loader` turns itself into
// the state with `std::move(loader).into_state()`. The built state lives on the heap: a long
// document holds many short texts that are never edited, and each would otherwise carry a
// built state's room beside its loader.
template <class Loader>
requires requires(Loader&& l) {
  { std::move(l).into_state() } -> std::same_as<RichtextState>;
}
class LazyLoad {
 public:
  explicit LazyLoad(Loader source) : v_(std::move(source)) {}
  explicit LazyLoad(RichtextState state) : v_(std::make_unique<RichtextState>(std::move(state))) {}
  // A copy holds its own built state.
  LazyLoad(const LazyLoad& other) : v_(copy_of(other.v_)) {}
  LazyLoad& operator=(const LazyLoad& other) {
    if (this != &other) v_ = copy_of(other.v_);
    return *this;
  }
  LazyLoad(LazyLoad&&) noexcept = default;
  LazyLoad& operator=(LazyLoad&&) noexcept = default;

  bool is_loaded() const { return std::holds_alternative<Built>(v_); }
  const Loader* loader() const { return std::get_if<Loader>(&v_); }
  Loader* loader_mut() { return std::get_if<Loader>(&v_); }
  const RichtextState* state() const {
    const Built* built = std::get_if<Built>(&v_);
    return built != nullptr ? built->get() : nullptr;
  }
  // Replaces whatever is held by a built state.
  void set_state(RichtextState state) { v_ = std::make_unique<RichtextState>(std::move(state)); }
  // The built state, building it on first use.
  RichtextState& get_mut() {
    if (auto* source = std::get_if<Loader>(&v_)) {
      auto built = std::make_unique<RichtextState>(std::move(*source).into_state());
      v_ = std::move(built);
    }
    return *std::get<Built>(v_);
  }

 private:
  using Built = std::unique_ptr<RichtextState>;
  using Held = std::variant<Loader, Built>;
  static Held copy_of(const Held& held) {
    if (const Loader* source = std::get_if<Loader>(&held)) return Held(*source);
    return Held(std::make_unique<RichtextState>(*std::get<Built>(held)));
  }
  Held v_;
};

void fmt_debug(std::string& out, const PosCache& v, bool alternate);
void fmt_display(std::string& out, const PosCache& v);
// Display: the plain text.
void fmt_display(std::string& out, const RichtextState& v);
void fmt_debug(std::string& out, const RichtextState& v, bool alternate);

}  // namespace zorl_internal::container::richtext::richtext_state

template <>
struct fmt::formatter<zorl_internal::container::richtext::richtext_state::PosCache>
    : zorl_common::debug_format::Formatter<
          zorl_internal::container::richtext::richtext_state::PosCache> {};
template <>
struct fmt::formatter<zorl_internal::container::richtext::richtext_state::RichtextState>
    : zorl_common::debug_format::Formatter<
          zorl_internal::container::richtext::richtext_state::RichtextState> {};
