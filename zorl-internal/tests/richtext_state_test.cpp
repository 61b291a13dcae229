/*
 * Exercises a rich text state, a tree whose elements are text chunks and the paired anchors of
 * marks, through typing, marking, deleting and reading. Small wrappers feed edits into the state
 * with op ids and byte slices that continue each other, because that is what lets neighbouring
 * insertions share a chunk. The longer tests run the same edits against a second source of truth:
 * a plain string, a per-character model, or a twin state whose position cache is cleared first.
 * Position queries can place or drop that cache, so the order of queries and clears matters in the
 * comparisons. The last part checks mark stretches computed by two routes, and marks kept aside
 * against marks written into the style runs at once.
 */
#include "zorl-internal/container/richtext/richtext_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/utf.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::container::richtext::richtext_state {
namespace {

using config::StyleOp;
using config::TextStyleInfoFlag;
using utils::append_only_bytes::AppendOnlyBytes;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::ZorlValue;
constexpr TextPositionKind kUnicode = TextPositionKind::UnicodeChars;
constexpr TextPositionKind kEvent = TextPositionKind::EventIndex;
// Counts each scalar and each anchor as one, so an entity index runs ahead of the scalar index by
// the number of anchors passed. In ab<bold>cde</bold>fgh the letter f is scalar 5 but entity 7.
constexpr TextPositionKind kEntity = TextPositionKind::EntityIndex;
constexpr TextPositionKind kUtf8 = TextPositionKind::Utf8Bytes;
constexpr TextPositionKind kUtf16 = TextPositionKind::Utf16Units;

// A text with its own byte buffer; every insertion continues one peer's op ids, so typing at
// the end of the last insertion joins the previous chunk.
class Text {
 public:
  // Public so that tests can query it, drain it or replace its cache directly. Edits made that way
  // do not advance this wrapper's ids.
  RichtextState state;

  // Takes an exact entity index and applies no placement rule for marks, so text can be put
  // between two adjacent anchors. The slice starts at the old buffer size and so covers just the
  // new bytes.
  Cursor insert(std::size_t entity, std::string_view text) {
    std::size_t start = bytes_.size();
    bytes_.push_str(text);
    // Lamport and counter are the same number here because one peer makes all of these edits. The
    // id belongs to the first scalar of the text, so it has to be built before next_ moves.
    IdFull id{1, next_, static_cast<zorl_common::Counter>(next_)};
    // One id per scalar, not per byte: inserting "é" moves next_ by 1 while the buffer grows by 2.
    next_ += static_cast<zorl_common::Lamport>(zorl_common::utf::scalar_count(text));
    return state.insert_at_entity_index(entity, bytes_.slice(start, bytes_.size()), id);
  }
  // Types at a position the way the text handler does.
  void type(std::size_t index, std::string_view text, TextPositionKind kind = kUnicode) {
    // Two steps: the state turns the position into an entity index, choosing a side of any anchors
    // there, and the text then goes in at exactly that index.
    insert(state.get_entity_index_for_text_insert(index, kind).entity_index, text);
  }
  // Start and end are entity indexes in the layout before this mark, so anchors from earlier marks
  // must be counted in. The op is held by shared pointer and also returned to the caller.
  SharedStyleOp mark(std::size_t start, std::size_t end, std::string key, ZorlValue value,
                     std::uint8_t flag) {
    auto op = std::make_shared<const StyleOp>(
        StyleOp{next_, 1, static_cast<zorl_common::Counter>(next_), std::move(key),
                std::move(value), TextStyleInfoFlag(flag)});
    // The mark uses two ids, so text inserted afterwards no longer follows on from the last text
    // id and begins a chunk of its own.
    next_ += 2;
    state.mark_with_entity_index(start, end, op);
    return op;
  }
  // The elements as text with anchors written <key> and </key>.
  std::string layout() const {
    // Chunk borders do not show in the result: "ab" followed by "c" reads the same as one chunk
    // "abc". Tests that care about the borders look at the leaf count as well.
    std::string out;
    state.tree().for_each([&](LeafIndex, const RichtextStateChunk& e) {
      if (const TextChunk* t = e.as_text()) {
        out += t->as_str();
      } else {
        const auto& a = *e.as_style();
        out += a.anchor_type == AnchorType::Start ? "<" : "</";
        out += a.style->key.as_str();
        out += ">";
      }
    });
    return out;
  }
  // Uses up op ids (as a deletion's op does) or buffer bytes, so that the next insertion cannot
  // continue the previous one's chunk.
  void skip_ids(zorl_common::Lamport n) { next_ += n; }
  // The byte lands in the buffer but in no slice, so the next insertion keeps consecutive ids
  // while its bytes no longer touch the previous chunk's.
  void skip_bytes() { bytes_.push_str("#"); }
  // Leaf indexes in text order, anchors included. They are used to put the position cache on each
  // element in turn.
  std::vector<LeafIndex> leaves() const {
    std::vector<LeafIndex> out;
    state.tree().for_each([&](LeafIndex leaf, const RichtextStateChunk&) { out.push_back(leaf); });
    return out;
  }

 private:
  // Chunks are slices of this buffer, and two chunks can join only if their bytes are adjacent in
  // it.
  AppendOnlyBytes bytes_;
  // The next free op id, used both as lamport and as counter.
  zorl_common::Lamport next_ = 0;
};

// With no element there is no leaf for a cursor to name, so the insert position has entity index 0
// and an empty cursor in every unit.
TEST(RichtextState, AnEmptyTextConvertsToZero) {
  RichtextState state;
  for (auto kind : {kUtf8, kUnicode, kUtf16, kEvent, kEntity}) {
    EXPECT_EQ(state.index_to_event_index(0, kind), 0u);
    EXPECT_EQ(state.event_index_to_index(0, kind), 0u);
    InsertPos pos = state.get_entity_index_for_text_insert(0, kind);
    EXPECT_EQ(pos.cursor, std::nullopt);
    EXPECT_EQ(pos.entity_index, 0u);
  }
  EXPECT_EQ(state.find_best_insert_pos(0).cursor, std::nullopt);
  EXPECT_EQ(state.to_string(), "");
}

TEST(RichtextState, ConvertsBetweenUnitsAcrossChunksAndAnchors) {
  Text text;
  text.insert(0, "a\U0001F600b");
  text.insert(3, "é\U0001F600");
  text.mark(1, 3, "bold", true, 0x84);  // a<bold>😀b</bold>é😀
  ASSERT_EQ(text.layout(), "a<bold>\U0001F600b</bold>é\U0001F600");
  const RichtextState& s = text.state;
  // The five scalars a, 😀, b, é, 😀 take 1+4+1+2+4 = 12 bytes and 1+2+1+1+2 = 7 UTF-16 units. The
  // two anchors bring the entity length to 7 as well.
  EXPECT_EQ(s.len(), (PosCache{5, 12, 7, 7}));
  // One row names the same boundary in every unit. Event 1, for example, is the spot before the
  // first 😀: byte 1, UTF-16 unit 1, and entity 2 because the Start anchor is entity 1.
  struct Case {
    std::size_t event;
    std::size_t utf8;
    std::size_t utf16;
    std::size_t entity;
  };
  // A boundary resolves to the start of the following element, past zero-width anchors.
  for (const Case& c : std::vector<Case>{
           {0, 0, 0, 0}, {1, 1, 1, 2}, {2, 5, 3, 3}, {3, 6, 4, 5}, {4, 8, 5, 6}, {5, 12, 7, 7}}) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(s.event_index_to_index(c.event, kUtf8), c.utf8);
    EXPECT_EQ(s.event_index_to_index(c.event, kUtf16), c.utf16);
    // The event unit must map to itself, which makes it a check on the conversion path rather than
    // on the numbers.
    EXPECT_EQ(s.event_index_to_index(c.event, kEvent), c.event);
    EXPECT_EQ(s.index_to_event_index(c.utf8, kUtf8), c.event);
    EXPECT_EQ(s.index_to_event_index(c.utf16, kUtf16), c.event);
    EXPECT_EQ(s.index_to_event_index(c.entity, kEntity), c.event);
  }
  // Just after a Start anchor the event index is the number of scalars before it.
  EXPECT_EQ(s.index_to_event_index(2, kEntity), 1u);
  // An offset inside a character resolves to that character's start.
  EXPECT_EQ(s.index_to_event_index(3, kUtf8), 1u);
  // The first 😀 takes UTF-16 units 1 and 2, so offset 2 falls between its surrogates and goes back
  // to scalar 1.
  EXPECT_EQ(s.index_to_event_index(2, kUtf16), 1u);
}

// Builds one of the placement fixtures from plain text and marks.
struct Placement {
  const char* name;
  // Run once for a reference and again for each cache mode, so it must give the same elements
  // every time.
  std::function<void(Text&)> build;
  // Read in the unit given by kind. Index 4 is the end of "abcd" in scalars, but in UTF-8 bytes it
  // is the place just after a single 😀.
  std::size_t index;
  TextPositionKind kind;
  const char* expected;
};

// Each fixture types one X at a place where anchors leave more than one possible entity index. The
// expected layout shows which side of the anchors wins, given the mark's flag, its value and the
// unit of the index.
std::vector<Placement> placements() {
  return {
      {"before a link's start",
       [](Text& t) {
         t.insert(0, "abcd");
         // The elements are a, b, Start, c, d, End, so scalar 2 touches entity 2 (before Start)
         // and entity 3 (after it). X must take entity 2 and stay out of the link.
         t.mark(2, 4, "link", "u", 0x80);
       },
       2, kUnicode, "abX<link>cd</link>"},
      {"inside bold, before its end",
       [](Text& t) {
         t.insert(0, "abcd");
         // Scalar 2 lies between b and the End anchor at entity 3. With this flag the mark takes
         // in text typed at its end, so X goes in before the anchor.
         t.mark(0, 2, "bold", true, 0x84);
       },
       2, kUnicode, "<bold>abX</bold>cd"},
      {"a removal's start stops even when it expands before",
       [](Text& t) {
         t.insert(0, "abcd");
         // The null value makes this mark a removal of the key. X stays before its Start although
         // the flag would let the mark grow backwards.
         t.mark(2, 4, "link", ZorlValue(), 0x86);
       },
       2, kUnicode, "abX<link>cd</link>"},
      {"a false value stops too",
       [](Text& t) {
         t.insert(0, "abcd");
         // The flag is the same as in the removal case and the value is false instead of null; the
         // outcome is the same.
         t.mark(2, 4, "bold", false, 0x86);
       },
       2, kUnicode, "abX<bold>cd</bold>"},
      {"event index 0 walks leading anchors",
       [](Text& t) {
         t.insert(0, "ab");
         // Index 0 touches both sides of the Start anchor. This flag lets the mark take in text
         // before its start, so the search steps past the anchor to entity 1.
         t.mark(0, 2, "quote", true, 0x82);
       },
       0, kUnicode, "<quote>Xab</quote>"},
      {"event index 0 stops before a non-expanding start",
       [](Text& t) {
         t.insert(0, "ab");
         t.mark(0, 2, "bold", true, 0x84);
       },
       0, kUnicode, "X<bold>ab</bold>"},
      {"entity index 0 goes before every anchor",
       [](Text& t) {
         t.insert(0, "ab");
         // The marks match the earlier quote fixture and only the unit differs. Entity 0 already
         // names the place before the Start anchor, so nothing is walked over.
         t.mark(0, 2, "quote", true, 0x82);
       },
       0, kEntity, "X<quote>ab</quote>"},
      {"text ending in a non-expanding end",
       [](Text& t) {
         t.insert(0, "abcd");
         // Scalar 4 is the end of the text, yet one anchor still follows d. X goes past it to
         // entity 6, outside the link.
         t.mark(2, 4, "link", "u", 0x80);
       },
       4, kUnicode, "ab<link>cd</link>X"},
      {"UTF-8 index after a wide character, before a link",
       [](Text& t) {
         t.insert(0, "\U0001F600bc");
         // The mark's ends are entity indexes while the typed index is in bytes: byte 4 is scalar
         // 1, exactly where the Start anchor sits.
         t.mark(1, 3, "link", "u", 0x80);
       },
       4, kUtf8, "\U0001F600X<link>bc</link>"},
      {"UTF-16 index at the end of bold",
       [](Text& t) {
         t.insert(0, "\U0001F600bc");
         // The 😀 is two UTF-16 units wide, so index 2 is the end of the bold character, in front
         // of its End anchor.
         t.mark(0, 1, "bold", true, 0x84);
       },
       2, kUtf16, "<bold>\U0001F600X</bold>bc"},
      {"entity index just before a non-expanding end",
       [](Text& t) {
         t.insert(0, "abcd");
         // Entity 5 is the place right before End. Unlike entity index 0, this one does move: X
         // lands after the anchor, at entity 6.
         t.mark(2, 4, "link", "u", 0x80);
       },
       5, kEntity, "ab<link>cd</link>X"},
  };
}

TEST(RichtextState, TypedTextGoesWhereTheMarksSay) {
  for (const Placement& p : placements()) {
    Text reference;
    p.build(reference);
    // Counted on a separate build, since the loop limit is needed before the text of any mode
    // exists.
    std::size_t leaf_count = reference.leaves().size();
    // The answer must not depend on the position cache: none, on each leaf, or stale.
    for (std::size_t mode = 0; mode < leaf_count + 2; ++mode) {
      Text t;
      p.build(t);
      std::vector<LeafIndex> leaves = t.leaves();
      std::string trace = fmt::format("{}, cache mode {}", p.name, mode);
      SCOPED_TRACE(trace);
      if (mode < leaf_count) {
        // The cached leaf is real but its start is left unknown in every unit, so the state cannot
        // rely on remembered offsets.
        t.state.set_cached_cursor_for_testing(CachedCursor{leaves[mode], {}});
      } else if (mode == leaf_count) {
        // The slot is in use but the generation is not the one that lives there. A lookup that
        // compared slots alone would take the wrong element for the cached one.
        LeafIndex reused{leaves[0].slot, leaves[0].generation + 3};
        t.state.set_cached_cursor_for_testing(CachedCursor{reused, {}});
      } else {
        // Names a slot far beyond the few elements these fixtures hold, so using it without a
        // check would read outside the tree.
        t.state.set_cached_cursor_for_testing(CachedCursor{LeafIndex{999, 1}, {}});
      }
      t.type(p.index, "X", p.kind);
      EXPECT_EQ(t.layout(), p.expected);
    }
  }
}

TEST(RichtextState, ARepeatedQueryAtAMarkEdgeGivesTheSameAnswer) {
  Text t;
  t.insert(0, "abcd");
  t.mark(2, 4, "link", "u", 0x80);  // ab<link>cd</link>
  // An empty range at scalar 4 gives the place where typed text would go, which is entity 6, past
  // the End anchor.
  EntityRangeAndStyles at_end = t.state.get_entity_range_and_text_styles_at_range(4, 4, kUnicode);
  EXPECT_EQ(at_end.entity_start, 6u);
  EXPECT_EQ(at_end.entity_end, 6u);
  // Asked after the query at the far edge, whose answer must not pull this one over the Start
  // anchor at entity 2.
  EntityRangeAndStyles at_start = t.state.get_entity_range_and_text_styles_at_range(2, 2, kUnicode);
  EXPECT_EQ(at_start.entity_start, 2u);
  EXPECT_EQ(at_start.entity_end, 2u);
  // The two ends must match the answers the empty ranges gave: 2 before the Start anchor and 6
  // after the End anchor. All text inside carries the link, so there is one set of styles to
  // return.
  EntityRangeAndStyles inside = t.state.get_entity_range_and_text_styles_at_range(2, 4, kUnicode);
  EXPECT_EQ(inside.entity_start, 2u);
  EXPECT_EQ(inside.entity_end, 6u);
  ASSERT_NE(inside.styles, nullptr);
  EXPECT_TRUE(inside.styles->has_key_value("link", "u"));
  // Scalars 1 to 3 are b, outside the link, and c, inside it. With no common set of styles the
  // pointer is null.
  EXPECT_EQ(t.state.get_entity_range_and_text_styles_at_range(1, 3, kUnicode).styles, nullptr);
  EntityRangeAndStyles in_link = t.state.get_entity_range_and_text_styles_at_range(3, 3, kUnicode);
  ASSERT_NE(in_link.styles, nullptr);
  EXPECT_TRUE(in_link.styles->has_key_value("link", "u"));
}

TEST(RichtextState, TypingRunsJoinOneChunkThroughThePositionCache) {
  Text t;
  t.type(0, "a");
  // The insertion leaves the cache on the chunk it touched, so index 1, the end of that chunk, is
  // answered from it. This hit is what lets the next letter extend the chunk.
  EXPECT_TRUE(t.state.try_get_cache_or_clean(1, kUnicode).has_value());
  t.type(1, "b");
  EXPECT_TRUE(t.state.try_get_cache_or_clean(2, kUnicode).has_value());
  t.type(2, "c");
  // The ids run 0, 1, 2 and the bytes are adjacent, so three insertions end up as one element.
  EXPECT_EQ(t.state.tree().leaf_count(), 1u);
  EXPECT_EQ(t.layout(), "abc");
  // A position before the cached leaf misses and drops the cache.
  t.insert(0, "x");
  // The text is now "xabc" and index 2 falls inside the chunk "abc", which is split around the y.
  // The cache therefore sits behind index 0 when the next query comes.
  t.type(2, "y");
  EXPECT_EQ(t.state.try_get_cache_or_clean(0, kUnicode), std::nullopt);
  EXPECT_EQ(t.state.cached_cursor(), std::nullopt);
  EXPECT_EQ(t.layout(), "xaybc");
  EXPECT_EQ(t.state.tree().check_invariants(), std::nullopt);
}

TEST(RichtextState, FromChunksFillsTenChildrenPerNode) {
  AppendOnlyBytes bytes;
  std::vector<RichtextStateChunk> elems;
  for (int i = 0; i < 25; ++i) {
    std::size_t start = bytes.size();
    // Five of the 25 chunks are "é" and twenty are "ab": 20·2+5 = 45 scalars and 20·2+5·2 = 50
    // bytes.
    bytes.push_str(i % 5 == 4 ? "é" : "ab");
    // Each chunk has its own peer, so no two neighbours continue one another and all 25 remain
    // separate.
    elems.emplace_back(TextChunk(bytes.slice(start, bytes.size()),
                                 IdFull{static_cast<zorl_common::PeerID>(i), 0, 0}));
  }
  RichtextState state = RichtextState::from_chunks(std::move(elems));
  EXPECT_EQ(state.tree().leaf_count(), 25u);
  // The 25 leaves fill nodes of 10, 10 and 5, and those three fit under one root, which gives
  // depth 2.
  EXPECT_EQ(state.tree().depth(), 2u);
  EXPECT_EQ(state.len(), (PosCache{45, 50, 45, 45}));
  std::vector<LeafIndex> leaves;
  state.tree().for_each([&](LeafIndex leaf, const RichtextStateChunk&) { leaves.push_back(leaf); });
  for (std::size_t i = 1; i < leaves.size(); ++i) {
    // The parent changes exactly between leaves 9 and 10 and between leaves 19 and 20.
    EXPECT_EQ(state.tree().same_parent(leaves[i - 1], leaves[i]), i % 10 != 0) << i;
  }
  // No mark was loaded, so there are no style runs at all, as opposed to a set of runs that are
  // empty.
  EXPECT_FALSE(state.style_ranges().has_value());
}

TEST(RichtextState, MarkingPutsAnchorsAroundTheRange) {
  Text t;
  t.insert(0, "abcdefgh");
  t.mark(2, 5, "bold", true, 0x84);
  EXPECT_EQ(t.layout(), "ab<bold>cde</bold>fgh");
  EXPECT_EQ(t.state.len().entity_len, 10);
  std::vector<std::pair<std::uint64_t, bool>> runs;
  t.state.style_ranges()->for_each_run(
      [&](const style_range_map::Elem& e) { runs.emplace_back(e.len, !e.styles().empty()); });
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[0], std::pair(std::uint64_t{2}, false));
  // The styled run counts both anchors: Start, c, d, e, End are entities 2 to 6, hence length 5.
  // The ranges below use the same entity indexes.
  EXPECT_EQ(runs[1], std::pair(std::uint64_t{5}, true));
  EXPECT_FALSE(runs[2].second);
  EXPECT_TRUE(t.state.range_has_style_key(2, 7, "bold"));
  EXPECT_FALSE(t.state.range_has_style_key(0, 2, "bold"));
  // An empty range has no key, even in the middle of the bold text.
  EXPECT_FALSE(t.state.range_has_style_key(3, 3, "bold"));
  EXPECT_TRUE(t.state.range_has_style_key_value(3, 6, "bold", true));
  // Entity 1 is the plain b, and a single entity without the value is enough to make the answer
  // false.
  EXPECT_FALSE(t.state.range_has_style_key_value(1, 6, "bold", true));
}

TEST(RichtextState, DeletingInsideOneChunkKeepsTheIdsOfTheRest) {
  Text t;
  t.insert(0, "abcdefghi");  // one chunk, id (1, 0, 0)
  std::vector<std::string> removed;
  // Cuts the middle out of a single chunk. The callback receives only the removed part, already
  // cut to "def", and the rest becomes two chunks.
  DeletionRecord record = t.state.drain_by_entity_index(
      3, 3, [&](const RichtextStateChunk& e) { removed.emplace_back(e.as_text()->as_str()); });
  EXPECT_EQ(removed, std::vector<std::string>{"def"});
  EXPECT_EQ(record.event_start, 3u);
  // Both event positions refer to the text before the deletion, so the end is 6 although nothing
  // stands at that old position any more.
  EXPECT_EQ(record.event_end, 6u);
  EXPECT_FALSE(record.affected);
  std::vector<IdFull> ids;
  t.state.tree().for_each(
      [&](LeafIndex, const RichtextStateChunk& e) { ids.push_back(e.as_text()->id()); });
  // The tail's id is the original one moved on by the six scalars before g, so lamport and counter
  // both become 6.
  EXPECT_EQ(ids, (std::vector<IdFull>{{1, 0, 0}, {1, 6, 6}}));
  EXPECT_EQ(t.state.to_string(), "abcghi");
  // The ids of the two remaining chunks still continue each other's run.
  EntityRanges ranges = t.state.get_text_entity_ranges(0, 6, kUnicode);
  // The two pieces touch as entities, but the counters jump from 2 to 6, so they are reported as
  // two ranges.
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], (EntityRangeInfo{ID{1, 6}, 3, 6, 3}));
}

TEST(RichtextState, DeletingAcrossElementsSplitsTheEnds) {
  Text t;
  t.insert(0, "abcdefgh");
  t.mark(2, 5, "bold", true, 0x84);  // ab<bold>cde</bold>fgh
  std::vector<std::string> removed;
  // The entities are a 0, b 1, Start 2, c 3, so the range begins inside one chunk and ends inside
  // another. Both chunks are split, and the callback sees just the parts that go.
  DeletionRecord record = t.state.drain_by_entity_index(1, 3, [&](const RichtextStateChunk& e) {
    removed.push_back(e.is_text() ? std::string(e.as_text()->as_str()) : "<anchor>");
  });
  EXPECT_EQ(removed, (std::vector<std::string>{"b", "<anchor>", "c"}));
  EXPECT_EQ(record.event_start, 1u);
  // Three entities go but the event range is 2 long, since the anchor has no width in events.
  EXPECT_EQ(record.event_end, 3u);
  EXPECT_EQ(t.layout(), "ade</bold>fgh");
  // The bold run lost its first positions with the deletion: its end anchor still closes it.
  EXPECT_TRUE(t.state.range_has_style_key(1, 4, "bold"));
  EXPECT_EQ(t.state.tree().check_invariants(), std::nullopt);

  // A whole chunk between two anchors goes, leaving the anchors adjacent.
  Text u;
  u.insert(0, "ab");
  // Marking an empty range puts the two anchors side by side: a, Start, End, b. Entity 2 is then
  // the gap between them.
  u.mark(1, 1, "m", true, 0x80);
  u.insert(2, "xyz");
  ASSERT_EQ(u.layout(), "a<m>xyz</m>b");
  // The range matches the chunk "xyz" exactly, so nothing is split and the leaves left are a,
  // Start, End and b.
  DeletionRecord gone = u.state.drain_by_entity_index(2, 3);
  EXPECT_EQ(u.layout(), "a<m></m>b");
  EXPECT_EQ(u.state.tree().leaf_count(), 4u);
  EXPECT_EQ(gone.event_start, 1u);
  EXPECT_EQ(gone.event_end, 4u);
}

TEST(RichtextState, DeletingAMarksEndTakesItsStyleBackToTheStart) {
  Text t;
  t.insert(0, "abcdefgh");
  t.mark(2, 5, "bold", true, 0x84);  // ab<bold>cde</bold>fgh, End at entity 6
  // Removes just the End anchor. The text stays the same but the style of cde goes, so the record
  // has to report a range whose styles changed.
  DeletionRecord record = t.state.drain_by_entity_index(6, 1);
  EXPECT_EQ(t.layout(), "ab<bold>cdefgh");
  EXPECT_TRUE(record.affected);
  // The walk back stops at the plain run before the mark, whose start is 0.
  EXPECT_EQ(record.affected_entity_start, 0u);
  EXPECT_EQ(record.affected_entity_end, 6u);
  // The event pair describes the same stretch as the entity pair. Entity 6 is event 5 because the
  // Start anchor lies before it.
  EXPECT_EQ(record.affected_event_start, 0u);
  EXPECT_EQ(record.affected_event_end, 5u);
  // Start and end are equal because no character was removed.
  EXPECT_EQ(record.event_start, 5u);
  EXPECT_EQ(record.event_end, 5u);
  // Nine entities remain, one of them the Start anchor. That anchor alone no longer gives any text
  // the style.
  EXPECT_FALSE(t.state.range_has_style_key(0, 9, "bold"));
  for (const StyledText& span : t.state.iter()) EXPECT_TRUE(span.attributes.empty());
}

TEST(RichtextState, DeletingAMarksStartKeepsItsStyle) {
  Text t;
  t.insert(0, "abcdefgh");
  t.mark(2, 5, "bold", true, 0x84);
  // The opposite case to losing an End: nothing is restyled, so the record reports no affected
  // range and cde, now entities 2 to 4, stays bold.
  DeletionRecord record = t.state.drain_by_entity_index(2, 1);
  EXPECT_FALSE(record.affected);
  EXPECT_EQ(t.layout(), "abcde</bold>fgh");
  EXPECT_TRUE(t.state.range_has_style_key_value(2, 5, "bold", true));
  ZorlValue value = t.state.get_richtext_value();
  const auto& list = value.get_if<zorl_common::ZorlListValue>()->get();
  // The three inserts are "ab", "cde" and "fgh". The style still cuts the value although its Start
  // anchor is gone.
  ASSERT_EQ(list.size(), 3u);
  const auto& middle = list[1].get_if<zorl_common::ZorlMapValue>()->get();
  EXPECT_EQ(middle.at("insert"), ZorlValue("cde"));
  EXPECT_EQ(middle.at("attributes"), ZorlValue(zorl_common::ZorlMap{{"bold", true}}));
}

TEST(RichtextState, ReadingSpansAndTheRichValue) {
  Text t;
  t.insert(0, "hello world");
  // The null value gives "hello" a style entry without any visible attribute. The rich value drops
  // it and joins both parts into one insert, while iter() keeps two spans.
  t.mark(0, 5, "link", ZorlValue(), 0x86);  // a removal: attributes left out of the value
  ZorlValue value = t.state.get_richtext_value();
  ZorlValue expected(
      zorl_common::ZorlList{ZorlValue(zorl_common::ZorlMap{{"insert", "hello world"}})});
  EXPECT_EQ(value, expected);
  std::vector<StyledText> spans = t.state.iter();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text.as_str(), "hello");
  EXPECT_EQ(spans[0].attributes.to_option_map(), (zorl_common::ZorlMap{{"link", ZorlValue()}}));
  EXPECT_TRUE(spans[1].attributes.empty());
  EXPECT_EQ(fmt::format("{}", t.state), "hello world");
}

TEST(RichtextState, SliceDeltaCutsWhereStylesChange) {
  Text t;
  t.insert(0, "abcdefgh");
  t.mark(2, 5, "bold", true, 0x84);  // ab<bold>cde</bold>fgh
  // Scalars 1 to 6 are b, cde, fg. The cuts fall at the style changes, and the anchors themselves
  // produce no piece.
  auto delta = t.state.slice_delta(1, 7, kUnicode);
  ASSERT_TRUE(delta.has_value());
  ASSERT_EQ(delta->size(), 3u);
  EXPECT_EQ((*delta)[0].text.as_str(), "b");
  EXPECT_EQ((*delta)[1].text.as_str(), "cde");
  EXPECT_TRUE((*delta)[1].attributes.map.contains("bold"));
  EXPECT_EQ((*delta)[2].text.as_str(), "fg");
  EXPECT_FALSE((*delta)[2].text.is_shared());

  // Pieces of separate chunks with the same styles join.
  t.insert(8, "XY");  // abcde plus a chunk that does not continue the run
  // Three chunks lie in this range, but none of them is styled, so one piece comes back.
  auto joined = t.state.slice_delta(5, 10, kUnicode);
  ASSERT_TRUE(joined.has_value());
  ASSERT_EQ(joined->size(), 1u);
  EXPECT_EQ((*joined)[0].text.as_str(), "fXYgh");

  // A reversed range has its own error, distinct from one that runs past the end.
  EXPECT_EQ(t.state.slice_delta(3, 2, kUnicode).error(),
            zorl_common::ZorlError(zorl_common::ZorlError::EndIndexLessThanStartIndex{3, 2}));
  auto beyond = t.state.slice_delta(0, 40, kUnicode);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_TRUE(beyond.error().is<zorl_common::ZorlError::OutOfBound>());
  RichtextState empty;
  // On an empty text the empty range at 0 is valid and gives no pieces, whereas asking for one
  // scalar is out of bounds.
  EXPECT_TRUE(empty.slice_delta(0, 0, kUnicode)->empty());
  EXPECT_TRUE(empty.slice_delta(0, 1, kUnicode).error().is<zorl_common::ZorlError::OutOfBound>());
}

TEST(RichtextState, TextSlicesAndStablePositions) {
  Text t;
  t.insert(0, "ab\U0001F600d");
  t.mark(1, 3, "bold", true, 0x84);
  // The arguments are a position and a length. The Start anchor between a and b has no effect on
  // event positions.
  EXPECT_EQ(t.state.get_text_slice_by_event_index(1, 2), "b\U0001F600");
  EXPECT_EQ(t.state.get_text_slice_by_event_index(0, 0), "");
  auto beyond = t.state.get_text_slice_by_event_index(3, 2);
  ASSERT_FALSE(beyond.has_value());
  const auto* oob = beyond.error().get_if<zorl_common::ZorlError::OutOfBound>();
  ASSERT_NE(oob, nullptr);
  // The error carries the end that was asked for, 3+2 = 5, beside the text length of 4.
  EXPECT_EQ(oob->pos, 5u);
  EXPECT_EQ(oob->len, 4u);

  // The stable position is the id of the character at the index. Anchors take no part, so scalar 2
  // has counter 2.
  EXPECT_EQ(t.state.get_stable_position_at_event_index(2, kUnicode), (ID{1, 2}));
  EXPECT_EQ(t.state.get_stable_position_at_event_index(3, kUnicode), (ID{1, 3}));
  // No character stands at the end of the text, so there is no id to return.
  EXPECT_EQ(t.state.get_stable_position_at_event_index(4, kUnicode), std::nullopt);
  // Byte 6 is a (1) + b (1) + 😀 (4), which is the start of d.
  EXPECT_EQ(t.state.get_stable_position_at_event_index(6, kUtf8), (ID{1, 3}));
  // A range past the end returns an empty list, unlike the slice call above, which returns an
  // error.
  EXPECT_TRUE(t.state.get_text_entity_ranges(0, 9, kUnicode).empty());
}

TEST(RichtextState, EntityRangesJoinARunTypedAcrossChunks) {
  // Typed in one run by one peer, then split by an insertion that was deleted again.
  Text t;
  t.insert(0, "abcdef");
  AppendOnlyBytes other;
  other.push_str("Z");
  // Goes to the state directly with another peer and another buffer. The wrapper's ids do not
  // move, and Z cannot join the chunk it splits.
  t.state.insert_at_entity_index(3, other.slice(0, 1), IdFull{9, 100, 100});
  t.state.drain_by_entity_index(3, 1);
  ASSERT_EQ(t.state.tree().leaf_count(), 2u);
  EntityRanges ranges = t.state.get_text_entity_ranges(1, 4, kUnicode);
  ASSERT_EQ(ranges.size(), 1u);
  // The range bcde spans the chunks with ids 0 to 2 and 3 to 5. Counter 3 follows counter 2, so
  // both parts merge into entities 1 to 5 with 4 events.
  EXPECT_EQ(ranges[0], (EntityRangeInfo{ID{1, 1}, 1, 5, 4}));
}

// Random typing and deletion against a plain string of scalars.
TEST(RichtextState, RandomEditsMatchAPlainText) {
  // A fixed seed makes a failure repeat, and the trace prints it with the step.
  const unsigned seed = 20261213;
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);
  const std::vector<std::string> pieces = {"a", "bc", "é", "\U0001F600", "xyz "};
  Text t;
  // One element per scalar. As no marks are made here, an index into this string is also the
  // entity index that the drain call needs.
  std::u32string oracle;
  for (int step = 0; step < 3000; ++step) {
    std::size_t len = oracle.size();
    if (len > 0 && rng() % 3 == 0) {
      std::size_t start = rng() % len;
      // Between 1 and 7 scalars, limited to what is left after start, so the range never runs past
      // the end.
      std::size_t n = 1 + rng() % std::min<std::size_t>(len - start, 7);
      t.state.drain_by_entity_index(start, n);
      oracle.erase(start, n);
    } else {
      std::size_t at = len == 0 ? 0 : rng() % (len + 1);
      // Typing often continues where the last insertion ended.
      if (step % 4 == 0) at = len;
      const std::string& piece = pieces[rng() % pieces.size()];
      t.type(at, piece);
      std::string utf8;
      for (char32_t c : oracle.substr(0, at)) zorl_common::utf::append_utf8(utf8, c);
      std::u32string decoded;
      // decode_at reports through n how many bytes the scalar took, and the loop moves on by that
      // amount.
      for (std::size_t i = 0; i < piece.size();) {
        std::size_t n = 0;
        decoded.push_back(zorl_common::utf::decode_at(piece, i, &n));
        i += n;
      }
      oracle.insert(at, decoded);
    }
    // Rebuilding the whole string costs time in proportion to the text, so it is done every
    // hundredth step and once more at the end.
    if (step % 100 == 0 || step == 2999) {
      std::string expected;
      for (char32_t c : oracle) zorl_common::utf::append_utf8(expected, c);
      ASSERT_EQ(t.state.to_string(), expected) << step;
      ASSERT_EQ(t.state.len().unicode_len, static_cast<std::int32_t>(oracle.size()));
      ASSERT_EQ(t.state.len().bytes, static_cast<std::int32_t>(expected.size()));
      ASSERT_EQ(t.state.len().utf16_len,
                static_cast<std::int32_t>(zorl_common::utf::utf16_count(expected)));
      ASSERT_EQ(t.state.tree().check_invariants(), std::nullopt);
      if (!oracle.empty()) {
        std::size_t a = rng() % oracle.size();
        // b may equal a, so empty slices are tried too, and it may equal the length of the text.
        std::size_t b = a + rng() % (oracle.size() - a + 1);
        std::string part;
        for (char32_t c : oracle.substr(a, b - a)) zorl_common::utf::append_utf8(part, c);
        ASSERT_EQ(t.state.get_text_slice_by_event_index(a, b - a), part);
      }
    }
  }
}

// A writer's caret: typing, backspacing and now and then jumping, in a plain text and in one
// with a mark (so entities and scalars differ). Every deletion's record and every range read at
// the caret must equal what the same state answers with its position cache cleared, every start
// the cache remembers must equal the one computed from the tree, and the text must follow a
// plain oracle. Half the backspaces first place the cache on the character, as the text handler
// does.
TEST(RichtextState, CaretTypingAndBackspacesAnswerAsWithoutTheCache) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "plain");
    std::mt19937 rng(20261215);
    Text t;
    // Typed letters are ASCII as well, so byte positions in this string match the state's scalar
    // positions.
    std::string oracle = "hello world";
    t.type(0, oracle);
    if (marked) t.mark(2, 6, "bold", ZorlValue(true), 0);
    std::size_t caret = oracle.size();
    for (int step = 0; step < 2000; ++step) {
      // About one step in twenty moves the caret. The others work where the last edit left it,
      // where the cache is most likely to be hit.
      if (rng() % 20 == 0) caret = rng() % (oracle.size() + 1);
      if (caret > 0 && rng() % 3 == 0) {
        // Backspace: read the ranges as the text handler does, then delete what they name.
        RichtextState uncached = t.state;
        uncached.set_cached_cursor_for_testing(std::nullopt);
        if (step % 2 == 0) t.state.cache_char_at_event_index(caret - 1);
        const EntityRanges ranges = t.state.get_text_entity_ranges(caret - 1, 1, kEvent);
        ASSERT_EQ(ranges, uncached.get_text_entity_ranges(caret - 1, 1, kEvent)) << step;
        ASSERT_EQ(ranges.size(), 1u) << step;
        // The position comes from the range, not from the caret, since anchors shift it. With the
        // mark over entities 2 to 6 of "hello world", the w is event 6 but entity 8.
        const std::size_t entity = ranges[0].entity_start;
        const DeletionRecord record = t.state.drain_by_entity_index(entity, 1);
        // The copy was taken before this step's edits, so it can make the same deletion and must
        // return an equal record.
        ASSERT_EQ(record, uncached.drain_by_entity_index(entity, 1)) << step;
        oracle.erase(--caret, 1);
      } else {
        const char c = static_cast<char>('a' + rng() % 26);
        t.type(caret, std::string(1, c));
        oracle.insert(caret++, 1, c);
      }
      ASSERT_EQ(t.state.to_string(), oracle) << step;
      if (const auto& cache = t.state.cached_cursor()) {
        // One optional start per unit, indexed by the numeric value of the position kind.
        for (std::size_t k = 0; k < cache->start_index.size(); ++k) {
          // A start the cache has not recorded is allowed; a recorded one has to be right.
          if (!cache->start_index[k]) continue;
          const auto kind = static_cast<TextPositionKind>(k);
          // Offset 0 in the cached leaf is its start, computed here from the tree.
          ASSERT_EQ(*cache->start_index[k], t.state.get_index_from_cursor({cache->leaf, 0}, kind))
              << step << " unit " << k;
        }
      }
    }
    EXPECT_EQ(t.state.tree().check_invariants(), std::nullopt);
  }
}

// Typing on at the end of the cached chunk grows that chunk in place. A twin text whose
// position cache is cleared before every insertion takes the general path for the same edits;
// both must hold the same elements and totals in every unit, and answer the same cursors, while
// the typing runs next to marks, after backspaces and cut ids or bytes, in characters of every
// width.
TEST(RichtextState, TypingOnInPlaceMatchesTheGeneralPath) {
  std::mt19937 rng(20261216);
  const std::vector<std::string> pieces = {"a", "é", "\U0001F600", "xy", "\u4E2D"};
  Text fast;
  Text slow;
  std::size_t caret = 0;
  std::size_t len = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(fmt::format("step {}", step));
    // One draw out of 40 sets the step. Picks 0, 2 and 3 prepare something and then fall through
    // to typing, 1 marks and ends the step, and 30 or more backspaces when there is something
    // before the caret.
    const unsigned pick = rng() % 40;
    if (pick == 0) caret = rng() % (len + 1);
    if (pick == 1 && len > 2) {
      const std::size_t a = rng() % (len - 1);
      // a is at most len-2, so len-a-1 is at least 1 and the modulo is valid. b lands between a+1
      // and len-1.
      const std::size_t b = a + 1 + rng() % (len - a - 1);
      const auto flag = static_cast<std::uint8_t>(rng() % 4);
      // Both ends are found before either text is marked, because the new anchors would shift the
      // second index.
      const std::size_t ea = fast.state.get_entity_index_for_text_insert(a, kUnicode).entity_index;
      const std::size_t eb = fast.state.get_entity_index_for_text_insert(b, kUnicode).entity_index;
      fast.mark(ea, eb, "k", ZorlValue(true), flag);
      slow.mark(ea, eb, "k", ZorlValue(true), flag);
      continue;
    }
    if (pick == 2) {
      fast.skip_ids(1);
      slow.skip_ids(1);
    }
    if (pick == 3) {
      fast.skip_bytes();
      slow.skip_bytes();
    }
    if (caret > 0 && pick >= 30) {
      // The character before the caret may sit behind anchors: delete it where it is.
      const EntityRanges ranges = fast.state.get_text_entity_ranges(caret - 1, 1, kUnicode);
      ASSERT_EQ(ranges.size(), 1u);
      const DeletionRecord record = fast.state.drain_by_entity_index(ranges[0].entity_start, 1);
      // Cleared right before the deletion so that the twin has to locate the range from the tree.
      slow.state.set_cached_cursor_for_testing(std::nullopt);
      ASSERT_EQ(record, slow.state.drain_by_entity_index(ranges[0].entity_start, 1));
      // A real deletion takes an op id, so the ids are moved on in both texts. Letters typed next
      // then cannot join the chunk in front of the caret.
      fast.skip_ids(1);
      slow.skip_ids(1);
      --caret;
      --len;
    } else {
      const std::string& piece = pieces[rng() % pieces.size()];
      const std::size_t entity =
          fast.state.get_entity_index_for_text_insert(caret, kUnicode).entity_index;
      slow.state.set_cached_cursor_for_testing(std::nullopt);
      ASSERT_EQ(entity, slow.state.get_entity_index_for_text_insert(caret, kUnicode).entity_index);
      // The lookup just made may have placed the cache again, so it is cleared a second time
      // before the insertion.
      slow.state.set_cached_cursor_for_testing(std::nullopt);
      const Cursor a = fast.insert(entity, piece);
      const Cursor b = slow.insert(entity, piece);
      for (auto kind : {kUtf8, kUnicode, kUtf16, kEntity}) {
        // Cursors from the two trees cannot be compared by leaf, so each is turned into an index
        // in its own state first.
        ASSERT_EQ(fast.state.get_index_from_cursor(a, kind),
                  slow.state.get_index_from_cursor(b, kind));
      }
      const std::size_t n = zorl_common::utf::scalar_count(piece);
      caret += n;
      len += n;
    }
    ASSERT_EQ(fast.layout(), slow.layout());
    ASSERT_EQ(fast.state.len(), slow.state.len());
    if (step % 50 == 0) {
      ASSERT_EQ(fast.state.tree().check_invariants(), std::nullopt);
      ASSERT_EQ(fast.state.get_richtext_value(), slow.state.get_richtext_value());
    }
  }
  // Equal leaf counts show that typing in place joined chunks exactly where the general path did.
  EXPECT_EQ(fast.state.tree().leaf_count(), slow.state.tree().leaf_count());
  EXPECT_EQ(fast.state.tree().check_invariants(), std::nullopt);
}

// A minimal loader for LazyLoad: it holds the elements until a state is needed.
struct ChunkLoader {
  std::vector<RichtextStateChunk> elems;
  // Callable only on an rvalue, because it moves the elements out and leaves nothing for a second
  // build.
  RichtextState into_state() && { return RichtextState::from_chunks(std::move(elems)); }
};

TEST(LazyLoad, BuildsTheStateOnFirstUse) {
  AppendOnlyBytes bytes;
  bytes.push_str("abc");
  LazyLoad<ChunkLoader> lazy(ChunkLoader{{TextChunk(bytes.slice(0, 3), IdFull{})}});
  EXPECT_FALSE(lazy.is_loaded());
  EXPECT_EQ(lazy.loader()->elems.size(), 1u);
  EXPECT_EQ(lazy.get_mut().to_string(), "abc");
  EXPECT_TRUE(lazy.is_loaded());
  // A second call returns the same object: the state is built once and then kept.
  EXPECT_EQ(&lazy.get_mut(), lazy.state());
}

TEST(LazyLoad, ACopyHoldsItsOwnBuiltState) {
  AppendOnlyBytes bytes;
  bytes.push_str("abcxy");
  LazyLoad<ChunkLoader> lazy(ChunkLoader{{TextChunk(bytes.slice(0, 3), IdFull{})}});
  // Forces the build, so that what is copied next is a finished state and not a loader waiting to
  // run.
  lazy.get_mut();
  LazyLoad<ChunkLoader> copy = lazy;
  ASSERT_TRUE(copy.is_loaded());
  EXPECT_NE(copy.state(), lazy.state());
  // Bytes 3 to 5 were already in the buffer but belonged to no element. Inserting them changes the
  // copy only.
  copy.get_mut().insert_at_entity_index(3, bytes.slice(3, 5), IdFull{1, 0, 0});
  EXPECT_EQ(copy.state()->to_string(), "abcxy");
  EXPECT_EQ(lazy.state()->to_string(), "abc");
  // Assigning over a state that is already built replaces its text and still leaves the two
  // objects separate.
  lazy = copy;
  EXPECT_EQ(lazy.state()->to_string(), "abcxy");
  EXPECT_NE(copy.state(), lazy.state());
}

TEST(RichtextStateDeathTest, RangesBeyondTheTextAndMarksOnNothingStop) {
  Text t;
  t.insert(0, "abcdefgh");
  // The range would end at 15 in a text of 8 entities. The statement runs in a child process, so t
  // is unchanged here, and the parentheses are escaped because the message is matched as a
  // pattern.
  EXPECT_DEATH(t.state.drain_by_entity_index(5, 10), "pos: 5, len: 10, self.len\\(\\): 8");
  RichtextState empty;
  auto op = std::make_shared<const StyleOp>();
  EXPECT_DEATH(empty.mark_with_entity_index(0, 0, op), "Cannot mark an empty tree");
}

// Checks each start the cache holds against the one computed from the tree. A failed assertion
// leaves only this function, so the caller carries on unless it tests for failure itself.
void expect_cached_starts_as_computed(const RichtextState& s, const std::string& ctx) {
  const auto& cache = s.cached_cursor();
  // A cache on a leaf that has left the tree has no start to compare with.
  if (!cache || !s.tree().contains(cache->leaf)) return;
  for (std::size_t k = 0; k < cache->start_index.size(); ++k) {
    if (!cache->start_index[k]) continue;
    ASSERT_EQ(*cache->start_index[k],
              s.get_index_from_cursor({cache->leaf, 0}, static_cast<TextPositionKind>(k)))
        << ctx << " unit " << k;
  }
}

// Every text element removed whole, with the cache unset, at its first or last character or
// just before it, in layouts with anchors on either side; then typing and reads at every place
// answer as without the cache, and backspacing everything keeps the cached starts right.
TEST(RichtextState, RemovingWholeElementsKeepsTheCachedStartsRight) {
  for (int layout = 0; layout < 4; ++layout) {
    auto build = [&](Text& b) {
      // Y goes in after X, which breaks the run of ids, so the plain layout holds three chunks:
      // "Y", "abX" and "😀cd". The marks then split these further.
      b.insert(0, "ab");
      b.type(2, "X");
      b.type(0, "Y");
      b.type(4, "\U0001F600");
      b.type(5, "cd");
      if (layout >= 1) b.mark(1, 3, "bold", true, 0x84);
      if (layout >= 2) b.mark(0, 1, "link", true, 0x84);
      // By now the entities are link Start 0, Y 1, link End 2, bold Start 3, a 4, b 5, bold End 6,
      // X 7. This mark therefore begins between a and b and closes just after the bold End.
      if (layout == 3) b.mark(5, 7, "it", true, 0x84);
    };
    Text base;
    build(base);
    SCOPED_TRACE(base.layout());
    std::vector<std::pair<std::size_t, std::size_t>> elems;  // entity start, len of text elements
    // Running entity position of the element being visited. Anchors move it on too, though only
    // text elements are recorded.
    std::size_t e = 0;
    base.state.tree().for_each([&](LeafIndex, const RichtextStateChunk& c) {
      if (c.is_text()) elems.emplace_back(e, c.rle_len());
      e += c.rle_len();
    });
    for (auto [start, len] : elems) {
      for (int how = 0; how < 4; ++how) {
        const std::string ctx = fmt::format("elem {}+{} how {}", start, len, how);
        Text t;
        build(t);
        RichtextState uncached = t.state;
        uncached.set_cached_cursor_for_testing(std::nullopt);
        // Entity start turned into an event index, which is what the caching call expects.
        const std::size_t ev = t.state.index_to_event_index(start, kEntity);
        if (how == 0) t.state.set_cached_cursor_for_testing(std::nullopt);
        if (how == 1) t.state.cache_char_at_event_index(ev);
        if (how == 2) t.state.cache_char_at_event_index(ev + len - 1);
        // For an element at the very start there is no earlier character, and the cache stays as
        // the build left it.
        if (how == 3 && ev > 0) t.state.cache_char_at_event_index(ev - 1);
        expect_cached_starts_as_computed(t.state, ctx + " placed");
        const DeletionRecord r = t.state.drain_by_entity_index(start, len);
        ASSERT_EQ(r, uncached.drain_by_entity_index(start, len)) << ctx;
        expect_cached_starts_as_computed(t.state, ctx + " after");
        ASSERT_EQ(t.state.to_string(), uncached.to_string());
        // Typing and reading from here answer as without the cache.
        for (std::size_t i = 0; i <= t.state.len_in(kEvent); ++i) {
          // Includes the index equal to the length, since typing at the end is a place of its own.
          RichtextState u = t.state;
          RichtextState un = u;
          un.set_cached_cursor_for_testing(std::nullopt);
          ASSERT_EQ(u.get_entity_index_for_text_insert(i, kUnicode).entity_index,
                    un.get_entity_index_for_text_insert(i, kUnicode).entity_index)
              << ctx << " insert at " << i;
          if (i > 0) {
            RichtextState w = t.state;
            ASSERT_EQ(w.get_text_entity_ranges(i - 1, 1, kEvent),
                      un.get_text_entity_ranges(i - 1, 1, kEvent))
                << ctx << " ranges at " << i;
          }
        }
        // Backspace everything from the end, caching as the handler does.
        while (t.state.len_in(kEvent) > 0) {
          // Taken afresh for each round, as every deletion shortens the text by one.
          const std::size_t at = t.state.len_in(kEvent) - 1;
          RichtextState un = t.state;
          un.set_cached_cursor_for_testing(std::nullopt);
          t.state.cache_char_at_event_index(at);
          const auto ranges = t.state.get_text_entity_ranges(at, 1, kEvent);
          ASSERT_EQ(ranges, un.get_text_entity_ranges(at, 1, kEvent)) << ctx;
          const auto rec = t.state.drain_by_entity_index(ranges[0].entity_start, 1);
          ASSERT_EQ(rec, un.drain_by_entity_index(ranges[0].entity_start, 1)) << ctx;
          expect_cached_starts_as_computed(t.state, ctx + " drain-all");
        }
        // All characters are gone but anchors may remain, so this types into a tree that can hold
        // nothing but anchors.
        t.type(0, "z");
        ASSERT_EQ(t.state.to_string(), "z");
        EXPECT_EQ(t.state.tree().check_invariants(), std::nullopt);
      }
    }
  }
}

// A text edited at random: each character with its bytes and id, as the state should hold it.

struct Scalar {
  std::string s;
  // Id of this one character: the id of its insertion moved on by its place in the piece.
  IdFull id;
};

// Two states given the same edits, one through its position cache and one with the cache cleared
// before each step (the general path), checked against the character model after every step.
class Twin {
 public:
  RichtextState fast;
  RichtextState slow;
  // Both states slice the same buffer, so a gap made here breaks the byte run for both alike.
  AppendOnlyBytes bytes;
  std::vector<Scalar> model;
  // Shared by all peers, so when another peer types in between, the first peer's lamports jump
  // while its counters stay consecutive.
  zorl_common::Lamport lamport = 0;
  // One counter per peer, which has to run without gaps as that peer types. Index 0 belongs to
  // peer id 1.
  std::array<zorl_common::Counter, 3> counters{};

  void insert_at(std::size_t caret, const std::string& piece, int peer) {
    const std::size_t entity = fast.get_entity_index_for_text_insert(caret, kUnicode).entity_index;
    slow.set_cached_cursor_for_testing(std::nullopt);
    ASSERT_EQ(entity, slow.get_entity_index_for_text_insert(caret, kUnicode).entity_index);
    slow.set_cached_cursor_for_testing(std::nullopt);
    const std::size_t start = bytes.size();
    bytes.push_str(piece);
    IdFull id{static_cast<zorl_common::PeerID>(peer + 1), lamport, counters[peer]};
    const std::size_t n = zorl_common::utf::scalar_count(piece);
    std::size_t b = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Width of character k: the byte offset where the next one starts minus the bytes already
      // taken. For "xy" and k = 1 that is 2-1 = 1, and for "é" it is 2.
      std::size_t l = zorl_common::utf::byte_offset_of_scalar(piece, k + 1) - b;
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(caret + k),
                   Scalar{piece.substr(b, l), id.inc(static_cast<zorl_common::Counter>(k))});
      b += l;
    }
    lamport += static_cast<zorl_common::Lamport>(n);
    counters[peer] += static_cast<zorl_common::Counter>(n);
    const Cursor a = fast.insert_at_entity_index(entity, bytes.slice(start, bytes.size()), id);
    const Cursor c = slow.insert_at_entity_index(entity, bytes.slice(start, bytes.size()), id);
    for (auto kind : {kUtf8, kUnicode, kUtf16, kEntity}) {
      ASSERT_EQ(fast.get_index_from_cursor(a, kind), slow.get_index_from_cursor(c, kind));
    }
  }

  // Removes n scalars from a. They can be several entity ranges, because anchors in between are
  // kept and ids may jump.
  void remove(std::size_t a, std::size_t n) {
    const EntityRanges ranges = fast.get_text_entity_ranges(a, n, kUnicode);
    // Works on a copy, so the query leaves no trace in the slow state.
    RichtextState probe = slow;
    probe.set_cached_cursor_for_testing(std::nullopt);
    ASSERT_EQ(ranges, probe.get_text_entity_ranges(a, n, kUnicode));
    std::string expected_removed;
    for (std::size_t k = a; k < a + n; ++k) expected_removed += model[k].s;
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(a),
                model.begin() + static_cast<std::ptrdiff_t>(a + n));
    std::string got_fast, got_slow;
    // Last range first: a deletion shifts what comes after it, so the entity indexes of the
    // earlier ranges stay valid.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      std::string f, s;
      // Makes a callback that collects removed text in the given string and ignores anchors.
      auto cb = [](std::string& out) {
        return [&out](const RichtextStateChunk& c) {
          if (const TextChunk* t = c.as_text()) out += t->as_str();
        };
      };
      const DeletionRecord rf =
          fast.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start, cb(f));
      slow.set_cached_cursor_for_testing(std::nullopt);
      const DeletionRecord rs =
          slow.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start, cb(s));
      ASSERT_EQ(rf, rs);
      ASSERT_EQ(f, s);
      // Put in front because the ranges are visited backwards; the result then reads in text
      // order.
      got_fast = f + got_fast;
    }
    ASSERT_EQ(got_fast, expected_removed);
  }

  void check() {
    ASSERT_EQ(fast.tree().check_invariants(), std::nullopt);
    ASSERT_EQ(slow.tree().check_invariants(), std::nullopt);
    std::string s;
    for (const auto& c : model) s += c.s;
    ASSERT_EQ(fast.to_string(), s);
    ASSERT_EQ(fast.len(), slow.len());
    ASSERT_EQ(fast.len_in(kUnicode), model.size());
    expect_cached_starts_as_computed(fast, "fast");
    expect_cached_starts_as_computed(slow, "slow");
    std::vector<std::string> lf, ls;
    fast.tree().for_each(
        [&](LeafIndex, const RichtextStateChunk& e) { lf.push_back(fmt::format("{}", e)); });
    slow.tree().for_each(
        [&](LeafIndex, const RichtextStateChunk& e) { ls.push_back(fmt::format("{}", e)); });
    // Compares element by element in printed form, which is stricter than comparing the text: a
    // chunk border in a different place fails.
    ASSERT_EQ(lf, ls);
    // ids per scalar
    RichtextState probe = fast;
    // Without a cache the ranges are worked out from the tree, so this checks the ids actually
    // stored.
    probe.set_cached_cursor_for_testing(std::nullopt);
    if (!model.empty()) {
      const EntityRanges all = probe.get_text_entity_ranges(0, model.size(), kUnicode);
      std::size_t k = 0;
      for (const auto& r : all) {
        // A range names only its first id. The others follow by counting up, so each step j must
        // meet the next character of the model.
        for (std::size_t j = 0; j < r.event_len; ++j, ++k) {
          ASSERT_LT(k, model.size());
          ASSERT_EQ(r.id_start.peer, model[k].id.peer) << k;
          ASSERT_EQ(r.id_start.counter + static_cast<zorl_common::Counter>(j), model[k].id.counter)
              << k;
        }
      }
      // Catches ranges that end early, which the checks inside the loop would not notice.
      ASSERT_EQ(k, model.size());
    }
    // lamports per chunk
    std::size_t k = 0;
    fast.tree().for_each([&](LeafIndex, const RichtextStateChunk& e) {
      if (const TextChunk* t = e.as_text()) {
        // An empty chunk at the end would read past the model, so chunks without scalars are
        // skipped.
        if (t->unicode_len() > 0) {
          EXPECT_EQ(t->id(), model[k].id) << "chunk at scalar " << k;
        }
        k += static_cast<std::size_t>(t->unicode_len());
      }
    });
  }
};

// Typing from three peers, skipped ids and bytes, backspaces, range deletions across anchors,
// marks of every flag: the cached paths (typing on in place, cutting in place) and the general
// ones agree with the model in text, ids, lengths in every unit and what each deletion removed.
TEST(RichtextState, RandomEditsMatchACharacterModelAndTheUncachedPath) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::vector<std::string> pieces = {"a", "é", "\U0001F600", "xy", "\u4E2D", "hello"};
    Twin t;
    std::size_t caret = 0;
    int peer = 0;
    for (int step = 0; step < 600; ++step) {
      SCOPED_TRACE(step);
      // Picks 8 and 60 to 84 mark or delete when the text allows it. The others end in typing,
      // some after first moving the caret, changing the peer, leaving a gap or placing the cache.
      const unsigned pick = rng() % 100;
      const std::size_t len = t.model.size();
      if (pick < 4) caret = rng() % (len + 1);
      if (pick >= 4 && pick < 6) peer = static_cast<int>(rng() % 3);
      // Leaves a gap in the lamports but none in the counters, so two insertions can be
      // consecutive in one and not in the other.
      if (pick == 6) t.lamport += 1;
      if (pick == 7) t.bytes.push_str("#");
      if (pick == 8 && len > 2) {
        const std::size_t a = rng() % (len - 1);
        const std::size_t b = a + 1 + rng() % (len - a - 1);
        // Any byte value, so placement at anchors is tried well beyond the flags used in the
        // fixtures.
        const auto flag = static_cast<std::uint8_t>(rng() % 256);
        const std::size_t ea = t.fast.get_entity_index_for_text_insert(a, kUnicode).entity_index;
        const std::size_t eb = t.fast.get_entity_index_for_text_insert(b, kUnicode).entity_index;
        // Peer 9 never types here, so mark ops cannot be confused with the ids of the text.
        auto op = std::make_shared<const StyleOp>(
            StyleOp{t.lamport, 9, 0, "k", ZorlValue(rng() % 2 == 0), TextStyleInfoFlag(flag)});
        t.lamport += 2;
        t.fast.mark_with_entity_index(ea, eb, op);
        t.slow.mark_with_entity_index(ea, eb, op);
        continue;
      }
      if (pick == 9 && len > 0) {
        t.fast.cache_char_at_event_index(rng() % len);
      }
      if (pick >= 60 && pick < 80 && caret > 0) {
        const std::size_t n = 1 + rng() % std::min<std::size_t>(caret, 4);
        t.remove(caret - n, n);
        // A failed assertion in a helper returns from that helper only. Without this check the
        // loop would go on with the states and the model out of step.
        if (HasFatalFailure()) return;
        caret -= n;
      } else if (pick >= 80 && pick < 85 && len > 0) {
        const std::size_t a = rng() % len;
        const std::size_t n = 1 + rng() % std::min<std::size_t>(len - a, 6);
        t.remove(a, n);
        if (HasFatalFailure()) return;
        // A caret behind the removed range moves back by n and one inside it goes to its start.
        // Removing 2 at 3 takes caret 7 to 5 and caret 4 to 3.
        if (caret > a) caret = caret >= a + n ? caret - n : a;
      } else {
        const std::string& piece = pieces[rng() % pieces.size()];
        t.insert_at(caret, piece, peer);
        if (HasFatalFailure()) return;
        caret += zorl_common::utf::scalar_count(piece);
      }
      t.check();
      if (HasFatalFailure()) return;
    }
  }
}

// The stretches per key as the style runs give them: read through `iter`, where each text
// chunk carries the marks in force at its first entity.
std::vector<std::string> spans_from_runs(const RichtextState& state) {
  struct Open {
    // The item that opened the stretch. It stays the one reported even if a later op with an equal
    // value carries the stretch on.
    style_range_map::StyleMetaItem item;
    std::size_t start = 0;
  };
  std::map<std::string, Open> open;
  // Sorted by end position and then by key, so the pair in front is the sort key and the string is
  // the printed line.
  std::vector<std::pair<std::pair<std::size_t, std::string>, std::string>> out;
  std::size_t at = 0;
  // Reads the current position by reference, so a stretch ends where the walk stands when it is
  // closed.
  auto close = [&](const std::string& key, const Open& o) {
    out.push_back({{at, key},
                   fmt::format("{} {}..{} {} @{}/{}", key, o.start, at, o.item.value,
                               o.item.lamport, o.item.peer)});
  };
  for (const StyledText& run : state.iter()) {
    const std::size_t len = zorl_common::utf::scalar_count(run.text.as_str());
    if (len == 0) continue;
    for (auto it = open.begin(); it != open.end();) {
      // A stretch goes on if the run has the same op for the key or another op with an equal
      // value. If the key is missing or its value differs, the stretch ends before this run.
      auto now = run.attributes.map.find(style_range_map::StyleKey(it->first));
      const bool same_op = now != run.attributes.map.end() &&
                           now->second.lamport == it->second.item.lamport &&
                           now->second.peer == it->second.item.peer;
      if (same_op ||
          (now != run.attributes.map.end() && now->second.value == it->second.item.value)) {
        ++it;
        continue;
      }
      close(it->first, it->second);
      it = open.erase(it);
    }
    for (const auto& [key, item] : run.attributes.map) {
      // Null means the key is removed, so it opens nothing. A key that is still open goes on under
      // its first item and must not be opened again.
      if (item.value.is_null() || open.contains(std::string(key.as_str()))) continue;
      open.emplace(std::string(key.as_str()), Open{item, at});
    }
    at += len;
  }
  // What is still open after the last run reaches the end of the text, where the position now
  // stands.
  for (const auto& [key, o] : open) close(key, o);
  std::sort(out.begin(), out.end());
  std::vector<std::string> lines;
  for (auto& [order, line] : out) lines.push_back(std::move(line));
  return lines;
}

// Prints in the same form as the lines built from the runs. Nothing is sorted here, so the order
// in which the stretches are returned is checked too.
std::vector<std::string> spans_read(const RichtextState& state) {
  std::vector<std::string> lines;
  for (const MarkSpan& span : state.mark_spans()) {
    lines.push_back(fmt::format("{} {}..{} {} @{}/{}", span.key.as_str(), span.start, span.end,
                                span.op->value, span.op->lamport, span.op->peer));
  }
  return lines;
}

// Mark stretches are read from the anchors while none was removed, and from the style runs
// after: both must answer as the runs do, whether marks are still waiting to be written into
// the runs or not. Marks nest, overlap, share keys, change values, remove keys (null), and sit
// on both sides of typed text.
TEST(RichtextState, MarkSpansAnswerAsTheStyleRunsDo) {
  const std::vector<std::string> keys = {"a", "b", "c"};
  const std::vector<ZorlValue> values = {ZorlValue(true), ZorlValue(false), ZorlValue(),
                                         ZorlValue("x")};
  const std::vector<std::uint8_t> flags = {0x80, 0x84, 0x86, 0x81};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Later seeds also delete, taking anchors out with the text.
    const bool deletes = seed > 24;
    Text t;
    t.insert(0, "0123456789");
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE(step);
      const unsigned pick = rng() % 10;
      const std::size_t entities = t.state.len_in(kEntity);
      const std::size_t chars = t.state.len_in(kUnicode);
      if (pick < 5) {
        const std::size_t a = rng() % (entities + 1);
        // b may equal a, so empty marks occur, and both may be the end of the text.
        const std::size_t b = a + rng() % (entities - a + 1);
        t.mark(a, b, keys[rng() % keys.size()], values[rng() % values.size()],
               flags[rng() % flags.size()]);
      } else if (pick < 8 || !deletes) {
        // In seeds that do not delete, the picks meant for deletion type instead, which keeps all
        // anchors in place.
        t.type(rng() % (chars + 1), pick % 2 == 0 ? "xy" : "z");
      } else if (entities > 0) {
        // Works on entity indexes on purpose, so a deletion can take an anchor without its
        // partner.
        const std::size_t a = rng() % entities;
        t.state.drain_by_entity_index(a, 1 + rng() % std::min<std::size_t>(entities - a, 3));
      }
      // Reading now writes the waiting marks into the runs; not reading lets them pile up.
      if (rng() % 4 == 0 || step % 20 == 19) {
        ASSERT_EQ(spans_read(t.state), spans_from_runs(t.state)) << t.layout();
      }
    }
  }
}

// Many marks over one word: each new mark nests around the earlier ones.
TEST(RichtextState, ManyNestedMarksReadAsOneStretchEach) {
  Text t;
  t.insert(0, "words and more");
  // The zero-padded key makes text order and number order agree, and it gives every mark a key of
  // its own.
  for (std::size_t i = 0; i < 200; ++i) {
    // The word and every anchor so far lie in [0, 5 + 2i): this mark goes round them all.
    t.mark(0, 5 + 2 * i, fmt::format("c{:03}", i), true, 0x80);
  }
  const std::vector<MarkSpan> spans = t.state.mark_spans();
  ASSERT_EQ(spans.size(), 200u);
  for (const MarkSpan& span : spans) {
    EXPECT_EQ(span.start, 0u);
    EXPECT_EQ(span.end, 5u);
  }
  EXPECT_EQ(spans_read(t.state), spans_from_runs(t.state));
}

// Comments over one run, each overlapping every other as [i, i + n) in characters, then typing
// and backspacing inside them and at their edges: the text whose runs keep the marks aside
// answers as the one whose runs took each mark at once, in what typed text inherits, the styled
// spans, the rich value, the mark stretches and the runs themselves.
TEST(RichtextState, TypingUnderManyOverlappingMarksAnswersAsMarksWrittenAtOnce) {
  for (unsigned seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // Between 8 and 47 marks, with the text sized at 2n+3 so that the last one, [n-1, 2n-1), still
    // fits.
    const std::size_t n = 8 + rng() % 40;
    Text lazy;
    Text reference;
    for (Text* t : {&lazy, &reference}) t->insert(0, std::string(2 * n + 3, 'w'));
    for (std::size_t i = 0; i < n; ++i) {
      // About one mark in eight is bold with the same value each time. The rest share one key with
      // a different value each, so overlapping marks compete for it.
      const bool bold = rng() % 8 == 0;
      const ZorlValue value = bold ? ZorlValue(true) : ZorlValue(fmt::format("t{}", i));
      for (Text* t : {&lazy, &reference}) {
        const std::size_t a = t->state.get_entity_index_for_text_insert(i, kUnicode).entity_index;
        const std::size_t b =
            t->state.get_entity_index_for_text_insert(i + n, kUnicode).entity_index;
        t->mark(a, b, bold ? "bold" : "comment", value, bold ? 0x84 : 0x80);
      }
      // Reading the runs writes every mark so far, and the later ones go in at once.
      (void)reference.state.style_ranges()->tree();
    }
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      const std::size_t chars = lazy.state.len_in(kUnicode);
      // Half the time at the edge of some mark.
      const std::size_t at = rng() % 2 == 0 ? (rng() % n) + (rng() % 2) * n : rng() % (chars + 1);
      // Looked up in one text and then required of the other, so both queries have run in both
      // texts before the edit.
      const std::size_t entity =
          lazy.state.get_entity_index_for_text_insert(at, kUnicode).entity_index;
      ASSERT_EQ(entity,
                reference.state.get_entity_index_for_text_insert(at, kUnicode).entity_index);
      // Asks what typed text would inherit at this place, before the edit changes either side.
      ASSERT_EQ(lazy.state.style_ranges()->inherited_at(entity),
                reference.state.style_ranges()->inherited_at(entity));
      if (rng() % 4 == 0 && at > 0) {
        for (Text* t : {&lazy, &reference}) {
          // Found separately in each text, since the entity to delete must come from that text's
          // own anchors.
          const EntityRanges removed = t->state.get_text_entity_ranges(at - 1, 1, kUnicode);
          ASSERT_EQ(removed.size(), 1u);
          t->state.drain_by_entity_index(removed[0].entity_start, 1);
        }
      } else {
        const std::string typed = rng() % 2 == 0 ? "x" : "yz";
        for (Text* t : {&lazy, &reference}) t->type(at, typed);
      }
      // Confirms that the edits and queries have not written the marks into the runs. Otherwise
      // the loop would compare two texts in the same condition.
      ASSERT_TRUE(lazy.state.style_ranges()->has_laid());
    }
    ASSERT_EQ(lazy.layout(), reference.layout());
    ASSERT_EQ(spans_read(lazy.state), spans_read(reference.state));
    // The full reads come after the loop because reading the runs writes the waiting marks into
    // them.
    const std::vector<StyledText> spans = lazy.state.iter();
    const std::vector<StyledText> expected = reference.state.iter();
    ASSERT_EQ(spans.size(), expected.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].text.as_str(), expected[i].text.as_str()) << i;
      EXPECT_EQ(spans[i].attributes, expected[i].attributes) << i;
    }
    EXPECT_EQ(lazy.state.get_richtext_value(), reference.state.get_richtext_value());
    std::vector<std::pair<std::uint64_t, Styles>> runs;
    std::vector<std::pair<std::uint64_t, Styles>> expected_runs;
    lazy.state.style_ranges()->for_each_run(
        [&](const style_range_map::Elem& e) { runs.emplace_back(e.len, e.styles()); });
    reference.state.style_ranges()->for_each_run(
        [&](const style_range_map::Elem& e) { expected_runs.emplace_back(e.len, e.styles()); });
    // Compares the lengths as well as the styles, so a run cut in a different place fails even
    // when the text looks the same.
    EXPECT_EQ(runs, expected_runs);
  }
}

}  // namespace
}  // namespace zorl_internal::container::richtext::richtext_state
